// The VLAN service module's frames of the control point: a frame built on a
// VLAN leaves in software by the member port behind its destination
// address, or by every forwarding member port. Each copy carries the
// sending port's router MAC address as its source (and as the sender of an
// ARP frame).

#include <cstring>

#include "hal/agent/anvil_np.h"
#include "hal/agent/haltrace.h"
#include "hal/agent/svcmod/np4gsx/svcmod_vlan_np.h"
#include "ose/bytes.h"
#include "svcmod_frames_internal.h"

namespace hal {

namespace {

#define VLAN_TRACE(level, ...) HALTRACE(HAL_COMP_SM_VLAN, level, __VA_ARGS__)

using Vlan = SvcMod_ASO_Vlan_Object;
using P = hal_vlan_packet_s;

constexpr uint32_t kTypeEthernet = 8;
constexpr uint32_t kMinLinkLength = 14, kMaxLinkLength = 22;
constexpr uint32_t kMacBytes = 6, kSourceMac = 6;
constexpr uint16_t kTypeArp = 0x0806;
// The sender hardware address of an ARP body.
constexpr uint32_t kArpSenderMac = 8;

uint8_t* data_of(ose::SIGNAL* pdu) { return reinterpret_cast<uint8_t*>(pdu) + P::kData; }
uint32_t data_bytes(ose::SIGNAL* pdu) { return uint32_t(ose::sigsize(&pdu) - P::kData); }
uint8_t* mac_header_of(ose::SIGNAL* pdu) { return data_of(pdu) + ose::get8(pdu, P::kLinkOffset); }

// The copy's source address, and an ARP frame's sender address, become the
// port's router MAC address; an ARP body whose sender address lies outside
// the packet keeps it.
void set_sender(ose::SIGNAL* pdu, const IfIndexTableEntry& port) {
  uint8_t* header = mac_header_of(pdu);
  std::memcpy(header + kSourceMac, port.routerMac.addr, kMacBytes);
  if (frame_internal::frame_type(header, ose::get8(pdu, P::kLinkLength)) != kTypeArp) return;
  const uint32_t sender = ose::get8(pdu, P::kPayloadStart) + kArpSenderMac;
  const uint32_t end = ose::get32(pdu, P::kPayloadEnd);
  if (sender + kMacBytes > end || end > data_bytes(pdu)) {
    VLAN_TRACE(HAL_LVL_ERR, "ARP sender address at %u outside the packet (end %u, %u data bytes), not set", sender, end,
               data_bytes(pdu));
    return;
  }
  std::memcpy(data_of(pdu) + sender, port.routerMac.addr, kMacBytes);
}

void send_copy(ose::SIGNAL* pdu, const Vlan& vlan, const IfIndexTableEntry& port, uint8_t subscriber) {
  set_sender(pdu, port);
  vlan.sendVlanPktInRbuf(pdu, port, subscriber);
}

}  // namespace

uint32_t SvcMod_VLAN_NP::sendVlanL2Packet(ose::SIGNAL* pdu) {
  if (ose::sigsize(&pdu) < P::kData) {
    VLAN_TRACE(HAL_LVL_ERR, "packet signal of %u bytes not sent", uint32_t(ose::sigsize(&pdu)));
    return 1;
  }
  const uint32_t vlanIfIndex = ose::get32(pdu, P::kVlanIfIndex);
  const Vlan* vlan = vlanOf(vlanIfIndex);
  if (!vlan) {
    VLAN_TRACE(HAL_LVL_ERR, "invalid vlan ifindex: 0x%08X", vlanIfIndex);
    return 1;
  }
  // Every copy rewrites the MAC header: it must lie inside the signal.
  const uint32_t linkLength = ose::get8(pdu, P::kLinkLength), linkOffset = ose::get8(pdu, P::kLinkOffset);
  if (linkLength < kMinLinkLength || linkLength > kMaxLinkLength) {
    VLAN_TRACE(HAL_LVL_ERR, "invalid l2HdrLen: %u", linkLength);
    return 1;
  }
  if (linkOffset + linkLength > data_bytes(pdu)) {
    VLAN_TRACE(HAL_LVL_ERR, "MAC header %u+%u outside the %u data bytes", linkOffset, linkLength, data_bytes(pdu));
    return 1;
  }
  const uint8_t subscriber = npAgent->vipr.getSubscriber(ose::get8(pdu, P::kPriority));
  // A group address (broadcast or multicast) is always flooded.
  if (mac_header_of(pdu)[0] & 1)
    sendVlanAllInterfaces(pdu, *vlan, subscriber);
  else
    sendVlanDest(pdu, *vlan, subscriber);
  return 1;
}

void SvcMod_VLAN_NP::sendVlanDest(ose::SIGNAL* pdu, const Vlan& vlan, uint8_t subscriber) {
  hal_mac_addr_s destination;
  std::memcpy(destination.addr, mac_header_of(pdu), kMacBytes);
  uint32_t ifIndex = 0;
  const IfIndexTableEntry* port = nullptr;
  // Only a port of the VLAN takes the frame alone; a LAG's address floods.
  if (npAgent->l2am.findMacAddress(vlan.vlanId(), destination, &ifIndex) == 0 && ifIndex >> 28 == kTypeEthernet)
    port = npAgent->eth.ifIndexTableGet(ifIndex);
  if (port && port->targetBlade <= kMaxTargetBlade && port->targetPort <= kMaxTargetPort &&
      vlan.isMember(port->targetBlade, port->targetPort)) {
    send_copy(pdu, vlan, *port, subscriber);
    return;
  }
  sendVlanAllInterfaces(pdu, vlan, subscriber);
}

void SvcMod_VLAN_NP::sendVlanAllInterfaces(ose::SIGNAL* pdu, const Vlan& vlan, uint8_t subscriber) {
  uint32_t ifIndex = 0;
  IfIndexTableEntry* port = nullptr;
  while (npAgent->eth.ifIndexTableGetNext(&ifIndex, &port) == 0 && ifIndex != 0)
    if (floodsThrough(vlan, ifIndex, *port)) send_copy(pdu, vlan, *port, subscriber);
}

bool SvcMod_VLAN_NP::floodsThrough(const Vlan& vlan, uint32_t ifIndex, const IfIndexTableEntry& port) {
  const uint16_t tb = port.targetBlade;
  const uint32_t tp = port.targetPort;
  if (tb > kMaxTargetBlade || tp > kMaxTargetPort || !vlan.isMember(tb, tp) || !vlan.getForwarding(tb, tp))
    return false;
  if (!port.trunkFlag) return true;
  uint32_t lagIfIndex = 0, floodPort = 0;
  return npAgent->lag.getLagIfIndex(port.trunkId, &lagIfIndex) == 0 &&
         npAgent->lag.getLagFloodPort(lagIfIndex, &floodPort) == 0 && floodPort == ifIndex;
}

}  // namespace hal
