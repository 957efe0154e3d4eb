/*
 * Stands up one LAG on a test kernel and drives it only by signals. run resets the state that
 * outlives a kernel, then hands over to the body, which calls start to bring up the agent, the
 * broker, the ports and the LAG in that order. act lends the LAG's process a closure to run, so a
 * test can read the layer where it lives, while row, addPort, link and fakeLink work from outside.
 * The pointers to the layers refer to objects inside running processes and hold only while those
 * run.
 */
#include "lag_fixture.h"

#include "cairn/embmgt/signal_buffer.h"
#include "cairn/embmgt/signals/cairn_signals.h"
#include "eth_fixture.h"
#include "hal/api/halapi.h"

namespace strata::test {
namespace {

// The private pair between act and TestEthLag::l_rxSig: run the step, and the step has returned.
constexpr ose::SIGSELECT kStep = 0x7E50, kStepDone = 0x7E51;

}  // namespace

const LayerIfIndex LagTest::kLagIndex = makeIfIndex(makeLayerId(kLag, 1));

// The reply goes out only after the step has returned, so the sender stays blocked while its
// closure is in use. Other signals take the normal path.
bool TestEthLag::l_rxSig(ose::SIGNAL** sig, ose::PROCESS sender) {
  if (ose::get32(*sig, 0) != kStep) return EthLag::l_rxSig(sig, sender);
  ose::free_buf(sig);
  step();
  ose::SIGNAL* done = ose::alloc(4, kStepDone);
  ose::send(&done, sender);
  return true;
}

void LagTest::run(const std::function<void()>& body) {
  // Each run starts from an empty configuration.
  broker = cairn::test::FakeBroker();
  LayerTest::run(
      [&] {
        // A test may call run several times in one program, as the weight cases do, so halapi must
        // start over each time.
        hal::halapi_reset_module_state();
        // The default profile's card as a Trelis board with two processors.
        startPlatform(profileWith({{"system.platform = 5", "system.platform = 1"}}));
        body();
        // Both pointers refer to objects on the stacks of kernel processes, so they must not reach
        // the next run.
        module = nullptr;
        lag = nullptr;
        upperIp.reset();
        fakePorts.reset();
        agent.reset();
      },
      false);
}

void LagTest::start(bool fake) {
  agent = std::make_unique<FakeHalAgent>();
  agent->name = "anvil";
  agent->services = {"ANVIL_PORT_NP:2", hal::kHalL2L3Service};
  // 22 ports, matching portId: ports 1 and 2 are 100 and 101, port 5 is 102 and port 24 is 121.
  for (uint32_t id = 100; id < 122; ++id) agent->addPort(id);
  agent->start();
  declarePortTables(broker);
  broker.declare("lagId", 1, true);
  broker.declare("lagCfg", 1, true);
  broker.declare("lagStatus", 1, false);
  broker.declare("lagIfCfg", 2, true);
  broker.declare("lagIfStatus", 2, false);
  broker.declare("lagAddPort", 2, true);
  broker.declare("systemVlan", 1, true);
  broker.start();
  if (fake) {
    // Takes the module's name in its place. module stays null here, so helpers that read it, such
    // as portMac, need the real module.
    fakePorts = std::make_unique<FakePeer>("eth.1");
    modulePid = fakePorts->pid;
  } else {
    modulePid = ose::create_process(
        ose::OS_PRI_PROC, "eth.1",
        [this] {
          EthMod self(1, 0, 0);
          module = &self;
          self.l_main();
        },
        0, 16, 0, 0, nullptr, 0, 0);
    ose::start(modulePid);
    settle();
  }
  // lag is filled in by the new process itself, so it is usable only after the settling below.
  lagPid = lagProcess("lag.1", kInstance, kName, &lag);
  settle();
  settle();
}

ose::PROCESS LagTest::startSecondLag() {
  static TestEthLag* second = nullptr;
  const ose::PROCESS pid = lagProcess("lag.2", 2, "lag2", &second);
  settle();
  settle();
  return pid;
}

// The closure copies its arguments because the process first runs after this function has
// returned; out and name must therefore point at something longer lived. The environment is set
// between creation and start, before the process can read it.
ose::PROCESS LagTest::lagProcess(const char* process, uint16_t instance, const char* name, TestEthLag** out) {
  const ose::PROCESS pid = ose::create_process(
      ose::OS_PRI_PROC, process,
      [=] {
        TestEthLag self(cairn::cairn_NamedIndex_t(instance, name), instance, 255, 0);
        *out = &self;
        self.l_main();
      },
      0, 16, 0, 0, nullptr, 0, 0);
  ose::set_env(pid, "VAZI_SUBSCRIBER", "255");
  ose::set_env(pid, "VAZI_REALM", "0");
  ose::start(pid);
  return pid;
}

// Needs start(true) and a port that is already a member, since the signal is addressed to the
// member's downlink and sent in the name of the fake ports' process.
void LagTest::fakeLink(uint16_t port, bool up, uint32_t speed, const LcmMac& portMac, const LcmMac& routerMac) {
  EthLagDnlink* m = memberOf(port);
  ASSERT_TRUE(m) << "port " << port;
  LcmMac oper = portMac;
  ose::SIGNAL* sig =
      LCM_linkState::make(m->lif_ifIndex(), uplinkIndex(port), up ? kUp : kDown, oper, portMac, routerMac, speed);
  ose::send_w_s(&sig, fakePorts->pid, lagPid);
  settle();
}

// Must not be called from inside a step: the LAG's process would then wait for itself.
void LagTest::act(const std::function<void()>& what) {
  lag->step = what;
  send_new(kStep, lagPid);
  take(kStepDone);
}

void putName(cairn::cairn_SignalBuffer& b, const cairn::cairn_NamedIndex_t& name, uint32_t tag) {
  b.putTag(tag);
  cairn::toSignal(name, b);
}

RowAnswer LagTest::row(ose::SIGSELECT op, const std::string& table,
                       const std::function<void(cairn::cairn_SignalBuffer&)>& fill, uint32_t requestId,
                       const cairn::cairn_NamedIndex_t* name) {
  const cairn::cairn_NamedIndex_t own(kInstance, kName);
  const cairn::cairn_NamedIndex_t lagName = name ? *name : own;
  RowAnswer answer = askRow(
      lagPid, {op, tableId(table), 0xFF00, 0, cairn::CAIRN_SIG_VERSION, requestId, [&](cairn::cairn_SignalBuffer& b) {
                 putName(b, lagName);
                 if (fill) fill(b);
               }});
  settle();
  return answer;
}

// Adding takes two answers, a pending one and the final one. An immediate refusal is returned as
// it is; 0xFFFFFFFF means no first answer and 0xFFFFFFFE no final one.
uint32_t LagTest::addPort(uint16_t port, uint32_t requestId) {
  const RowAnswer first = row(
      cairn::CAIRN_CREATE, "lagAddPort",
      [&](cairn::cairn_SignalBuffer& b) { cairn::test::put_u32(b, 257, portIndex(port).word); }, requestId);
  if (!first.answered) return 0xFFFFFFFF;
  if (first.result != cairn::CAIRN_PENDING_RESPONSE) return first.result;
  settle();
  const RowAnswer last = takeRow(1000);
  return last.answered ? last.result : 0xFFFFFFFE;
}

void LagTest::link(uint16_t port, bool up, uint8_t speed) {
  agent->sendLinkNotice(modulePid, portIndex(port).word, up ? 1 : 0, 1, speed);
  settle();
  settle();
}

void LagTest::member(uint16_t port, uint8_t speed) {
  link(port, true, speed);
  EXPECT_EQ(addPort(port), 0u) << "port " << port;
  settle();
}

Upper& LagTest::ipAbove() {
  upperIp = std::make_unique<Upper>("ip.0", kIp, 0);
  upperIp->lagPid = lagPid;
  EXPECT_EQ(upperIp->connect(), 0u);
  return *upperIp;
}

// Null when the port is no member. The lookup runs in the LAG's process, and the result is good
// only while the member exists.
EthLagDnlink* LagTest::memberOf(uint16_t port) {
  EthLagDnlink* found = nullptr;
  act([&] { found = lag->findMember(portIndex(port).word); });
  return found;
}

std::vector<std::tuple<uint32_t, uint32_t, uint16_t, uint8_t>> LagTest::memberRequests(size_t from) const {
  using R = hal::HalLagIfReq;
  using M = hal::hal_lag_if_member_s;
  std::vector<std::tuple<uint32_t, uint32_t, uint16_t, uint8_t>> out;
  for (size_t i = from; i < agent->requests.size(); ++i) {
    const auto& r = agent->requests[i];
    if (r.number != R::kAdd && r.number != R::kRm) continue;
    out.emplace_back(r.number, r.u32(R::kMember + M::kPortIfIndex), r.u16(R::kMember + M::kWeight),
                     r.u8(R::kMember + M::kFloodPort));
  }
  return out;
}

std::vector<uint32_t> LagTest::lagRequests(size_t from) const {
  std::vector<uint32_t> out;
  for (size_t i = from; i < agent->requests.size(); ++i) {
    const auto& r = agent->requests[i];
    // Requests have even numbers and their replies the odd ones after them.
    if (r.number >= hal::HalLagReq::kAdd && r.number <= hal::HalLagReq::kDisable && !(r.number & 1))
      out.push_back(r.number);
  }
  return out;
}

// Walks fields of a 4-byte tag, a 4-byte length and a value padded to 4 bytes: a 6-byte MAC
// advances by 8 + 8 = 16. Position 2 is tag 258. A value running past the end counts as absent.
std::vector<uint8_t> rowBytes(const std::vector<uint8_t>& row, uint32_t position) {
  for (size_t at = 0; at + 8 <= row.size();) {
    const uint32_t tag = ose::get32(row.data(), at) & 0xFFFFFF;
    const uint32_t length = ose::get32(row.data(), at + 4);
    if (tag == 256 + position && at + 8 + length <= row.size())
      return std::vector<uint8_t>(row.begin() + at + 8, row.begin() + at + 8 + length);
    at += 8 + ((length + 3) & ~3u);
  }
  return {};
}

// An absent or short field reads as 0xFFFFFFFF, the same as a field holding that number.
uint32_t rowField(const std::vector<uint8_t>& row, uint32_t position) {
  const std::vector<uint8_t> value = rowBytes(row, position);
  return value.size() >= 4 ? ose::get32(value.data(), 0) : 0xFFFFFFFF;
}

}  // namespace strata::test
