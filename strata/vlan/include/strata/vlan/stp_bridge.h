// SpanningTreeBridge: the spanning tree of one VLAN. The VLAN makes it when
// its management starts, tells it when the VLAN goes up or down, and hands
// it its bridge timers and the table notices that are not the VLAN's own.
//
// This bridge runs with spanning tree disabled on the VLAN: enabling it
// lets every up member forward, disabling it stops them; it keeps no
// protocol state, tables or timers of its own yet.
#pragma once

#include <cstdint>

#include "ose/ose.h"

namespace strata {

class Vlan;

class SpanningTreeBridge {
 public:
  SpanningTreeBridge(Vlan& vlan, uint32_t agent, uint16_t vlanId);

  // The VLAN went up: every member's port is enabled.
  void enable();
  // The VLAN went down: every member's port is disabled.
  void disable();
  // A table notice of the VLAN that is not its own: 0.
  int cairnInited(ose::SIGNAL* sig);
  // A bridge timer of type `type` expired (there are none yet).
  void timerExpired(uint8_t type);

  uint16_t getVlanId() const { return m_vlanId; }

 private:
  Vlan& m_vlan;
  uint16_t m_vlanId;
};

}  // namespace strata
