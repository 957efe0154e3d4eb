// SpanningTreeBridge: the IEEE 802.1D-1998 spanning tree of one VLAN. The
// VLAN makes it when its management starts, tells it when the VLAN goes up
// or down, and hands it its bridge timers and the table notices that are
// not the VLAN's own. Its ports are the VLAN's members (each carries a
// SpanningTreePort); every walk over ports follows the VLAN's member order,
// and a port is named by its port number (0: none).
//
// On top of the standard: a topology change flushes the VLAN's learned
// addresses, received times are whole seconds and checked against their
// ranges, root-inconsistent and errDisable ports (root guard, BPDU guard)
// take no part in root and port state selection, and with spanning tree
// disabled every up member forwards.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>

#include "ose/ose.h"
#include "strata/vlan/stp_timer.h"

namespace strata {

class Vlan;
class VlanDnlink;
class SpanningTreePort;
class VLANStpConfigTable;
class VLANStpOperTable;

// An 8-byte bridge identifier: bytes 0-1 the priority, 2-7 a MAC address;
// compared as an unsigned byte string, lower is better.
class BridgeId {
 public:
  BridgeId() = default;
  void setMac(const uint8_t* mac);
  void setPriority(uint16_t priority);
  BridgeId& operator=(const uint8_t* bytes);
  bool operator>(const uint8_t* bytes) const;
  bool operator==(const uint8_t* bytes) const;
  bool operator!=(const uint8_t* bytes) const { return !(*this == bytes); }
  bool operator<(const BridgeId& other) const { return other > bytes(); }
  bool operator>(const BridgeId& other) const { return *this > other.bytes(); }
  bool operator==(const BridgeId& other) const { return *this == other.bytes(); }
  bool operator!=(const BridgeId& other) const { return !(*this == other); }
  // Whether bytes 2-7 hold `mac` (the priority is not looked at).
  bool hasMac(const uint8_t* mac) const;
  void clear() { m_bytes = {}; }
  bool unset() const;
  const uint8_t* bytes() const { return m_bytes.data(); }
  const uint8_t* mac() const { return m_bytes.data() + 2; }

 private:
  std::array<uint8_t, 8> m_bytes{};
};

// The fields of a VLANStpConfig row that a request carries.
struct StpBridgeConfig {
  std::optional<uint32_t> adminState{}, priority{}, bridgeMaxAge{}, bridgeHelloTime{}, bridgeForwardDelay{};
};

// What the VLANStpOper row shows.
struct StpBridgeStatus {
  uint32_t timeSinceTopologyChange, topChanges, rootCost, rootPort, maxAge, helloTime, holdTime, forwardDelay;
  BridgeId designatedRoot;
};

class SpanningTreeBridge {
 public:
  // Registers the VLAN's rows of both tables and asks for the replay of
  // its configuration row.
  SpanningTreeBridge(Vlan& vlan, uint32_t agent, uint16_t vlanId);
  ~SpanningTreeBridge();

  // The VLAN went up, or spanning tree was enabled: every member's port is
  // enabled and, with spanning tree on, the VLAN listens for its BPDUs.
  void enable();
  // The VLAN went down, or spanning tree was disabled: every member's port
  // is disabled, an up member of an up VLAN left forwarding.
  void disable();
  // A table notice of the VLAN that is not its own: at the end of the
  // configuration row's replay, the default row is created if none came.
  void cairnInited(ose::SIGNAL* sig);
  // Deletes the VLAN's configuration row through the broker (the VLAN goes):
  // the broker's answer.
  uint32_t removeConfigRow();
  // A bridge timer of type `type` expired; other types are ignored.
  void timerExpired(uint8_t type);

  // The operational values for `vlanId`: 0, or 37 for another VLAN.
  uint32_t getVlanStp(uint32_t vlanId, StpBridgeStatus* status) const;
  // Applies what `row` holds that differs from the values held: 0.
  uint32_t setVlanStp(const StpBridgeConfig& row);

  // --- What the ports call

  void updateBridgeId(const uint8_t* mac);
  void recalculateBridgeId();
  uint16_t getVlanId() const { return m_vlanId; }
  SpanningTreePort* getRootPort() const;
  bool isRootBridge() const { return designatedRoot == bridgeId; }
  bool designatedForSomePort() const;
  void configurationUpdate();
  void rootSelection();
  void designatedPortSelection();
  void portStateSelection();
  void configBPDUgeneration();
  void transmitTcn();
  void topologyChangeDetection();
  void topologyChangeAcknowledged();
  // The root port's superior configuration BPDU (35 bytes).
  void recordConfigTimeoutValues(const uint8_t* bpdu);
  void setBridgePriority();
  // The bridge became root: its own times, a detection, its BPDUs and
  // hello timer (what every "was not root, is now" step does).
  void becameRoot();
  uint32_t getCurrentCentiseconds() const { return stpCentisecondsNow(); }

  Vlan& vlan() const { return m_vlan; }
  // The first member and the one after `member` that have a port.
  VlanDnlink* nextMember(const VlanDnlink* member) const;
  // Runs `f(member, port)` over the members in the VLAN's order.
  template <class F>
  void forEachPort(F&& f) const {
    for (VlanDnlink* m = nextMember(nullptr); m; m = nextMember(m)) f(*m, *portOf(*m));
  }

  // --- The protocol variables (ports read and set them as the standard's
  // procedures do)

  uint32_t adminState = 0;
  BridgeId designatedRoot;
  uint32_t rootPathCost = 0;
  uint16_t rootPort = 0;
  uint32_t maxAge = 20, helloTime = 2, forwardDelay = 15;
  BridgeId bridgeId;
  uint32_t bridgeMaxAge = 20, bridgeHelloTime = 2, bridgeForwardDelay = 15;
  uint32_t topologyChangeCount = 0;
  uint32_t lastTopologyChange = 0;
  uint32_t topologyChangeTime = 35;
  const uint32_t holdTime = 1;
  uint32_t bridgePriority = 32768;
  bool topologyChange = false;
  bool topologyChangeDetected = false;
  bool configRowSeen = false;
  bool bridgeIdFromMac = false;
  SpanningTreeTimer helloTimer, tcnTimer, topologyChangeTimer;

 private:
  int32_t level() const;
  static SpanningTreePort* portOf(const VlanDnlink& member);
  void flushAddresses();
  void helloTimerExpired();
  void tcnTimerExpired();
  void topologyChangeTimerExpired();
  // The BPDU-listener request 0x12ae or 0x12b0 to the agent.
  void listen(bool add);

  Vlan& m_vlan;
  uint16_t m_vlanId;
  std::unique_ptr<VLANStpConfigTable> m_configTable;
  std::unique_ptr<VLANStpOperTable> m_operTable;
};

}  // namespace strata
