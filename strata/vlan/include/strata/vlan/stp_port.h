// SpanningTreePort: the spanning-tree port of one VLAN member. It follows
// the member's state and its peer's link, and sets the member's learning
// and forwarding in the network processor (0x1168) by its port state.
//
// With spanning tree disabled on the VLAN, as here, an up member goes
// straight to forwarding (learning and forwarding on) and any other is
// disabled (both off, sent only while the member is added to the VLAN in
// the network processor). BPDUs that reach the port are freed.
#pragma once

#include <cstdint>

#include "ose/ose.h"

namespace strata {

class VlanDnlink;

class SpanningTreePort {
 public:
  // Port states (the stpState values).
  enum State : uint32_t { kDisabled = 1, kBlocking = 2, kListening = 3, kLearning = 4, kForwarding = 5 };

  explicit SpanningTreePort(VlanDnlink& member);

  // The member's interface tables are initialised.
  void initMgt() {}
  // A table notice of the member that is not its own: 0.
  int cairnInited(uint32_t handle);
  // The peer's link state: enabled when up, else disabled.
  void lif_rxLinkState(ose::SIGNAL* notice);
  // Forwarding when the member is up, else disabled.
  void enableInterface();
  void disableInterface();
  void setPortState(uint32_t state);
  // A port timer of type `type` expired (there are none yet).
  void timerExpired(uint8_t type);
  // A received frame: the port frees it.
  void stp_rxPdu(ose::SIGNAL** pdu);

  uint32_t portState() const { return m_portState; }

 private:
  VlanDnlink& m_member;
  uint32_t m_portState = kDisabled;
};

}  // namespace strata
