// The spanning-tree tests' fixture: a VLAN with members on the Ethernet
// module's ports and the fake agent, the BPDUs a peer bridge sends, and what
// the members sent.
#pragma once

#include <array>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "hal/agent/hal_signals.h"
#include "strata/layer/lcm.h"
#include "strata/vlan/stp_bridge.h"
#include "strata/vlan/stp_port.h"
#include "vlan_fixture.h"

namespace strata::test {

using Bytes = std::vector<uint8_t>;
using Id = std::array<uint8_t, 8>;
using P = SpanningTreePort;

inline Id bridgeOf(uint16_t priority, uint8_t last) {
  return {uint8_t(priority >> 8), uint8_t(priority), 0, 0, 0, 0, 0, last};
}
inline Id idOf(const BridgeId& id) {
  Id out;
  std::memcpy(out.data(), id.bytes(), 8);
  return out;
}

// A BPDU as a peer bridge sends it, and its frame (untagged, padded to 60).
struct Bpdu {
  uint16_t protocol = 0;
  uint8_t version = 0, type = StpBpdu::kConfig, flags = 0;
  Id root = bridgeOf(0x1000, 1), bridge = bridgeOf(0x1000, 1);
  uint32_t cost = 0;
  uint16_t port = 0x8001;
  uint16_t messageAge = 0, maxAge = 20 * 256, hello = 2 * 256, forwardDelay = 15 * 256;

  Bytes frame() const {
    Bytes f(60, 0);
    std::memcpy(f.data(), StpBpdu::kGroupAddress, 6);
    f[6] = 0x02;
    f[11] = 0x99;
    const bool config = type == StpBpdu::kConfig;
    f[13] = config ? 38 : 7;
    f[14] = f[15] = 0x42;
    f[16] = 0x03;
    uint8_t* b = f.data() + 17;
    b[0] = uint8_t(protocol >> 8);
    b[1] = uint8_t(protocol);
    b[2] = version;
    b[3] = type;
    if (!config) return f;
    b[4] = flags;
    std::memcpy(b + 5, root.data(), 8);
    for (int i = 0; i < 4; ++i) b[13 + i] = uint8_t(cost >> (24 - 8 * i));
    std::memcpy(b + 17, bridge.data(), 8);
    const uint16_t words[] = {port, messageAge, maxAge, hello, forwardDelay};
    for (int i = 0; i < 5; ++i) {
      b[25 + 2 * i] = uint8_t(words[i] >> 8);
      b[26 + 2 * i] = uint8_t(words[i]);
    }
    return f;
  }
};

// A frame the member sent, from the agent's packet signal.
struct Sent {
  uint32_t source;
  uint32_t linkLength;
  Bytes frame;
};

class Stp : public VlanTest {
 protected:
  // VLAN "red" (id 7) with members on `ports`, their links up; print level
  // 7 on the VLAN and its members so every event shows.
  void startWith(const std::vector<uint16_t>& ports) {
    declareTables();
    startAgent();
    startModule();
    startVlanModule();
    createVlan("red", 7, 1);
    for (uint16_t p : ports) {
      link(p, 1);
      ASSERT_EQ(addMember("red", 1, p).result, 0u) << "port " << p;
    }
    for (int i = 0; i < 5; ++i) settle();
    inVlan([&] {
      vlan(7)->l_setIfCfg(nullptr, Layer::kKeep, Layer::kKeep, Layer::kKeep, nullptr, 7, Layer::kKeep, Layer::kKeep,
                          false, Layer::kKeep);
      for (VlanDnlink* m = vlan(7)->nextIf(nullptr); m; m = vlan(7)->nextIf(m))
        m->lif_setIfCfg(Layer::kKeep, Layer::kKeep, Layer::kKeep, nullptr, 7, Layer::kKeep, false, Layer::kKeep);
    });
  }
  void declareTables() {
    if (broker.table("VLANStpConfig")) return;
    broker.declare("VLANStpOper", 1, false, 3);
    broker.declare("VLANStpConfig", 1, true, 3);
    broker.declare("VLANStpInterfaceOper", 2, false, 3);
    broker.declare("VLANStpInterfaceConfig", 2, true, 3);
  }
  // A stored row, as the broker answers a get of it.
  RowAnswer stored(const std::string& table, const Fields& keys) {
    return askRow(broker.pid(), {cairn::CAIRN_GET, tableId(table), 0, 0, cairn::CAIRN_SIG_VERSION, 77,
                                 [&](cairn::cairn_SignalBuffer& b) { keys.fill(b); }});
  }
  SpanningTreeBridge& bridge() const { return *vlan(7)->stpBridge(); }
  VlanDnlink* member(uint16_t port) const { return vlan(7)->memberOn(portIndex(port)); }
  P& port(uint16_t number) const { return *member(number)->stpPort(); }
  void configure(const StpBridgeConfig& row) {
    inVlan([&] { bridge().setVlanStp(row); });
    settle();
  }
  void enableStp() { configure({.adminState = 1}); }
  // The frame arrives from the agent on the member over `number`.
  void receive(uint16_t number, const Bytes& frame) {
    inVlan([&] {
      VlanDnlink* m = member(number);
      ose::SIGNAL* pdu = m->lif_allocPdu(uint16_t(frame.size()), 0);
      ASSERT_NE(pdu, nullptr);
      std::memcpy(reinterpret_cast<uint8_t*>(pdu) + PduSig::kData, frame.data(), frame.size());
      ose::put32(pdu, PduSig::kSource, uint32_t(PduSig::kHalLayerId) << 16);
      ose::put32(pdu, PduSig::kDest, m->lif_ifIndex().word);
      m->lif_rxPdu(&pdu);
    });
    settle();
  }
  // The frames sent since `from`, and those of the member over `number`.
  std::vector<Sent> frames(size_t from = 0) const {
    std::vector<Sent> out;
    for (const auto& r : sent(PduSig::kNumber, from)) {
      const uint32_t end = r.u32(PduSig::kEnd);
      if (PduSig::kData + end > r.size()) continue;
      out.push_back({r.u32(PduSig::kSource), r.u8(PduSig::kLinkLength),
                     Bytes(r.bytes.begin() + PduSig::kData, r.bytes.begin() + PduSig::kData + end)});
    }
    return out;
  }
  std::vector<Sent> framesOf(uint16_t number, size_t from = 0) const {
    std::vector<Sent> out;
    for (const Sent& s : frames(from))
      if (s.source == member(number)->lif_ifIndex().word) out.push_back(s);
    return out;
  }
  // The learn and forward flags last set for the member over `number`.
  std::pair<uint8_t, uint8_t> flags(uint16_t number) const {
    const auto sets = sent(hal::HalVlanSetIfReq::kNumber);
    for (auto it = sets.rbegin(); it != sets.rend(); ++it)
      if (it->u32(hal::HalVlanSetIfReq::kPortIfIndex) == portIndex(number).word)
        return {it->u8(hal::HalVlanSetIfReq::kLearn), it->u8(hal::HalVlanSetIfReq::kForward)};
    return {0xFF, 0xFF};
  }
  // The flushes of the VLAN's learned addresses (a purge for every port).
  size_t flushes() const {
    size_t n = 0;
    for (const auto& r : sent(hal::HalL2AmUcPurgeReq::kNumber))
      if (r.u32(hal::HalL2AmUcPurgeReq::kIfIndex) == 0) ++n;
    return n;
  }
  // A better root than the bridge heard on the member over `number`.
  void superiorOn(uint16_t number, Bpdu bpdu = {}) { receive(number, bpdu.frame()); }
};

}  // namespace strata::test
