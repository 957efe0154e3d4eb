// The IP routing service module's ARP misses: a packet an NP could not send
// for want of its next hop's MAC address. The IP layer is told which next
// hop to resolve on which of its interfaces; but a host of a directly
// attached VLAN subnet whose ARP entry the realm already holds gets its
// host route here, and its packet is forwarded in software toward the
// host's port or flooded on the VLAN.

#include <cstring>

#include "hal/agent/anvil_np.h"
#include "hal/agent/support/np4gsx/aso/ss/ose/np_ss_buf.h"
#include "hal/agent/svcmod/np4gsx/svcmod_vipr_np.h"
#include "hal/agent/utils/np4gsx/aso_text.h"
#include "ose/bytes.h"
#include "svcmod_vipr_np_internal.h"

namespace hal {
namespace npdd = hw::np4gs3;
using namespace vipr_internal;

namespace {

constexpr uint32_t kIpHeaderBytes = 20, kIpDestination = 16;
constexpr uint32_t kMacBytes = 6, kMacType = 12, kMacHeaderBytes = 14;
constexpr uint16_t kTypeIp = 0x0800;
constexpr uint8_t kInterfaceTrunk = 4;
// An interface id is the 8-byte descriptor it was made with; a trunk names
// its trunk id in byte 2.
constexpr uint32_t kInterfaceIdBytes = 8, kInterfaceIdTrunk = 2;
constexpr uint8_t kOptions[NP_TS_OPTION_BYTES] = {0, 0, 15};

// The cast is there because the payload helper takes a writable pointer; the result is const
// again, so callers here can only read the packet.
const uint8_t* rbuf_data(const uint8_t* rbuf) { return npdd::np_rbuf_payload(const_cast<uint8_t*>(rbuf)); }
uint32_t rbuf_length(const uint8_t* rbuf) { return ose::get32(rbuf, npdd::np_rbuf::kLength); }

}  // namespace

// Gives 0 when the realm has no such interface, and both miss handlers use 0 to mean that the
// interface is unknown.
uint32_t SvcMod_VIPR_NP::viprIfIdOf(SvcMod_VIPR_RealmInfo* r, uint32_t ifIndex) {
  const SvcMod_VIPR_If_Entry* entry = r->findIfEntry(ifIndex);
  return entry ? entry->m_viprIfId : 0;
}

bool SvcMod_VIPR_NP::ingressArpMiss(SvcMod_VIPR_RealmInfo* r, ose::SIGNAL* pdu, const uint8_t* rbuf, bool forward) {
  // Cleared first, so that every early return leaves 0 and not a stale interface in the signal.
  ose::put32(pdu, kPduDstIf, 0);
  if (rbuf_length(rbuf) < kIpHeaderBytes) {
    VIPR_TRACE(HAL_LVL_ERR, "ARP miss of a %u-byte packet, which holds no IPv4 header, dropped", rbuf_length(rbuf));
    return false;
  }
  const uint32_t dst = ose::get32(rbuf_data(rbuf), kIpDestination);
  ose::put32(pdu, kPduNextHop, dst);
  SvcMod_VIPR_DASVI_Fwd_Entry* subnet = r->findBestDasviFwdEntry(dst);
  if (!subnet) {
    VIPR_TRACE(HAL_LVL_DEBUG, "Ingress ARP MISS frame (da = " IP_FMT "), but no matching DASVI route", IP_ARGS(dst));
    // Without an attached subnet the packet goes through a gateway, so the address to resolve is
    // the best route's next hop and not the packet's destination.
    const SvcMod_ASO_Fwd_Object* best = r->m_fwdTable->findLpm(dst);
    if (!best) {
      VIPR_TRACE(HAL_LVL_ERR, "Ingress ARP_MISS, no matching route???");
    } else if (!best->m_nextHop) {
      ose::put32(pdu, kPduNextHop, 0);
      VIPR_TRACE(HAL_LVL_ERR, "Ingress ARP_MISS, no DASVI route but best route is DAS???");
    } else {
      const uint32_t dstIf = viprIfIdOf(r, best->m_ipInterface);
      if (!dstIf) VIPR_TRACE(HAL_LVL_ERR, "no VIPR intf found for eth ifIndex 0x%08X", best->m_ipInterface);
      ose::put32(pdu, kPduNextHop, best->m_nextHop);
      ose::put32(pdu, kPduDstIf, dstIf);
      VIPR_TRACE(HAL_LVL_DEBUG, "Generating ARP MISS for " IP_FMT " on if 0x%08X (vipr if 0x%08X)",
                 IP_ARGS(best->m_nextHop), best->m_ipInterface, dstIf);
    }
    return true;
  }
  // The subnet record supplies address and prefix length; the matching forwarding object supplies
  // the interface on which the host must be found.
  SvcMod_ASO_Fwd_Object* route = findFwdObject(r->m_realm, subnet->m_address, subnet->m_prefixLength);
  if (!route) {
    VIPR_TRACE(HAL_LVL_DEBUG, "no fwd object for DASVI route?|!");
    return true;
  }
  const uint32_t dstIf = viprIfIdOf(r, route->m_ipInterface);
  if (!dstIf) VIPR_TRACE(HAL_LVL_ERR, "no VIPR intf found for eth ifIndex 0x%08X", route->m_ipInterface);
  ose::put32(pdu, kPduDstIf, dstIf);
  SvcMod_VIPR_Arp_Entry* arp = r->findArpEntry(dst, route->m_ipInterface);
  if (!arp) {
    VIPR_TRACE(HAL_LVL_DEBUG, "no ARP entry for DASVI ARP miss host: " IP_FMT, IP_ARGS(dst));
    return true;
  }
  // The host route is installed whether or not this packet is forwarded, so that later packets to
  // the host can match it and need not miss again.
  subnet->addHostFwdEntry(arp, route);
  if (!forward) return false;
  // A nonzero handle means attachTo has found the port or aggregation behind the MAC, so the
  // packet can go straight there. With 0 the MAC is known but its place is not, and the packet is
  // flooded on the VLAN.
  if (arp->m_outItfHandle)
    forwardToDasviHost(r, *subnet, *arp, rbuf);
  else
    floodToDasviHost(pdu, *arp);
  return false;
}

// Takes next hop and interface from the NP's redirection data. Other redirection types and an
// ifIndex of 0 leave the interface at 0, and the result is then false.
bool SvcMod_VIPR_NP::egressArpMiss(SvcMod_VIPR_RealmInfo* r, ose::SIGNAL* pdu, const uint8_t* redirection,
                                   uint32_t ifIndex) {
  using R = np_redirection_data_s;
  ose::put32(pdu, kPduDstIf, 0);
  if (redirection[R::kType] == NP_REDIRECTION_TYPE_IP_UC) {
    ose::put32(pdu, kPduNextHop, ose::get32(redirection, R::kNextHop));
    if (ifIndex) {
      // Interfaces are registered for an aggregation as a whole, so a member port is first
      // translated to the aggregation's index. If the translation fails, the port's own index is
      // tried instead.
      uint32_t arrival = ifIndex, lagIfIndex = 0;
      uint8_t trunkFlag = 0, trunkId = 0;
      if (npAgent->eth.getTrunkId(ifIndex, &trunkFlag, &trunkId) != 0) {
        VIPR_TRACE(HAL_LVL_ERR, "ifIndex: 0x%08X not found or getPortTrunkId fails", ifIndex);
      } else if (trunkFlag && npAgent->lag.getLagIfIndex(trunkId, &lagIfIndex) != 0) {
        VIPR_TRACE(HAL_LVL_ERR, "getLagIfIndex fails for trunkID %u???", trunkId);
      } else if (trunkFlag) {
        VIPR_TRACE(HAL_LVL_DEBUG, "Converted port ifIndex: 0x%08X to lagIfIndex: 0x%08X", ifIndex, lagIfIndex);
        arrival = lagIfIndex;
      }
      const uint32_t dstIf = viprIfIdOf(r, arrival);
      if (!dstIf)
        VIPR_TRACE(HAL_LVL_DEBUG, "no VIPR intf found for eth/lag ifIndex 0x%08X (probably a VLAN interface)", arrival);
      ose::put32(pdu, kPduDstIf, dstIf);
    }
  }
  if (ose::get32(pdu, kPduDstIf) != 0) return true;
  VIPR_TRACE(HAL_LVL_DEBUG, "Unable to determine appropriate ARP interface for ARP miss (dropping)");
  return false;
}

// Sends a copy, because the received buffer is const here and stays with the caller. Each failure
// ends in a log entry and a lost packet; nothing is reported back.
void SvcMod_VIPR_NP::forwardToDasviHost(SvcMod_VIPR_RealmInfo* r, const SvcMod_VIPR_DASVI_Fwd_Entry& subnet,
                                        const SvcMod_VIPR_Arp_Entry& arp, const uint8_t* rbuf) {
  const uint32_t length = rbuf_length(rbuf);
  const uint8_t* packet = rbuf_data(rbuf);
  uint8_t* copy = np_ss_get_Rbuf(length + 4);
  uint8_t* data = copy ? npdd::np_rbuf_payload(copy) : nullptr;
  if (!data) {
    VIPR_TRACE(HAL_LVL_ERR, "can't get new Rbuf to fwd message on!!");
    return;
  }
  VIPR_TRACE(HAL_LVL_DEBUG, "Fwding traffic for DASVI route: " IP_FMT ", host: " IP_FMT ", itfHandle: 0x%08X",
             IP_ARGS(subnet.m_address), IP_ARGS(arp.m_ipAddr), arp.m_outItfHandle);
  std::memcpy(data, packet, length);
  ose::put32(copy, npdd::np_rbuf::kLength, length);
  np_ts_prot_itf_parms_s parms;
  parms.handle = portHandleOfInterface(arp.m_outItfHandle);
  if (!parms.handle) {
    np_ss_ret_Rbuf(copy);
    return;
  }
  uint8_t nextHop[NP_TS_ADDR_BYTES] = {NP_TS_ADDR_IPV4};
  // The block is one type byte followed by the address, hence offset 1. The host is directly
  // attached, so the next hop is the packet's own destination.
  ose::put32(nextHop, 1, ose::get32(packet, kIpDestination));
  parms.nextHop = nextHop;
  parms.options = kOptions;
  parms.realm = uint8_t(r->m_realm);
  parms.subscriber = r->m_subscriber;
  parms.ifId = uint16_t(arp.m_ifIndex & kContextMask);
  const uint32_t rc = m_transmit.protItf(copy, &parms);
  VIPR_TRACE(rc ? HAL_LVL_ERR : HAL_LVL_DEBUG, "np_ts_sndData_prot_itf returned 0x%0X (%s)", rc, asoRcToText(rc));
  // The copy is given back only when the send failed; after a successful send it is no longer ours
  // to release.
  if (rc) np_ss_ret_Rbuf(copy);
}

// Gives a handle that can be sent on, or 0 on failure. A plain port's handle comes back unchanged,
// while a trunk is replaced by one of its ports.
uint32_t SvcMod_VIPR_NP::portHandleOfInterface(uint32_t itfHandle) {
  uint8_t interfaceId[kInterfaceIdBytes] = {};
  if (npdd::np_ims_interfaceid_find(itfHandle, interfaceId) != 0) {
    VIPR_TRACE(HAL_LVL_ERR, "Can't get interface id for ItfHandle 0x%08X", itfHandle);
    return 0;
  }
  if (interfaceId[0] != kInterfaceTrunk) return itfHandle;
  uint32_t lagIfIndex = 0, floodPort = 0, handle = 0;
  // Each look-up feeds the next: trunk id, aggregation index, flood port, port handle. The chain
  // stops at the first failure, and a port handle of 0 counts as one too.
  if (npAgent->lag.getLagIfIndex(interfaceId[kInterfaceIdTrunk], &lagIfIndex) != 0 ||
      npAgent->lag.getLagFloodPort(lagIfIndex, &floodPort) != 0 ||
      npAgent->eth.ifIndexToIfHandle(floodPort, &handle) != 0 || !handle) {
    VIPR_TRACE(HAL_LVL_ERR, "Can't get flood port for trunk ID 0x%08X", itfHandle);
    return 0;
  }
  return handle;
}

void SvcMod_VIPR_NP::floodToDasviHost(ose::SIGNAL* pdu, const SvcMod_VIPR_Arp_Entry& arp) {
  // The MAC header leads the data area, which was cleared when the signal
  // was built: where the NP gave no source address its bytes are zero.
  // Each sending port puts its own in.
  uint8_t* header = reinterpret_cast<uint8_t*>(pdu) + kPduData;
  std::memcpy(header, arp.m_macAddr.addr, kMacBytes);
  ose::put16(header, kMacType, kTypeIp);
  // 14 bytes: 6 destination, 6 source and 2 type.
  ose::put8(pdu, kPduL2HdrLen, kMacHeaderBytes);
  ose::put8(pdu, kPduL2HdrOffset, 0);
  // The entry's interface is the VLAN here, which tells sendVlanL2Packet where to flood.
  ose::put32(pdu, kPduDstIf, arp.m_ifIndex);
  VIPR_TRACE(HAL_LVL_DEBUG,
             "ARP entry " IP_FMT ", mac " MAC_FMT ", not yet resolved to itf, flood pdu out vlan: 0x%08X",
             IP_ARGS(arp.m_ipAddr), MAC_ARGS(arp.m_macAddr), arp.m_ifIndex);
  npAgent->vlan.sendVlanL2Packet(pdu);
}

}  // namespace hal
