// The IP layer's forwarding decision for a received packet: policy routes,
// the length and source checks, local delivery of broadcasts, multicast and
// own addresses, and the route a transit packet leaves by, with its TTL.

#include "strata/layer/layer_util.h"
#include "strata/vipr/vipr.h"
#include "strata/vipr/vipr_path_evt.h"
#include "vipr_pdu.h"

namespace strata {

using namespace ipdu;

namespace {

// The class mask of a source address (0 for classes D and E).
uint32_t classMask(uint32_t a) {
  if ((a >> 31) == 0) return 0xFF000000;
  if ((a >> 30) == 2) return 0xFFFF0000;
  if ((a >> 29) == 6) return 0xFFFFFF00;
  return 0;
}

bool badSource(uint32_t src) {
  const uint32_t mask = classMask(src);
  const uint32_t host = src & ~mask;
  return src == 0 || src == 0xFFFFFFFF || firstOctet(src) == 127 || (mask && (host == 0 || host == ~mask));
}

}  // namespace

void Vipr::vipr_traceSendFailed(ViprDnlink& out, uint32_t src, uint32_t dst, uint32_t nextHop) {
  if (l_pktTrace)
    LOGEVT(8, "%s FAILED to forward packet from %d.%d.%d.%d to %d.%d.%d.%d nexthop %d.%d.%d.%d; Interface %s is <%s>",
           l_nameStr(), VIPR_IP(src), VIPR_IP(dst), VIPR_IP(nextHop), out.lif_nameStr(),
           layerStateStr(out.lif_getState()));
}

// On false the failure is already counted but the packet isn't released: the caller must still
// free it if the send left it in place.
bool Vipr::vipr_policyForward(const ViprPolRt& route, ose::SIGNAL** pdu, uint32_t src, uint32_t dst) {
  LayerIf* found = l_findIf(makeLayerIfId(kDownlink, route.dst().outIfId));
  if (!found) {
    ++v_ctrs.software[ViprCtr::outNoRoutes];
    if (l_pktTrace)
      LOGEVT(8, "%s can't forward packet from %d.%d.%d.%d to %d.%d.%d.%d; Policy Route %s has invalid interface %d",
             l_nameStr(), VIPR_IP(src), VIPR_IP(dst), route.name().c_str(), int(route.dst().outIfId));
    return false;
  }
  auto& out = static_cast<ViprDnlink&>(*found);
  // A next hop of zero means the destination is reached directly, so it is its own next hop.
  const uint32_t nextHop = route.dst().nextHop ? route.dst().nextHop : dst;
  if (l_pktTrace)
    LOGEVT(8, "%s forwarding pkt from %d.%d.%d.%d to %d.%d.%d.%d nexthop %d.%d.%d.%d based on policy route %s",
           out.lif_nameStr(), VIPR_IP(src), VIPR_IP(dst), VIPR_IP(nextHop), route.name().c_str());
  if (out.vdl_sendPdu(pdu, src, dst, nextHop)) {
    ++v_ctrs.software[ViprCtr::forwDatagrams];
    return true;
  }
  ++v_ctrs.software[ViprCtr::outNoRoutes];
  vipr_traceSendFailed(out, src, dst, nextHop);
  return false;
}

// True means the TTL ran out and the packet is gone. On false the TTL is one lower and the header
// checksum no longer matches until the caller adjusts it. A TTL of 2 leaves as 1; 1 and 0 both
// expire.
bool Vipr::vipr_sendChecks(ViprDnlink&, ose::SIGNAL** pdu) {
  uint8_t* header = ip(*pdu);
  if (header[kTtl] > 1) {
    --header[kTtl];
    return false;
  }
  vipr_ttlExpired(pdu);
  return true;
}

void Vipr::vipr_ttlExpired(ose::SIGNAL** pdu) {
  ++v_ctrs.software[ViprCtr::outDiscards];
  if (l_pktTrace)
    LOGEVT(8, "%s DROPPING IP Pkt from %d.%d.%d.%d to %d.%d.%d.%d; TTL Expired", l_nameStr(), VIPR_IP(src(*pdu)),
           VIPR_IP(dst(*pdu)));
  // ICMP type 11 code 0, time exceeded in transit. It is built from the packet, so it must precede
  // the free.
  v_icmp->sendError(*pdu, 11, 0, 0, 0);
  ose::free_buf(pdu);
}

// The forwarding decision's steps in their order, in one place.
// NOLINTNEXTLINE(readability-function-cognitive-complexity)
bool Vipr::l_rxDnlinkPdu(LayerIf* in, ose::SIGNAL** pdu) {
  auto& lif = static_cast<ViprDnlink&>(*in);
  // Both addresses are copied out now, because the traces after a send still need them when the
  // packet may no longer be there.
  const uint32_t src = ipdu::src(*pdu), dst = ipdu::dst(*pdu);
  // Every way out but being passed on ends here: the packet is freed.
  const auto drop = [&](uint64_t* counter, int type = -1, int code = 0, uint32_t param = 0) {
    if (counter) ++*counter;
    // The default type of -1 means no ICMP error, a silent drop.
    if (type >= 0) v_icmp->sendError(*pdu, uint8_t(type), uint8_t(code), param, 0);
    if (*pdu) ose::free_buf(pdu);
    return true;
  };
  const auto deliver = [&] {
    // A packet that local delivery didn't accept and didn't consume is freed here.
    if (!vipr_rxIntPdu(lif, pdu) && *pdu) ose::free_buf(pdu);
    return true;
  };
  const auto noRoute = [&](const char* why) {
    if (l_pktTrace)
      LOGEVT(8, "%s FAILED to forward packet from %d.%d.%d.%d to %d.%d.%d.%d; %s", l_nameStr(), VIPR_IP(src),
             VIPR_IP(dst), why);
  };
  // A policy route without an outgoing interface decides nothing, and the packet goes on to the
  // normal lookup. A failed policy send has counted itself, hence the drop without a counter.
  if (const ViprPolRt* policy = v_polRtTbl->bestPolRt(ip(*pdu), length(*pdu)); policy && policy->dst().outIfId)
    return vipr_policyForward(*policy, pdu, src, dst) || drop(nullptr);

  const size_t ihl = headerLength(*pdu);
  // A total length beyond the frame is refused like one below the header.
  if (totalLength(*pdu) < ihl || !holds(*pdu, totalLength(*pdu))) {
    if (l_pktTrace)
      LOGEVT(8,
             "%s Received frame with IP length (%d) less than IP header length (%d) from %d.%d.%d.%d to %d.%d.%d.%d; "
             "Dropping packet",
             l_nameStr(), int(totalLength(*pdu)), int(ihl), VIPR_IP(src), VIPR_IP(dst));
    return drop(&v_ctrs.software[ViprCtr::inDiscards]);
  }
  if (badSource(src)) {
    if (l_pktTrace)
      LOGEVT(8, "%s Received frame with bad IP source address %d.%d.%d.%dto %d.%d.%d.%d; Dropping packet", l_nameStr(),
             VIPR_IP(src), VIPR_IP(dst));
    return drop(&v_ctrs.software[ViprCtr::inDiscards]);
  }
  if (dst == 0xFFFFFFFF) {
    // The flag is merged into the signal's existing flags, and before delivery, since the packet
    // is handed on there.
    ose::put32(*pdu, PduSig::kIpFlags, ose::get32(*pdu, PduSig::kIpFlags) | kLimitedBcast);
    return deliver();
  }
  if (localMulticast(dst)) return deliver();

  ViprRt* route = v_rtTbl->findBestRt(dst);
  if (!route) {
    noRoute("No route to host");
    // ICMP type 3 code 0, network unreachable.
    return drop(&v_ctrs.software[ViprCtr::outNoRoutes], 3, 0);
  }
  if (route->type() == IpRtCfg::kReject) {
    noRoute("Reject Route");
    return drop(&v_ctrs.software[ViprCtr::outDiscards], 3, 0);
  }
  ViprDnlink* out = route->lif();
  const uint8_t proto = protocol(*pdu);
  if (route->type() == IpRtCfg::kInternal ||
      (route->type() == IpRtCfg::kLocal && out && out->vdl_lowerType() == kLoopback)) {
    // For routes of protocol kIpRtProtoOther only ICMP is delivered; other traffic is answered
    // with type 3 code 2, protocol unreachable.
    if (route->proto() != kIpRtProtoOther || proto == kIcmp) return deliver();
    if (l_pktTrace)
      LOGEVT(8, "%s DROPPING packet from %d.%d.%d.%d to %d.%d.%d.%d; Proxy address", l_nameStr(), VIPR_IP(src),
             VIPR_IP(dst));
    return drop(&v_ctrs.software[ViprCtr::outDiscards], 3, 2, dst);
  }
  // Tested before the interface check, so this delivery works even for a route without an
  // interface.
  if (route->type() == IpRtCfg::kLocal && route->proto() == kIpRtProtoLocal && proto == kIcmp &&
      vipr_matchVrrpAddr(dst))
    return deliver();
  if (!out) {
    noRoute("Route has invalid interface");
    return drop(&v_ctrs.software[ViprCtr::outNoRoutes], 3, 0);
  }
  if (route->type() == IpRtCfg::kLocal && out->vdl_locDirBcast(dst)) {
    ose::put32(*pdu, PduSig::kIpFlags, ose::get32(*pdu, PduSig::kIpFlags) | kDirectedBcast);
    return deliver();
  }
  // Placed after the local deliveries, so switching forwarding off stops transit packets only.
  if (!v_fwdEnabled) {
    // Named source first, as the event's text reads.
    if (l_pktTrace) loadmod::genevent(&vipr_evt_forwarding_filter, VIPR_IP(src), VIPR_IP(dst));
    return drop(nullptr);
  }
  // Multicast not delivered above ends here, before the TTL check, so it never causes a time
  // exceeded error.
  if (classD(dst)) return drop(nullptr);
  if (vipr_sendChecks(*out, pdu)) return true;
  uint8_t* header = ip(*pdu);
  // The TTL is the high byte of its 16-bit header word, so lowering it by one raises the one's
  // complement checksum by 0x100. The carry is folded back in: 0xFF80 gives 0x10080, then 0x0081.
  // A result of 0xFFFF is written as its equivalent, 0.
  const uint32_t sum = uint32_t(ose::get16(header, kChecksum)) + 0x100;
  const uint32_t folded = (sum & 0xFFFF) + (sum >> 16);
  ose::put16(header, kChecksum, folded == 0xFFFF ? 0 : uint16_t(folded));
  const uint32_t nextHop = route->cfg().next_hop ? route->cfg().next_hop : dst;
  if (l_pktTrace)
    LOGEVT(8, "%s forwarding pkt from %d.%d.%d.%d to %d.%d.%d.%d nexthop %d.%d.%d.%d", out->lif_nameStr(), VIPR_IP(src),
           VIPR_IP(dst), VIPR_IP(nextHop));
  if (out->vdl_sendPdu(pdu, src, dst, nextHop)) {
    ++v_ctrs.software[ViprCtr::forwDatagrams];
    return true;
  }
  vipr_traceSendFailed(*out, src, dst, nextHop);
  drop(&v_ctrs.software[ViprCtr::outNoRoutes], 3, 0);
  // The route re-evaluates its state after a failed send; it comes last, as the route isn't used
  // afterwards.
  route->updateState();
  return true;
}

// Narrower than the delivery test on receive: local routes on a loopback interface don't count
// here, and no route gives false.
bool Vipr::vipr_ownRoute(uint32_t dst) const {
  const ViprRt* route = v_rtTbl->findBestRt(dst);
  return route && route->type() == IpRtCfg::kInternal;
}

}  // namespace strata
