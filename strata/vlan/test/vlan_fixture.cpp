/*
 * Runs a VLAN module process against a broker and a HAL agent, and lets tests talk to it by
 * signals. Fields encodes a row, ask or post sends it to the process, and the HAL requests that
 * result are read back from the agent. runVlan declares the tables before its body runs; the body
 * must start the agent and the module before it asks for rows. Work on the module's own objects is
 * handed over through step and runs inside its process while the test waits.
 */
#include "vlan_fixture.h"

#include "cairn/embmgt/signals/cairn_signals.h"
#include "hal/agent/hal_signals.h"

namespace strata::test {
namespace {

constexpr ose::SIGSELECT kStep = 0x7E40, kStepDone = 0x7E41;

}  // namespace

// Only kStep is handled here; every other signal goes on to VlanMod. The reply leaves after step()
// returns, so the test resumes once the work is done.
bool TestVlanMod::l_rxSig(ose::SIGNAL** sig, ose::PROCESS sender) {
  if (ose::get32(*sig, 0) != kStep) return VlanMod::l_rxSig(sig, sender);
  ose::free_buf(sig);
  step();
  ose::SIGNAL* done = ose::alloc(4, kStepDone);
  ose::send(&done, sender);
  return true;
}

int TestVlanMod::l_cairnInited(ose::SIGNAL* sig, ose::PROCESS sender) {
  // The counts are taken before the base class handles the signal, so they show the state the
  // replay left. Signals for another interface, or after the tables are initialised, leave them
  // alone.
  if (!tablesInited() && LayerIfIndex{ose::get32(sig, LCM_cairnInited::kIfIndex)} == l_ifIndex()) {
    vlansAtReplayEnd = vlans().size();
    startedAtReplayEnd = 0;
    for (auto& [id, v] : vlans()) startedAtReplayEnd += v->mgtInited();
  }
  return VlanMod::l_cairnInited(sig, sender);
}

// The tag is taken now, not when the field is written, so tags follow the order of the calls:
// named() then u32() gives two consecutive tags. An empty name is passed as a null pointer.
Fields& Fields::named(const std::string& name, uint32_t index) {
  const uint32_t t = tag++;
  puts.push_back([=](cairn::cairn_SignalBuffer& b) {
    b.putTag(t);
    cairn::toSignal(cairn::cairn_NamedIndex_t(index, name.empty() ? nullptr : name.c_str()), b);
  });
  return *this;
}

Fields& Fields::u32(uint32_t v) {
  const uint32_t t = tag++;
  puts.push_back([=](cairn::cairn_SignalBuffer& b) {
    b.putTag(t);
    cairn::toSignal(v, b);
  });
  return *this;
}

Fields& Fields::flag(bool v) {
  const uint32_t t = tag++;
  puts.push_back([=](cairn::cairn_SignalBuffer& b) {
    b.putTag(t);
    cairn::toSignal(v, b);
  });
  return *this;
}

Fields& Fields::mac(const std::vector<uint8_t>& mac) {
  const uint32_t t = tag++;
  puts.push_back([=](cairn::cairn_SignalBuffer& b) {
    cairn::cairn_MacAddress_t m;
    // The vector must not be longer than octets, as its whole length is copied.
    std::copy(mac.begin(), mac.end(), m.octets);
    b.putTag(t);
    cairn::toSignal(m, b);
  });
  return *this;
}

void Fields::fill(cairn::cairn_SignalBuffer& b) const {
  for (const auto& put : puts) put(b);
}

std::vector<uint8_t> Fields::area() const {
  cairn::cairn_SignalBuffer b;
  fill(b);
  cairn::cairn_Signal_t* sig = b.signalBuffer();
  const auto* bytes = reinterpret_cast<const uint8_t*>(sig);
  // Copies just the field area, without the signal's header, and does so before the buffer is
  // freed.
  std::vector<uint8_t> out(bytes + cairn::kArea, bytes + cairn::kArea + ose::get32(sig, cairn::kAreaLength));
  cairn::cairn_free_buf(&sig);
  return out;
}

void VlanTest::runVlan(const std::function<void()>& body) {
  run({1, 2}, [&] {
    broker.declare("vlanId", 1, true, 3).named = true;
    // Usable VLAN ids run from 1 to 4094; 0 and 4095 are reserved by 802.1Q.
    broker.table("vlanId")->low = 1;
    broker.table("vlanId")->high = 4094;
    broker.declare("vlanCfg", 1, true, 3);
    broker.declare("vlanStaticAddrs", 2, true, 3).byName = true;
    broker.declare("vlanIfCfg", 2, true, 3).byName = true;
    broker.declare("vlanIfAdd", 2, true, 3).byName = true;
    broker.declare("realmConfig", 1, true, 2);
    broker.declare("subscriberConfig", 1, true);
    body();
    // Cleared so that no later code uses the module of a finished run.
    vlanModule = nullptr;
  });
}

void VlanTest::startAgent() {
  agent = &addAgent("anvil:255.1", "ANVIL_PORT_NP:2", portIds(100, 22));
  agent->services.push_back(hal::kHalL2L3Service);
  agent->start();
}

void VlanTest::startVlanModule() {
  vlanPid = ose::create_process(
      ose::OS_PRI_PROC, "vlan.0",
      [this] {
        // As the process entry does: the module outlives its loop.
        vlanModule = new TestVlanMod(0, 0);
        vlanModule->l_main();
      },
      0, 16, 0, 0, nullptr, 0, 0);
  ose::start(vlanPid);
  // vlanModule is set by the new process itself, so it has to run before inVlan can use the
  // pointer.
  settle();
  settle();
}

void VlanTest::inVlan(const std::function<void()>& what) {
  // Set before the signal goes out, since the process may run it at once. Waiting for the reply
  // keeps the locals captured by reference alive.
  vlanModule->step = what;
  send_new(kStep, vlanPid);
  take(kStepDone);
}

// Returns the first answer only; a request that may be answered as pending needs post and a later
// takeRow, as in addMember.
RowAnswer VlanTest::ask(ose::SIGSELECT op, const std::string& table, const Fields& fields, uint32_t requestId) {
  RowAnswer answer = askRow(vlanPid, {op, tableId(table), 0, 0, cairn::CAIRN_SIG_VERSION, requestId,
                                      [&](cairn::cairn_SignalBuffer& b) { fields.fill(b); }});
  settle();
  return answer;
}

void VlanTest::post(ose::SIGSELECT op, const std::string& table, const Fields& fields, uint32_t requestId) {
  ose::SIGNAL* sig = cairn::test::make_request({op, tableId(table), 0, 0, cairn::CAIRN_SIG_VERSION, requestId,
                                                [&](cairn::cairn_SignalBuffer& b) { fields.fill(b); }});
  ose::send(&sig, vlanPid);
}

void VlanTest::createVlan(const std::string& name, uint32_t id, uint32_t index) {
  const RowAnswer a = ask(cairn::CAIRN_CREATE, "vlanId", Fields().named(name, index).u32(id));
  // A failed ASSERT returns from this helper only, so the calling test goes on.
  ASSERT_TRUE(a.answered);
  ASSERT_EQ(a.result, 0u);
  settle();
}

RowAnswer VlanTest::addMember(const std::string& vlan, uint32_t index, uint16_t port) {
  // The request id follows the port, so port 5 uses 35 and joins of different ports stay distinct.
  post(cairn::CAIRN_CREATE, "vlanIfAdd", Fields().named(vlan, index).u32(portIndex(port).word), 30 + port);
  for (int i = 0; i < 20; ++i) settle();
  return takeRow(3000);
}

void VlanTest::link(uint16_t port, uint8_t up, uint8_t duplex, uint8_t speed) {
  // The notice goes to modulePid, not to the VLAN process, so two rounds let the news travel on.
  agent->sendLinkNotice(modulePid, portIndex(port).word, up, duplex, speed);
  settle();
  settle();
}

// Copies matching requests in the order sent, starting at position from; a start at or past the
// end gives an empty list.
std::vector<hal::test::FakeRequest> VlanTest::sent(ose::SIGSELECT number, size_t from) const {
  std::vector<hal::test::FakeRequest> out;
  for (size_t i = from; i < agent->requests.size(); ++i)
    if (agent->requests[i].number == number) out.push_back(agent->requests[i]);
  return out;
}

}  // namespace strata::test
