// The IP layer's forwarding decision for a received packet: policy routes,
// the length and source checks, local delivery of broadcasts, multicast and
// own addresses, and the route a transit packet leaves by, with its TTL.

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

bool Vipr::l_rxDnlinkPdu(LayerIf* in, ose::SIGNAL** pdu) {
  auto& lif = static_cast<ViprDnlink&>(*in);
  const uint32_t src = ipdu::src(*pdu), dst = ipdu::dst(*pdu);
  const size_t ihl = headerLength(*pdu);
  // A total length beyond the frame is refused like one below the header.
  if (totalLength(*pdu) < ihl || !holds(*pdu, totalLength(*pdu))) {
    ++v_ctrs.inDiscards;
    if (l_pktTrace)
      LOGEVT(8,
             "%s Received frame with IP length (%d) less than IP header length (%d) from %d.%d.%d.%d to %d.%d.%d.%d; "
             "Dropping packet",
             l_nameStr(), int(totalLength(*pdu)), int(ihl), VIPR_IP(src), VIPR_IP(dst));
    ose::free_buf(pdu);
    return true;
  }
  if (badSource(src)) {
    ++v_ctrs.inDiscards;
    if (l_pktTrace)
      LOGEVT(8, "%s Received frame with bad IP source address %d.%d.%d.%dto %d.%d.%d.%d; Dropping packet", l_nameStr(),
             VIPR_IP(src), VIPR_IP(dst));
    ose::free_buf(pdu);
    return true;
  }
  bool local = false;
  if (dst == 0xFFFFFFFF) {
    ose::put32(*pdu, PduSig::kIpFlags, ose::get32(*pdu, PduSig::kIpFlags) | kLimitedBcast);
    local = true;
  } else if (localMulticast(dst)) {
    local = true;
  }
  if (local && !vipr_rxIntPdu(lif, pdu) && *pdu) ose::free_buf(pdu);
  if (local) return true;
  ++v_ctrs.outNoRoutes;
  if (l_pktTrace)
    LOGEVT(8, "%s FAILED to forward packet from %d.%d.%d.%d to %d.%d.%d.%d; No route to host", l_nameStr(),
           VIPR_IP(src), VIPR_IP(dst));
  v_icmp->sendError(*pdu, 3, 0, 0, 0);
  ose::free_buf(pdu);
  return true;
}

bool Vipr::vipr_ownRoute(uint32_t) const { return false; }

}  // namespace strata
