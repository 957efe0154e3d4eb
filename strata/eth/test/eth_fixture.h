// Running the Ethernet module in a test: the layers' test kernel with a card
// of the board asked for (its platform type, network processors and MAC),
// the fake broker, fake HAL agents that publish the port services, and the
// module "eth.1" with its ports, whose steps the test runs inside the
// module's process.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "strata/eth/eth.h"
#include "strata/eth/eth_mod.h"
#include "hal/api/fake_hal_agent.h"
#include "layer_fixture.h"

namespace strata::test {

using hal::test::FakeHalAgent;

// The board of a test.
struct Board {
  uint32_t platform = 1;
  uint32_t nps = 2;
  std::string mac = "02:00:5e:00:00:10";
};

// The module with a step hook, as TestLayer has one.
class TestEthMod : public EthMod {
 public:
  using EthMod::EthMod;
  bool l_rxSig(ose::SIGNAL** sig, ose::PROCESS sender) override;
  std::function<void()> step;
  // A further 10/100 port of the module's process, served by `agent`.
  std::unique_ptr<Eth> newPort(uint16_t number, ose::PROCESS agent) {
    return std::make_unique<Eth>(makeLayerId(kEth, uint16_t(slot() << 8 | number)), Eth::kFast, 0, *this, agent,
                                 l_dispatcher, l_ezns);
  }
};

class EthTest : public LayerTest {
 protected:
  // Runs `body` as the first process of a fresh kernel on `board`.
  void run(const Board& board, const std::function<void()>& body);

  // Starts the broker (the tables the ports replay are declared) and the
  // module "eth.1" of slot 1.
  void startModule();
  // A fake agent named `name` publishing `service`, with ports `ids`.
  FakeHalAgent& addAgent(const std::string& name, const std::string& service, const std::vector<uint32_t>& ids);
  // Runs `what` in the module's process and waits until it is done.
  void act(const std::function<void()>& what);

  Eth* port(uint16_t number) const { return module->findEthPort(number); }
  // The index of port `number` of slot 1, and of its uplink 1.
  static LayerIfIndex portIndex(uint16_t number) { return makeIfIndex(makeLayerId(kEth, uint16_t(0x100 | number))); }
  static LayerIfIndex uplinkIndex(uint16_t number, uint16_t id = 1) {
    return makeIfIndex(makeLayerId(kEth, uint16_t(0x100 | number)), makeLayerIfId(kUplink, id));
  }

  TestEthMod* module = nullptr;
  ose::PROCESS modulePid = 0;
  std::vector<std::unique_ptr<FakeHalAgent>> agents;
};

// The agent's port ids from `first`, `count` of them.
std::vector<uint32_t> portIds(uint32_t first, uint32_t count);
// Declares the tables of the ports' rows in `broker`.
void declarePortTables(cairn::test::FakeBroker& broker);

}  // namespace strata::test
