/*
 * Boots the Ethernet module in a test kernel and lets a test run code inside the module's own
 * process. Within the body given to run(), startModule() must come before act(), which passes a
 * function through the step hook and blocks until the module signals that it has returned.
 */
#include "eth_fixture.h"

#include "hal/api/halapi.h"

namespace strata::test {
namespace {

constexpr ose::SIGSELECT kStep = 0x7E30, kStepDone = 0x7E31;

}  // namespace

bool TestEthMod::l_rxSig(ose::SIGNAL** sig, ose::PROCESS sender) {
  if (ose::get32(*sig, 0) != kStep) return EthMod::l_rxSig(sig, sender);
  ose::free_buf(sig);
  step();
  ose::SIGNAL* done = ose::alloc(4, kStepDone);
  ose::send(&done, sender);
  return true;
}

void EthTest::run(const Board& board, const std::function<void()>& body) {
  LayerTest::run(
      [&] {
        hal::halapi_reset_module_state();
        startPlatform(profileWith({{"system.platform = 5", "system.platform = " + std::to_string(board.platform)},
                                   {"card.0.nps = 2", "card.0.nps = " + std::to_string(board.nps)},
                                   {"card.0.mac = 02:00:5e:00:00:10", "card.0.mac = " + board.mac}}));
        body();
        module = nullptr;
        agents.clear();
      },
      false);
}

void EthTest::startModule() {
  declarePortTables(broker);
  broker.start();
  modulePid = ose::create_process(
      ose::OS_PRI_PROC, "eth.1",
      [this] {
        // Lives on this process's stack; the fixture's pointer stays null until the process gets
        // here.
        TestEthMod self(1, 0, 0);
        module = &self;
        self.l_main();
      },
      0, 16, 0, 0, nullptr, 0, 0);
  ose::start(modulePid);
  settle();
}

FakeHalAgent& EthTest::addAgent(const std::string& name, const std::string& service, const std::vector<uint32_t>& ids) {
  // Held by pointer, so the returned reference survives the vector growing for later agents.
  agents.push_back(std::make_unique<FakeHalAgent>());
  FakeHalAgent& agent = *agents.back();
  agent.name = name;
  agent.services = {service};
  for (uint32_t id : ids) agent.addPort(id);
  return agent;
}

void EthTest::act(const std::function<void()>& what) {
  // Stored before the signal is sent, because the module's process calls it on receipt.
  module->step = what;
  send_new(kStep, modulePid);
  take(kStepDone);
}

// Consecutive ids: first 5 and count 3 give 5, 6, 7; count 0 gives an empty list.
std::vector<uint32_t> portIds(uint32_t first, uint32_t count) {
  std::vector<uint32_t> ids;
  for (uint32_t i = 0; i < count; ++i) ids.push_back(first + i);
  return ids;
}

void declarePortTables(cairn::test::FakeBroker& broker) {
  broker.declare("dot3PortConfig", 1, true);
  broker.declare("portBandwidthResource", 1, true, 1);
  broker.declare("PortRtrMACConfig", 1, true);
  broker.declare("PortMirrorConfig", 1, true);
  broker.declare("if_cfg", 1, true, 3);
  broker.declare("if_stack_cfg", 2, true, 3);
}

}  // namespace strata::test
