// The Ethernet module on the standalone kernel with fake HAL agents: the
// boards' ports and agents, the MAC addresses, the agents' deaths and
// notices, and the dispatch of control signals and agent replies.
#include <gtest/gtest.h>

#include <algorithm>

#include "eth_fixture.h"
#include "hal/agent/hal_signals.h"
#include "strata/eth/eth_signals.h"
#include "strata/layer/lcm.h"

namespace strata::test {
namespace {

// Runs the module on a board chosen by the platform number, processor count and optional MAC given
// to run(), then compares three views: the module's ports, the requests the fake agents recorded,
// and the logged events. The agents a test needs at start-up are started before startModule(), and
// settle() stands between sending signals and checking what they did. Tests that look at reactions
// to one signal first empty an agent's request list, so the registrations from start-up do not
// count.
constexpr uint32_t kEvtBadLcm = 0x320004, kEvtNoBaseMac = 0x320007;

class Module : public EthTest {};

// Which agent port id each port got, and whether the agent holds it
// registered under the port's index.
struct Expected {
  // The port number as the board shows it, counted from 1; the agent's own id for the same port is
  // unrelated to it.
  uint16_t port;
  int agent;  // index into agents, -1: not registered
  uint32_t id;
};

// Checks a registration from both ends: the port must know the agent's id and pid, and the agent
// must hold that id under the port's ifIndex. With agent -1 it checks the opposite, and the id of
// the entry is not looked at.
void expectRegistered(EthTest& test, const std::vector<std::unique_ptr<FakeHalAgent>>& agents, const Expected& e,
                      EthMod& module) {
  Eth* port = module.findEthPort(e.port);
  // A failed ASSERT leaves only this helper, so the caller's loop goes on with its next port; the
  // port number in the message tells them apart.
  ASSERT_NE(port, nullptr) << "port " << e.port;
  if (e.agent < 0) {
    EXPECT_EQ(port->halPid(), 0u) << "port " << e.port;
    EXPECT_FALSE(port->halRegistered()) << "port " << e.port;
    return;
  }
  FakeHalAgent& agent = *agents[size_t(e.agent)];
  EXPECT_EQ(port->halPortId(), e.id) << "port " << e.port;
  EXPECT_EQ(port->halPid(), agent.pid()) << "port " << e.port;
  EXPECT_TRUE(port->halRegistered()) << "port " << e.port;
  EXPECT_EQ(agent.ports[e.id].ifIndex, port->l_ifIndex().word) << "port " << e.port;
  (void)test;
}

TEST_F(Module, TrelisWithTwoProcessorsRegistersEachProcessorsPortsWithItsAgent) {
  run({1, 2}, [&] {
    addAgent("anvil:255.1", "ANVIL_PORT_NP:2", portIds(100, 22)).start();
    addAgent("anvil:255.2", "ANVIL_PORT_NP:3", portIds(200, 22)).start();
    startModule();
    settle();
    EXPECT_EQ(module->numPorts(), 44);
    EXPECT_EQ(module->ports().size(), 44u);
    EXPECT_EQ(module->halService(0), "ANVIL_PORT_NP:2");
    EXPECT_EQ(module->halService(1), "ANVIL_PORT_NP:3");
    EXPECT_EQ(module->halPid(0), agents[0]->pid());
    EXPECT_EQ(module->halPid(1), agents[1]->pid());
    // The agent's list does not follow port numbers. Processor 0 has ports 1, 2 and 5-24, so entry
    // 21 (id 100 + 21 = 121) is port 24; processor 1 has 3, 4 and 25-44, so its entry 21 (id 221)
    // is port 44.
    for (const Expected& e : std::vector<Expected>{
             {1, 0, 100}, {2, 0, 101}, {5, 0, 102}, {24, 0, 121}, {3, 1, 200}, {4, 1, 201}, {25, 1, 202}, {44, 1, 221}})
      expectRegistered(*this, agents, e, *module);
    EXPECT_EQ(port(1)->portType(), Eth::kGigabit);
    EXPECT_EQ(port(4)->portType(), Eth::kGigabit);
    EXPECT_EQ(port(5)->portType(), Eth::kFast);
  });
}

// The agent names three ports, so ids 100 to 102 go to ports 1, 2 and 5. Port 6 would be the next
// entry and must stay unregistered, and port 3 belongs to the processor whose agent was not
// started.
TEST_F(Module, EntriesBeyondTheReplysCountAreNotRead) {
  run({7, 2}, [&] {
    addAgent("anvil:255.1", "ANVIL_PORT_NP:2", portIds(100, 3)).start();
    startModule();
    settle();
    for (const Expected& e : std::vector<Expected>{{1, 0, 100}, {2, 0, 101}, {5, 0, 102}, {6, -1, 0}, {3, -1, 0}})
      expectRegistered(*this, agents, e, *module);
  });
}

TEST_F(Module, DulvexMapsEntryKToTheKthPort) {
  run({10, 1}, [&] {
    addAgent("anvil:255.1", "ANVIL_PORT_NP:3", portIds(300, 18)).start();
    startModule();
    settle();
    EXPECT_EQ(module->halService(0), "ANVIL_PORT_NP:3");
    EXPECT_EQ(module->ports().size(), 18u);
    // Here the list has no gaps: counting from 0, entry k is port k + 1, so entry 17 with id 300 +
    // 17 = 317 is port 18.
    for (const Expected& e : std::vector<Expected>{{1, 0, 300}, {2, 0, 301}, {3, 0, 302}, {18, 0, 317}})
      expectRegistered(*this, agents, e, *module);
    EXPECT_EQ(port(2)->portType(), Eth::kGigabit);
    EXPECT_EQ(port(3)->portType(), Eth::kFast);
  });
}

// Four ports per processor: entry k of processor n is port 4n + 1 + k. Id 23 is entry 3 of
// processor 1, hence port 4 + 1 + 3 = 8.
TEST_F(Module, VornStartsEachProcessorAtPorts1_5And9) {
  run({5, 3}, [&] {
    addAgent("anvil:255.1", "ANVIL_PORT_NP:2", portIds(10, 4)).start();
    addAgent("anvil:255.2", "ANVIL_PORT_NP:3", portIds(20, 4)).start();
    addAgent("anvil:255.3", "ANVIL_PORT_NP:4", portIds(30, 4)).start();
    startModule();
    settle();
    EXPECT_EQ(module->ports().size(), 12u);
    for (const Expected& e :
         std::vector<Expected>{{1, 0, 10}, {4, 0, 13}, {5, 1, 20}, {8, 1, 23}, {9, 2, 30}, {12, 2, 33}})
      expectRegistered(*this, agents, e, *module);
    for (const std::string& text : texts(0x320002))
      EXPECT_EQ(text.find("HAL Port Simulation"), std::string::npos) << "the ports are real: " << text;
  });
}

TEST_F(Module, TheSimulatorSubscribesItsOwnServiceAndMapsEntry0ToPort2) {
  run({3, 0}, [&] {
    addAgent("anvil", "ANVIL_PORT_SERVICE:0", portIds(1, 21)).start();
    startModule();
    settle();
    EXPECT_EQ(module->halService(0), "ANVIL_PORT_SERVICE:0");
    EXPECT_EQ(module->ports().size(), 21u);
    EXPECT_EQ(port(1), nullptr);
    EXPECT_EQ(port(3), nullptr);
    // Entry 0 is port 2 and entry k from 1 on is port k + 4, so id 21, entry 20, is port 24. Port
    // 2 with ports 5 to 24 makes the 21 ports.
    for (const Expected& e : std::vector<Expected>{{2, 0, 1}, {5, 0, 2}, {24, 0, 21}})
      expectRegistered(*this, agents, e, *module);
    const std::vector<std::string> info = texts(0x320002);
    EXPECT_NE(std::find(info.begin(), info.end(), "eth.1 HAL Port Simulation of 21 ports"), info.end());
  });
}

// numPorts() and ports().size() differ here: the count for the platform is 0 while 44 port objects
// exist. The agent is running and published, so its missing query shows that nobody looked for it.
TEST_F(Module, AnUnknownPlatformGetsTheTrelisPortsAndHuntsNoAgent) {
  run({2, 2}, [&] {
    addAgent("anvil:255.1", "ANVIL_PORT_NP:2", portIds(100, 22)).start();
    startModule();
    settle();
    EXPECT_EQ(module->numPorts(), 0);
    EXPECT_EQ(module->ports().size(), 44u);
    EXPECT_EQ(module->halService(0), "");
    EXPECT_EQ(module->halPid(0), 0u);
    EXPECT_EQ(agents[0]->count(hal::HalEthIfQueryReq::kNumber), 0);
  });
}

// ---------------------------------------------------------------------------
// MAC addresses

TEST_F(Module, ThePortsMacsCountFromThePlatformsMacPlusOne) {
  // Port p gets base + p, where the base is the platform's MAC plus one. Here the low 16 bits go
  // from 0xfffe to 0xffff for the base, wrap to 0x0000 for port 1 and reach 43 for port 44. No
  // agent is needed for this.
  run({1, 2, "02:00:5e:00:ff:fe"}, [&] {
    startModule();
    EXPECT_EQ(module->baseMac().hi, 0x02005e00u);
    EXPECT_EQ(module->baseMac().lo, 0xffffu);
    // The carry of the low 16 bits goes into the high 32.
    EXPECT_EQ(port(1)->defaultMac().hi, 0x02005e01u);
    EXPECT_EQ(port(1)->defaultMac().lo, 0x0000u);
    EXPECT_EQ(port(44)->defaultMac().lo, 43u);
    EXPECT_EQ(port(44)->operMac(), port(44)->defaultMac());
    // The configuration record must carry the same addresses as the port object: the port's own
    // MAC in one field and the module's base MAC, shared by the ports, in the other.
    const EthConfig& record = port(44)->config();
    EXPECT_EQ(EthMac(record.bytes + EthConfig::kPortMac), port(44)->defaultMac());
    EXPECT_EQ(EthMac(record.bytes + EthConfig::kRouterMac), module->baseMac());
    EXPECT_EQ(events(kEvtNoBaseMac), 0);
  });
}

TEST_F(Module, WithoutAPlatformMacTheBaseComesFromOneTickByte) {
  run({1, 2, "00:00:00:00:00:00"}, [&] {
    startModule();
    EXPECT_EQ(module->baseMac().hi, 0x021B1C00u);
    // The tick is not known in advance, so the test checks the relation of the two low bytes
    // instead: the upper is the complement of the lower. A low byte of 0x35 would give 0xCA35.
    EXPECT_EQ(module->baseMac().lo >> 8, uint16_t(~module->baseMac().lo & 0xFF));
    EXPECT_EQ(events(kEvtNoBaseMac), 1);
  });
}

// ---------------------------------------------------------------------------
// The agents' deaths and notices

TEST_F(Module, AnAgentsDeathSetsItsPortsDownAndItsNextPublicationRegistersThemAgain) {
  run({1, 2}, [&] {
    FakeHalAgent& first = addAgent("anvil:255.1", "ANVIL_PORT_NP:2", portIds(100, 22));
    first.start();
    addAgent("anvil:255.2", "ANVIL_PORT_NP:3", portIds(200, 22)).start();
    startModule();
    settle();
    ASSERT_TRUE(port(1)->halRegistered());
    first.kill();
    settle();
    EXPECT_EQ(port(1)->halPid(), 0u);
    EXPECT_FALSE(port(1)->halRegistered());
    EXPECT_FALSE(port(1)->enabled());
    EXPECT_EQ(port(1)->l_getState(), kDown);
    EXPECT_EQ(module->halPid(0), 0u);
    EXPECT_EQ(module->halName(0), "");
    EXPECT_TRUE(port(3)->halRegistered()) << "the other processor's ports stay";
    // Emptied before the restart, so that the single query counted below is the one caused by the
    // new publication.
    first.requests.clear();
    first.start();
    settle();
    EXPECT_EQ(first.count(hal::HalEthIfQueryReq::kNumber), 1);
    EXPECT_EQ(port(1)->halPid(), first.pid());
    EXPECT_TRUE(port(1)->halRegistered());
    // The port comes back under the same ifIndex as before the agent's death, since the port
    // object and its index outlive the agent.
    EXPECT_EQ(first.ports[100].ifIndex, port(1)->l_ifIndex().word);
  });
}

TEST_F(Module, ARegistrationRequestRegistersTheFirstPortOfThatIdAndAgentAgain) {
  run({1, 2}, [&] {
    FakeHalAgent& agent = addAgent("anvil:255.1", "ANVIL_PORT_NP:2", portIds(100, 22));
    agent.start();
    startModule();
    settle();
    // Start-up already registered this agent's 22 ports; without this the count of 1 below could
    // not hold.
    agent.requests.clear();
    agent.sendRegRequest(modulePid, 102);
    settle();
    ASSERT_EQ(agent.count(hal::HalEthIfRegReq::kNumber), 1);
    // Id 102 is entry 2 of the agent's list, which on this board is port 5, not port 3.
    EXPECT_EQ(agent.last(hal::HalEthIfRegReq::kNumber)->u32(hal::HalEthIfRegReq::kIfIndex), portIndex(5).word);
    agent.sendRegRequest(modulePid, 999);
    settle();
    EXPECT_EQ(agent.count(hal::HalEthIfRegReq::kNumber), 1) << "no port has that id";
  });
}

// The gigabit ports each board has: the media notice sets them; those the
// notifying agent serves are told to it (a Vorn agent with 22 ports serves
// all twelve).
struct MediaCase {
  uint32_t platform, nps;
  uint16_t gigabit;
  // How many media requests the one running agent must get. On platform 1 four ports are gigabit,
  // but ports 3 and 4 belong to the other processor, so 2 are told.
  int told;
  std::string service;
};

TEST_F(Module, AMediaNoticeSetsTheBoardsGigabitPortsToCopperOrFibre) {
  for (const MediaCase& c : std::vector<MediaCase>{{1, 2, 4, 2, "ANVIL_PORT_NP:2"},
                                                   {7, 2, 4, 2, "ANVIL_PORT_NP:2"},
                                                   {5, 3, 12, 12, "ANVIL_PORT_NP:2"},
                                                   {10, 1, 2, 2, "ANVIL_PORT_NP:3"},
                                                   {3, 0, 0, 0, "ANVIL_PORT_SERVICE:0"}}) {
    SCOPED_TRACE("platform " + std::to_string(c.platform));
    run({c.platform, c.nps}, [&] {
      FakeHalAgent& agent = addAgent("anvil:255.1", c.service, portIds(100, 22));
      agent.start();
      startModule();
      settle();
      agent.requests.clear();
      // Bit p - 1 of the mask stands for port p, and a set bit means copper: 0x0005 has bits 0 and
      // 2.
      agent.sendMediaNotice(modulePid, 0, 0x0005);  // ports 1 and 3 copper
      settle();
      EXPECT_EQ(agent.count(hal::HalEthIfMediaChangeReq::kNumber), c.told);
      for (uint16_t p = 1; p <= 12; ++p) {
        // Skips numbers the board lacks and ports that are not gigabit. Ports of a processor
        // without an agent are still checked: port 3 of platform 1 must turn to copper although no
        // agent is told.
        if (!port(p) || port(p)->portType() != Eth::kGigabit) continue;
        const uint32_t expected = p <= c.gigabit && (p == 1 || p == 3) ? Eth::kCopper : Eth::kFibre;
        EXPECT_EQ(port(p)->mediaType(), expected) << "port " << p;
      }
      for (const hal::test::FakeRequest& r : agent.requests) {
        if (r.number != hal::HalEthIfMediaChangeReq::kNumber) continue;
        // The requests name ports by ifIndex, so their order does not matter here.
        const uint32_t index = r.u32(hal::HalEthIfMediaChangeReq::kIfIndex);
        const bool copper = index == portIndex(1).word || index == portIndex(3).word;
        EXPECT_EQ(r.u8(hal::HalEthIfMediaChangeReq::kMediaType), copper ? Eth::kCopper : Eth::kFibre);
      }
    });
  }
}

TEST_F(Module, AgentSignalsFromAnotherProcessAreFreed) {
  run({1, 2}, [&] {
    FakeHalAgent& agent = addAgent("anvil:255.1", "ANVIL_PORT_NP:2", portIds(100, 22));
    agent.start();
    startModule();
    settle();
    FakeHalAgent forger;
    forger.name = "forger";
    // Without a service it cannot be found as an agent of the board, so its pid matches no
    // processor's agent.
    forger.services = {};
    forger.start();
    // The same notice is sent again by the real agent below. Only the sender differs, which shows
    // that the first was dropped because of its sender and not its contents.
    forger.sendLinkNotice(modulePid, portIndex(1).word, 1, 1, 2);
    forger.sendRegRequest(modulePid, 100);
    settle();
    EXPECT_FALSE(port(1)->linkIsUp());
    agent.sendLinkNotice(modulePid, portIndex(1).word, 1, 1, 2);
    settle();
    EXPECT_TRUE(port(1)->linkIsUp()) << "the agent's own notice is taken";
    // This agent is a local of the lambda and not in the fixture's list, so its process is ended
    // here by hand.
    forger.kill();
  });
}

TEST_F(Module, ForgedHuntAndAttachSignalsOfTheAgentsAreDropped) {
  run({1, 2}, [&] {
    FakeHalAgent& agent = addAgent("anvil:255.1", "ANVIL_PORT_NP:2", portIds(100, 22));
    agent.start();
    startModule();
    settle();
    // An attach signal naming the agent's pid would mean that the agent has died. This one comes
    // from the test while the agent lives, so acting on it would take down 22 working ports.
    ose::SIGNAL* attach = ose::alloc(EthHalAttachSig::kSize, EthHalAttachSig::kNumber);
    ose::put32(attach, 4, 0);
    ose::put32(attach, EthHalAttachSig::kPid, agent.pid());
    // Sending gives the buffer away: ose::send takes the pointer's address, and the signal must
    // not be touched afterwards.
    ose::send(&attach, modulePid);
    ose::SIGNAL* hunt = ose::alloc(HalEthHuntSig::kSize, HalEthHuntSig::kNumber);
    ose::put32(hunt, HalEthHuntSig::kProcessor, 0);
    ose::send(&hunt, modulePid);
    settle();
    EXPECT_EQ(module->halPid(0), agent.pid()) << "nobody becomes the agent by a hunt signal of its own";
    EXPECT_TRUE(port(1)->halRegistered()) << "the agent did not end";
    // Two signals were sent but one event is expected, so one of the two drops is silent.
    EXPECT_EQ(events(kEvtBadLcm), 1);
  });
}

// ---------------------------------------------------------------------------
// Control dispatch

TEST_F(Module, AConnectRequestForAMissingPortIsRefusedWith0x40004) {
  run({3, 0}, [&] {
    startModule();
    ose::SIGNAL* answer =
        ask(modulePid, LCM_connRqst::kNumber, LCM_connRqst::kSize, LCM_connResp::kNumber, [](ose::SIGNAL* s) {
          ose::put32(s, LCM_connRqst::kAsked, uplinkIndex(3).word);  // the simulator has no port 3
          ose::put32(s, LCM_connRqst::kRequester, 0x40010000);
        });
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(ose::get32(answer, LCM_connResp::kResult), 0x40004u);
    // The requester's index comes back even in a refusal, so the asking layer can match the answer
    // to its request.
    EXPECT_EQ(ose::get32(answer, LCM_connResp::kRequester), 0x40010000u);
    ose::free_buf(&answer);
  });
}

TEST_F(Module, ControlSignalsForOtherLayersAndMissingPortsAreDropped) {
  run({3, 0}, [&] {
    startModule();
    // Settles after each signal, so a change in the event count belongs to the signal just sent.
    const auto send = [&](ose::SIGSELECT number, uint32_t dest) {
      ose::SIGNAL* sig = ose::alloc(16, number);
      ose::put32(sig, 4, 0);
      ose::put32(sig, LCM_SIGNAL::kDest, dest);
      ose::put32(sig, LCM_SIGNAL::kSource, 0x40010000);
      ose::send(&sig, modulePid);
      settle();
    };
    send(LCM_disconnect::kNumber, 0x42010000);  // an IP layer of another slot field: silently
    EXPECT_EQ(events(kEvtBadLcm), 0);
    send(LCM_disconnect::kNumber, portIndex(3).word);  // no such port
    EXPECT_EQ(events(kEvtBadLcm), 1);
    // The event's data includes the destination that was not found, so the log shows which port
    // was meant.
    EXPECT_EQ(last(kEvtBadLcm)->word(0x50 + 32 + 4), portIndex(3).word);
  });
}

}  // namespace
}  // namespace strata::test
