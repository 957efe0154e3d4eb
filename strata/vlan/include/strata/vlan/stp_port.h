// SpanningTreePort: the IEEE 802.1D port of a VLAN's bridge on one member.
// It keeps the standard's port variables and three port timers, takes the
// BPDUs the member hands it, sends configuration and topology change BPDUs
// through the member, and sets the member's learning and forwarding in the
// network processor (0x1168) by its port state.
//
// Beyond the standard: port fast (blocking straight to forwarding), root
// guard (a superior BPDU makes the port root-inconsistent instead of being
// recorded), BPDU guard (with port fast, any BPDU puts the port into
// errDisable until its message age runs out), and on a LAG member a port
// that hears itself or more than one sender is blocked.
#pragma once

#include <cstdint>
#include <memory>

#include "ose/ose.h"
#include "strata/vlan/stp_bridge.h"
#include "strata/vlan/stp_timer.h"

namespace strata {

class VlanDnlink;
class VLANStpInterfaceConfigTable;
class VLANStpInterfaceOperTable;

// The offsets of a BPDU (from its first byte) and of the frames it travels
// in.
struct StpBpdu {
  static constexpr size_t kProtocol = 0, kVersion = 2, kType = 3, kFlags = 4, kRootId = 5, kRootCost = 13,
                          kBridgeId = 17, kPortId = 25, kMessageAge = 27, kMaxAge = 29, kHelloTime = 31,
                          kForwardDelay = 33;
  static constexpr size_t kConfigBytes = 35, kTcnBytes = 4;
  static constexpr uint8_t kConfig = 0, kTcn = 0x80;
  static constexpr uint8_t kTopologyChange = 0x01, kTopologyChangeAck = 0x80;
  // The frames: untagged (LLC) and tagged headers, and the padded length.
  static constexpr size_t kHeader = 17, kTaggedHeader = 21, kFrameBytes = 60;
  static constexpr uint8_t kGroupAddress[6] = {0x01, 0x80, 0xC2, 0x00, 0x00, 0x00};
};

// The header length of `frame` (`length` bytes) by its type/length field:
// 14, 17, 18, 21, 22, or 0 when it is none of those or too short to tell.
size_t stpHeaderLength(const uint8_t* frame, size_t length);

// The default path cost of a link of `mbps`, by duplex and whether the
// member's peer is a LAG.
uint32_t stpDefaultPathCost(uint32_t mbps, bool halfDuplex, bool lagPeer);

class SpanningTreePort {
 public:
  // Port states (stpState).
  enum State : uint32_t {
    kDisabled = 1,
    kBlocking = 2,
    kListening = 3,
    kLearning = 4,
    kForwarding = 5,
    kRootInconsistent = 7,
    kErrDisable = 8,
  };

  explicit SpanningTreePort(VlanDnlink& member);
  ~SpanningTreePort();

  // The member's interface tables are initialised: the port registers its
  // rows and asks for the replay of its configuration row.
  void initMgt();
  // A table notice of the member that is not its own: at the end of the
  // configuration row's replay the row is created (the broker keeps one
  // that exists), with the path cost in use when none came.
  void cairnInited(uint32_t handle);
  // Writes the path cost in use into the member's configuration row.
  void storePathCost();
  // Deletes the member's configuration row through the broker (the member's
  // VLAN goes): the broker's answer, 37 before the port's management began.
  uint32_t removeConfigRow();
  // The peer's link state: the path cost, the bridge's MAC, enabled when
  // up, else disabled.
  void lif_rxLinkState(ose::SIGNAL* notice);
  void enableInterface();
  void disableInterface();
  // With spanning tree off on the VLAN, an up member forwards.
  void forwardForDisabledBridge();
  void setPortState(uint32_t state);
  static const char* portStateName(uint32_t state);
  // A port timer of type `type` expired; other types are ignored.
  void timerExpired(uint8_t type);
  // A received frame: the port frees it.
  void stp_rxPdu(ose::SIGNAL** pdu);

  // --- What the bridge calls

  uint16_t getPortId() const { return portId; }
  uint16_t getPortNumber() const { return portNumber; }
  bool isDesignatedPort() const;
  bool isRootPort() const;
  void becomeDesignatedPort();
  void makeForwarding();
  void makeBlocking();
  void makeRootInconsistent();
  void stpStateForwarding();
  void initializePort();
  void acknowledgeTopologyChange();
  // 0 when sent or deferred to the hold timer's expiry, 1 when not sent.
  int sendConfBpdu();
  int sendTcnBpdu();

  // --- Configuration changes, called once the new value is stored
  void setPortPriority();
  void setPathCost();
  void setPortFast();
  void setRootGuard();
  void setBpduGuard();

  uint32_t portState() const { return m_portState; }
  // A change of state that the network processor does not hear of (it
  // keeps what the last set state put there).
  void setStateDirectly(uint32_t state) { m_portState = state; }
  VlanDnlink& member() const { return m_member; }

  // --- The protocol variables
  bool adminState = true;
  uint32_t pathCost = 0;
  bool pathCostConfigured = false;
  bool portFast = false, rootGuard = false, bpduGuard = false;
  BridgeId designatedRoot;
  uint32_t designatedCost = 0;
  BridgeId designatedBridge;
  uint16_t designatedPort = 0;
  uint32_t forwardTransitions = 0;
  uint32_t portPriority = 128;
  bool configPending = false, topologyChangeAcknowledge = false;
  bool configRowSeen = false;
  uint16_t portId = 0;
  uint16_t portNumber = 0;
  bool lagMember = false;
  BridgeId lagPeerBridge;
  uint8_t lagPeerPort = 0;
  SpanningTreePortTimer forwardDelayTimer, holdTimer, messageAgeTimer;

 private:
  int32_t level() const;
  // A received frame of `length` bytes.
  void rxFrame(const uint8_t* frame, size_t length);
  void receiveConfBpdu(const uint8_t* bpdu);
  void receiveTcnBpdu();
  void recordConfigInformation(const uint8_t* bpdu);
  bool supersedesPortInfo(const uint8_t* bpdu) const;
  // The five comparison events of a received configuration BPDU.
  void traceComparison(const uint8_t* root, uint32_t cost, const uint8_t* bridge, uint16_t port) const;
  // The LAG checks: true when the BPDU is to be dropped.
  bool lagCheckFails(const uint8_t* bpdu);
  // Starts the message age timer for `maxAge` seconds of which
  // `messageAge` have passed.
  void startMessageAge(uint32_t maxAge, uint32_t messageAge);
  void holdTimerExpired();
  void forwardDelayTimerExpired();
  void messageAgeTimerExpired();
  // A packet for a BPDU of `bpduBytes`, its frame header filled: none when
  // no packet could be had. *bpdu points at the BPDU's first byte.
  ose::SIGNAL* newFrame(size_t bpduBytes, uint8_t** bpdu);
  // A configuration BPDU sending again after a failure raises its event.
  void sendConfOrWarn();

  VlanDnlink& m_member;
  SpanningTreeBridge& m_bridge;
  std::unique_ptr<VLANStpInterfaceConfigTable> m_configTable;
  std::unique_ptr<VLANStpInterfaceOperTable> m_operTable;
  uint32_t m_portState = kDisabled;
};

}  // namespace strata
