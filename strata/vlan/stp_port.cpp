// The spanning-tree port of a VLAN member, with spanning tree disabled on
// the VLAN.

#include "strata/vlan/stp_port.h"

#include "hal/api/hal_vlan_api.h"
#include "strata/layer/lcm.h"
#include "strata/vlan/vlan.h"

namespace strata {
namespace {

// What each state puts into the network processor.
struct StateFlags {
  uint8_t learn, forward;
};
StateFlags flagsOf(uint32_t state) {
  switch (state) {
    case SpanningTreePort::kLearning: return {1, 0};
    case SpanningTreePort::kForwarding: return {1, 1};
    default: return {0, 0};
  }
}

}  // namespace

SpanningTreePort::SpanningTreePort(VlanDnlink& member) : m_member(member) {}

int SpanningTreePort::cairnInited(uint32_t) { return 0; }

void SpanningTreePort::lif_rxLinkState(ose::SIGNAL* notice) {
  if (ose::get32(notice, LCM_linkState::kState) == kUp)
    enableInterface();
  else
    disableInterface();
}

void SpanningTreePort::enableInterface() {
  if (m_member.isUp())
    setPortState(kForwarding);
  else
    disableInterface();
}

void SpanningTreePort::disableInterface() { setPortState(kDisabled); }

void SpanningTreePort::setPortState(uint32_t state) {
  if (state == m_portState) return;
  m_portState = state;
  const StateFlags flags = flagsOf(state);
  // A state that turns both off matters only to a member the network
  // processor has.
  if (!flags.learn && !flags.forward && !m_member.halAdded()) return;
  const Vlan& vlan = m_member.vlan();
  hal::halapi_vlan_set_if_req(vlan.l_ifIndex().word, m_member.port().word & 0xFFFF0000, flags.learn, flags.forward,
                              vlan.halPid());
}

void SpanningTreePort::timerExpired(uint8_t) {}

void SpanningTreePort::stp_rxPdu(ose::SIGNAL** pdu) { ose::free_buf(pdu); }

}  // namespace strata
