// The port service module of a Vorn agent over the fake driver: its
// ifIndex table and look-ups, its requests, its configuration request and
// the port state it keeps with its peers. The module serves in the object
// process, its requests dispatched there; the test process asks, and is the
// one peer of its agent network.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "aso_fixture.h"
#include "board/devices.h"
#include "board/np_devices.h"
#include "hal/agent/anvil_rc.h"
#include "hal/agent/hal_signals.h"
#include "hal/agent/hw/np4gsx/npport/npport.h"
#include "hal/agent/svcmod/np4gsx/svcmod_eth_np.h"
#include "hal/agent/support/np4gsx/aso/npdd/ts/np_ts.h"
#include "hal/agent/support/np4gsx/aso/ss/ose/np_ss_buf.h"
#include "hw/frame_link.h"
#include "hw/np4gs3/np_model.h"
#include "hw/np4gs3/np_ports.h"
#include "hw/np4gs3/npdd_ts.h"
#include "hw/testing/netns.h"
#include "ose/bytes.h"
#include "ose/services.h"
#include "ose/test_kernel.h"

namespace hal::test {
namespace {

using ose::test::ask;

// Tests give the first two to the agent's own ports and kIfPeer to a port learnt from a peer's
// advert. The module looks them up as plain keys: kIf1 is registered for port 0, 1 or 3, depending
// on the test.
constexpr uint32_t kIf1 = 0x80000001, kIf2 = 0x80000002, kIfPeer = 0x80000101;

// The ports of the agent's own NP, in DMU and port order.
std::vector<NPPort*> ports_of(NP& np) {
  // nullptr asks for the first DMU or port, and a null result ends the walk. Callers rely on this
  // order when they initialise the ports one after the other.
  std::vector<NPPort*> ports;
  for (NPDMU* dmu = np.getNextDMU(nullptr); dmu; dmu = np.getNextDMU(dmu))
    for (NPPort* port = dmu->getNextPort(nullptr); port; port = dmu->getNextPort(port)) ports.push_back(port);
  return ports;
}

// A Trelis agent of `expectedPorts` ports, its device never started.
class TrelisAnvil : public AnvilNP_Board<NP_Trelis> {
 public:
  // NP 2 on the first device. The query test passes 12 or 22 for `expectedPorts`, the number of
  // ports the agent then has to list.
  explicit TrelisAnvil(uint32_t expectedPorts)
      : AnvilNP_Board(2, agent_plat_type_t::Trelis, anvil_plat_config_s{}, expectedPorts, "/pci.0/np4gs3.0") {}
  using Anvil::dispatcher_;
};

// An agent's port module in the object process (a Vorn test agent unless
// told): initialised on the process's dispatcher, every port's interface
// made (UNREGISTERED), the test process a peer.
template <class Agent = TestAnvil>
struct EthModuleOf {
  template <class... AgentArgs>
  EthModuleOf(utils::Dispatcher* dispatcher, ose::PROCESS peer, AgentArgs... args) : agent(args...) {
    // Set before init(), which puts the module on this dispatcher.
    agent.dispatcher_ = dispatcher;
    agent.eth.init();
    // Makes the asking process a known peer. Adverts are taken only from processes in this map,
    // and the agent's own adverts are sent to them.
    agent.agentNet.peers[peer] = AgentNetEntry{};
    // Each port gets its interface from the driver here, so a four-port agent has made four
    // interface-create calls before a test begins. Tests that count those calls add their own on
    // top.
    for (NPPort* port : ports_of(agent.device)) {
      port->init();
      port->initInterface();
    }
  }
  // Runs before the member `agent` is destroyed, so the module is cleaned up while its agent and
  // device still exist.
  ~EthModuleOf() { agent.eth.cleanup(); }

  Agent agent;
};
using EthModule = EthModuleOf<>;

// The answer of a request: its header's status, code and detail.
struct Answer {
  // 0 for success and 1 for a refusal in the answers expected here; 9 marks that no answer came.
  uint8_t status;
  // For a refused port id or ifIndex, `detail` repeats the refused number; for a failed statistics
  // read it holds the driver's code.
  uint32_t rc, detail;
  bool operator==(const Answer&) const = default;
};
// Used by gtest when a comparison fails. The status is turned into an int, as a uint8_t would
// print as a character.
std::ostream& operator<<(std::ostream& out, const Answer& a) {
  return out << "{" << int(a.status) << ", " << a.rc << ", " << a.detail << "}";
}

// An entry of the port query's reply at its position.
struct Listed {
  // `position` is the place in the list. The other three are the entry's words in the order in
  // which the reply holds them.
  uint32_t position, id, type, ifIndex;
  bool operator==(const Listed&) const = default;
};
// Puts the stream back to decimal after the ifIndex, so that what gtest prints next is not in hex.
std::ostream& operator<<(std::ostream& out, const Listed& l) {
  return out << "#" << l.position << " {" << l.id << ", " << l.type << ", 0x" << std::hex << l.ifIndex << std::dec
             << "}";
}

// Two processes take part. The module lives in the object process and is touched only in steps run
// there by act(); the test process sends the requests and, being the one peer, also receives the
// module's adverts and forwarded settings. eth() and port() therefore belong inside act(), while
// request(), answer(), advert() and sent() belong outside.
class PortTest : public AsoTest {
 protected:
  void runEth(const std::function<void()>& body) {
    runAso([&] {
      // Taken outside act(): inside the step the current process would be the object process, and
      // the module would list itself as its peer.
      testPid = ose::current_process();
      // Created by the process that will serve the requests, as NP 2 of a Vorn board.
      act([&] { module = std::make_unique<EthModule>(process->dispatcher, testPid, 2, agent_plat_type_t::Vorn); });
      body();
      // Destroyed in the same process that made it. A failed ASSERT in the body returns from the
      // body alone, so the module is cleaned up then too.
      act([&] { module.reset(); });
    });
  }
  SvcMod_ETH_NP& eth() { return module->agent.eth; }
  // In a step: the own port of `id`.
  NPPort* port(uint8_t id) { return module->agent.device.getPort(id); }

  // A request to the module, its fields set by `fill`; its answer
  // (request + 1), or null. The caller frees it.
  ose::SIGNAL* request(ose::SIGSELECT number, ose::OSBUFSIZE size, const std::function<void(ose::SIGNAL*)>& fill = {},
                       ose::SIGSELECT reply = 0) {
    // A `reply` of 0 stands for the usual answer number, request + 1. The media change answers
    // under its own number, so its tests pass that.
    return ask(process->pid, number, size, reply ? reply : number + 1, fill);
  }
  // Its answer's header, the answer freed; {9, 9, 9} for none.
  Answer answer(ose::SIGSELECT number, ose::OSBUFSIZE size, const std::function<void(ose::SIGNAL*)>& fill = {}) {
    return header(request(number, size, fill));
  }
  // The same of a request to `to` with the words at +28 and +32 (when it
  // has them).
  static Answer answerFrom(ose::PROCESS to, ose::SIGSELECT number, ose::OSBUFSIZE size, uint32_t at28,
                           uint32_t at32 = 0) {
    return header(ask(to, number, size, number + 1, [&](ose::SIGNAL* sig) {
      ose::put32(sig, 28, at28);
      // A request shorter than 36 bytes has no room for a word at 32, and writing it would run
      // past the buffer.
      if (size >= 36) ose::put32(sig, 32, at32);
    }));
  }
  // Takes over the reply and frees it, so a caller that needs more than these three fields has to
  // read the reply itself.
  static Answer header(ose::SIGNAL* reply) {
    // A combination no test expects, so a missing answer fails the comparison instead of passing
    // for a success.
    if (!reply) return {9, 9, 9};
    const Answer a{ose::get8(reply, HalHeader::kStatus), ose::get32(reply, HalHeader::kReturnCode),
                   ose::get32(reply, HalHeader::kDetail)};
    ose::free_buf(&reply);
    return a;
  }
  Answer reg(uint32_t portId, uint32_t ifIndex) {
    return answer(HalEthIfRegReq::kNumber, HalEthIfRegReq::kSize, [&](ose::SIGNAL* sig) {
      ose::put32(sig, HalEthIfRegReq::kPortId, portId);
      ose::put32(sig, HalEthIfRegReq::kIfIndex, ifIndex);
    });
  }
  // A test agent (of NP 2 unless told) brought up on its NP of the model,
  // its four ports configured.
  void upOnTheModel(AgentProcess& agent) {
    // The qualified name calls NP's own devInit() even if the device's class overrides it. An
    // ASSERT in this helper ends only the helper; the test that called it goes on.
    ASSERT_TRUE(agent.act([](TestAnvil& t) { t.device.NP::devInit(); }));
    portsConfigured(4);
  }
  // Waits until the agents' NPs came up with `count` ports configured.
  void portsConfigured(int count) {
    // Polls for up to 1000 times 10 ms, about 10 seconds. The ring's count covers all agents
    // started so far, so a second agent of four ports is waited for with 8 rather than 4.
    for (int i = 0; i < 1000 && ringCount("port Reconfigured after Device Enabled") < count; ++i) ose::delay(10);
    // An exact count, so a port configured twice fails here as well.
    ASSERT_EQ(ringCount("port Reconfigured after Device Enabled"), count) << ring();
  }
  // A request naming an ifIndex at +28.
  Answer onIfIndex(ose::SIGSELECT number, ose::OSBUFSIZE size, uint32_t ifIndex) {
    return answer(number, size, [&](ose::SIGNAL* sig) { ose::put32(sig, 28, ifIndex); });
  }
  // The peer's advert: add (blade, port, trunk, MACs) or remove.
  void advert(uint32_t ifIndex, bool add, uint32_t blade = 3, uint32_t tp = 5, uint8_t trunkId = 0,
              ose::OSBUFSIZE size = HalEthPortAdvertSig::kSize) {
    using A = HalEthPortAdvertSig;
    // Allocated with the size asked for, which may be too small for the fields; the tests use that
    // to send cut-off adverts.
    ose::SIGNAL* sig = ose::alloc(size, A::kNumber);
    // Skips the first four bytes, which hold the signal number, and clears the rest so that unset
    // fields are 0.
    std::memset(reinterpret_cast<uint8_t*>(sig) + 4, 0, size - 4);
    // Fields are written only into a full-size signal. A shorter one gets its operation if that
    // fits, so the module can tell an add from a remove and has to find the missing bytes by the
    // size.
    if (size >= A::kSize) {
      ose::put8(sig, A::kOperation, add ? A::kAdd : A::kRemove);
      ose::put32(sig, A::kIfIndex, ifIndex);
      ose::put32(sig, A::kTargetBlade, blade);
      ose::put32(sig, A::kTargetPort, tp);
      // The flag follows from the id: trunk id 0 means no trunk.
      ose::put8(sig, A::kTrunkFlag, trunkId != 0);
      ose::put8(sig, A::kTrunkId, trunkId);
      // Only the last byte of each MAC is set, with different values, so a test can tell the
      // port's address from the router's.
      ose::put8(sig, A::kPortMac + 5, 0x11);
      ose::put8(sig, A::kRouterMac + 5, 0x22);
    } else if (size > A::kOperation) {
      ose::put8(sig, A::kOperation, add ? A::kAdd : A::kRemove);
    }
    ose::send(&sig, process->pid);
    // Lets the module handle the advert before the caller looks at the table or the driver's
    // calls.
    settle();
  }
  // The next signal of `number` the module sent the test, or null.
  ose::SIGNAL* sent(ose::SIGSELECT number, ose::OSTIME ms = 100) {
    // Accepts signals only from the module's process and waits at most `ms`. A null result is how
    // tests show that nothing was sent. The caller frees the signal.
    return ose::receive_from(ms, ose::test::Sel{number}, process->pid);
  }

