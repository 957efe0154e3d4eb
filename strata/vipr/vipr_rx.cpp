// The IP layer's receive path: every packet signal's credit accounting, the
// interface an agent packet is for, the interface's receive (ARP to the
// cache, IP to the receive checks of a lower-layer packet or of an agent
// packet by its reason code), local delivery, the packet tokens of the
// socket layer and the checksum.

#include <algorithm>
#include <cstring>
#include <iterator>

#include "appmgr/signals/eth_mgmt_signals.h"
#include "hal/api/hal_vipr_api.h"
#include "strata/layer/lcm.h"
#include "strata/vipr/vipr.h"
#include "strata/vipr/vipr_evt.h"
#include "strata/vipr/vipr_path_evt.h"
#include "vipr_pdu.h"

namespace strata {

using namespace ipdu;

namespace {

// The agent's reason codes (+20).
enum HalCode : uint32_t {
  // Values 1 and 3 have no enumerator although halCodeStr names them; vdl_rxAgentIp has no case
  // for either, so it drops such packets as unknown.
  kHalArp = 0,
  kHalRsvdMcast = 2,
  kHalOptions = 4,
  kHalArpMiss = 5,
  kHalResolve = 6,
  kHalUcastMiss = 7,
  kHalMcast = 8,
  kHalFrag = 9,
  kHalTtl = 10,
  kHalIsCp = 11,
  kHalPolicyIsCp = 12,
};

// The code indexes the table directly. Code 6 has a null entry and codes from 13 up lie outside
// it, so both get the fallback text instead of a null string reaching the log.
const char* halCodeStr(uint32_t code) {
  static const char* const kNames[] = {"ARP",         "IP-RARP",  "IP-RSVD-MCAST",  "IP-ICMP",  "IP-OPTIONS",
                                       "IP-ARP-MISS", nullptr,    "IP-UCAST-MISS",  "IP-MCAST", "IP-FRAG",
                                       "IP-TTL",      "IP-IS-CP", "IP-POLICY-IS-CP"};
  return code < std::size(kNames) && kNames[code] ? kNames[code] : "UNKONOWN";
}

// A parameter problem about options points at the first byte after the
// plain header.
constexpr uint8_t kOptionsPointer = 20;

// An ARP request's opcode and target protocol address, from the network
// header.
constexpr size_t kArpOpcode = 6, kArpTarget = 24;
constexpr uint16_t kArpRequest = 1;

// The link-layer protocol of a frame that is neither ARP nor IP, for its
// event: the Ethernet type, the type behind a VLAN tag, the SNAP type of an
// 802.3 frame; 0 when none (or the frame is too short to tell).
uint32_t linkProtocol(ose::SIGNAL* pdu) {
  // Types above 1500 are Ethernet types, while smaller values are 802.3 lengths. A frame with
  // 0x0800 at byte 12 therefore yields 0x0800, and one with 0x0040 there is examined for a SNAP
  // header.
  const uint32_t offset = ose::get8(pdu, PduSig::kLinkOffset);
  const uint32_t end = PduSig::end(pdu);
  // Keeps the unsigned subtraction below from wrapping to a huge length.
  if (offset > end) return 0;
  const uint8_t* frame = bytes(pdu) + PduSig::kData + offset;
  const uint32_t length = end - offset;
  // Reads as 0 when the two bytes are not both inside the frame: type(12) needs at least 14 bytes.
  const auto type = [&](size_t at) -> uint32_t { return length >= at + 2 ? ose::get16(frame, at) : 0; };
  const uint32_t outer = type(12);
  if (outer == 0x8100) return type(16) > 1500 ? type(16) : 0;
  if (outer > 1500) return outer;
  // The three bytes at 14 to 16 are the LLC header of a SNAP frame; the type follows the 3-byte
  // organisation code, hence offset 20.
  if (length >= 17 && frame[14] == 0xAA && frame[15] == 0xAA && frame[16] == 3) return type(20);
  return 0;
}

}  // namespace

// Ones' complement sum of count 16-bit words. Run over a header that includes its own checksum
// field, it gives 0 when the header is intact. Example: 0xFFFF + 0x0002 = 0x10001, which folds to
// 0x0002 and is returned as 0xFFFD.
uint16_t Vipr::vipr_cksum(const uint8_t* words, size_t count) {
  uint32_t sum = 0;
  for (size_t i = 0; i < count; ++i) sum += ose::get16(words, 2 * i);
  sum = (sum >> 16) + (sum & 0xFFFF);
  // The first fold can itself carry: 0x1FFFF becomes 0x10000, and only this second fold brings
  // that carry back into the low half.
  sum += sum >> 16;
  return uint16_t(~sum & 0xFFFF);
}

// ---------------------------------------------------------------------------
// Every packet signal, and the credits

bool Vipr::l_rxPdu(ose::SIGNAL** pdu) {
  // False leaves a signal that is no packet untouched and still owned by the caller.
  if (ose::get32(*pdu, 0) != PduSig::kNumber) return false;
  // Credit is counted before the packet is validated, since a malformed packet has used up its
  // sender's credit too. The size test only makes sure that the source field can be read.
  if (ose::sigsize(pdu) >= PduSig::kSource + 4) vipr_countCredit(*pdu, ose::sender(pdu));
  if (!PduSig::wellFormed(*pdu)) return Layer::l_rxPdu(pdu);
  // A zero destination from the agent means that the interface still has to be found; it is
  // written into the signal before the base class handles it.
  if (PduSig::source(*pdu).layerId() == PduSig::kHalLayerId && ose::get32(*pdu, PduSig::kDest) == 0) {
    ViprDnlink* lif = vipr_halPduIf(*pdu);
    if (!lif) {
      ose::free_buf(pdu);
      return true;
    }
    ose::put32(*pdu, PduSig::kDest, lif->lif_ifIndex().word);
  }
  return Layer::l_rxPdu(pdu);
}

// Counts packets per sender and gives credit back in batches of kCreditBatch. A batch is withheld
// while the upper layer has a full batch or more outstanding, which slows the senders down to its
// pace. Packets this process sent to itself under the management type use no credit.
void Vipr::vipr_countCredit(ose::SIGNAL* pdu, ose::PROCESS sender) {
  const LayerIfIndex source = PduSig::source(pdu);
  if (source.layerId() == PduSig::kHalLayerId) {
    // The test precedes the increment, so a full batch goes back when the next packet arrives; the
    // count then drops by a batch and that packet starts the new one.
    if (v_agentRxCount >= kCreditBatch && v_upOutstanding < kCreditBatch) vipr_returnAgentCredit();
    ++v_agentRxCount;
  } else if (source.layerType() == kEthMgmt && sender != ose::current_process()) {
    if (v_mgmtRxCount >= kCreditBatch && v_upOutstanding < kCreditBatch) vipr_returnMgmtCredit();
    ++v_mgmtRxCount;
  }
}

void Vipr::vipr_returnAgentCredit() {
  // The count falls only when the send succeeded, so a failed return is tried again at the next
  // packet or upper-layer token.
  if (hal::halapi_vipr_send_credit(l_vr, kCreditBatch, l_halPid) == 0) v_agentRxCount -= kCreditBatch;
}

void Vipr::vipr_returnMgmtCredit() {
  using appmgr::EthMgmtToken;
  // With no port process, or no buffer below, the count stays as it is and the batch remains owed.
  if (!v_mgmtPortPid) return;
  ose::SIGNAL* token = ose::alloc(EthMgmtToken::kSize, EthMgmtToken::kNumber);
  if (!token) return;
  // Clears everything after the signal number, which fills the first four bytes.
  std::memset(bytes(token) + 4, 0, EthMgmtToken::kSize - 4);
  ose::put32(token, EthMgmtToken::kCredit, kCreditBatch);
  ose::send(&token, v_mgmtPortPid);
  v_mgmtRxCount -= kCreditBatch;
}

// Lowers the upper layer's outstanding count and releases the batches withheld because of it. The
// token is only read here, not freed.
void Vipr::vipr_handleUpLinkToken(ose::SIGNAL* token) {
  constexpr size_t kConsumed = 12;
  // Only the upper layer's tokens count; one cannot give back more than
  // went up.
  if (ose::sigsize(&token) < kConsumed + 4 || ose::sender(&token) != v_uplink->lif_peerPid()) return;
  const uint32_t consumed = ose::get32(token, kConsumed);
  // The clamp stops the unsigned count from wrapping: 8 consumed against 5 outstanding leaves 0.
  v_upOutstanding -= std::min(consumed, v_upOutstanding);
  // Withheld batches must be released here as well, because a sender that waits for credit may
  // send no packet to trigger vipr_countCredit.
  if (v_agentRxCount >= kCreditBatch && v_upOutstanding < kCreditBatch) vipr_returnAgentCredit();
  if (v_mgmtRxCount >= kCreditBatch && v_upOutstanding < kCreditBatch) vipr_returnMgmtCredit();
}

// Picks the interface from the address that suits the reason: the next hop for a miss or resolve,
// the target of an ARP request, the destination of a policy packet. Null makes l_rxPdu free the
// packet.
ViprDnlink* Vipr::vipr_halPduIf(ose::SIGNAL* pdu) {
  const uint32_t code = ose::get32(pdu, PduSig::kReason);
  if (code == kHalArpMiss || code == kHalResolve) {
    const uint32_t nextHop = ose::get32(pdu, PduSig::kNextHop);
    ViprDnlink* lif = vipr_matchIfAddr(nextHop);
    if (!lif && l_pktTrace)
      LOGEVT(8, "%s DROPPING ARP Miss packet to %d.%d.%d.%d; Unable to determine outbound IP interface", l_nameStr(),
             VIPR_IP(nextHop));
    return lif;
  }
  // The target ends at byte 28. An ARP packet that is shorter or is no request falls through to
  // the final drop, as does a policy packet without a full header.
  if (code == kHalArp && holds(pdu, kArpTarget + 4) && ose::get16(ip(pdu), kArpOpcode) == kArpRequest)
    return vipr_findIfAddr(ose::get32(ip(pdu), kArpTarget));
  if (code == kHalPolicyIsCp && holds(pdu, kHeader)) {
    ViprDnlink* lif = vipr_findIfAddr(dst(pdu));
    if (!lif && l_pktTrace)
      LOGEVT(8, "%s DROPPING IP Policy packet to %d.%d.%d.%d; Unable to determine outbound IP interface", l_nameStr(),
             VIPR_IP(dst(pdu)));
    return lif;
  }
  if (l_pktTrace) LOGEVT(8, "%s DROPPING packet unknown srcSpecific type %d;", l_nameStr(), int(code));
  return nullptr;
}

// ---------------------------------------------------------------------------
// The interface's receive

bool ViprDnlink::lif_rxPdu(ose::SIGNAL** pdu) {
  // Every path returns true, also when the check turns the packet down.
  if (!lif_rxPduCheck(pdu)) return true;
  const uint32_t kind = ose::get32(*pdu, PduSig::kFlags);
  const bool fromHal = PduSig::source(*pdu).layerId() == PduSig::kHalLayerId;
  // The reason field is consulted only for agent packets; for others the frame flag alone decides.
  if ((kind & PduSig::kArpFrame) || (fromHal && ose::get32(*pdu, PduSig::kReason) == kHalArp)) {
    v_arp->arp_rxPdu(pdu);
  } else if (kind & PduSig::kIpFrame) {
    if (fromHal)
      vdl_rxIpFromHal(pdu);
    else
      vdl_rxIpFromCp(pdu);
  } else {
    // The event comes before the free because linkProtocol reads the frame.
    if (lif_printLevel >= 7) vdl_raiseBadProto(*pdu);
    ose::free_buf(pdu);
  }
  return true;
}

void ViprDnlink::vdl_raiseBadProto(ose::SIGNAL* pdu) {
  loadmod::genevent(&vipr_evt_bad_proto, lif_nameStr(), linkProtocol(pdu));
}

// Sends an ICMP parameter problem (type 12) and leaves the packet with the caller, which must
// still count and free it.
bool ViprDnlink::vdl_doOptions(ose::SIGNAL* pdu) {
  v_ipLayer.icmp().sendError(pdu, 12, kOptionsPointer, 0, 0);
  return false;
}

// Validates a lower-layer packet step by step, each length test covering what the following ones
// read, and passes what survives to the layer. Each rejection frees the packet through drop.
void ViprDnlink::vdl_rxIpFromCp(ose::SIGNAL** pdu) {
  auto& ctrs = v_ipLayer.counters().software;
  const bool events = lif_printLevel >= 7;
  const uint32_t src = ipdu::src(*pdu);
  // A null counter leaves the statistics alone and a null event makes the drop silent; the packet
  // is freed either way.
  const auto drop = [&](uint64_t* counter, const loadmod::EventRecord* event, auto... args) {
    if (counter) ++*counter;
    if (event && events) loadmod::genevent(event, lif_nameStr(), VIPR_IP(src), args...);
    ose::free_buf(pdu);
  };
  // Runs before inReceives is raised, so packets filtered on the management port appear in no
  // counter here.
  if (vdl_isMgmtPort() && vdl_filterPdu(*pdu, src, dst(*pdu), true)) return drop(nullptr, nullptr);
  ++ctrs[ViprCtr::inReceives];
  if (!holds(*pdu, 1)) return drop(&ctrs[ViprCtr::inHdrErrors], &vipr_evt_bad_hdrlen, 0);
  if (version(*pdu) != 4) return drop(&ctrs[ViprCtr::inHdrErrors], &vipr_evt_bad_ver, int(version(*pdu)));
  const size_t ihl = headerLength(*pdu);
  if (ihl < kHeader) return drop(&ctrs[ViprCtr::inHdrErrors], &vipr_evt_bad_hdrlen, int(ihl));
  // A frame shorter than its header, options included, is read no further.
  if (!holds(*pdu, ihl)) return drop(&ctrs[ViprCtr::inHdrErrors], &vipr_evt_bad_hdrlen, int(length(*pdu)));
  if (ihl > kHeader) {
    // The ICMP error has to go out before drop frees the packet it refers to.
    vdl_doOptions(*pdu);
    return drop(&ctrs[ViprCtr::inHdrErrors], &vipr_evt_bad_opts);
  }
  // The sum takes 16-bit words, so a 20-byte header gives a count of 10.
  if (Vipr::vipr_cksum(ip(*pdu), ihl / 2) != 0) return drop(&ctrs[ViprCtr::inHdrErrors], &vipr_evt_bad_cksum);
  const uint8_t first = firstOctet(src);
  // Rejects zero, loopback, multicast and 240-and-above sources; this raises the event but no
  // counter.
  if (src == 0 || first >= 240 || first == 127 || classD(src)) return drop(nullptr, &vipr_evt_bad_src);
  const uint32_t dst = ipdu::dst(*pdu);
  if (firstOctet(dst) == 127 || (firstOctet(dst) >= 240 && firstOctet(dst) <= 247))
    return drop(&ctrs[ViprCtr::inAddrErrors], &vipr_evt_bad_dst, VIPR_IP(dst));
  if (lif_pktTrace)
    LOGEVT(8, "%s rxd IP PDU length %d SA:%d.%d.%d.%d DA:%d.%d.%d.%d Prot:%d SPort:%d DPort:%d", lif_nameStr(),
           int(totalLength(*pdu)), VIPR_IP(src), VIPR_IP(dst), int(protocol(*pdu)), int(after16(*pdu, 0)),
           int(after16(*pdu, 2)));
  ose::put32(*pdu, PduSig::kIpIfIndex, lif_index.word);
  v_ipLayer.l_rxDnlinkPdu(this, pdu);
}

void ViprDnlink::vdl_rxIpFromHal(ose::SIGNAL** pdu) {
  // An agent packet's header is not checked again; but one the frame does
  // not hold is read no further.
  if (!holds(*pdu, kHeader) || headerLength(*pdu) < kHeader || !holds(*pdu, headerLength(*pdu))) {
    ++v_ipLayer.counters().software[ViprCtr::inHdrErrors];
    ose::free_buf(pdu);
    return;
  }
  const uint32_t code = ose::get32(*pdu, PduSig::kReason);
  if (lif_pktTrace)
    LOGEVT(8, "%s rxd IP PDU from HAL, code %s len %d SA:%d.%d.%d.%d DA:%d.%d.%d.%d Prot:%d SPort:%d DPort:%d\n",
           lif_nameStr(), halCodeStr(code), int(totalLength(*pdu)), VIPR_IP(src(*pdu)), VIPR_IP(dst(*pdu)),
           int(protocol(*pdu)), int(after16(*pdu, 0)), int(after16(*pdu, 2)));
  vdl_rxAgentIp(pdu, code);
}

// Cases that break leave the packet to the free at the end; cases that return have handed it on,
// and it must not be touched afterwards.
void ViprDnlink::vdl_rxAgentIp(ose::SIGNAL** pdu, uint32_t code) {
  auto& ctrs = v_ipLayer.counters().software;
  Icmp& icmp = v_ipLayer.icmp();
  const uint32_t src = ipdu::src(*pdu), dst = ipdu::dst(*pdu);
  switch (code) {
    case kHalRsvdMcast:
      // Only multicast groups the layer itself listens to go on; other reserved ones share the
      // drop below.
      if (localMulticast(dst)) return vdl_halCommonTail(pdu);
      [[fallthrough]];
    case kHalMcast:
      ++ctrs[ViprCtr::inAddrErrors];
      if (lif_pktTrace)
        LOGEVT(8, "%s DROPPING IP pkt from %d.%d.%d.%d to %d.%d.%d.%d IP Multicast not supported", lif_nameStr(),
               VIPR_IP(src), VIPR_IP(dst));
      break;
    case kHalOptions:
      vdl_doOptions(*pdu);
      ++ctrs[ViprCtr::inHdrErrors];
      if (lif_pktTrace)
        LOGEVT(8, "%s DROPPING IP pkt from %d.%d.%d.%d; IP Option(s) not supported", lif_nameStr(), VIPR_IP(src));
      break;
    case kHalArpMiss: return vdl_resolveHalArpMiss(pdu);
    // Passing no packet only starts the resolution; the packet that prompted it is freed below.
    case kHalResolve: v_arp->arp_resolve(nullptr, ose::get32(*pdu, PduSig::kNextHop), false); break;
    case kHalUcastMiss:
      ++ctrs[ViprCtr::outNoRoutes];
      if (lif_pktTrace)
        LOGEVT(8, "%s FAILED to forward packet from %d.%d.%d.%d to %d.%d.%d.%d; No route to host", lif_nameStr(),
               VIPR_IP(src), VIPR_IP(dst));
      icmp.sendError(*pdu, 3, 0, 0, 0);
      break;
    case kHalFrag:
      ++ctrs[ViprCtr::fragFails];
      if (lif_pktTrace)
        LOGEVT(8, "%s DROPPING IP pkt length %d from %d.%d.%d.%d to %d.%d.%d.%d; Need fragmenting", lif_nameStr(),
               int(totalLength(*pdu)), VIPR_IP(src), VIPR_IP(dst));
      // Type 3 code 4 says that fragmentation is needed, and carries this interface's MTU so that
      // the sender can use smaller packets.
      icmp.sendError(*pdu, 3, 4, 0, lif_mtu);
      break;
    case kHalTtl:
      ++ctrs[ViprCtr::outDiscards];
      if (lif_pktTrace)
        LOGEVT(8, "%s DROPPING IP Pkt from %d.%d.%d.%d to %d.%d.%d.%d; TTL Expired", lif_nameStr(), VIPR_IP(src),
               VIPR_IP(dst));
      icmp.sendError(*pdu, 11, 0, 0, 0);
      break;
    case kHalIsCp:
    case kHalPolicyIsCp: return vdl_halCommonTail(pdu);
    default: return vdl_dropUnknownHal(pdu, code);
  }
  ose::free_buf(pdu);
}

void ViprDnlink::vdl_dropUnknownHal(ose::SIGNAL** pdu, uint32_t code) {
  ++v_ipLayer.counters().software[ViprCtr::inDiscards];
  if (lif_pktTrace) LOGEVT(8, "%s DROPPED unknown PDU from HAL, code %d", lif_nameStr(), int(code));
  ose::free_buf(pdu);
}

// Sends a packet the agent could not address, or leaves it queued in the ARP cache. The link
// header is built first, so a queued packet already carries one.
void ViprDnlink::vdl_resolveHalArpMiss(ose::SIGNAL** pdu) {
  const uint32_t nextHop = ose::get32(*pdu, PduSig::kNextHop);
  if (!vdl_buildLinkHeader(*pdu, nullptr)) {
    ose::free_buf(pdu);
    return;
  }
  // Copied now for the log line, since a queued packet belongs to the cache.
  const uint32_t dst = ipdu::dst(*pdu);
  const int resolved = v_arp->arp_resolve(pdu, nextHop, false);
  if (resolved == ArpCache::kResolved) {
    // A false result means that the packet was not taken and is still ours to free.
    if (!lif_txPdu(pdu)) ose::free_buf(pdu);
  } else if (resolved == ArpCache::kQueued) {
    if (lif_pktTrace)
      LOGEVT(8, "%s HAL PDU to %d.%d.%d.%d queued awaiting arp resolution to %d.%d.%d.%d", lif_nameStr(), VIPR_IP(dst),
             VIPR_IP(nextHop));
  } else if (*pdu) {
    ose::free_buf(pdu);
  }
}

// Last step for agent packets meant for this system. Unlike vdl_rxIpFromCp it also refuses
// multicast groups that are not local, then stamps the receiving interface and passes the packet
// to the layer.
void ViprDnlink::vdl_halCommonTail(ose::SIGNAL** pdu) {
  const uint32_t dst = ipdu::dst(*pdu);
  const uint8_t first = firstOctet(dst);
  if (first == 127 || (first >= 240 && first <= 247) || (classD(dst) && !localMulticast(dst))) {
    ++v_ipLayer.counters().software[ViprCtr::inAddrErrors];
    if (lif_pktTrace)
      LOGEVT(8, "%s DROPPING IP pkt from %d.%d.%d.%d to invalid %d.%d.%d.%d ", lif_nameStr(), VIPR_IP(src(*pdu)),
             VIPR_IP(dst));
    ose::free_buf(pdu);
    return;
  }
  ose::put32(*pdu, PduSig::kIpIfIndex, lif_index.word);
  v_ipLayer.l_rxDnlinkPdu(this, pdu);
}

// ---------------------------------------------------------------------------
// Local delivery

// NOLINTNEXTLINE(readability-function-cognitive-complexity): local delivery's cases by protocol, in one place
bool Vipr::vipr_rxIntPdu(ViprDnlink& lif, ose::SIGNAL** pdu) {
  // Copied up front because the handlers below may take the packet before the addresses are
  // logged. True means that the packet was taken; false leaves it with the caller.
  const uint32_t src = ipdu::src(*pdu), dst = ipdu::dst(*pdu);
  const uint8_t proto = protocol(*pdu);
  const uint32_t flags = ose::get32(*pdu, PduSig::kIpFlags);
  if (flags & (kSenderBcast | kLimitedBcast | kDirectedBcast)) {
    // Of broadcasts, only RIP (UDP destination port 520) and ICMP router advertisements and
    // solicitations (types 9 and 10) are let in.
    const bool rip = proto == kUdp && after16(*pdu, 2) == 520;
    const uint8_t icmpType = after8(*pdu, 0);
    // The type byte must really be in the frame: with a 20-byte header that takes 21 bytes.
    const bool router = proto == kIcmp && holds(*pdu, headerLength(*pdu) + 1) && (icmpType == 9 || icmpType == 10);
    if (!rip && !router) {
      if (l_pktTrace)
        LOGEVT(8, "FILTERING IP Broadcast or Multicast to %d.%d.%d.%d from %d.%d.%d.%d: Unsupported by Socket.",
               VIPR_IP(dst), VIPR_IP(src));
      ++v_ctrs.software[ViprCtr::inDiscards];
      return false;
    }
  }
  // The mask keeps the more-fragments bit and the offset but leaves out don't-fragment: 0x4000
  // passes, while 0x2000 (a first fragment) and 0x00B9 (a later one) are dropped.
  if (fragment(*pdu) & 0x3FFF) {
    if (l_pktTrace)
      LOGEVT(8,
             "FILTERING IP Fragment to internal dest %d.%d.%d.%d from %d.%d.%d.%d. Reassembly unsupported in soft "
             "path",
             VIPR_IP(dst), VIPR_IP(src));
    ++v_ctrs.software[ViprCtr::inDiscards];
    ++v_ctrs.software[ViprCtr::reasmFails];
    return false;
  }
  ++v_ctrs.software[ViprCtr::inDelivers];
  switch (proto) {
    case kIcmp:
      if (v_icmp->icmp_rxPdu(pdu, lif)) {
        if (l_pktTrace)
          LOGEVT(8, "vipr_rxIntPdu: icmp_rxPdu digested PDU dest %d.%d.%d.%d from %d.%d.%d.%d.", VIPR_IP(dst),
                 VIPR_IP(src));
        return true;
      }
      if (l_pktTrace)
        LOGEVT(8, "vipr_rxIntPdu: icmp_rxPdu did NOT digested PDU dest %d.%d.%d.%d from %d.%d.%d.%d.", VIPR_IP(dst),
               VIPR_IP(src));
      break;
    case kVrrp:
      if (v_vrrp->vrrp_rxPdu(pdu, lif.lif_remIfIndex().word)) return true;
      break;
    case kIgmp:
    case kEgp:
    case kEsp:
      // Takes back the delivery counted above, so that the packet shows only under unknownProts.
      --v_ctrs.software[ViprCtr::inDelivers];
      ++v_ctrs.software[ViprCtr::unknownProts];
      if (l_pktTrace)
        LOGEVT(8, "rxd %s DROPPING pkt to internal dest %d.%d.%d.%d from %d.%d.%d.%d. Protocol unsupported",
               proto == kIgmp  ? "IGMP"
               : proto == kEgp ? "EGP"
                               : "ESP",
               VIPR_IP(dst), VIPR_IP(src));
      // Type 3 code 2 is protocol unreachable; the error is built from the packet, which the
      // caller still owns.
      v_icmp->sendError(*pdu, 3, 2, dst, 0);
      return false;
    default: break;
  }
  // Other protocols, and ICMP or VRRP packets their handlers declined, go to the upper layer.
  return v_uplink->lif_txPdu(pdu);
}

}  // namespace strata
