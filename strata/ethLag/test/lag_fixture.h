// Running a LAG in a test: the layers' test kernel on a Trelis card (its
// gigabit ports 1 and 2, its 10/100 ports 5 to 24 on processor 0), the fake
// broker with the Ethernet and LAG tables, one fake HAL agent that serves
// both the ports and the LAG family, the real Ethernet module "eth.1", and
// the LAG "lag.1" (vSwitch 255, vRouter 0) named "lag1", whose steps the test
// runs inside its process. Upper layers (an IP layer, VLANs) are played by
// the test.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "hal/api/fake_hal_agent.h"
#include "layer_fixture.h"
#include "strata/eth/eth_mod.h"
#include "strata/ethLag/ethLag.h"

namespace strata::test {

using hal::test::FakeHalAgent;

class TestEthLag : public EthLag {
 public:
  using EthLag::EthLag;
  bool l_rxSig(ose::SIGNAL** sig, ose::PROCESS sender) override;
  std::function<void()> step;
};

// A layer above the LAG, played by the test.
struct Upper : UpperLayer {
  using UpperLayer::UpperLayer;
  uint32_t connect() { return connectTo(makeLayerId(kLag, 1), lagPid); }
  void disconnect() { disconnectFrom(lagPid); }

  ose::PROCESS lagPid = 0;
};

class LagTest : public LayerTest {
 protected:
  static constexpr uint16_t kInstance = 1;
  static constexpr const char* kName = "lag1";
  static const LayerIfIndex kLagIndex;

  // Runs `body` as the first process of a fresh kernel.
  void run(const std::function<void()>& body);
  // The agent, the broker, eth.1 (or with `fakePorts` a process of that
  // name played by the test, which accepts every connect) and lag.1,
  // settled.
  void start(bool fakePorts = false);
  // A second LAG, "lag.2" named "lag2", in a process of its own.
  ose::PROCESS startSecondLag();
  // The fake ports' process reports `port`'s link to its member: up with
  // `speed` Mbps, its port MAC and router MAC as given.
  void fakeLink(uint16_t port, bool up, uint32_t speed, const LcmMac& portMac, const LcmMac& routerMac);
  // Runs `what` in the LAG's process and waits until it is done.
  void act(const std::function<void()>& what);

  // A row request to the LAG (fields: lagName, then `fill` from tag 257),
  // and its answer; the next answer of the same request, when it is sent
  // later.
  RowAnswer row(ose::SIGSELECT op, const std::string& table,
                const std::function<void(cairn::cairn_SignalBuffer&)>& fill = {}, uint32_t requestId = 1,
                const cairn::cairn_NamedIndex_t* name = nullptr);
  // Adds `port` (ports of slot 1) through lagAddPort: the final answer's
  // result (its first answer, 3, checked).
  uint32_t addPort(uint16_t port, uint32_t requestId = 7);
  // The agent reports `port`'s link: up with a speed code (0 10, 1 100, 2
  // 1000 Mbps), or down.
  void link(uint16_t port, bool up, uint8_t speed = 1);
  // A port with link and a member of the LAG.
  void member(uint16_t port, uint8_t speed = 1);

  static LayerIfIndex portIndex(uint16_t port) { return makeIfIndex(makeLayerId(kEth, uint16_t(0x100 | port))); }
  static LayerIfIndex uplinkIndex(uint16_t port) {
    return makeIfIndex(makeLayerId(kEth, uint16_t(0x100 | port)), makeLayerIfId(kUplink, 1));
  }
  // The agent's port id of port 1, 2, 5 ...
  static uint32_t portId(uint16_t port) { return port <= 2 ? 99u + port : 97u + port; }
  // The last configuration record the agent got for `port`.
  std::vector<uint8_t> record(uint16_t port) { return agent->ports[portId(port)].config; }
  // The member requests (0x1248, 0x124a) the agent got since `from`, as
  // (number, port, weight, flood flag).
  std::vector<std::tuple<uint32_t, uint32_t, uint16_t, uint8_t>> memberRequests(size_t from = 0) const;
  // The LAG requests (0x1240-0x1246) the agent got since `from`.
  std::vector<uint32_t> lagRequests(size_t from = 0) const;
  EthLagDnlink* memberOf(uint16_t port);
  // A test layer of the IP layer's type ("ip.0"), connected above the LAG.
  Upper& ipAbove();
  // A LAG process `process` of `instance` named `name`; its layer into *out.
  ose::PROCESS lagProcess(const char* process, uint16_t instance, const char* name, TestEthLag** out);

  std::unique_ptr<FakeHalAgent> agent;
  std::unique_ptr<FakePeer> fakePorts;
  std::unique_ptr<Upper> upperIp;
  EthMod* module = nullptr;
  ose::PROCESS modulePid = 0;
  TestEthLag* lag = nullptr;
  ose::PROCESS lagPid = 0;
};

// Field `position` of a row answer or a stored row as a 32-bit number.
uint32_t rowField(const std::vector<uint8_t>& row, uint32_t position);
// The value bytes of field `position`, empty when absent.
std::vector<uint8_t> rowBytes(const std::vector<uint8_t>& row, uint32_t position);
// The lagName value of this LAG.
void putName(cairn::cairn_SignalBuffer& b, const cairn::cairn_NamedIndex_t& name, uint32_t tag = 256);

}  // namespace strata::test