  // Holds a module only while runEth() runs its body.
  std::unique_ptr<EthModule> module;
  ose::PROCESS testPid = 0;
};

// ---------------------------------------------------------------------------

class PortService : public PortTest {};

TEST_F(PortService, TheTableWalksInIfIndexOrderAndReportsWhatItLacks) {
  runEth([&] {
    act([&] {
      // 0 is no real ifIndex in a walk: passed in, it asks for the first entry, and coming back
      // with a success it means the end.
      uint32_t ifIndex = 0;
      IfIndexTableEntry* entry = nullptr;
      EXPECT_EQ(eth().ifIndexTableGetNext(&ifIndex, &entry), 0u);
      EXPECT_EQ(ifIndex, 0u) << "an empty table ends at once";
      // Added out of order on purpose. The target port is set to the key, so the walk can check
      // that each entry belongs to the ifIndex it came with.
      for (uint32_t k : {0x30u, 0x10u, 0x20u}) eth().ifIndexTableAdd(k)->targetPort = k;
      IfIndexTableEntry* again = eth().ifIndexTableAdd(0x20);
      EXPECT_EQ(again->targetPort, 0x20u) << "an existing entry comes back unchanged";
      std::vector<uint32_t> walked;
      // Ends either on an error or when ifIndex comes back as 0. `walked` would be too short after
      // an error, so the comparison below catches both.
      for (ifIndex = 0; eth().ifIndexTableGetNext(&ifIndex, &entry) == 0 && ifIndex;) {
        walked.push_back(ifIndex);
        EXPECT_EQ(entry->targetPort, ifIndex);
      }
      EXPECT_EQ(walked, (std::vector<uint32_t>{0x10, 0x20, 0x30}));
      EXPECT_EQ(eth().ifIndexTableRem(0x20), 0u);
      EXPECT_EQ(eth().ifIndexTableRem(0x20), IFINDEX_TABLE_ENTRY_NOT_FOUND);
      // A walk continues from the ifIndex it is given, which must still be in the table. After a
      // removal the caller gets an error, not the next entry, so a loop that removes entries as it
      // goes cannot continue from a removed one.
      ifIndex = 0x20;
      EXPECT_EQ(eth().ifIndexTableGetNext(&ifIndex, &entry), IFINDEX_TABLE_ENTRY_NOT_FOUND);
      EXPECT_EQ(ifIndex, 0x20u) << "a removed ifIndex changes nothing";
      for (uint32_t k : {0x10u, 0x30u}) eth().ifIndexTableRem(k);
    });
  });
}

TEST_F(PortService, LookUpsAnswerForOwnPortsAndOnlySomeForThePeersPorts) {
  runEth([&] {
    ASSERT_EQ(reg(1, kIf1), (Answer{0, 0, 0}));
    // The peer's port: blade 3, port 5, trunk 7. The look-ups below give back these numbers.
    advert(kIfPeer, true, 3, 5, 7);
    act([&] {
      NPPort* found = nullptr;
      EXPECT_EQ(eth().ifIndexToNPPort(kIf1, &found), 0u);
      EXPECT_EQ(found, port(1));
      EXPECT_EQ(eth().ifIndexToNPPort(kIfPeer, &found), IFINDEX_NOT_LOCAL);
      // The pointer was set to port 1 by the look-up above, so this shows that a refused look-up
      // clears it.
      EXPECT_EQ(found, nullptr);
      EXPECT_EQ(eth().ifIndexToNPPort(0x1234, &found), PORT_INVALID_ID);
      // The entry must belong to this agent, or the look-up would stop at "not local" and never
      // ask the NP for port 0x40.
      eth().ifIndexTableAdd(0x1234)->owner = eth().creator;
      eth().ifIndexTableGet(0x1234)->targetPort = 0x40;
      EXPECT_EQ(eth().ifIndexToNPPort(0x1234, &found), PORT_INVALID_ID) << "no such port on the NP";
      // Taken out again, because the checks further down need 0x1234 to be unknown.
      eth().ifIndexTableRem(0x1234);

      // The odd starting values show which results a call has written and which it has left alone.
      uint16_t tb = 99;
      uint32_t tp = 99, handle = 99, ifIndex = 99;
      uint8_t flag = 0, trunk = 0;
      EXPECT_EQ(eth().ifIndexToTbTp(kIfPeer, &tb, &tp), 0u);
      EXPECT_EQ(tb, 3);
      EXPECT_EQ(tp, 5u);
      EXPECT_EQ(eth().ifIndexToIfHandle(kIfPeer, &handle), 0u);
      EXPECT_NE(handle, 0u) << "the peer's port has an interface here";
      EXPECT_EQ(eth().getTrunkId(kIfPeer, &flag, &trunk), 0u);
      EXPECT_EQ(flag, 1);
      EXPECT_EQ(trunk, 7);
      // The way back from blade and port to the ifIndex covers the peer's port as well as the
      // agent's own, which is port 1 on blade 2.
      EXPECT_EQ(eth().tbTpToIfIndex(3, 5, &ifIndex), 0u);
      EXPECT_EQ(ifIndex, kIfPeer);
      EXPECT_EQ(eth().tbTpToIfIndex(2, 1, &ifIndex), 0u);
      EXPECT_EQ(ifIndex, kIf1);

      // On an unknown ifIndex the look-ups differ: the blade keeps its old value, while the handle
      // and the ifIndex come back as 0. A caller has to go by the return code.
      tb = 99;
      EXPECT_EQ(eth().ifIndexToTbTp(0x1234, &tb, &tp), PORT_INVALID_ID);
      EXPECT_EQ(tb, 99) << "untouched";
      EXPECT_EQ(eth().ifIndexToIfHandle(0x1234, &handle), PORT_INVALID_ID);
      EXPECT_EQ(handle, 0u);
      EXPECT_EQ(eth().tbTpToIfIndex(3, 6, &ifIndex), PORT_INVALID_ID);
      EXPECT_EQ(ifIndex, 0u);
      EXPECT_EQ(eth().getTrunkId(0x1234, &flag, &trunk), PORT_INVALID_ID);
    });
    // Only ifIndexToNPPort() complains about a port of a peer. The blade, handle and trunk
    // look-ups answered for the same ifIndex without adding to this count.
    EXPECT_EQ(ringCount("ifIndex is not local (ifindex: 0x80000101 agent: 0x"), 1);
  });
}

TEST_F(PortService, FramesGoToTheModuleOfTheirComponentAndTheModuleIsTheProcesss) {
  // Components 3, 5 and 19 are for IP and 6 is for layer 2. 7 and 0 reach neither.
  const struct {
    uint8_t component;
    bool ip, l2;  // reaches the IP module, the layer-2 address module
  } cases[] = {{3, true, false}, {5, true, false},  {19, true, false},
               {6, false, true}, {7, false, false}, {0, false, false}};
  runEth([&] {
    // The pointer is kept per process, so the test process sees none although a module exists.
    // Inside act() the same call gives the module.
    EXPECT_EQ(pGMod(), nullptr) << "the test process has no module";
    for (const auto& c : cases) {
      SCOPED_TRACE(int(c.component));
      // The text ends with the bracket after the number, so that a component is matched whole and
      // not as the start of a longer one.
      const std::string line =
          "if_data_upcall, ifIndex: 0x80000002, ht: IP, comp: " + std::to_string(c.component) + "(";
      const std::string ipLine = "Received CP packet: ifIndex: 0x80000002, switchdest: 0, portnum: 0, ht: IP, comp: " +
                                 std::to_string(c.component) + "(";
      // The ring keeps the lines of earlier cases, so each case compares the counts before and
      // after its own upcall.
      const int ipBefore = ringCount(ipLine);
      const int l2Before = ringCount(line);
      act([&] {
        EXPECT_EQ(pGMod(), &eth());
        const uint8_t redirection[20] = {};
        svcmod_eth_if_data_upcall(nullptr, kIf2, nullptr, 4, c.component, 9, redirection);
      });
      EXPECT_EQ(ringCount(ipLine) - ipBefore, c.ip ? 1 : 0);
      EXPECT_EQ(ringCount(line) - l2Before, c.l2 ? 1 : 0);
    }
    EXPECT_EQ(ringCount("Unrecognized redirection component: 7"), 1);
    act([&] {
      // This upcall has no interface to translate: its second argument 0x77 is not taken for an
      // ifIndex, and the module is given 0 instead.
      const uint8_t redirection[20] = {};
      svcmod_eth_no_if_data_upcall(nullptr, 0x77, nullptr, 1, 6, 2, redirection);
    });
    EXPECT_EQ(ringCount("if_data_upcall, ifIndex: 0x00000000, ht: IP, comp: 6("), 1) << "no interface: 0";
  });
}

TEST_F(PortService, AQueryWithTheNoReplyFlagFreesItsReplyAndStillStartsThePoller) {
  runEth([&] {
    // The poller is not started by the module's init; the first query does that, so this has to be
    // checked before any query is sent.
    act([&] { EXPECT_FALSE(eth().linkPollerRunning()); });
    ose::SIGNAL* reply = request(HalEthIfQueryReq::kNumber, HalEthIfQueryReq::kSize,
                                 [](ose::SIGNAL* sig) { ose::put8(sig, HalHeader::kFlags, HalHeader::kFlagNoReply); });
    // Null after waiting the full time, so this shows that no answer came, while the poller below
    // shows that the request was served.
    EXPECT_EQ(reply, nullptr);
    act([&] { EXPECT_TRUE(eth().linkPollerRunning()); });
  });
}

TEST_F(PortService, ThePortServiceNameFollowsTheNpOnceEachWay) {
  const std::string registered = "Registered ANVIL_PORT_NP:2 service on Name Server";
  runAgents(
      [&] {
        AgentProcess np2("anvil:255.2", 2);
        upOnTheModel(np2);
        // Bringing the device up registers the name, without any request for it.
        EXPECT_EQ(ringCount(registered), 1);
        ASSERT_TRUE(np2.act([](TestAnvil& t) {
          EXPECT_TRUE(t.eth.serviceRegistered());
          // A second "up" for the same NP. The module remembers that it has registered, so the
          // count below stays at 1.
          t.eth.localDeviceUp(2);
        }));
        EXPECT_EQ(ringCount(registered), 1) << "registered: not again";
        ASSERT_TRUE(np2.act([](TestAnvil& t) {
          t.eth.localDeviceDown(2);
          EXPECT_FALSE(t.eth.serviceRegistered());
          // After a "down" the name may be registered again, which brings the count to 2.
          t.eth.localDeviceUp(2);
        }));
        EXPECT_EQ(ringCount("Deregistered ANVIL_PORT_NP:2 service on Name Server"), 1);
        EXPECT_EQ(ringCount(registered), 2);
        send_new(AnvilStopSig::kNumber, np2.pid, 4);
        // Waits for the agent to end, so that it is gone before the surroundings it runs in are
        // taken down.
        EXPECT_TRUE(endsWithin(np2.pid));
      },
      5, true);
}

// One tick of the agent's link poller: how many kicks its NP counted (99
// when the agent did not run it).
uint32_t kicksOfATick(AgentProcess& agent) {
  // 99 stays in place if act() could not run the step, and no test expects that value.
  uint32_t kicks = 99;
  agent.act([&](TestAnvil& t) {
    // The counter runs on from tick to tick, so the kicks of this tick are the difference between
    // two readings.
    const uint32_t before = t.device.refresh3minutes();
    t.eth.pollerTimeout(nullptr);
    kicks = t.device.refresh3minutes() - before;
  });
  return kicks;
}

// A tick of the link poller over an agent's four registered Gigabit ports
// on the model, every port's device open: only the master kicks, and only
// the first port it polls (each kick counts toward the media refresh).
TEST_F(PortService, OnlyTheMasterKicksAndOneGigabitPortPerTick) {
  // Both agents have the same four ports, so the kick count can differ only by who is master, the
  // agent of NP 2 here. With four ports to poll, 1 rather than 4 shows the limit of one port per
  // tick.
  const struct {
    const char* name;
    const char* process;
    uint32_t np;
    uint32_t kicks;
  } cases[] = {
      {"the master", "anvil:255.2", 2, 1},
      {"another agent", "anvil:255.3", 3, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    runAgents(
        [&] {
          AgentProcess agent(c.process, c.np);
          upOnTheModel(agent);
          // Builds the ifIndex from the NP and the port id: NP 3 and port 2 give 0x80000302. The
          // ports are registered before the tick because the poller is to have all four to go
          // through.
          for (uint32_t id = 0; id < 4; ++id)
            ASSERT_EQ(
                answerFrom(agent.pid, HalEthIfRegReq::kNumber, HalEthIfRegReq::kSize, id, 0x80000000 | c.np << 8 | id),
                (Answer{0, 0, 0}));
          EXPECT_EQ(kicksOfATick(agent), c.kicks);
          send_new(AnvilStopSig::kNumber, agent.pid, 4);
          EXPECT_TRUE(endsWithin(agent.pid));
        },
        5, true);
  }
}

// The PHY commands that reach the card's PHYs through "rootbios" while it
// lives, each as "<device> <code>".
class PhyCalls {
 public:
  // Puts a handler in front of the card's own: it notes the call and passes it on unchanged, so
  // the PHY still does what it was told and the result is the real one.
  PhyCalls() {
    ose::bios_install("rootbios", [this](ose::OSADDRESS operation, ose::OSADDRESS words, ose::OSADDRESS result,
                                         ose::OSADDRESS length) {
      // A call may come without argument words; there is nothing to note then, but it is still
      // passed on.
      if (words) record(reinterpret_cast<const uint32_t*>(words));
      return board::rootbios(operation, words, result, length);
    });
  }
  // Puts the card's handler back. The one installed above uses this object and must not outlive
  // it.
  ~PhyCalls() { board::install_rootbios(); }
  // No copies: the installed handler holds a pointer to this one object.
  PhyCalls(const PhyCalls&) = delete;
  PhyCalls& operator=(const PhyCalls&) = delete;

  // Those whose text begins with `prefix`.
  std::vector<std::string> taken(const std::string& prefix = "") {
    // Calls are noted in the process that makes them and read in the test's process, so both sides
    // take the lock.
    const std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> taken;
    for (const std::string& call : calls_)
      if (call.rfind(prefix, 0) == 0) taken.push_back(call);
    return taken;
  }

 private:
  // The words: the code, the device's id, its arguments.
  void record(const uint32_t* words) {
    // An id that belongs to no device is left out of the list, though the call itself still goes
    // through.
    const board::Device* device = board::device_by_id(words[1]);
    if (!device) return;
    const std::string& name = device->name();
    // Other devices of the card use the same entry, so only the two PHY kinds are kept; otherwise
    // "no PHY at all" could not be checked with an empty prefix.
    if (name.find("/npserdes.") == std::string::npos && name.find("/brcm5228.") == std::string::npos) return;
    const std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(name + " " + std::to_string(words[0]));
  }

  std::mutex mutex_;
  std::vector<std::string> calls_;
};

// The master agent's Gigabit port 0 registered, enabled, configured into
// loopback and polled for a tick (in which the master kicks it): with its
// PHY open (the agent brought up on the model) each step commands the PHY
// (enable 6, loopback on 0, the media code 2) and the kick counts; with
// its device not open (the agent's NP never started, over the fake
// driver) the same requests succeed, no PHY command is made and the kick
// is not counted.
TEST_F(PortService, APortWhoseDeviceIsNotOpenIsNeverCommanded) {
  using C = HalEthIfConfigReq;
  // The space at the end closes the device name, so only this device matches as a prefix and the
  // code can be appended directly.
  const std::string phy0 = "/pci.0/np4gs3.0/npserdes.0 ";
  const struct {
    const char* name;
    bool open;
    std::vector<std::string> calls;
    uint32_t kicks;
  } cases[] = {
      {"open", true, {phy0 + "6", phy0 + "0", phy0 + "2"}, 1},
      {"not open", false, {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    runAgents(
        [&] {
          // The fake driver has to be there before the agent's process starts, and only in the
          // case where the device is not opened on the model.
          std::optional<FakeNpdd> fake;
          if (!c.open) fake.emplace();
          AgentProcess agent("anvil:255.2", 2);
          if (c.open) {
            upOnTheModel(agent);
          } else {
            // Port 0's interface made, then the NP Enabled: each step
            // waits for the DMU's autonegotiation resets.
            ASSERT_TRUE(agent.act([](TestAnvil& t) { t.device.getPort(0)->init(); }));
            ASSERT_TRUE(agent.act([](TestAnvil& t) { t.device.getPort(0)->initInterface(); }));
            ASSERT_TRUE(agent.act([](TestAnvil& t) { t.device.setState(device_state_t::Enabled); }));
          }
          constexpr uint32_t kIfIndex = 0x80000200;
          // Installed after the agent has come up, so the commands of the bring-up itself are not
          // in the list and only the steps below count.
          PhyCalls phy;
          EXPECT_EQ(answerFrom(agent.pid, HalEthIfRegReq::kNumber, HalEthIfRegReq::kSize, 0, kIfIndex),
                    (Answer{0, 0, 0}));
          EXPECT_EQ(answerFrom(agent.pid, HalEthIfEnableReq::kEnable, HalEthIfEnableReq::kSize, kIfIndex),
                    (Answer{0, 0, 0}));
          EXPECT_EQ(header(ask(agent.pid, C::kNumber, C::kSize, C::kNumber + 1,
                               [&](ose::SIGNAL* sig) {
                                 ose::put32(sig, C::kIfIndex, kIfIndex);
                                 // The mask says which fields of the request count: only the mode,
                                 // set to loopback, so the other fields are ignored.
                                 ose::put32(sig, C::kItems, C::kModeItem);
                                 ose::put8(sig, C::kMode, 1);
                               })),
                    (Answer{0, 0, 0}));
          // The tick comes after the configuration, because its media command is the third one
          // expected.
          const uint32_t kicks = kicksOfATick(agent);
          // The whole list is compared, so both the order and the absence of any other command to
          // this PHY are checked.
          EXPECT_EQ(phy.taken(phy0), c.calls);
          if (!c.open) {
            EXPECT_EQ(phy.taken(), std::vector<std::string>{}) << "no PHY at all";
          }
          EXPECT_EQ(kicks, c.kicks);
          send_new(AnvilStopSig::kNumber, agent.pid, 4);
          EXPECT_TRUE(endsWithin(agent.pid));
        },
        5, c.open);
  }
}

// ---------------------------------------------------------------------------

class PortRequests : public PortTest {};

// The reply is a new buffer sized for the NP's ports: the 44-byte query
// holds one entry.
TEST_F(PortRequests, TheQueryListsThePortsInANewBuffer) {
  using Q = HalEthIfQuerySig;
  constexpr uint32_t GE = kNpPortTypeGE, FE = kNpPortTypeFE;
  // The reply takes 32 bytes and 12 more for each port: 80 for 4 ports, 176 for 12 and 296 for 22.
  // The ids in the rows fit four times the port number plus the DMU, so 0x26 is port 9 of the
  // third DMU and 0x27 port 9 of the fourth. `some` lists only the entries around the changes of
  // DMU.
  const struct {
    const char* board;
    uint32_t ports;  // 4: the Vorn test agent, else a Trelis agent of that many
    ose::OSBUFSIZE size;
    uint8_t registered;  // the port id given kIf2
    std::vector<Listed> some;
  } cases[] = {
      {"Vorn", 4, 80, 2, {{0, 0, GE, 0}, {1, 1, GE, 0}, {2, 2, GE, kIf2}, {3, 3, GE, 0}}},
      // DMU A's and B's Gigabit port, then DMU C's ten Fast Ethernet ports.
      {"Trelis, 12 ports", 12, 176, 0x26, {{0, 0, GE, 0}, {1, 1, GE, 0}, {2, 2, FE, 0}, {11, 0x26, FE, kIf2}}},
      {"Trelis", 22, 296, 0x27, {{2, 2, FE, 0}, {11, 0x26, FE, 0}, {12, 3, FE, 0}, {21, 0x27, FE, kIf2}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.board);
    runAso([&] {
      const ose::PROCESS testPid = ose::current_process();
      // Two pointers, as the two agents are different types. One of them is set in each case, and
      // the other stays null.
      std::unique_ptr<EthModule> vorn;
      std::unique_ptr<EthModuleOf<TrelisAnvil>> trelis;
      act([&] {
        if (c.ports == 4)
          vorn = std::make_unique<EthModule>(process->dispatcher, testPid, 2, agent_plat_type_t::Vorn);
        else
          trelis = std::make_unique<EthModuleOf<TrelisAnvil>>(process->dispatcher, testPid, c.ports);
      });
      // Done before the query, so that exactly one entry shows an ifIndex and the others show 0.
      ASSERT_EQ(reg(c.registered, kIf2), (Answer{0, 0, 0}));
      ose::SIGNAL* reply = request(HalEthIfQueryReq::kNumber, HalEthIfQueryReq::kSize,
                                   [](ose::SIGNAL* sig) { ose::put32(sig, HalHeader::kTag, 0xFEED); });
      ASSERT_NE(reply, nullptr);
      EXPECT_EQ(ose::sigsize(&reply), c.size);
      // The caller's tag has to be carried over by hand, as the answer is a new buffer and not the
      // request sent back.
      EXPECT_EQ(ose::get32(reply, HalHeader::kTag), 0xFEEDu);
      EXPECT_EQ(ose::get8(reply, HalHeader::kStatus), 0);
      EXPECT_EQ(ose::get32(reply, Q::kCount), c.ports);
      for (const Listed& want : c.some) {
        // Entries have a fixed size, so the position alone gives the offset.
        const size_t at = Q::kEntries + Q::kEntrySize * want.position;
        EXPECT_EQ((Listed{want.position, ose::get32(reply, at), ose::get32(reply, at + 4), ose::get32(reply, at + 8)}),
                  want);
      }
      ose::free_buf(&reply);
      act([&] {
        // The query started the poller. The module is destroyed in the same step, in the process
        // that owns it.
        EXPECT_TRUE((vorn ? vorn->agent.eth : trelis->agent.eth).linkPollerRunning());
        vorn.reset();
        trelis.reset();
      });
    });
  }
}

TEST_F(PortRequests, RegisterDeregisterEnableAndDisableAnswerWithTheirCodes) {
  runEth([&] {
    // The detail names the refused port id, 9.
    EXPECT_EQ(reg(9, kIf1), (Answer{1, PORT_INVALID_ID, 9})) << "an unknown port id";
    EXPECT_EQ(reg(1, kIf1), (Answer{0, 0, 0}));
    // Registering the same pair again is a success and must not add a second entry, which the size
    // check below confirms.
    EXPECT_EQ(reg(1, kIf1), (Answer{0, 0, 0})) << "again";
    act([&] {
      EXPECT_EQ(eth().ifIndexTable().size(), 1u);
      const IfIndexTableEntry* entry = eth().ifIndexTableGet(kIf1);
      ASSERT_NE(entry, nullptr);
      EXPECT_EQ(entry->owner, eth().creator);
      EXPECT_EQ(entry->targetBlade, 2);
      EXPECT_EQ(entry->targetPort, 1u);
      EXPECT_EQ(entry->ifHandle, port(1)->getIfHandle());
      // The process that asked is remembered as the port's client.
      EXPECT_EQ(port(1)->getClientPid(), testPid);
    });
    advert(kIfPeer, true);
    using E = HalEthIfEnableReq;
    // Run in this order on one module: the second enable arrives while the first is still under
    // way and is accepted, and so is the disable after it. In the refusals the detail repeats the
    // ifIndex, and a peer's port has a code of its own, apart from an unknown one.
    const struct {
      ose::SIGSELECT number;
      ose::OSBUFSIZE size;
      uint32_t ifIndex;
      Answer expected;
    } cases[] = {
        {E::kEnable, E::kSize, 0x1234, {1, PORT_INVALID_ID, 0x1234}},
        {E::kEnable, E::kSize, kIfPeer, {1, IFINDEX_NOT_LOCAL, kIfPeer}},
        {E::kEnable, E::kSize, kIf1, {0, 0, 0}},
        {E::kEnable, E::kSize, kIf1, {0, 0, 0}},  // while enabling
        {E::kDisable, E::kSize, kIf1, {0, 0, 0}},
        {HalEthIfDeregReq::kNumber, HalEthIfDeregReq::kSize, kIfPeer, {1, IFINDEX_NOT_LOCAL, kIfPeer}},
        {HalEthIfDeregReq::kNumber, HalEthIfDeregReq::kSize, 0x1234, {1, PORT_INVALID_ID, 0x1234}},
    };
    for (const auto& c : cases) EXPECT_EQ(onIfIndex(c.number, c.size, c.ifIndex), c.expected) << c.number;
  });
}

TEST_F(PortRequests, ADeregisteredPortLeavesTheTableAndItsRemovalReachesThePeers) {
  runEth([&] {
    ASSERT_EQ(reg(3, kIf1), (Answer{0, 0, 0}));
    // Disabled, it is deregistered.
    act([&] { ASSERT_EQ(port(3)->getIfState(), npport_if_state_t::Disabled); });
    EXPECT_EQ(onIfIndex(HalEthIfDeregReq::kNumber, HalEthIfDeregReq::kSize, kIf1), (Answer{0, 0, 0}));
    act([&] {
      EXPECT_EQ(eth().ifIndexTableGet(kIf1), nullptr);
      EXPECT_EQ(port(3)->getIfState(), npport_if_state_t::Unregistered);
    });
    // The test process is a peer of the agent, so it is sent the removal. Operation 0 stands for a
    // remove and 1 for an add.
    ose::SIGNAL* removal = sent(HalEthPortAdvertSig::kNumber);
    ASSERT_NE(removal, nullptr);
    EXPECT_EQ(ose::get8(removal, HalEthPortAdvertSig::kOperation), 0);
    EXPECT_EQ(ose::get32(removal, HalEthPortAdvertSig::kIfIndex), kIf1);
    ose::free_buf(&removal);
  });
}

TEST_F(PortRequests, EveryRequestChecksItsVersionAndItsSizeFirst) {
  using namespace std::string_literals;
  // `needed` is the least size a request may have. For the port query it is 32, less than the 44
  // bytes the struct describes, because the list goes into a new buffer.
  const struct {
    ose::SIGSELECT number;
    ose::OSBUFSIZE needed;  // the bytes it reads or writes
  } cases[] = {
      {HalEthIfQueryReq::kNumber, 32},
      {HalEthIfRegReq::kNumber, HalEthIfRegReq::kSize},
      {HalEthIfDeregReq::kNumber, HalEthIfDeregReq::kIfIndex + 4},
      {HalEthIfConfigReq::kNumber, HalEthIfConfigReq::kSize},
      {HalEthIfEnableReq::kEnable, HalEthIfEnableReq::kSize},
      {HalEthIfEnableReq::kDisable, HalEthIfEnableReq::kSize},
      {HalEthIfQueryRxStatsReq::kNumber, HalEthIfQueryRxStatsReq::kSize},
      {HalEthIfQueryTxStatsReq::kNumber, HalEthIfQueryTxStatsReq::kSize},
      {HalEthIfQueryPortStateReq::kNumber, HalEthIfQueryPortStateReq::kSize},
      {HalEthIfDebugQueryReq::kNumber, HalEthIfDebugQueryReq::kSize},
  };
  runEth([&] {
    // No port is registered here, so a request that got past these checks would be refused for its
    // ifIndex. Getting the version or size code instead shows that they come first.
    for (const auto& c : cases) {
      SCOPED_TRACE(c.number);
      EXPECT_EQ(answer(c.number, c.needed, [](ose::SIGNAL* sig) { ose::put32(sig, HalHeader::kVersion, 1); }),
                (Answer{1, SIG_VERSION_MISMATCH, 0}));
      EXPECT_EQ(answer(c.number, c.needed - 1), (Answer{1, INVALID_ARG, 0})) << "one byte short";
    }
    // A 116-byte transmit statistics request cannot take its 24 counters.
    EXPECT_EQ(onIfIndex(HalEthIfQueryTxStatsReq::kNumber, HalEthIfQueryRxStatsReq::kSize, kIf1),
              (Answer{1, INVALID_ARG, 0}));
    // The media change keeps its number; short or unknown, it is freed.
    ose::SIGNAL* mismatch = request(
        HalEthIfMediaChangeReq::kNumber, HalEthIfMediaChangeReq::kSize,
        [](ose::SIGNAL* sig) { ose::put32(sig, HalHeader::kVersion, 1); }, HalEthIfMediaChangeReq::kNumber);
    // Asked for under the request's own number, since this answer does not use request + 1.
    ASSERT_NE(mismatch, nullptr);
    EXPECT_EQ(ose::get32(mismatch, HalHeader::kReturnCode), SIG_VERSION_MISMATCH);
    ose::free_buf(&mismatch);
    // Three requests that get no answer: one shorter than the header, one that ends before the
    // media type, and a full one for an ifIndex that is not in the table.
    for (ose::OSBUFSIZE size : {ose::OSBUFSIZE(HalHeader::kSize - 1),
                                ose::OSBUFSIZE(HalEthIfMediaChangeReq::kMediaType), HalEthIfMediaChangeReq::kSize})
      EXPECT_EQ(request(
                    HalEthIfMediaChangeReq::kNumber, size,
                    [size](ose::SIGNAL* sig) {
                      // Only the full-size request gets an ifIndex; the two shorter ones are sent
                      // without any field of their own.
                      if (size > HalEthIfMediaChangeReq::kMediaType)
                        ose::put32(sig, HalEthIfMediaChangeReq::kIfIndex, 0x1234);
                    },
                    HalEthIfMediaChangeReq::kNumber),
                nullptr)
          << size;
  });
}

TEST_F(PortRequests, StatisticsWaitUnderAHandleForTheirCounterBlockAtMostThirtySeconds) {
  runEth([&] {
    ASSERT_EQ(reg(1, kIf1), (Answer{0, 0, 0}));
    // The receive block: interface word, block 1, 21 counters 100 + n.
    FakeNpdd::Answer counters;
    // The block starts with three words: a return code, left 0 here, the interface and the block
    // number. The 21 counters follow from byte 12, each with its own value so that a shifted copy
    // would be noticed.
    counters.build = [](const FakeNpdd::Call&, uint32_t, FakeNpdd::Upcall& u) {
      u.fields.type = 96;
      u.data.assign(12 + 4 * 21, 0);
      ose::put32(u.data.data(), 4, 0xABCD);
      ose::put32(u.data.data(), 8, 1);
      for (uint32_t n = 0; n < 21; ++n) ose::put32(u.data.data(), 12 + 4 * n, 100 + n);
    };
    // Has to be set before the request goes out, since it applies to the next read the module
    // makes.
    driver->answerNext(NpddCall::ims_get_counter_block, counters);
    ose::SIGNAL* reply = request(HalEthIfQueryRxStatsReq::kNumber, HalEthIfQueryRxStatsReq::kSize,
                                 [](ose::SIGNAL* sig) { ose::put32(sig, HalEthIfQueryRxStatsReq::kIfIndex, kIf1); });
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(ose::get8(reply, HalHeader::kStatus), 0);
    // The interface word goes to offset 28, where the request had its ifIndex, and the counters
    // follow from 32 to 112.
    EXPECT_EQ(ose::get32(reply, 28), 0xABCDu);
    for (uint32_t n = 0; n < 21; ++n) EXPECT_EQ(ose::get32(reply, 32 + 4 * n), 100 + n) << n;
    ose::free_buf(&reply);
    const auto reads = driver->callsOf(NpddCall::ims_get_counter_block);
    ASSERT_EQ(reads.size(), 1u);
    // The driver hands the correlator back with its upcall. As a small handle it can be looked up,
    // and one that is no longer known is simply not found.
    EXPECT_LT(reads[0].correlator, 0x10000u) << "a handle, not an address";

    // A failed block answers 87 with its code; a read that is never
    // answered, 87 with 209 after 30 s; an upcall naming no request is
    // ignored.
    FakeNpdd::Answer failed = counters;
    // Only the three leading words, with a non-zero code in the first byte. The module must go by
    // that code and not read counters that are not there; 0x21 comes back as the detail.
    failed.build = [](const FakeNpdd::Call&, uint32_t, FakeNpdd::Upcall& u) {
      u.fields.type = 96;
      u.data.assign(12, 0);
      u.data[0] = 0x21;
    };
    driver->answerNext(NpddCall::ims_get_counter_block, failed);
    EXPECT_EQ(onIfIndex(HalEthIfQueryTxStatsReq::kNumber, HalEthIfQueryTxStatsReq::kSize, kIf1),
              (Answer{1, IF_QUERY_STATS_FAIL, 0x21}));
    // The driver takes the read and never completes it, so only the module's own timer can end the
    // request.
    driver->answerNext(NpddCall::ims_get_counter_block, FakeNpdd::quiet());
    // Sent by hand rather than with answer(), because the test has to look into the module while
    // the request is still waiting.
    ose::SIGNAL* sig = ose::alloc(HalEthIfQueryTxStatsReq::kSize, HalEthIfQueryTxStatsReq::kNumber);
    std::memset(reinterpret_cast<uint8_t*>(sig) + 4, 0, HalEthIfQueryTxStatsReq::kSize - 4);
    ose::put32(sig, HalEthIfQueryTxStatsReq::kIfIndex, kIf1);
    ose::send(&sig, process->pid);
    act([&] {
      EXPECT_EQ(eth().waitingStats(), 1u);
      // The block itself looks well formed. It is ignored because its correlator names no waiting
      // request.
      const uint8_t stray[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2};
      npdd::np_upcall_s upcall;
      upcall.type = 96;
      upcall.correlator = 0xDEAD;
      upcall.data = stray;
      upcall.bytes = sizeof stray;
      eth().ims_upcall(upcall);
      EXPECT_EQ(eth().waitingStats(), 1u) << "an upcall of no waiting request";
    });
    // Nothing may come in the first 29 seconds, and the answer must be there within the next 2,
    // which pins the limit of 30 from both sides.
    EXPECT_EQ(sent(HalEthIfQueryTxStatsReq::kNumber + 1, 29000), nullptr);
    ose::SIGNAL* late = sent(HalEthIfQueryTxStatsReq::kNumber + 1, 2000);
    ASSERT_NE(late, nullptr);
    EXPECT_EQ(ose::get8(late, HalHeader::kStatus), 1);
    EXPECT_EQ(ose::get32(late, HalHeader::kReturnCode), IF_QUERY_STATS_FAIL);
    EXPECT_EQ(ose::get32(late, HalHeader::kDetail), SvcMod_ETH_NP::kStatsTimeoutDetail);
    ose::free_buf(&late);
    // The timeout also removes the waiting entry, so a late upcall would find nothing to answer.
    act([&] { EXPECT_EQ(eth().waitingStats(), 0u); });
  });
}

TEST_F(PortRequests, TheDebugQueryShowsThePortsIdentitySettingsAndMirroring) {
  runEth([&] {
    ASSERT_EQ(reg(2, kIf2), (Answer{0, 0, 0}));
    act([&] { port(2)->setIPIfMTU(1400); });
    ose::SIGNAL* reply = request(HalEthIfDebugQueryReq::kNumber, HalEthIfDebugQueryReq::kSize, [](ose::SIGNAL* sig) {
      ose::put32(sig, HalEthIfDebugQueryReq::kIfIndex, kIf2);
      // Fills the reply's area, bytes 32 to 199, with a pattern. A field the module writes can
      // then be told from one it leaves alone.
      std::memset(reinterpret_cast<uint8_t*>(sig) + 32, 0xEE, 200 - 32);
    });
    ASSERT_NE(reply, nullptr);
    using D = HalEthIfDebugQueryReq;
    EXPECT_EQ(ose::get8(reply, HalHeader::kStatus), 0);
    EXPECT_EQ(ose::get32(reply, D::kPortType), 0u);
    EXPECT_EQ(ose::get32(reply, D::kPortId), 2u);
    EXPECT_EQ(ose::get32(reply, D::kQueryIfIndex), kIf2);
    EXPECT_EQ(ose::get32(reply, D::kIfState), uint32_t(npport_if_state_t::Disabled));
    EXPECT_EQ(ose::get32(reply, D::kTargetBlade), 2u);
    // Port id 2 is the first port, number 0, of the third DMU.
    EXPECT_EQ(ose::get32(reply, D::kDmuId), 2u) << "port id 2: DMU C";
    EXPECT_EQ(ose::get32(reply, D::kPortNumber), 0u);
    EXPECT_EQ(ose::get32(reply, 76), 1400u) << "the requested MTU";
    EXPECT_EQ(ose::get32(reply, 56), 2u) << "unicast queue base: the port id";
    EXPECT_EQ(ose::get32(reply, 104), 4095u) << "no default VLAN";
    // Seven bytes on observing and mirroring, and the same seven again 84 bytes further on: 109 to
    // 115 and 193 to 199. With the pattern put in above, a 0 means that the module really wrote
    // it.
    for (size_t at : {109, 110, 111, 112, 113, 114, 115, 193, 194, 195, 196, 197, 198, 199})
      EXPECT_EQ(ose::get8(reply, at), 0) << at << ": neither observing nor mirrored";
    // The module fills in its fields one by one and does not clear the buffer, so this byte still
    // has the pattern.
    EXPECT_EQ(ose::get8(reply, 51), 0xEE) << "bytes not listed keep the request's";
    ose::free_buf(&reply);
  });
}

// The receive and transmit statistics of port 1 (kIf1) after three
// 60-byte broadcasts in and two 100-byte unicasts out, asked of `agent`:
// each count that is not at its offset ("" when all are).
std::string countsAmiss(ose::PROCESS agent) {
  // The byte totals include the 4-byte check sequence of an Ethernet frame: three frames of 60 + 4
  // make 192, and two of 100 + 4 make 208. The other offsets hold numbers of frames.
  const struct {
    ose::SIGSELECT number;
    ose::OSBUFSIZE size;
    std::vector<std::pair<size_t, uint32_t>> counts;  // offset, count
  } cases[] = {
      {HalEthIfQueryRxStatsReq::kNumber, HalEthIfQueryRxStatsReq::kSize, {{40, 3}, {80, 3}, {88, 3}, {104, 192}}},
      {HalEthIfQueryTxStatsReq::kNumber, HalEthIfQueryTxStatsReq::kSize, {{44, 2}, {104, 2}, {116, 208}}},
  };
  // Collects the mismatches as text and asserts nothing, so that a caller can ask again until the
  // counts have caught up.
  std::string amiss;
  for (const auto& c : cases) {
    ose::SIGNAL* reply = ask(agent, c.number, c.size, c.number + 1,
                             [](ose::SIGNAL* sig) { ose::put32(sig, HalEthIfQueryRxStatsReq::kIfIndex, kIf1); });
    if (!reply) return std::to_string(c.number) + " unanswered";
    if (ose::get8(reply, HalHeader::kStatus) != 0) amiss += std::to_string(c.number) + " failed; ";
    // Both replies carry the interface at 28, and it has to be the ifIndex given at registration.
    if (ose::get32(reply, 28) != kIf1) amiss += std::to_string(c.number) + ": not the block's interface; ";
    for (const auto& [at, count] : c.counts)
      if (const uint32_t got = ose::get32(reply, at); got != count)
        amiss += std::to_string(c.number) + " +" + std::to_string(at) + ": " + std::to_string(got) + "; ";
    ose::free_buf(&reply);
  }
  return amiss;
}

// The size is what the byte counters depend on. Bytes not listed are 0.
constexpr uint8_t kBroadcast[60] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02, 0, 0, 0, 0, 0x07, 0x88, 0xB5};
constexpr uint8_t kUnicast[100] = {0x02, 0, 0, 0, 0, 0x09, 0x02, 0, 0, 0, 0, 0x01, 0x88, 0xB5};

TEST_F(PortRequests, TheModelsCountsOfAPortsFramesComeBackAtTheirOffsets) {
  runAgents(
      [&] {
        AgentProcess np2("anvil:255.2", 2);
        upOnTheModel(np2);
        ASSERT_EQ(answerFrom(np2.pid, HalEthIfRegReq::kNumber, HalEthIfRegReq::kSize, 1, kIf1), (Answer{0, 0, 0}));
        hw::np4gs3::NpDevice* model = board::card_np_model(0);
        // Counts the frames in the model directly, with no link involved. `true` counts a frame as
        // received by the port, and `false` as sent.
        for (int k = 0; k < 3; ++k) hw::np4gs3::np_count_port_frame(model, 1, true, kBroadcast, sizeof kBroadcast);
        for (int k = 0; k < 2; ++k) hw::np4gs3::np_count_port_frame(model, 1, false, kUnicast, sizeof kUnicast);
        EXPECT_EQ(countsAmiss(np2.pid), "");
        // The counter blocks came after every earlier completion: the
        // configurations made before registration brought none to look up.
        EXPECT_EQ(ringCount("ifIndex not found"), 0) << ring();
        send_new(AnvilStopSig::kNumber, np2.pid, 4);
        EXPECT_TRUE(endsWithin(np2.pid));
      },
      5, true);
}

// The same frames on port 1's link, a TAP in a namespace: the broadcasts
// sent from the namespace, the unicasts sent by the agent out of the
// port's interface and read there.
TEST_F(PortRequests, FramesOfALinuxDeviceComeBackInTheStatistics) {
  hw::testing::TestNetns netns("pstat");
  // Making a namespace may not be possible where the test runs; the test is then skipped rather
  // than failed.
  if (!netns.made()) GTEST_SKIP() << "no namespace for the TAP: " << netns.why();
  runAgents(
      [&] {
        AgentProcess np2("anvil:255.2", 2);
        upOnTheModel(np2);
        ASSERT_EQ(answerFrom(np2.pid, HalEthIfRegReq::kNumber, HalEthIfRegReq::kSize, 1, kIf1), (Answer{0, 0, 0}));
        // The process id keeps the name apart from that of another run at the same time.
        const std::string tap = "pst" + std::to_string(::getpid());
        std::string error;
        std::vector<hw::np4gs3::NpPortLink> links;
        // NP 0 of the card and its port 1, which is the port registered as kIf1 above.
        links.push_back({0, 1, hw::FrameLink::open_tap(tap, &error, netns.name())});
        ASSERT_NE(links[0].link, nullptr) << error;
        // Linux sends nothing of its own there: no IPv6, no address.
        ASSERT_EQ(netns.run("sysctl -qw net.ipv6.conf." + tap + ".disable_ipv6=1"), 0);
        // The device has to be up before the socket can send or receive on it.
        ASSERT_EQ(netns.run("ip link set dev " + tap + " up"), 0);
        // Takes over the links, so `links` must not be used after this line. The model passes
        // frames between port 1 and the TAP as long as this object lives.
        hw::np4gs3::NpPorts ports(card->model(), std::move(links));
        const int socket = netns.packet_socket(tap);
        ASSERT_GE(socket, 0);
        for (int k = 0; k < 3; ++k)
          ASSERT_EQ(::send(socket, kBroadcast, sizeof kBroadcast, 0), ssize_t(sizeof kBroadcast));
        ASSERT_TRUE(np2.act([](TestAnvil& t) {
          for (int k = 0; k < 2; ++k) {
            // A new buffer for each frame, as the send hands the buffer to the driver.
            uint8_t* rbuf = np_ss_get_Rbuf(sizeof kUnicast);
            ASSERT_NE(rbuf, nullptr);
            std::memcpy(hw::np4gs3::np_rbuf_payload(rbuf), kUnicast, sizeof kUnicast);
            ose::put32(rbuf, hw::np4gs3::np_rbuf::kLength, sizeof kUnicast);
            uint8_t record[NP_TS_RAW_ITF_BYTES] = {};
            // The frame leaves by the port's interface, which is named by its handle and not by
            // its ifIndex.
            ose::put32(record, 0, t.device.getPort(1)->getIfHandle());
            record[6] = 15;
            ASSERT_EQ(hw::np4gs3::np_ts_sndData_raw_itf(rbuf, record), 0u);
          }
        }));
        // Both unicasts reached the namespace.
        int arrived = 0;
        uint8_t frame[2048];
        // Waits up to 5 seconds for each next frame. Frames that are not the expected unicast are
        // read and passed over, so they neither count nor end the loop.
        for (pollfd p{socket, POLLIN, 0}; arrived < 2 && ::poll(&p, 1, 5000) == 1;) {
          const ssize_t n = ::recv(socket, frame, sizeof frame, 0);
          arrived += n == ssize_t(sizeof kUnicast) && std::memcmp(frame, kUnicast, sizeof kUnicast) == 0;
        }
        ::close(socket);
        EXPECT_EQ(arrived, 2);
        // The model counts each frame as its thread takes it.
        std::string amiss = countsAmiss(np2.pid);
        // Asks again every 10 ms, up to 300 times, which is about 3 seconds. The last list of
        // mismatches is the one reported.
        for (int tries = 0; !amiss.empty() && tries < 300; ++tries) {
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
          amiss = countsAmiss(np2.pid);
        }
        EXPECT_EQ(amiss, "");
        send_new(AnvilStopSig::kNumber, np2.pid, 4);
        EXPECT_TRUE(endsWithin(np2.pid));
      },
      5, true);
}

// ---------------------------------------------------------------------------

class PortConfig : public PortTest {
 protected:
  using C = HalEthIfConfigReq;
  // The configuration request for `ifIndex` with `items`; its answer, and
  // the failed-items mask of the reply in *failedItems.
  Answer configure(uint32_t ifIndex, uint32_t items, const std::function<void(ose::SIGNAL*)>& fill = {},
                   uint32_t* failedItems = nullptr) {
    // Does not use answer(), which frees the reply before the failed-items mask could be read.
    ose::SIGNAL* reply = request(C::kNumber, C::kSize, [&](ose::SIGNAL* sig) {
      ose::put32(sig, C::kIfIndex, ifIndex);
      ose::put32(sig, C::kItems, items);
      // Starts with every bit set, so the bits that are 0 in the reply are the ones the module has
      // cleared.
      ose::put32(sig, C::kFailedItems, 0xFFFFFFFF);
      if (fill) fill(sig);
    });
    if (!reply) return {9, 9, 9};
    // Left as it was if no answer came, so a caller should look at the returned answer first.
    if (failedItems) *failedItems = ose::get32(reply, C::kFailedItems);
    const Answer a{ose::get8(reply, HalHeader::kStatus), ose::get32(reply, HalHeader::kReturnCode),
                   ose::get32(reply, HalHeader::kDetail)};
    ose::free_buf(&reply);
    return a;
  }
};

TEST_F(PortConfig, ItemsApplyInOrderSoThatAutonegotiationOffLetsSpeedAndDuplexThrough) {
  runEth([&] {
    ASSERT_EQ(reg(1, kIf1), (Answer{0, 0, 0}));
    // Autonegotiation has to be on beforehand, as it is what makes the module skip the speed and
    // the duplex.
    act([&] { port(1)->setAutoneg(1); });
    const uint32_t linkItems = C::kSpeedItem | C::kDuplexItem;
    uint32_t failed = 0;
    EXPECT_EQ(configure(
                  kIf1, linkItems,
                  [](ose::SIGNAL* sig) {
                    ose::put8(sig, C::kSpeed, 1);
                    ose::put8(sig, C::kDuplex, 0);
                  },
                  &failed),
              (Answer{0, 0, 0}));
    // Skipped items do not make the request fail. The status is a success, and only the mask shows
    // that they were not applied.
    EXPECT_EQ(failed, 0xFFFFFFFFu) << "skipped items keep their bits";
    act([&] {
      // 9 is not a speed in use here, so the value read must come from the port.
      uint8_t speed = 9;
      port(1)->getSpeed(speed);
      EXPECT_NE(speed, 1) << "autonegotiation on: speed not set";
    });
    // Turns autonegotiation off and sets speed and duplex in one request. This works only because
    // the module handles the autonegotiation item before the other two.
    EXPECT_EQ(configure(
                  kIf1, linkItems | C::kAutonegItem | C::kPortMacItem | C::kJumboItem,
                  [](ose::SIGNAL* sig) {
                    ose::put8(sig, C::kAutoneg, 0);
                    ose::put8(sig, C::kSpeed, 1);
                    ose::put8(sig, C::kDuplex, 1);
                    ose::put8(sig, C::kPortMac + 5, 0x42);
                    ose::put8(sig, C::kJumbo, 2);
                  },
                  &failed),
              (Answer{0, 0, 0}));
    EXPECT_EQ(failed & (linkItems | C::kAutonegItem | C::kPortMacItem | C::kJumboItem), 0u)
        << "every applied item's bit cleared";
    act([&] {
      uint8_t speed = 9, duplex = 9, jumbo = 9;
      port(1)->getSpeed(speed);
      port(1)->getDuplex(duplex);
      port(1)->getJumboFrames(jumbo);
      EXPECT_EQ(speed, 1);
      EXPECT_EQ(duplex, 1);
      // The value 2 is logged as invalid, passed on to the port all the same, and its item counts
      // as applied.
      EXPECT_EQ(jumbo, 2) << "an invalid value is still passed";
      EXPECT_EQ(eth().ifIndexTableGet(kIf1)->portMac.addr[5], 0x42) << "the entry follows the port MAC";
    });
    EXPECT_EQ(ringCount("Invalid jumbo frame config for ifindex 0x80000001, val: 2"), 1);
    // Every successful request adverts the port.
    for (int k = 0; k < 2; ++k) {
      ose::SIGNAL* add = sent(HalEthPortAdvertSig::kNumber);
      ASSERT_NE(add, nullptr) << k;
      EXPECT_EQ(ose::get8(add, HalEthPortAdvertSig::kOperation), 1);
      EXPECT_EQ(ose::get32(add, HalEthPortAdvertSig::kTargetPort), 1u);
      ose::free_buf(&add);
    }
  });
}

TEST_F(PortConfig, AnEmptyMaskFlushesAndAdvertsAndAForeignPortIsRefused) {
  runEth([&] {
    ASSERT_EQ(reg(0, kIf1), (Answer{0, 0, 0}));
    advert(kIfPeer, true);
    EXPECT_EQ(configure(kIfPeer, 0), (Answer{1, IFINDEX_NOT_LOCAL, kIfPeer}));
    EXPECT_EQ(configure(0x1234, 0), (Answer{1, PORT_INVALID_ID, 0x1234}));
    // Registration sends no advert either, so the queue must still be empty at this point.
    EXPECT_EQ(sent(HalEthPortAdvertSig::kNumber, 50), nullptr) << "no advert for a refusal";
    // With no item chosen the request still succeeds and adverts the port, so it can be used just
    // to make the port known to the peers.
    EXPECT_EQ(configure(kIf1, 0), (Answer{0, 0, 0}));
    ose::SIGNAL* add = sent(HalEthPortAdvertSig::kNumber);
    ASSERT_NE(add, nullptr);
    EXPECT_EQ(ose::get32(add, HalEthPortAdvertSig::kIfIndex), kIf1);
    EXPECT_EQ(ose::get32(add, HalEthPortAdvertSig::kTargetBlade), 2u);
    ose::free_buf(&add);
  });
}

TEST_F(PortConfig, OneObservingAndOneMirroredPortPerNp) {
  runEth([&] {
    ASSERT_EQ(reg(0, kIf1), (Answer{0, 0, 0}));
    ASSERT_EQ(reg(1, kIf2), (Answer{0, 0, 0}));
    // The driver confirms each of the four calls with an upcall of its own type. They are answered
    // here for the whole test, as the module changes its records only with these confirmations.
    for (auto [call, type] : {std::pair{NpddCall::pm_enable_observing_port, 2},
                              {NpddCall::pm_disable_observing_port, 3},
                              {NpddCall::pm_start_port_mirroring, 4},
                              {NpddCall::pm_stop_port_mirroring, 5}}) {
      FakeNpdd::Answer a;
      // Copied into the lambda, which is called long after this turn of the loop has ended.
      a.build = [upcallType = type](const FakeNpdd::Call&, uint32_t, FakeNpdd::Upcall& u) {
        u.fields.type = uint16_t(upcallType);
        u.data.assign(4, 0);
      };
      driver->answer(call, a);
    }
    // Both object tables need NP 2 before a port of it can be observing or mirrored.
    act([&] {
      eth().observingPorts()->addNp(kNp2);
      eth().mirroredPorts()->addNp(kNp2);
    });
    const auto observe = [](uint8_t on) { return [on](ose::SIGNAL* sig) { ose::put8(sig, C::kObserving, on); }; };
    const auto mirror = [](uint8_t tx, uint8_t rx, uint32_t to) {
      return [=](ose::SIGNAL* sig) {
        ose::put8(sig, C::kMirrorTx, tx);
        ose::put8(sig, C::kMirrorRx, rx);
        ose::put32(sig, C::kObservingIfIndex, to);
      };
    };
    uint32_t failed = 0;
    EXPECT_EQ(configure(kIf2, C::kObservingItem, observe(1)), (Answer{0, 0, 0}));
    // This refusal has return code 0 and detail 0. What went wrong can be seen only in the
    // failed-items mask and the log.
    EXPECT_EQ(configure(kIf1, C::kObservingItem, observe(1), &failed), (Answer{1, 0, 0})) << "a second one";
    EXPECT_EQ(failed & C::kObservingItem, C::kObservingItem);
    EXPECT_EQ(ringCount("Port mirroring is already enabled on port 1 for np 2"), 1);
    // The observing port must be known, as the module needs its blade and port number and not its
    // ifIndex.
    EXPECT_EQ(configure(kIf1, C::kMirroredItem, mirror(1, 0, 0x1234), &failed), (Answer{1, 0, 0}));
    EXPECT_EQ(ringCount("couldn't get tb/tp for observing port 0x00001234"), 1);
    EXPECT_EQ(configure(kIf1, C::kMirroredItem, mirror(1, 1, kIf2)), (Answer{0, 0, 0}));
    // The same port mirrored again with other directions: the new setting replaces the old one,
    // and only a different port is refused, as shown further down.
    EXPECT_EQ(configure(kIf1, C::kMirroredItem, mirror(0, 1, kIf2)), (Answer{0, 0, 0})) << "replaces";
    // Gives the driver's confirmations time to arrive before the record is read.
    settle();
    act([&] {
      aso_object_key_t k;
      setKey(k, 2, 0);
      const ASO_PM_Mirrored_Port_Object* m = eth().mirroredPorts()->find(k, 0);
      ASSERT_NE(m, nullptr);
      // Port 0, registered as kIf1, is mirrored to port 1 on blade 2. Only the inbound direction
      // is left, which is what the second request asked for.
      EXPECT_EQ(m->mirroredPort, 0);
      EXPECT_EQ(m->observingPort, 1);
      EXPECT_EQ(m->observingBlade, 2);
      EXPECT_EQ(m->outbound, 0);
      EXPECT_EQ(m->inbound, 1);
    });
    // The debug query of the mirrored port names its observing port.
    ose::SIGNAL* reply = request(HalEthIfDebugQueryReq::kNumber, HalEthIfDebugQueryReq::kSize,
                                 [](ose::SIGNAL* sig) { ose::put32(sig, HalEthIfDebugQueryReq::kIfIndex, kIf1); });
    ASSERT_NE(reply, nullptr);
    // The reply holds these fields twice, 84 bytes apart, and both copies must agree.
    for (size_t base : {32, 116}) {
      EXPECT_EQ(ose::get8(reply, base + HalEthIfDebugQueryReq::kObserving), 0);
      EXPECT_EQ(ose::get8(reply, base + HalEthIfDebugQueryReq::kMirrorRx), 1);
      EXPECT_EQ(ose::get32(reply, base + HalEthIfDebugQueryReq::kObservingIfIndex), kIf2);
    }
    ose::free_buf(&reply);
    EXPECT_EQ(configure(kIf2, C::kMirroredItem, mirror(1, 0, kIf1), &failed), (Answer{1, 0, 0}))
        << "another port is mirrored";
    // Sent for kIf1, although kIf2 is the observing port. There is one per NP, so the module stops
    // that one.
    EXPECT_EQ(configure(kIf1, C::kObservingItem, observe(0)), (Answer{0, 0, 0})) << "stops whichever port observes";
    // The stop has to be confirmed first; only then does the module know that no port is observing
    // and refuse the next request.
    settle();
    EXPECT_EQ(configure(kIf1, C::kObservingItem, observe(0)), (Answer{1, 0, 0})) << "none left";
    EXPECT_EQ(ringCount("observing not enabled on port 0x80000001?"), 1);
  });
}

// ---------------------------------------------------------------------------

class PortAdverts : public PortTest {};

TEST_F(PortAdverts, APeersAdvertMakesOneEntryWithAnInterfaceThatItsUpdatesKeep) {
  runEth([&] {
    advert(kIfPeer, true, 3, 5, 0);
    advert(kIfPeer, true, 3, 5, 4);  // an update
    // One create for two adverts: the update finds the entry and keeps its interface, so handles
    // already given out stay valid.
    EXPECT_EQ(callsOf(NpddCall::ims_interface_create), 4u + 1) << "the four own ports and one for the peer's";
    const auto creates = driver->callsOf(NpddCall::ims_interface_create);
    // The record names the place the advert gave, blade 3 and port 5.
    EXPECT_EQ(creates.back().records, (Bytes{1, 0, 0, 3, 5, 0, 0, 0}));
    act([&] {
      const IfIndexTableEntry* entry = eth().ifIndexTableGet(kIfPeer);
      ASSERT_NE(entry, nullptr);
      // The sender of the advert is kept as the owner, and only its removes are accepted later.
      EXPECT_EQ(entry->owner, testPid);
      EXPECT_EQ(entry->trunkId, 4);
      EXPECT_EQ(entry->routerMac.addr[5], 0x22);
      EXPECT_NE(entry->ifHandle, 0u);
    });
    advert(0x1234, false);
    EXPECT_EQ(ringCount("Can't ifIndexTableGet for ifIndex 0x00001234"), 1);
    advert(kIfPeer, false);
    // The interface that came with the entry is taken back: deregistered and deleted, once each.
    EXPECT_EQ(callsOf(NpddCall::ims_interface_deregister), 1u);
    EXPECT_EQ(callsOf(NpddCall::ims_interface_delete), 1u);
    act([&] { EXPECT_EQ(eth().ifIndexTableGet(kIfPeer), nullptr); });
  });
}

TEST_F(PortAdverts, OnlyPeersSpeakOnlyForTheirOwnPortsAndWithinTheBitmaps) {
  runEth([&] {
    ASSERT_EQ(reg(1, kIf1), (Answer{0, 0, 0}));
    advert(kIfPeer, true);
    // Taken after the one valid advert, so that any later increase must come from an advert that
    // should have been refused.
    const size_t created = callsOf(NpddCall::ims_interface_create);
    advert(kIf1, true, 3, 5);                                          // over an own port
    advert(kIf1, false);                                               // nor away
    advert(0x90, true, 16, 5);                                         // blade above 15
    advert(0x91, true, 3, 96);                                         // port above 95
    advert(0x92, true, 3, 5, 0, HalEthPortAdvertSig::kRouterMac + 5);  // short
    advert(0x93, false, 3, 5, 0, HalEthPortAdvertSig::kIfIndex + 3);   // short remove
    act([&] {
      // The entry of the own port must be untouched by the advert that claimed it for blade 3 and
      // by the remove.
      const IfIndexTableEntry* own = eth().ifIndexTableGet(kIf1);
      ASSERT_NE(own, nullptr);
      EXPECT_EQ(own->owner, eth().creator);
      EXPECT_EQ(own->targetBlade, 2);
      for (uint32_t k : {0x90u, 0x91u, 0x92u}) EXPECT_EQ(eth().ifIndexTableGet(k), nullptr) << k;
      // The test stops being a peer: its remove of its own port counts no more.
      module->agent.agentNet.peers.clear();
    });
    // The owner still matches, so only the missing place in the agent network can be the reason
    // for the refusal.
    advert(kIfPeer, false);
    act([&] { EXPECT_NE(eth().ifIndexTableGet(kIfPeer), nullptr) << "from no agent of the network"; });
    EXPECT_EQ(callsOf(NpddCall::ims_interface_create), created) << "no interface for a refused advert";
    EXPECT_EQ(ringCount("is no agent of the network"), 1);
  });
}

TEST_F(PortAdverts, AnotherOwnersRemoveCountsNot) {
  runEth([&] {
    advert(kIfPeer, true);
    // The test stays a peer, but the entry now belongs to another process. Being a peer is not
    // enough to remove it.
    act([&] { eth().ifIndexTableGet(kIfPeer)->owner = 0x1; });
    advert(kIfPeer, false);
    act([&] { EXPECT_NE(eth().ifIndexTableGet(kIfPeer), nullptr); });
    EXPECT_EQ(ringCount("remove of ifIndex 0x80000101 from 0x"), 1);
  });
}

TEST_F(PortAdverts, APeerGoingAwayTakesItsPortsAndAPeerComingUpGetsOurs) {
  runEth([&] {
    ASSERT_EQ(reg(1, kIf1), (Answer{0, 0, 0}));
    for (uint32_t k = 0; k < 3; ++k) advert(kIfPeer + k, true, 3, k);
    const ose::PROCESS test = ose::current_process();
    act([&] {
      // A peer's port that must survive, as its owner is not the one going away.
      eth().ifIndexTableAdd(0x500)->owner = 0x1;  // another peer's
      eth().remoteDeviceDown(test, 3, agent_hw_type_t::NP4GS3);
      std::vector<uint32_t> left;
      for (const auto& [ifIndex, entry] : eth().ifIndexTable()) left.push_back(ifIndex);
      // The three ports of the lost peer are gone. The own port stays, and the list is in
      // ascending order.
      EXPECT_EQ(left, (std::vector<uint32_t>{0x500, kIf1}));
      eth().ifIndexTableRem(0x500);
    });
    EXPECT_EQ(callsOf(NpddCall::ims_interface_delete), 3u);
    // A peer that comes up knows none of our ports and is told about them without asking. The
    // entries learnt from others are not passed on.
    act([&] { eth().remoteDeviceUp(test, 3, agent_hw_type_t::NP4GS3); });
    ose::SIGNAL* add = sent(HalEthPortAdvertSig::kNumber);
    ASSERT_NE(add, nullptr) << "the own port replayed";
    EXPECT_EQ(ose::get32(add, HalEthPortAdvertSig::kIfIndex), kIf1);
    ose::free_buf(&add);
    EXPECT_EQ(sent(HalEthPortAdvertSig::kNumber, 50), nullptr) << "only own ports";
  });
}

TEST_F(PortAdverts, SettingsOfAPeersPortGoToItsOwner) {
  runEth([&] {
    advert(kIfPeer, true, 3, 5, 0);
    act([&] {
      // A return code of 0 means only that the setting was forwarded. The entry here changes when
      // the owner's advert comes back.
      EXPECT_EQ(eth().configTrunkId(kIfPeer, 1, 6), 0u);
      EXPECT_EQ(eth().ifIndexTableGet(kIfPeer)->trunkId, 0) << "until the owner's advert";
      EXPECT_EQ(eth().configIP(kIfPeer, 1, 1500, 0, 3, 4, 0x12, 0x8000), 0u);
      EXPECT_EQ(eth().configIP(0x1234, 1, 1500, 0, 3, 4, 0x12, 0x8000), PORT_INVALID_ID);
      EXPECT_EQ(eth().configTrunkId(0x1234, 1, 6), PORT_INVALID_ID);
    });
    // The forwarded setting arrives at the test process, because it owns the port.
    ose::SIGNAL* trunk = sent(HalEthPortConfigTrunkIdSig::kNumber);
    ASSERT_NE(trunk, nullptr);
    EXPECT_EQ(ose::get32(trunk, HalEthPortConfigTrunkIdSig::kIfIndex), kIfPeer);
    EXPECT_EQ(ose::get8(trunk, HalEthPortConfigTrunkIdSig::kTrunkFlag), 1);
    EXPECT_EQ(ose::get8(trunk, HalEthPortConfigTrunkIdSig::kTrunkId), 6);
    ose::free_buf(&trunk);
    ose::SIGNAL* ip = sent(HalEthPortConfigIPSig::kNumber);
    ASSERT_NE(ip, nullptr);
    EXPECT_EQ(ose::get32(ip, HalEthPortConfigIPSig::kRealm), 3u);
    EXPECT_EQ(ose::get16(ip, HalEthPortConfigIPSig::kIngressContext), 0x12);
    EXPECT_EQ(ose::get32(ip, HalEthPortConfigIPSig::kVrrpMask), 0x8000u);
    ose::free_buf(&ip);
    EXPECT_EQ(sent(HalEthPortConfigIPSig::kNumber, 50), nullptr) << "nothing for an unknown ifIndex";
    // Plays the owner's part: its advert with trunk 6 is what updates the entry.
    advert(kIfPeer, true, 3, 5, 6);
    act([&] { EXPECT_EQ(eth().ifIndexTableGet(kIfPeer)->trunkId, 6); });
  });
}

TEST_F(PortAdverts, AnOwnPortsSettingsApplyHereAndItsTrunkIsAdvertised) {
  runEth([&] {
    ASSERT_EQ(reg(2, kIf2), (Answer{0, 0, 0}));
    // Forwarded to this agent by its peer, as the owner.
    ose::SIGNAL* sig = ose::alloc(HalEthPortConfigTrunkIdSig::kSize, HalEthPortConfigTrunkIdSig::kNumber);
    std::memset(reinterpret_cast<uint8_t*>(sig) + 4, 0, HalEthPortConfigTrunkIdSig::kSize - 4);
    ose::put32(sig, HalEthPortConfigTrunkIdSig::kIfIndex, kIf2);
    ose::put8(sig, HalEthPortConfigTrunkIdSig::kTrunkFlag, 1);
    ose::put8(sig, HalEthPortConfigTrunkIdSig::kTrunkId, 9);
    ose::send(&sig, process->pid);
    settle();
    // The owner applies the trunk and adverts it, which is how the peer that asked learns that it
    // took effect.
    ose::SIGNAL* add = sent(HalEthPortAdvertSig::kNumber);
    ASSERT_NE(add, nullptr);
    EXPECT_EQ(ose::get8(add, HalEthPortAdvertSig::kTrunkId), 9);
    ose::free_buf(&add);
    act([&] {
      uint8_t flag = 0, trunk = 0;
      port(2)->getTrunkId(flag, trunk);
      EXPECT_EQ(trunk, 9);
      // The table's entry and the port both hold the trunk, so both have to be updated.
      EXPECT_EQ(eth().ifIndexTableGet(kIf2)->trunkId, 9);
      EXPECT_EQ(eth().configIP(kIf2, 1, 1400, 2, 5, 6, 0x21, 0x4000), 0u);
      uint32_t mtu = 0, realm = 0;
      port(2)->getIPIfMTU(mtu);
      port(2)->getIPIfRealm(realm);
      EXPECT_EQ(mtu, 1400u);
      EXPECT_EQ(realm, 5u);
    });
    EXPECT_EQ(sent(HalEthPortAdvertSig::kNumber, 50), nullptr) << "IP settings are not advertised";
  });
}

// The pool cannot give the copy for the first peer (in process order): the
// advert still reaches the others.
TEST_F(PortAdverts, AnAdvertReachesEveryPeerWhoseCopyCanBeHad) {
  runEth([&] {
    ASSERT_EQ(reg(1, kIf1), (Answer{0, 0, 0}));
    // Two more peers beside the test process, each keeping the ifIndex of
    // the adverts it hears.
    std::vector<uint32_t> heard[2];
    // Written by the two peers and read by the test. The peers hold references to these lists, so
    // they are ended before the lists go out of scope.
    std::vector<ose::PROCESS> others;
    for (auto& list : heard)
      others.push_back(ose::test::spawn("advert peer", 16, [&list] {
        for (;;) {
          ose::SIGNAL* sig = ose::receive(ose::test::Sel{HalEthPortAdvertSig::kNumber});
          list.push_back(ose::get32(sig, HalEthPortAdvertSig::kIfIndex));
          ose::free_buf(&sig);
        }
      }));
    act([&] {
      for (ose::PROCESS pid : others) module->agent.agentNet.peers[pid] = AgentNetEntry{};
      // The advert's own buffer is had; the first copy is not.
      ose::pool_inject_exhaustion_after(ose::get_sig_poolid(ose::current_process()), 1, 1);
      // Called directly in the step between switching the failure on and off, so that the failure
      // hits the sending of this one advert and nothing else.
      eth().sendPortAddAdvert(port(1));
      // Switched off in the same step, as the pool is used by everything else the process does.
      ose::pool_inject_exhaustion(ose::get_sig_poolid(ose::current_process()), 0);
    });
    // The peers are served in ascending order of process, so the smallest number is the one whose
    // copy fails. Which process that is may differ from run to run.
    const ose::PROCESS first = std::min({testPid, others[0], others[1]});
    ose::SIGNAL* mine = sent(HalEthPortAdvertSig::kNumber);
    EXPECT_EQ(mine != nullptr, first != testPid) << "the test process gets its copy unless it is the first";
    if (mine) {
      EXPECT_EQ(ose::get32(mine, HalEthPortAdvertSig::kIfIndex), kIf1);
      ose::free_buf(&mine);
    }
    for (size_t k = 0; k < 2; ++k) {
      SCOPED_TRACE(k);
      const std::vector<uint32_t> wanted = others[k] == first ? std::vector<uint32_t>{} : std::vector<uint32_t>{kIf1};
      // Waits only for those that should hear something. For the first peer the wanted list is
      // empty and the loop ends at once.
      for (int i = 0; i < 100 && heard[k].size() < wanted.size(); ++i) ose::delay(10);
      EXPECT_EQ(heard[k], wanted);
    }
    // The peers loop without end and have to be stopped here, while the lists they write to still
    // exist.
    for (ose::PROCESS pid : others) ose::kill_proc(pid);
  });
}

// Two agents on the model's two NPs: the test agent of NP 2 (steps run in
// it) and the agent of NP 3 as the box starts it.
TEST_F(PortAdverts, TwoAgentsOnTheModelLearnEachOthersPortsAndForgetAnAgentThatEnds) {
  // Port 1 of NP 3 and port 0 of NP 2.
  static constexpr uint32_t kIf3 = 0x80000301, kIfOf2 = 0x80000200;
  runAgents(
      [&] {
        AgentProcess np2("anvil:255.2", 2);
        upOnTheModel(np2);
        const ose::PROCESS np3 = startAgent(3);
        // Four ports of each agent: the count goes over both.
        portsConfigured(8);
        // Whether `what` holds in agent 2 within a second.
        const auto soon = [&](const std::function<bool(TestAnvil&)>& what) {
          // Looks at once and then every 10 ms, each time in a step of agent 2, since its table
          // belongs to that process.
          bool held = false;
          for (int i = 0; i < 100 && !held; ++i) {
            if (i) ose::delay(10);
            np2.act([&](TestAnvil& t) { held = what(t); });
          }
          return held;
        };
        // NP 3's port 1 registered and configured there reaches agent 2.
        ASSERT_EQ(answerFrom(np3, HalEthIfRegReq::kNumber, HalEthIfRegReq::kSize, 1, kIf3), (Answer{0, 0, 0}));
        // The configuration request is needed for the peer to hear of the port; registration alone
        // sends no advert. Its item mask is empty.
        ASSERT_EQ(answerFrom(np3, HalEthIfConfigReq::kNumber, HalEthIfConfigReq::kSize, kIf3), (Answer{0, 0, 0}));
        ASSERT_TRUE(soon([&](TestAnvil& t) { return t.eth.ifIndexTableGet(kIf3) != nullptr; }));
        np2.act([&](TestAnvil& t) {
          const IfIndexTableEntry* entry = t.eth.ifIndexTableGet(kIf3);
          EXPECT_EQ(entry->owner, np3);
          NPPort* port = nullptr;
          EXPECT_EQ(t.eth.ifIndexToNPPort(kIf3, &port), IFINDEX_NOT_LOCAL);
          uint16_t tb = 0;
          uint32_t tp = 0;
          EXPECT_EQ(t.eth.ifIndexToTbTp(kIf3, &tb, &tp), 0u);
          EXPECT_EQ(tb, 3);
          EXPECT_EQ(tp, 1u);
          EXPECT_NE(entry->ifHandle, 0u);
          // A trunk set here goes to the owner, whose advert brings it back.
          EXPECT_EQ(t.eth.configTrunkId(kIf3, 1, 5), 0u);
        });
        EXPECT_TRUE(soon([&](TestAnvil& t) { return t.eth.ifIndexTableGet(kIf3)->trunkId == 5; }));
        EXPECT_EQ(answerFrom(np2.pid, HalEthIfDeregReq::kNumber, HalEthIfDeregReq::kSize, kIf3),
                  (Answer{1, IFINDEX_NOT_LOCAL, kIf3}));
        // Enabled on NP 3 once the model's upcall came.
        EXPECT_EQ(answerFrom(np3, HalEthIfEnableReq::kEnable, HalEthIfEnableReq::kSize, kIf3), (Answer{0, 0, 0}));
        bool enabled = false;
        // The enable request is answered before the port is up, so the state is polled through the
        // debug query for about a second.
        for (int i = 0; i < 100 && !enabled; ++i) {
          ose::delay(10);
          ose::SIGNAL* debug =
              ask(np3, HalEthIfDebugQueryReq::kNumber, HalEthIfDebugQueryReq::kSize, HalEthIfDebugQueryReq::kNumber + 1,
                  [&](ose::SIGNAL* sig) { ose::put32(sig, HalEthIfDebugQueryReq::kIfIndex, kIf3); });
          ASSERT_NE(debug, nullptr);
          enabled = ose::get32(debug, HalEthIfDebugQueryReq::kIfState) == uint32_t(npport_if_state_t::Enabled);
          ose::free_buf(&debug);
        }
        EXPECT_TRUE(enabled);
        // Agent 2's own port reaches agent 3 the same way.
        ASSERT_EQ(answerFrom(np2.pid, HalEthIfRegReq::kNumber, HalEthIfRegReq::kSize, 0, kIfOf2), (Answer{0, 0, 0}));
        ASSERT_EQ(answerFrom(np2.pid, HalEthIfConfigReq::kNumber, HalEthIfConfigReq::kSize, kIfOf2), (Answer{0, 0, 0}));
        Answer foreign{};
        // Agent 3 is a separate process with no step access, so its answers are used instead. An
        // ifIndex it does not know gives PORT_INVALID_ID, and "not local" shows that the advert
        // has arrived.
        for (int i = 0; i < 100 && foreign.rc != IFINDEX_NOT_LOCAL; ++i) {
          ose::delay(10);
          foreign = answerFrom(np3, HalEthIfDebugQueryReq::kNumber, HalEthIfDebugQueryReq::kSize, kIfOf2);
        }
        EXPECT_EQ(foreign, (Answer{1, IFINDEX_NOT_LOCAL, kIfOf2}));
        // Agent 3 ends: agent 2 forgets its port.
        send_new(AnvilStopSig::kNumber, np3, 4);
        EXPECT_TRUE(endsWithin(np3));
        // No remove is sent by the test. Agent 2 notices that the other process is gone and drops
        // its ports.
        EXPECT_TRUE(soon([&](TestAnvil& t) { return t.eth.ifIndexTableGet(kIf3) == nullptr; }));
        // The port of agent 2 itself must stay in its table when the peer's are dropped.
        np2.act([&](TestAnvil& t) { EXPECT_NE(t.eth.ifIndexTableGet(kIfOf2), nullptr); });
        send_new(AnvilStopSig::kNumber, np2.pid, 4);
        EXPECT_TRUE(endsWithin(np2.pid));
      },
      5, true);
}

}  // namespace
}  // namespace hal::test
