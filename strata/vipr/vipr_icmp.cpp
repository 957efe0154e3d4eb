// ICMP of the IP layer: received messages, the echo requests of ping and
// traceroute, the errors the packet paths ask for, and the counters.

#include "strata/vipr/vipr_icmp.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "loadmod/event.h"
#include "strata/layer/lcm.h"
#include "strata/vipr/vipr.h"
#include "strata/vipr/vipr_evt.h"
#include "vipr_pdu.h"

namespace strata {

using namespace ipdu;

namespace {

#define ICMP_ASSERT(cond) ((cond) ? void() : ose::assertion_failed(#cond, __FILE__, __LINE__))

// The ICMP message types the layer names.
enum IcmpType : uint8_t {
  kEchoReply = 0,
  kUnreachable = 3,
  kSourceQuench = 4,
  kRedirect = 5,
  kEchoRequest = 8,
  kRouterAdvert = 9,
  kRouterSolicit = 10,
  kTimeExceeded = 11,
  kParamProblem = 12,
  kTimestamp = 13,
  kTimestampReply = 14,
  kInfoRequest = 15,
  kInfoReply = 16,
  kMaskRequest = 17,
  kMaskReply = 18,
};

// The header of every message, and the echo's and the mask's fields.
constexpr size_t kType = 0, kCode = 1, kCksum = 2, kRest = 4, kIdentifier = 4, kSequence = 6, kData = 8, kMask = 8;
constexpr size_t kHeaderBytes = 8, kMaskBytes = 12;
// The room before the packets the layer builds.
constexpr uint16_t kRoom = 40;
constexpr size_t kIpAndIcmp = kHeader + kHeaderBytes;

// Queries: the messages an error may be about.
bool isQuery(uint8_t type) {
  return type == kEchoReply || type == kEchoRequest || type == kRouterAdvert || type == kRouterSolicit ||
         (type >= kTimestamp && type <= kMaskReply);
}

uint8_t* message(ose::SIGNAL* pdu) { return ip(pdu) + headerLength(pdu); }

// The addresses and length of an ICMP packet the layer sends; TTL 0 and
// identification 0 leave both to the send path.
void addressIcmp(uint8_t* header, uint32_t source, uint32_t destination, size_t totalLength) {
  ose::put32(header, kSrc, source);
  ose::put32(header, kDst, destination);
  header[kProtocol] = kIcmp;
  ose::put16(header, kTotalLength, uint16_t(totalLength));
  header[kTtl] = 0;
  ose::put16(header, kIdent, 0);
}

}  // namespace

IcmpImpl::IcmpImpl(Vipr& layer) : v_layer(layer) {
  v_layer.LOGEVT(6, "ICMP instance created for %s", v_layer.l_nameStr());
}

IcmpImpl::~IcmpImpl() { v_layer.LOGEVT(6, "%s ICMP going away", v_layer.l_nameStr()); }

uint16_t IcmpImpl::icmp_cksum(const uint8_t* msg, size_t length) {
  uint32_t sum = 0;
  for (size_t i = 0; i + 1 < length; i += 2) sum += ose::get16(msg, i);
  if (length & 1) sum += uint32_t(msg[length - 1]) << 8;
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return uint16_t(~sum & 0xFFFF);
}

bool IcmpImpl::send(ose::SIGNAL** pdu, uint8_t type) {
  ++v_ctrs.outMsgs;
  if (!v_layer.vipr_sendPdu(pdu)) {
    ++v_ctrs.outErrors;
    return false;
  }
  ++v_ctrs.outByType[type];
  return true;
}

// ---------------------------------------------------------------------------
// Received messages

bool IcmpImpl::icmp_rxPdu(ose::SIGNAL** pdu, ViprDnlink& lif) {
  ++v_ctrs.inMsgs;
  const size_t icmpLength = checkedLength(*pdu);
  if (icmpLength == 0) {
    ++v_ctrs.inErrors;
    ose::free_buf(pdu);
    return true;
  }
  const uint8_t type = message(*pdu)[kType];
  if (type < IcmpCounters::kTypes) ++v_ctrs.inByType[type];
  return dispatch(pdu, lif, type, icmpLength);
}

size_t IcmpImpl::checkedLength(ose::SIGNAL* pdu) {
  // A header or total length past the packet is read no further.
  const size_t ihl = holds(pdu, kHeader) ? headerLength(pdu) : 0;
  const size_t total = ihl >= kHeader ? totalLength(pdu) : 0;
  if (ihl < kHeader || total < ihl || !holds(pdu, total)) return 0;
  const size_t icmpLength = total - ihl;
  const uint8_t* msg = message(pdu);
  if (icmpLength >= kHeaderBytes && icmp_cksum(msg, icmpLength) == 0) return icmpLength;
  if (v_layer.l_getPrintLevel() >= 4) {
    char why[32];
    if (icmpLength < kHeaderBytes)
      std::snprintf(why, sizeof why, "Bad ICMP length %d", int(icmpLength));
    else
      std::snprintf(why, sizeof why, "Bad ICMP checksum");
    loadmod::genevent(&vipr_evt_bad_icmp, int(icmpLength ? msg[kType] : 0), VIPR_IP(src(pdu)), why);
  }
  return 0;
}

bool IcmpImpl::dispatch(ose::SIGNAL** pdu, ViprDnlink& lif, uint8_t type, size_t icmpLength) {
  const uint8_t* msg = message(*pdu);
  switch (type) {
    case kEchoReply: {
      // Identifiers 0 and from 0x8000 are not ping's: they go up.
      const uint16_t identifier = ose::get16(msg, kIdentifier);
      if (identifier == 0 || identifier >= 0x8000) return false;
      if (!v_layer.pingTbl().rxReply(pdu)) ose::free_buf(pdu);
      return true;
    }
    case kUnreachable:
    case kTimeExceeded:
      if (v_layer.traceRtTbl().rxReply(pdu)) return true;
      logReceived(*pdu, type, icmpLength);
      return false;
    case kEchoRequest:
      if (v_cfg.replyToEchos) return replyInPlace(pdu, icmpLength, kEchoReply, 0);
      ose::free_buf(pdu);
      return true;
    case kMaskRequest: return answerMaskRequest(pdu, lif, icmpLength);
    case 1:
    case 2:
    case 6:
    case 7: ++v_ctrs.inErrors; return false;
    default:
      if (type >= IcmpCounters::kTypes) {
        ++v_ctrs.inErrors;
        return false;
      }
      logReceived(*pdu, type, icmpLength);
      return false;
  }
}

bool IcmpImpl::answerMaskRequest(ose::SIGNAL** pdu, ViprDnlink& lif, size_t icmpLength) {
  if (!v_cfg.replyToMasks) {
    ose::free_buf(pdu);
    return true;
  }
  const IpIfAddr* subnet = nullptr;
  if (!lif.vdl_locSubnet(src(*pdu), &subnet)) return false;
  // The reply's mask goes where the request had room for it.
  if (icmpLength >= kMaskBytes) return replyInPlace(pdu, icmpLength, kMaskReply, subnet->mask);
  ++v_ctrs.inErrors;
  ose::free_buf(pdu);
  return true;
}

void IcmpImpl::logReceived(ose::SIGNAL* pdu, uint8_t type, size_t icmpLength) {
  const uint8_t* msg = message(pdu);
  const uint32_t from = src(pdu);
  const uint8_t code = msg[kCode];
  // The offending packet an error quotes: its destination, protocol and
  // transport destination port, when the message holds them.
  const uint8_t* quoted = msg + kHeaderBytes;
  const size_t quotedLength = icmpLength - kHeaderBytes;
  const uint32_t dest = quotedLength >= kHeader ? ose::get32(quoted, kDst) : 0;
  const uint8_t proto = quotedLength >= kHeader ? quoted[kProtocol] : 0;
  const size_t quotedIhl = quotedLength >= kHeader ? size_t(quoted[kVerIhl] & 0x0F) * 4 : 0;
  const int port = quotedIhl && quotedLength >= quotedIhl + 4 ? ose::get16(quoted, quotedIhl + 2) : 0;
  switch (type) {
    case kUnreachable:
      if (proto == kTcp || proto == kUdp)
        v_layer.LOGEVT(6,
                       "ICMP Destination Unreachable Received: from %d.%d.%d.%d dest %d.%d.%d.%d %s dest port %d "
                       "code %d",
                       VIPR_IP(from), VIPR_IP(dest), proto == kTcp ? "TCP" : "UDP", port, int(code));
      else
        v_layer.LOGEVT(6, "ICMP Destination Unreachable Received: from %d.%d.%d.%d dest %d.%d.%d.%d code %d",
                       VIPR_IP(from), VIPR_IP(dest), int(code));
      break;
    case kSourceQuench:
      v_layer.LOGEVT(6, "ICMP Source Quench Received: from %d.%d.%d.%d dest %d.%d.%d.%d code %d", VIPR_IP(from),
                     VIPR_IP(dest), int(code));
      break;
    case kRedirect:
      v_layer.LOGEVT(6, "ICMP Redirect Received: from %d.%d.%d.%d dest %d.%d.%d.%d new gateway %d.%d.%d.%d",
                     VIPR_IP(from), VIPR_IP(dest), VIPR_IP(ose::get32(msg, kRest)));
      break;
    case kRouterAdvert: v_layer.LOGEVT(6, "ICMP Router Advertisement Received: from %d.%d.%d.%d", VIPR_IP(from)); break;
    case kRouterSolicit: v_layer.LOGEVT(6, "ICMP Router Solicitation Received: from %d.%d.%d.%d", VIPR_IP(from)); break;
    case kTimeExceeded:
      v_layer.LOGEVT(6, "ICMP Time Exceeded Received: from %d.%d.%d.%d dest %d.%d.%d.%d code %d", VIPR_IP(from),
                     VIPR_IP(dest), int(code));
      break;
    case kParamProblem:
      v_layer.LOGEVT(6, "ICMP Paramater Problem Received: from %d.%d.%d.%d dest %d.%d.%d.%d ptr %d", VIPR_IP(from),
                     VIPR_IP(dest), int(msg[kRest]));
      break;
    case kTimestamp: v_layer.LOGEVT(6, "ICMP Timestamp Request Received from %d.%d.%d.%d", VIPR_IP(from)); break;
    case kTimestampReply: v_layer.LOGEVT(6, "ICMP Timestamp Reply Received from %d.%d.%d.%d", VIPR_IP(from)); break;
    case kInfoRequest: v_layer.LOGEVT(6, "ICMP Info Request Received: from %d.%d.%d.%d ", VIPR_IP(from)); break;
    case kInfoReply: v_layer.LOGEVT(6, "ICMP Info Reply Received: from %d.%d.%d.%d ", VIPR_IP(from)); break;
    case kMaskReply: v_layer.LOGEVT(6, "ICMP Address Mask Reply Received from %d.%d.%d.%d", VIPR_IP(from)); break;
    default: break;
  }
}

bool IcmpImpl::replyInPlace(ose::SIGNAL** pdu, size_t icmpLength, uint8_t replyType, uint32_t mask) {
  uint8_t* header = ip(*pdu);
  const size_t ihl = headerLength(*pdu);
  uint8_t* msg = header + ihl;
  const uint32_t from = ose::get32(header, kSrc), to = ose::get32(header, kDst);
  size_t length = icmpLength;
  msg[kType] = replyType;
  msg[kCode] = 0;
  if (replyType == kMaskReply) {
    length = kMaskBytes;
    ose::put32(msg, kMask, mask);
  }
  ose::put16(msg, kCksum, 0);
  ose::put16(msg, kCksum, icmp_cksum(msg, length));
  ICMP_ASSERT(icmp_cksum(msg, length) == 0);
  addressIcmp(header, to, from, length + ihl);
  ose::put8(*pdu, PduSig::kLinkLength, 0);
  ose::put32(*pdu, PduSig::kNextHop, 0);
  ose::put32(*pdu, PduSig::kIpFlags, 0);
  if (replyType == kEchoReply)
    v_layer.LOGEVT(8, "ICMP received echo request from %d.%d.%d.%d. Sending Reply.", VIPR_IP(from));
  else
    v_layer.LOGEVT(8, "ICMP rxd Address Mask Request from %d.%d.%d.%d. Sending Reply %d.%d.%d.%d", VIPR_IP(from),
                   VIPR_IP(mask));
  if (send(pdu, replyType)) return true;
  if (v_layer.l_getPrintLevel() >= 4)
    loadmod::genevent(replyType == kEchoReply ? &vipr_evt_bad_icmp_echo_reply : &vipr_evt_bad_icmp_addr_mask_reply,
                      VIPR_IP(from));
  if (*pdu) ose::free_buf(pdu);
  return true;
}

// ---------------------------------------------------------------------------
// Echo requests

uint32_t IcmpImpl::icmp_sendEchoRqst(uint32_t source, uint32_t destination, uint16_t size, uint8_t ttl, uint8_t tos,
                                     bool dontFragment, uint16_t identifier, uint16_t sequence, const uint8_t* pattern,
                                     uint32_t patternLength) {
  // The first 4 data bytes carry the send time.
  size = std::max<uint16_t>(size, 4);
  ose::SIGNAL* pdu = v_layer.l_allocPdu(uint16_t(size + kIpAndIcmp), kRoom);
  if (!pdu) return kNoPdu;
  uint8_t* header = ip(pdu);
  std::memset(header, 0, kIpAndIcmp);
  header[kVerIhl] = 0x45;
  header[1] = tos;
  ose::put16(header, kTotalLength, uint16_t(size + kIpAndIcmp));
  ose::put16(header, kFragment, dontFragment ? 0x4000 : 0);
  header[kTtl] = ttl;
  header[kProtocol] = kIcmp;
  ose::put32(header, kSrc, source);
  ose::put32(header, kDst, destination);
  uint8_t* msg = header + kHeader;
  msg[kType] = kEchoRequest;
  ose::put16(msg, kIdentifier, identifier);
  ose::put16(msg, kSequence, sequence);
  ose::put32(msg, kData, uint32_t(ose::get_ticks() * ose::system_tick()));
  uint8_t* data = msg + kData;
  for (size_t i = 4; i < size; ++i) data[i] = pattern && patternLength ? pattern[i % patternLength] : uint8_t(i);
  ose::put16(msg, kCksum, icmp_cksum(msg, size + kHeaderBytes));
  if (send(&pdu, kEchoRequest)) {
    v_layer.LOGEVT(8, "ICMP sent %d byte echo request to %d.%d.%d.%d", int(size), VIPR_IP(destination));
    return kSent;
  }
  if (v_layer.l_getPrintLevel() >= 4) loadmod::genevent(&vipr_evt_bad_icmp_echo_send, int(size), VIPR_IP(destination));
  if (pdu) ose::free_buf(&pdu);
  return kNotSent;
}

// ---------------------------------------------------------------------------
// Errors

void IcmpImpl::sendError(ose::SIGNAL* pdu, uint8_t type, uint8_t code, uint32_t source, uint32_t extra) {
  ICMP_ASSERT(type < IcmpCounters::kTypes);
  if (!holds(pdu, kHeader) || headerLength(pdu) < kHeader) return;
  const size_t ihl = headerLength(pdu);
  // No error about an error: about ICMP only for a redirect or a query.
  if (protocol(pdu) == kIcmp && type != kRedirect && !(holds(pdu, ihl + 1) && isQuery(ip(pdu)[ihl]))) return;
  if (ose::get32(pdu, PduSig::kFlags) & (PduSig::kBroadcast | PduSig::kMulticast)) return;
  if (ose::get32(pdu, PduSig::kIpFlags) & (kSenderBcast | kLimitedBcast | kDirectedBcast)) return;
  if (fragment(pdu) & 0x9FFF) return;
  if ((type == kUnreachable && !v_cfg.sendDestUnreachs) || (type == kTimeExceeded && !v_cfg.sendTimeExceeds) ||
      (type == kParamProblem && !v_cfg.sendParamProbs))
    return;
  const uint32_t to = src(pdu);
  // At most 548 bytes, and never past what the packet holds.
  const size_t quoted = std::min({kMaxQuoted, size_t(totalLength(pdu)), length(pdu)});
  ose::SIGNAL* error = v_layer.l_allocPdu(uint16_t(quoted + kIpAndIcmp), kRoom);
  if (!error) {
    if (v_layer.l_getPrintLevel() >= 4) loadmod::genevent(&vipr_evt_bad_icmp_alloc, VIPR_IP(to));
    return;
  }
  uint8_t* header = ip(error);
  std::memcpy(header, ip(pdu), kHeader);
  header[kVerIhl] = 0x45;
  addressIcmp(header, source, to, quoted + kIpAndIcmp);
  ose::put16(header, kChecksum, 0);
  uint8_t* msg = header + kHeader;
  std::memset(msg, 0, kHeaderBytes);
  msg[kType] = type;
  msg[kCode] = code;
  if (type == kRedirect) {
    ose::put32(msg, kRest, extra);
  } else if (type == kParamProblem) {
    msg[kRest] = code;  // the pointer
    msg[kCode] = 0;
  } else if (type == kUnreachable && code == 4) {
    ose::put16(msg, kRest + 2, uint16_t(extra));  // the next hop's MTU
  }
  std::memcpy(msg + kHeaderBytes, ip(pdu), quoted);
  ose::put16(msg, kCksum, icmp_cksum(msg, quoted + kHeaderBytes));
  v_layer.LOGEVT(6, "sending ICMP ERROR type %d code %d to %d.%d.%d.%d", int(type), int(msg[kCode]), VIPR_IP(to));
  if (send(&error, type)) return;
  if (v_layer.l_getPrintLevel() >= 4)
    loadmod::genevent(&vipr_evt_bad_icmp_error, int(type), int(msg[kCode]), VIPR_IP(to));
  if (error) ose::free_buf(&error);
}

}  // namespace strata
