// The fixture of the port tests: a Trelis board whose processor 0 has its
// fake agent, and the layers the test stacks on a port.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "eth_fixture.h"
#include "hal/agent/hal_signals.h"
#include "strata/eth/eth_signals.h"
#include "strata/layer/lcm.h"

namespace strata::test {

using hal::test::FakeRequest;
struct Upper;

// A Trelis board whose processor 0 has its agent (ports 1, 2 and 5-24).
class Port : public EthTest {
 protected:
  void start() {
    agent = &addAgent("anvil:255.1", "ANVIL_PORT_NP:2", portIds(100, 22));
    agent->start();
    startModule();
    settle();
  }
  // The agent's port id of port 1, 2, 5 ...
  static uint32_t idOf(uint16_t port) { return port <= 2 ? 99u + port : 97u + port; }
  // The last configuration record the agent got for `port`.
  std::vector<uint8_t> record(uint16_t port) { return agent->ports[idOf(port)].config; }
  uint32_t mask(uint16_t port) {
    const std::vector<uint8_t> r = record(port);
    return r.size() == EthConfig::kSize ? ose::get32(r.data(), EthConfig::kChangeMask) : 0;
  }
  // The configuration requests the agent got for `port` since `from`.
  std::vector<uint32_t> masks(uint16_t port, size_t from = 0) {
    std::vector<uint32_t> out;
    for (size_t i = from; i < agent->requests.size(); ++i) {
      const FakeRequest& r = agent->requests[i];
      if (r.number == hal::HalEthIfConfigReq::kNumber &&
          r.u32(hal::HalEthIfConfigReq::kIfIndex) == portIndex(port).word)
        out.push_back(r.u32(hal::HalEthIfConfigReq::kConfig + EthConfig::kChangeMask));
    }
    return out;
  }
  void linkNotice(uint16_t port, uint8_t up, uint8_t duplex = 1, uint8_t speed = 1) {
    agent->sendLinkNotice(modulePid, portIndex(port).word, up, duplex, speed);
    settle();
  }
  // The VLAN `vlan`, stacked on port 5, asks it to take `vid` as its default
  // VLAN: the configuration requests the agent got for the port meanwhile.
  std::vector<uint32_t> askDefaultVlan(Upper& vlan, uint32_t vid);
  // The default VLAN of port 5's stored dot3PortConfig row; none without the row.
  std::optional<uint32_t> storedDefaultVlan();

  FakeHalAgent* agent = nullptr;
};

// A layer above a port, played by the test (an IP layer, a VLAN, a LAG).
struct Upper : UpperLayer {
  using UpperLayer::UpperLayer;
  // The answer's result (0xFFFFFFFF: none).
  uint32_t connect(uint16_t port) { return connectTo(makeLayerId(kEth, uint16_t(0x100 | port)), modulePid); }
  void disconnect() { disconnectFrom(modulePid); }
  // Sends `sig` (its header filled) to the port's uplink in the peer's name.
  void sendToPort(ose::SIGNAL* sig) {
    ose::put32(sig, 4, 0);
    ose::put32(sig, LCM_SIGNAL::kDest, uplink.word);
    ose::put32(sig, LCM_SIGNAL::kSource, index.word);
    ose::send_w_s(&sig, peer.pid, modulePid);
    settle();
  }

  ose::PROCESS modulePid = 0;
};

// A field of a stored row (tag 256 + position), as a 32-bit number.
inline uint32_t field(const std::vector<uint8_t>& row, uint32_t position) {
  for (size_t at = 0; at + 8 <= row.size();) {
    const uint32_t tag = ose::get32(row.data(), at) & 0xFFFFFF;
    const uint32_t length = ose::get32(row.data(), at + 4);
    if (tag == 256 + position && length >= 4) return ose::get32(row.data(), at + 8);
    at += 8 + ((length + 3) & ~3u);
  }
  return 0xFFFFFFFF;
}

inline std::vector<uint32_t> Port::askDefaultVlan(Upper& vlan, uint32_t vid) {
  vlan.modulePid = modulePid;
  EXPECT_EQ(vlan.connect(5), 0u);
  const size_t from = agent->requests.size();
  ose::SIGNAL* sig = ose::alloc(ETH_LCM_changeDefVlan::kSize, ETH_LCM_changeDefVlan::kNumber);
  ose::put32(sig, ETH_LCM_changeDefVlan::kVlanId, vid);
  vlan.sendToPort(sig);
  return masks(5, from);
}

inline std::optional<uint32_t> Port::storedDefaultVlan() {
  const cairn::test::FakeTable* rows = broker.table("dot3PortConfig");
  if (!rows) return std::nullopt;
  for (const auto& [key, row] : rows->rows)
    if (field(row, 0) == portIndex(5).word) return field(row, 7);
  return std::nullopt;
}

}  // namespace strata::test
