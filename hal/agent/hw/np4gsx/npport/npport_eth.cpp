// The Ethernet port's interface items, counters and link poller.

#include "hal/agent/hw/np4gsx/npport/npport_eth.h"

#include "hal/agent/anvil_rc.h"
#include "hal/agent/haltrace.h"
#include "hal/agent/utils/np4gsx/aso_text.h"
#include "ose/bytes.h"

namespace hal {
namespace {

// The driver's TLV types of the Ethernet items.
constexpr uint16_t kTlvJumboFrame = 7, kTlvHonorPause = 8, kTlvUnicastMac = 9, kTlvArpRarpOpened = 16,
                   kTlvBroadcastMac = 26, kTlvDefaultEncapsType = 28, kTlvSaLookup = 36, kTlvSaDefaultFilter = 37,
                   kTlvInFilterOpened = 38, kTlvAdmitAllFrames = 39, kTlvDfltPrioUntagged = 40, kTlvDfltVlanId = 41,
                   kTlvAutoneg = 46, kTlvBrouterOpened = 52, kTlvRealm = 68, kTlvSubscriber = 70;
constexpr uint16_t kMacTlvBytes = 12;

constexpr uint8_t is_one(uint8_t value) { return value == 1 ? 1 : 0; }

// The NP's encapsulation for an IP interface's: SAP and SNAP are one.
constexpr uint8_t encaps_type(uint8_t encaps) {
  switch (encaps) {
    case 1:
    case 2: return 2;
    case 3: return 3;
    default: return 0;
  }
}

}  // namespace

NPPort_Eth::NPPort_Eth(uint8_t portNumber, uint32_t portType, NPDMU& dmu)
    : NPPort(portNumber, portType, kNpIfTypeEthernet, dmu) {}

uint32_t NPPort_Eth::initConfig() {
  HALTRACE(HAL_COMP_HW, HAL_LVL_DEBUG, "initializing Port Config for port %u", getPortId());
  setDuplex(1);
  setJumboFrames(0);
  setHonorPause(0);
  setAutoneg(1);
  setMode(0);
  setIPIfEncaps(0);
  setBrouterEnable(0);
  setSaLookupEnable(0);
  setSaLookupFailFilterEnable(0);
  setIngressFilterEnable(0);
  setUntaggedPriority(0);
  setDefaultVlan(kNoVlan);
  setIgnoreVlanTagEnable(0);
  setIPVrrpActiveMask(0);
  return NPPort::initConfig();
}

uint32_t NPPort_Eth::impDuplex() {
  queueTlv8(kTlvFdxHdx, is_one(requested_.duplex));
  return NPPort::impDuplex();
}

uint32_t NPPort_Eth::impSpeed() { return NPPort::impSpeed(); }

uint32_t NPPort_Eth::impRouterMacAddress() {
  uint8_t* value = queueTlv(kTlvUnicastMac, kMacTlvBytes);
  for (uint32_t i = 0; i < sizeof requested_.routerMacAddress.addr; ++i) value[i] = requested_.routerMacAddress.addr[i];
  return NPPort::impRouterMacAddress();
}

uint32_t NPPort_Eth::impJumboFrames() {
  queueTlv8(kTlvJumboFrame, is_one(requested_.jumboFrames));
  return NPPort::impJumboFrames();
}

uint32_t NPPort_Eth::impHonorPause() {
  queueTlv8(kTlvHonorPause, is_one(requested_.honorPause));
  return NPPort::impHonorPause();
}

uint32_t NPPort_Eth::impAutoneg() {
  queueTlv8(kTlvAutoneg, is_one(requested_.autoneg));
  return NPPort::impAutoneg();
}

uint32_t NPPort_Eth::impMode() { return NPPort::impMode(); }

uint32_t NPPort_Eth::impIPIfEncaps() {
  queueTlv8(kTlvDefaultEncapsType, encaps_type(requested_.ipIfEncaps));
  return NPPort::impIPIfEncaps();
}

// The VRRP routers' mask stands in the default-VLAN item while the port does
// not bridge.
uint32_t NPPort_Eth::impIPVrrpActiveMask() {
  if (requested_.brouterEnable == 0) {
    queueTlv16(kTlvDfltVlanId, uint16_t(requested_.ipVrrpActiveMask));
    queueTlv8(kTlvAdmitAllFrames, 1);
  }
  return NPPort::impIPVrrpActiveMask();
}

uint32_t NPPort_Eth::impIPIfEnable() {
  const uint8_t enabled = is_one(requested_.ipIfEnable);
  queueTlv8(kTlvBroadcastMac, enabled);
  queueTlv8(kTlvArpRarpOpened, enabled);
  return NPPort::impIPIfEnable();
}

uint32_t NPPort_Eth::impIPIfRealm() {
  queueTlv8(kTlvRealm, uint8_t(requested_.ipIfRealm));
  return NPPort::impIPIfRealm();
}

uint32_t NPPort_Eth::impIPIfSubscriber() {
  queueTlv8(kTlvSubscriber, requested_.ipIfSubscriber);
  return NPPort::impIPIfSubscriber();
}

uint32_t NPPort_Eth::impBrouterEnable() {
  queueTlv8(kTlvBrouterOpened, is_one(requested_.brouterEnable));
  return NPPort::impBrouterEnable();
}

uint32_t NPPort_Eth::impSaLookupEnable() {
  queueTlv8(kTlvSaLookup, is_one(requested_.saLookupEnable));
  return NPPort::impSaLookupEnable();
}

uint32_t NPPort_Eth::impSaLookupFailFilterEnable() {
  queueTlv8(kTlvSaDefaultFilter, is_one(requested_.saLookupFailFilterEnable));
  return NPPort::impSaLookupFailFilterEnable();
}

uint32_t NPPort_Eth::impIngressFilterEnable() {
  queueTlv8(kTlvInFilterOpened, is_one(requested_.ingressFilterEnable));
  return NPPort::impIngressFilterEnable();
}

uint32_t NPPort_Eth::impUntaggedPriority() {
  queueTlv8(kTlvDfltPrioUntagged, requested_.untaggedPriority);
  return NPPort::impUntaggedPriority();
}

// Without a default VLAN the NP takes VLAN 1 and admits tagged frames only.
uint32_t NPPort_Eth::impDefaultVlan() {
  const bool none = requested_.defaultVlan == kNoVlan;
  queueTlv16(kTlvDfltVlanId, none ? 1 : uint16_t(requested_.defaultVlan));
  queueTlv8(kTlvAdmitAllFrames, none ? 0 : 1);
  return NPPort::impDefaultVlan();
}

uint32_t NPPort_Eth::impIgnoreVlanTagEnable() { return NPPort::impIgnoreVlanTagEnable(); }

uint32_t NPPort_Eth::queryCounters(uint32_t correlator, uint32_t block) {
  if (const uint32_t rc =
          hw::np4gs3::np_ims_get_counter_block(getIfHandle(), getMsgCtrlInfo(kResponseUpcall, correlator), block)) {
    HALTRACE(HAL_COMP_HW, HAL_LVL_ERR, "np_ims_get_counter_block error, ifindex: 0x%08X, rc 0x%08X (%s)", getIfIndex(),
             rc, asoRcToText(rc));
    return IMS_GET_COUNTER_BLOCK_FAIL;
  }
  return 0;
}

uint32_t NPPort_Eth::impQueryRxCounters(uint32_t correlator) { return queryCounters(correlator, kRxCounterBlock); }
uint32_t NPPort_Eth::impQueryTxCounters(uint32_t correlator) { return queryCounters(correlator, kTxCounterBlock); }

void NPPort_Eth::pollerTimeout(uint32_t) {
  const uint8_t link = queryLinkState();
  if (link != getLastLinkState() && getClientPid()) sendLinkUpdate(link, getOperDuplex(), getOperSpeed());
  setLastLinkState(link);
}

}  // namespace hal
