// The spanning-tree bridge of a VLAN, with spanning tree disabled.

#include "strata/vlan/stp_bridge.h"

#include "strata/vlan/stp_port.h"
#include "strata/vlan/vlan.h"

namespace strata {

SpanningTreeBridge::SpanningTreeBridge(Vlan& vlan, uint32_t, uint16_t vlanId) : m_vlan(vlan), m_vlanId(vlanId) {}

void SpanningTreeBridge::enable() {
  for (VlanDnlink* m = m_vlan.nextIf(nullptr); m; m = m_vlan.nextIf(m)) m->stpPort()->enableInterface();
}

void SpanningTreeBridge::disable() {
  for (VlanDnlink* m = m_vlan.nextIf(nullptr); m; m = m_vlan.nextIf(m)) {
    m->stpPort()->disableInterface();
    if (m->isUp() && m_vlan.l_getState() == kUp) m->stpPort()->setPortState(SpanningTreePort::kForwarding);
  }
}

int SpanningTreeBridge::cairnInited(ose::SIGNAL*) { return 0; }

void SpanningTreeBridge::timerExpired(uint8_t) {}

}  // namespace strata
