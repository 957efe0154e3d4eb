// The IP routing service module's control-plane packet path: the IP layer's
// packets into the NPs (3328), the credits of the upward path (4445), the
// packets the NPs send up to the realms' IP layers, and their relay from
// the other agents to the master (4447).

#include <algorithm>
#include <cstring>
#include <limits>

#include "hal/agent/anvil_np.h"
#include "hal/agent/support/np4gsx/aso/ss/ose/np_ss_buf.h"
#include "hal/agent/svcmod/np4gsx/svcmod_vipr_np.h"
#include "hal/agent/utils/np4gsx/aso_text.h"
#include "ose/arena.h"
#include "ose/bytes.h"
#include "svcmod_frames_internal.h"
#include "svcmod_vipr_np_internal.h"
#include "utils/kalloc.h"

namespace hal {
namespace npdd = hw::np4gs3;
using namespace vipr_internal;
using namespace frame_internal;

namespace {

constexpr uint32_t kMacHeaderBytes = 14, kIpHeaderBytes = 20, kArpBodyBytes = 28;
// The send paths below pad up to these lengths with zeros through transmitBuffer. The VLAN minimum
// is the port minimum plus the four bytes of a tag, 60 + 4 = 64.
constexpr uint32_t kMinPortFrame = 60, kMinVlanFrame = 64, kMinIpSend = 50;
constexpr uint32_t kMacAddressBytes = 12, kTagBytes = 4;
constexpr uint16_t kTypeIp = 0x0800, kTypeArp = 0x0806, kTypeRarp = 0x8035, kTypeVlan = 0x8100;
// A type field above this is an EtherType; up to 1500 it is the length of an 802.3 frame.
// sendMacFrameToVlan uses it to judge what follows a tag.
constexpr uint32_t kMaxLength = 1500;
constexpr uint8_t kOptions[NP_TS_OPTION_BYTES] = {0, 0, 15};
// The record np_ts_sndData_raw_itf reads: the handle, then the options.
constexpr uint32_t kItfRecordBytes = 12, kItfHandle = 0, kItfOptions = 4;
// The interface id np_ims_interfaceid_find writes: its kind, and a trunk's
// number.
constexpr uint32_t kInterfaceIdBytes = 8, kInterfaceIdKind = 0, kInterfaceIdTrunk = 2;
constexpr uint8_t kInterfaceKindTrunk = 4;

// The NP's redirection components and reasons the path names.
enum : uint8_t { kCompIpv4Up = 3, kCompL4 = 5, kCompIpv4Down = 19 };
// A reason has a meaning only together with its component: 1 is RARP from an IPv4 component but a
// class rule from the L4 one, and 2 is reserved multicast or a fragment. Test the component before
// comparing a reason.
enum : uint8_t {
  kRcArp = 0,
  kRcRarp = 1,
  kRcReservedMc = 2,
  kRcArpMiss = 5,
  kRcArpMissNoFwd = 12,
  kRcMcToCpViaMid = 9,
  kRcUcRedirect = 50,
  kRcL4ClassRule = 1,
  kRcL4Frag = 2
};
// The HAL codes of packets sent up.
enum : uint32_t {
  // These are numbers of their own, not the NP's reasons: 9 here is a fragment, while reason 9 is
  // multicast sent to the control point. l3_code and local_if_data_upcall translate from one to
  // the other.
  kCodeReservedMc = 2,
  kCodeMulticast = 8,
  kCodeFragment = 9,
  kCodeForCp = 11,
  kCodePolicyForCp = 12,
  kCodeLocalArpMiss = 5,
  kCodeTtlExpired = 10
};
// The code of each reason of the IPv4 components (9 is decided by the
// destination); -1: unrecognized.
constexpr int kL3Codes[] = {0, 1, 2, 3, 4, 5, 7, 7, 7, -1, 9, -1, 6};
// This reason lies beyond the 13 entries of kL3Codes, as kRcUcRedirect (50) does, so l3_code tests
// both by name before it looks at the table.
constexpr uint8_t kReasonTtlExpired = 51;

bool reserved_multicast(uint32_t a) { return (a & 0xFFFFFF00) == 0xE0000000; }
bool multicast(uint32_t a) { return (a & 0xF0000000) == 0xE0000000; }

// An address block {4, address}.
struct AddressBlock {
  explicit AddressBlock(uint32_t address) {
    bytes[0] = NP_TS_ADDR_IPV4;
    ose::put32(bytes, 1, address);
  }
  // The parameter records of the send calls hold a pointer to these bytes, not a copy. A block
  // must therefore stay in scope until the send call has returned, which is why the senders keep
  // it in a named local.
  uint8_t bytes[NP_TS_ADDR_BYTES];
};

// Redirection data of type 5 for a packet to the IP layer of `dstIf`.
np_redirection_data_s to_realm_data(uint32_t dstIf, uint8_t l3stake) {
  using R = np_redirection_data_s;
  np_redirection_data_s d;
  d.bytes[R::kType] = NP_REDIRECTION_TYPE_TO_CP;
  // The realm is bits 16 to 23 of the interface id and the context its low 12 bits: an id ending
  // in 0x030012 gives realm 3 and context 0x012. Both realm fields get the same value because
  // redirectedTo compares them and reports a difference.
  d.bytes[R::kRealm] = d.bytes[R::kRealmU5] = uint8_t(dstIf >> 16);
  ose::put16(d.bytes, R::kIngressContext, uint16_t(dstIf & kContextMask));
  d.bytes[R::kL3StakeU5] = l3stake;
  return d;
}

// Moves the buffer's data pointer `count` bytes on.
void rbuf_advance(uint8_t* rbuf, uint32_t count) {
  // Start and length change together so that the end of the data stays where it was. The count
  // must not exceed the current length, or the length would wrap; local_if_data_upcall checks
  // l3stake before it calls this.
  ose::put32(rbuf, npdd::np_rbuf::kPayload, ose::get32(rbuf, npdd::np_rbuf::kPayload) + count);
  ose::put32(rbuf, npdd::np_rbuf::kLength, rbuf_length(rbuf) - count);
}

// Traces a send's result, as an error for a nonzero code. It leaves the buffer alone: returning it
// after a failed send is up to the caller.
void trace_sent(const char* what, uint32_t rc) {
  VIPR_TRACE(rc ? HAL_LVL_ERR : HAL_LVL_DEBUG, "%s returned 0x%0X (%s)", what, rc, asoRcToText(rc));
}

// Keeps the first `l3stake` bytes of a MAC packet as the packet signal's
// MAC header: the signal's flags by its destination and type.
uint32_t keep_mac_header(uint8_t* s, const uint8_t* data, uint32_t length, uint32_t l3stake) {
  // The caller has made sure that l3stake fits both the packet and the 40 bytes of header room,
  // since the copy below checks neither. The flags are returned rather than stored, and the caller
  // writes them into the signal.
  const uint16_t type = frame_type(data, length);
  const uint32_t computed = mac_header_length(data, length);
  VIPR_TRACE(HAL_LVL_DEBUG, "MAC: da: " MAC_FMT ", sa: " MAC_FMT ", protocol 0x%04X, len: %u", MAC_BYTES(data),
             MAC_BYTES(data + 6), type, computed);
  // A difference is merely traced. The header length that came with the packet wins over the
  // calculated one, because the caller also uses it to find the start of the IP packet.
  if (computed != l3stake)
    VIPR_TRACE(HAL_LVL_DEBUG,
               "either the calculated MAC header len (%u) or l3_stake (%u) is unreliable, using l3_stake", computed,
               l3stake);
  std::memcpy(s + kPduData, data, l3stake);
  s[kPduL2HdrLen] = uint8_t(l3stake);
  uint32_t flags = 0;
  // Broadcast is tested first because ff:ff:ff:ff:ff:ff also has the group bit set and would
  // otherwise count as multicast.
  if (length >= 6 && std::all_of(data, data + 6, [](uint8_t b) { return b == 0xFF; }))
    flags = kPduBroadcast;
  else if (length >= 1 && (data[0] & 1))
    flags = kPduMulticast;
  // Whatever is not ARP is flagged as IP, RARP included. A broadcast ARP request thus ends up with
  // 0x80000000 | 0x10000000 = 0x90000000.
  flags |= type == kTypeArp ? kPduArpFrame : kPduIpFrame;
  return flags;
}

// What the IP layer is sent up: the packet's traces.
void trace_received(const uint8_t* packet, uint32_t packetLength, uint32_t flags) {
  if (packetLength >= kIpHeaderBytes && (flags & kPduIpFrame)) {
    // The low four bits of the first byte give the header length in 32-bit words. For 0x45 that is
    // 5 * 4 = 20, so the source port is read at 20 and the destination port at 22; options move
    // both further on.
    const uint32_t at = (packet[0] & 0xF) * 4u;
    const uint16_t dport = field16(packet, packetLength, at + 2), sport = field16(packet, packetLength, at);
    if (packet[9] == 6)
      VIPR_TRACE(HAL_LVL_DEBUG, "IP/TCP pkt rcvd: da: " IP_FMT ":%u, sa: " IP_FMT ":%u",
                 IP_ARGS(ose::get32(packet, 16)), dport, IP_ARGS(ose::get32(packet, 12)), sport);
    else if (packet[9] == 17)
      VIPR_TRACE(HAL_LVL_DEBUG, "IP/UDP pkt rcvd: da: " IP_FMT ":%u, sa: " IP_FMT ":%u",
                 IP_ARGS(ose::get32(packet, 16)), dport, IP_ARGS(ose::get32(packet, 12)), sport);
    else
      VIPR_TRACE(HAL_LVL_DEBUG, "IP pkt rcvd: da: " IP_FMT ", sa: " IP_FMT ", protocol %u",
                 IP_ARGS(ose::get32(packet, 16)), IP_ARGS(ose::get32(packet, 12)), packet[9]);
  } else if (packetLength >= kArpBodyBytes && (flags & kPduArpFrame)) {
    // The fixed offsets are those of ARP for Ethernet and IPv4: operation at 6, sender MAC and
    // address at 8 and 14, target MAC and address at 18 and 24. The last one ends at byte 28,
    // hence the length check above.
    VIPR_TRACE(HAL_LVL_DEBUG, "ARP pkt rcvd: op: %u, src: " MAC_FMT "-" IP_FMT ", target: " MAC_FMT "-" IP_FMT,
               ose::get16(packet, 6), MAC_BYTES(packet + 8), IP_ARGS(ose::get32(packet, 14)), MAC_BYTES(packet + 18),
               IP_ARGS(ose::get32(packet, 24)));
  }
}

// The HAL code of an IPv4 component's reason; 0 (traced) for one unknown.
uint32_t l3_code(uint8_t reason, uint32_t to) {
  if (reason == kRcMcToCpViaMid)
    return reserved_multicast(to) ? kCodeReservedMc : multicast(to) ? kCodeMulticast : kCodeForCp;
  if (reason == kRcUcRedirect) return kCodeForCp;
  if (reason == kReasonTtlExpired) return kCodeTtlExpired;
  // Reasons 9 and 11 are marked -1 in the table. Reason 9 was answered above, so 11 and those past
  // the table's end fall through to the error trace. Reason 12, for example, gives code 6.
  if (reason < std::size(kL3Codes) && kL3Codes[reason] >= 0) return uint32_t(kL3Codes[reason]);
  // The 0 returned here is also the regular code of reason 0, so the trace is what tells the two
  // apart.
  VIPR_TRACE(HAL_LVL_ERR, "unrecognized L3 reason %u", reason);
  return 0;
}

}  // namespace

// The fields of a packet signal, checked against its size.
struct SvcMod_VIPR_NP::PduParts {
  uint8_t realm;
  uint32_t dstIf, nextHop, srcIf;
  const uint8_t* mac;  // the MAC header (l2Length bytes), or null
  uint8_t l2Length;
  // Like mac, this points into the signal itself and owns nothing. Both are dead once the signal
  // is freed or handed on, while the numeric fields are copies and stay usable.
  const uint8_t* payload;
  uint32_t payloadLength;
};

// The Internet checksum: the complement of the one's complement sum of 16-bit words. Run over a
// message that includes its own checksum field it gives 0 when the message is intact: 08 00 F7 FF
// sums to 0xFFFF, whose complement is 0. An empty message gives 0xFFFF.
uint32_t SvcMod_VIPR_NP::icmp_cksum(const uint8_t* message, uint32_t length) {
  uint32_t sum = 0;
  for (uint32_t i = 0; i + 1 < length; i += 2) sum += ose::get16(message, i);
  // An odd last byte counts as the high half of a word whose low half is zero.
  if (length & 1) sum += uint32_t(message[length - 1]) << 8;
  // Two folds are needed, because adding the carries back can produce one more carry: 0x1FFFF
  // becomes 0x10000 after the first and 1 after the second.
  sum = (sum >> 16) + (sum & 0xFFFF);
  sum = (sum >> 16) + (sum & 0xFFFF);
  return ~sum & 0xFFFF;
}

// ---------------------------------------------------------------------------
// The reassembly's view

IpFragCounters& SvcMod_VIPR_NP::fragCounters(uint8_t number) { return m_realms[number]->m_fragCounters; }

uint8_t SvcMod_VIPR_NP::fragSubscriber(uint8_t number) { return getSubscriber(number); }

// The result goes back to the caller and the buffer is not returned here on failure, unlike in the
// send paths further down, which give a refused buffer back themselves.
uint32_t SvcMod_VIPR_NP::fragSend(uint8_t* rbuf, const np_ts_prot_parms_s& parms) {
  const uint32_t rc = m_transmit.prot(rbuf, &parms);
  trace_sent("np_ts_SndData_prot", rc);
  return rc;
}

// ---------------------------------------------------------------------------
// Credits

void SvcMod_VIPR_RealmInfo::addPduCredit(uint32_t increment) {
  // The sum is formed in 64 bits and capped at the 32-bit maximum. In 32 bits a large increment
  // would wrap and leave the realm with almost no credit: 0xFFFFFFFF plus 1 would become 0,
  // whereas here it stays 0xFFFFFFFF.
  m_pduCredit = std::min<uint64_t>(uint64_t(m_pduCredit) + increment, std::numeric_limits<uint32_t>::max());
}

bool SvcMod_VIPR_NP::handlePduCreditReqSig(ose::SIGNAL** sig) {
  using C = HalViprPduCreditReq;
  // The size is checked before the realm and credit fields are read. A signal that is too short
  // takes the same way out as an unknown realm, and the trace then shows kRealms if it does not
  // even hold a realm number.
  SvcMod_VIPR_RealmInfo* r = ose::sigsize(sig) >= C::kSize ? realm(ose::get32(*sig, C::kRealm)) : nullptr;
  if (!r) {
    VIPR_TRACE(HAL_LVL_ERR, "invalid realm, %u",
               ose::sigsize(sig) >= C::kRealm + 4 ? ose::get32(*sig, C::kRealm) : kRealms);
  } else if (ose::sender(sig) != r->m_viprPid) {
    // Only the realm's IP layer hands back the credit it was given: anyone
    // else could switch the realm's flow control off.
    VIPR_TRACE(HAL_LVL_ERR, "PDU credit for realm %u from 0x%08X, which is not its IP layer, dropped", r->m_realm,
               ose::sender(sig));
  } else {
    const uint32_t increment = ose::get32(*sig, C::kCredit);
    r->addPduCredit(increment);
    VIPR_TRACE(HAL_LVL_DEBUG, "handlePduCreditReqSig - realm %u, creditIncr: %u, new credit: %u", r->m_realm, increment,
               r->m_pduCredit);
  }
  ose::free_buf(sig);
  return true;
}

// ---------------------------------------------------------------------------
// Packets of the IP layer

uint8_t* SvcMod_VIPR_NP::transmitBuffer(const uint8_t* bytes, uint32_t count, uint32_t length) {
  // The caller must pass a count no larger than length, or the size of the zero fill below would
  // wrap. Callers ensure it by taking length as the whole frame or a larger minimum.
  uint8_t* rbuf = np_ss_get_Rbuf(length);
  uint8_t* data = rbuf ? rbuf_data(rbuf) : nullptr;
  if (!data) {
    VIPR_TRACE(HAL_LVL_ERR, "Could not get Rbuf");
    return nullptr;
  }
  std::memcpy(data, bytes, count);
  // Clears everything behind the copied bytes. That is the padding of a short frame, and it keeps
  // a reused buffer's old contents off the wire; callers that build a frame in pieces write the
  // remaining ones over it.
  std::memset(data + count, 0, length - count);
  ose::put32(rbuf, npdd::np_rbuf::kLength, length);
  return rbuf;
}

namespace {

// A layer above may name a port or a LAG by the interface it stacked on (a
// VLAN member's peer is the port's or the LAG's uplink, its id in the low
// half): that interface's layer is meant when `known` knows the layer and
// not the interface itself.
template <class Known>
uint32_t layer_meant(uint32_t ifIndex, Known known) {
  constexpr uint32_t kLayerId = 0xFFFF0000;
  // With 0x01020005 unknown and 0x01020000 known, the answer is 0x01020000. If the index itself is
  // known, or neither is, it comes back unchanged, so the caller's error trace names the interface
  // that was asked for.
  return known(ifIndex) || !known(ifIndex & kLayerId) ? ifIndex : ifIndex & kLayerId;
}

}  // namespace

uint32_t SvcMod_VIPR_NP::portLayerOf(uint32_t ifIndex) {
  return layer_meant(ifIndex, [this](uint32_t i) { return npAgent->eth.ifIndexTableGet(i) != nullptr; });
}

uint32_t SvcMod_VIPR_NP::lagLayerOf(uint32_t ifIndex) {
  uint32_t handle = 0;
  return layer_meant(ifIndex, [&](uint32_t i) { return npAgent->lag.ifIndexToIfHandle(i, &handle) == 0; });
}

// Returns 0 for failure, already traced. A lookup that succeeds with handle 0 is treated the same
// way, so callers need just one test.
uint32_t SvcMod_VIPR_NP::portHandle(uint32_t ifIndex) {
  uint32_t handle = 0;
  if (npAgent->eth.ifIndexToIfHandle(ifIndex, &handle) != 0 || handle == 0) {
    VIPR_TRACE(HAL_LVL_ERR, "invalid Eth ifIndex: 0x%08X", ifIndex);
    return 0;
  }
  return handle;
}

// Checks the signal's offsets, then sends by one of two ways: with a MAC header the frame goes out
// as given, without one the NP or the ARP table supplies it. The signal is used up on each path.
bool SvcMod_VIPR_NP::handlePacketSendSig(ose::SIGNAL** sig) {
  const ose::OSBUFSIZE size = ose::sigsize(sig);
  if (size < kPduData) {
    VIPR_TRACE(HAL_LVL_ERR, "packet signal of %u bytes from 0x%08X dropped", size, ose::sender(sig));
    ose::free_buf(sig);
    return true;
  }
  const uint8_t* s = reinterpret_cast<const uint8_t*>(*sig);
  PduParts pdu{s[kPduRealm],
               ose::get32(s, kPduDstIf),
               ose::get32(s, kPduNextHop),
               ose::get32(s, kPduSrcIf),
               nullptr,
               s[kPduL2HdrLen],
               nullptr,
               0};
  // Room and end both count from kPduData: with room 40 and end 140 the payload is the 100 bytes
  // from kPduData + 40. The size check above keeps size - kPduData from wrapping in the test that
  // follows.
  const uint32_t room = s[kPduHdrRoom], end = ose::get32(s, kPduBufLen), l2Offset = s[kPduL2HdrOffset];
  // Counted before the offsets are checked, so the counter includes packets that are dropped
  // below.
  if (SvcMod_VIPR_RealmInfo* r = realm(pdu.realm)) ++r->m_counters.viprHalPdus;
  // The IP layer's offsets are checked before anything behind them is read.
  if (end < room || end > size - kPduData) {
    VIPR_TRACE(HAL_LVL_ERR, "packet signal dropped: header room %u, end %u, %u bytes", room, end, size);
  } else if (pdu.l2Length && (pdu.l2Length < kMacHeaderBytes || l2Offset + pdu.l2Length > end)) {
    VIPR_TRACE(HAL_LVL_ERR, "packet signal dropped: MAC header of %u bytes at %u, end %u", pdu.l2Length, l2Offset, end);
  } else {
    // A header is at least 14 bytes here, so sendMacFrame and sendMacFrameToVlan may read both
    // addresses and the type without another check.
    pdu.mac = pdu.l2Length ? s + kPduData + l2Offset : nullptr;
    pdu.payload = s + kPduData + room;
    pdu.payloadLength = end - room;
    if (pdu.mac) {
      sendMacFrame(pdu);
    } else if (sendIpPacket(sig, pdu)) {
      // True means that the signal itself was passed on to deliver as a local ARP miss. Freeing it
      // here as well would release it twice.
      return true;
    }
  }
  ose::free_buf(sig);
  return true;
}

// Sends a frame whose MAC header the IP layer has already built. The layer type of the destination
// interface picks the way: a port, a LAG's flood port, a VLAN with a tag added, or another realm's
// IP layer. Failures are traced and the frame is dropped.
void SvcMod_VIPR_NP::sendMacFrame(const PduParts& pdu) {
  const uint8_t* h = pdu.mac;
  const uint16_t type = frame_type(h, pdu.l2Length);
  VIPR_TRACE(HAL_LVL_DEBUG,
             "handlePacketSendSig L2 Hdr, realm: %u, da: " MAC_FMT ", sa: " MAC_FMT
             ", protocol 0x%04X, l2HdrLen: %u, pduSig->dstIf.a: 0x%08X, bufLen: %u",
             pdu.realm, MAC_BYTES(h), MAC_BYTES(h + 6), type, pdu.l2Length, pdu.dstIf, pdu.payloadLength);
  const uint8_t* p = pdu.payload;
  if (type == kTypeIp && pdu.payloadLength >= kIpHeaderBytes)
    VIPR_TRACE(HAL_LVL_DEBUG,
               "L3 Hdr, da: " IP_FMT ", sa: " IP_FMT ", next-hop: " IP_FMT ", IP protocol %u, pduSig->dstIf.a: 0x%08X",
               IP_ARGS(ose::get32(p, 16)), IP_ARGS(ose::get32(p, 12)), IP_ARGS(pdu.nextHop), p[9], pdu.dstIf);
  if (type == kTypeArp && pdu.payloadLength >= kArpBodyBytes)
    VIPR_TRACE(HAL_LVL_DEBUG, "ARP Pkt, op: %u, src: " MAC_FMT "-" IP_FMT ", target: " MAC_FMT "-" IP_FMT,
               ose::get16(p, 6), MAC_BYTES(p + 8), IP_ARGS(ose::get32(p, 14)), MAC_BYTES(p + 18),
               IP_ARGS(ose::get32(p, 24)));
  if (pdu.dstIf == 0) {
    VIPR_TRACE(HAL_LVL_ERR, "L2 PDU without intf NOT SUPPORTED!!!");
    return;
  }
  const uint32_t length = pdu.l2Length + pdu.payloadLength;
  switch (vipr_layer_type(pdu.dstIf)) {
    case kViprLayerEth:
    case kViprLayerLag: {
      const uint32_t handle = vipr_layer_type(pdu.dstIf) == kViprLayerEth ? portHandle(portLayerOf(pdu.dstIf))
                                                                          : lagFloodPortHandle(lagLayerOf(pdu.dstIf));
      if (!handle) return;
      // A frame below 60 bytes is padded: an ARP packet of 14 + 28 = 42 bytes gets 18 zero bytes
      // behind it. Just the header is copied by this call; the payload follows below.
      uint8_t* rbuf = transmitBuffer(h, pdu.l2Length, std::max(length, kMinPortFrame));
      if (!rbuf) return;
      std::memcpy(rbuf_data(rbuf) + pdu.l2Length, p, pdu.payloadLength);
      uint8_t itf[kItfRecordBytes] = {};
      ose::put32(itf, kItfHandle, handle);
      std::memcpy(itf + kItfOptions, kOptions, sizeof kOptions);
      const uint32_t rc = m_transmit.rawItf(rbuf, itf);
      trace_sent("np_ts_SndData_raw_itf", rc);
      // A refused buffer still belongs to this side and must go back to the pool. After a
      // successful send it is not touched again.
      if (rc) np_ss_ret_Rbuf(rbuf);
      return;
    }
    case kViprLayerVlan: sendMacFrameToVlan(pdu); return;
    case kViprLayerIp: {
      // No padding here: the frame goes to a realm's IP layer rather than out of a port, and the
      // receiver takes its length from the buffer.
      uint8_t* rbuf = transmitBuffer(h, pdu.l2Length, length);
      if (!rbuf) return;
      std::memcpy(rbuf_data(rbuf) + pdu.l2Length, p, pdu.payloadLength);
      // The upcall path expects a reason from the NP, so one is chosen by the frame's type.
      // l3_code later turns ARP into 0, RARP into 1, reserved multicast into 2 and the rest into
      // 11.
      uint8_t reason = kRcUcRedirect;
      if (type == kTypeArp) reason = kRcArp;
      if (type == kTypeRarp) reason = kRcRarp;
      if (type == kTypeIp && pdu.payloadLength >= kIpHeaderBytes && reserved_multicast(ose::get32(p, 16)))
        reason = kRcReservedMc;
      VIPR_TRACE(HAL_LVL_DEBUG, "sending VIPR-VIPR L2 frame");
      // Header type 0 announces a MAC header, and its length goes along as l3stake, so the upcall
      // can split it from the IP packet again.
      toRealm(pdu.dstIf, rbuf, 0, reason, pdu.l2Length);
      return;
    }
    default: VIPR_TRACE(HAL_LVL_ERR, "unrecognized interface type: %u", vipr_layer_type(pdu.dstIf)); return;
  }
}

// Turns the handle of an ARP entry into one that a frame can be sent on. Other handles than a
// trunk's are returned as they are; 0 means that a lookup failed and was traced.
uint32_t SvcMod_VIPR_NP::sendingHandle(uint32_t itfHandle) {
  uint8_t interfaceId[kInterfaceIdBytes] = {};
  if (npdd::np_ims_interfaceid_find(itfHandle, interfaceId) != 0) {
    VIPR_TRACE(HAL_LVL_ERR, "Can't get interface id for ItfHandle 0x%08X", itfHandle);
    return 0;
  }
  if (interfaceId[kInterfaceIdKind] != kInterfaceKindTrunk) return itfHandle;
  // A frame leaves a trunk by its flood port.
  uint32_t lagIfIndex = 0, port = 0, handle = 0;
  // The way from trunk to handle has three steps: trunk number to LAG ifIndex, LAG to its flood
  // port, port to its handle. Each needs the result of the one before, so the chain stops at the
  // first failure.
  if (npAgent->lag.getLagIfIndex(interfaceId[kInterfaceIdTrunk], &lagIfIndex) != 0 ||
      npAgent->lag.getLagFloodPort(lagIfIndex, &port) != 0 || npAgent->eth.ifIndexToIfHandle(port, &handle) != 0 ||
      handle == 0) {
    VIPR_TRACE(HAL_LVL_ERR, "Can't get flood port for trunk ID 0x%08X", itfHandle);
    return 0;
  }
  return handle;
}

// Does the last two steps of sendingHandle for a LAG whose ifIndex is already known, and like it
// returns 0 on failure.
uint32_t SvcMod_VIPR_NP::lagFloodPortHandle(uint32_t lagIfIndex) {
  uint32_t port = 0, handle = 0;
  if (npAgent->lag.getLagFloodPort(lagIfIndex, &port) != 0 || npAgent->eth.ifIndexToIfHandle(port, &handle) != 0 ||
      handle == 0) {
    VIPR_TRACE(HAL_LVL_ERR, "Can't get flood port for LAG 0x%08X", lagIfIndex);
    return 0;
  }
  return handle;
}

void SvcMod_VIPR_NP::sendMacFrameToVlan(const PduParts& pdu) {
  const uint8_t* h = pdu.mac;
  // A frame that already carries a tag keeps it.
  const bool tagged = field16(h, pdu.l2Length, 12) == kTypeVlan && field16(h, pdu.l2Length, 16) > kMaxLength;
  uint32_t vlanId = 0;
  if (!tagged && npAgent->vlan.ifIndexToVlanId(pdu.dstIf, &vlanId) != 0) {
    // Without its id the frame would leave on another VLAN.
    VIPR_TRACE(HAL_LVL_ERR, "no VLAN id for VLAN 0x%08X, frame dropped", pdu.dstIf);
    return;
  }
  // An untagged ARP frame comes to 14 + 4 + 28 = 46 bytes and is padded to 64. One that brought
  // its own tag has it counted in l2Length already.
  const uint32_t tagBytes = tagged ? 0 : kTagBytes;
  const uint32_t length = pdu.l2Length + tagBytes + pdu.payloadLength;
  // Just the two addresses are copied at first, because a new tag belongs between them and the
  // type field.
  uint8_t* rbuf = transmitBuffer(h, kMacAddressBytes, std::max(length, kMinVlanFrame));
  if (!rbuf) return;
  uint8_t* frame = rbuf_data(rbuf);
  if (!tagged) {
    ose::put16(frame, kMacAddressBytes, kTypeVlan);
    // The tag's second half is the VLAN id alone, so for ids up to 4095 the priority bits are
    // zero.
    ose::put16(frame, kMacAddressBytes + 2, uint16_t(vlanId));
    VIPR_TRACE(HAL_LVL_DEBUG, "Added VLAN tag: 0x%08X", ose::get32(frame, kMacAddressBytes));
  }
  uint8_t* at = frame + kMacAddressBytes + tagBytes;
  // Copies the rest of the MAC header, from the type field or from an existing tag on. The
  // subtraction cannot wrap, because handlePacketSendSig accepts no header shorter than 14 bytes.
  std::memcpy(at, h + kMacAddressBytes, pdu.l2Length - kMacAddressBytes);
  std::memcpy(at + pdu.l2Length - kMacAddressBytes, pdu.payload, pdu.payloadLength);
  static constexpr uint32_t kRawBlock[1] = {0};
  const uint32_t rc = m_transmit.raw(rbuf, kRawBlock);
  trace_sent("np_ts_SndData_raw", rc);
  if (rc) np_ss_ret_Rbuf(rbuf);
}

// Gives the frame to the upcall path as if the NP had redirected it, then returns the buffer
// whether or not the packet was accepted. Callers must not use or return the buffer afterwards.
void SvcMod_VIPR_NP::toRealm(uint32_t dstIf, uint8_t* rbuf, uint8_t headerType, uint8_t reason, uint8_t l3stake) {
  const np_redirection_data_s data = to_realm_data(dstIf, l3stake);
  if_data_upcall(dstIf, rbuf, headerType, kCompIpv4Up, reason, data.bytes);
  np_ss_ret_Rbuf(rbuf);
}

// Returns true just when sendIpToVlan has passed the signal on. With false the caller still owns
// the signal and frees it, whether the packet was sent or dropped.
bool SvcMod_VIPR_NP::sendIpPacket(ose::SIGNAL** sig, const PduParts& pdu) {
  const uint8_t* p = pdu.payload;
  if (pdu.payloadLength < kIpHeaderBytes) {
    VIPR_TRACE(HAL_LVL_ERR, "IP packet of %u bytes dropped", pdu.payloadLength);
    return false;
  }
  VIPR_TRACE(HAL_LVL_DEBUG,
             "handlePacketSendSig L3 Hdr, realm: %u, da: " IP_FMT ", sa: " IP_FMT ", next-hop: " IP_FMT
             ", IP protocol %u, pduSig->srcIf.a: 0x%08X, pduSig->dstIf.a: 0x%08X, bufLen: %u",
             pdu.realm, IP_ARGS(ose::get32(p, 16)), IP_ARGS(ose::get32(p, 12)), IP_ARGS(pdu.nextHop), p[9], pdu.srcIf,
             pdu.dstIf, pdu.payloadLength);
  // This check of ICMP messages affects nothing but the trace; a bad checksum does not stop the
  // packet. A header length beyond the total, or a total beyond the payload, makes the length 0
  // and so counts as bad.
  if (p[9] == 1) {
    // The message as the header bounds it, and never beyond the packet.
    const uint32_t headerLength = (p[0] & 0xF) * 4u, total = ose::get16(p, 2);
    const bool fits = total >= headerLength && total <= pdu.payloadLength;
    const uint32_t icmpLength = fits ? total - headerLength : 0;
    if (icmpLength < 8 || icmp_cksum(p + headerLength, icmpLength) != 0)
      VIPR_TRACE(HAL_LVL_ERR, "ICMP message checksum/len is bad");
    else
      VIPR_TRACE(HAL_LVL_DEBUG, "ICMP message checksum/len is good");
  }
  uint8_t* rbuf = transmitBuffer(p, pdu.payloadLength, std::max(pdu.payloadLength, kMinIpSend));
  if (!rbuf) return false;
  uint32_t rc = 0;
  const char* sender = "np_ts_sndData_prot_itf";
  const uint32_t layer = pdu.dstIf ? vipr_layer_type(pdu.dstIf) : 0;
  const AddressBlock nextHop(pdu.nextHop);
  np_ts_prot_itf_parms_s itf;
  itf.nextHop = nextHop.bytes;
  itf.options = kOptions;
  itf.realm = pdu.realm;
  itf.subscriber = getSubscriber(pdu.realm);
  itf.ifId = uint16_t(pdu.dstIf & kContextMask);
  switch (layer) {
    case 0: {
      // Without a destination interface the packet is sent by a route lookup instead of by a
      // handle. The lookup uses the next hop if there is one and otherwise the destination address
      // in the packet.
      const AddressBlock lookup(pdu.nextHop ? pdu.nextHop : ose::get32(p, 16)), source(ose::get32(p, 12));
      np_ts_prot_parms_s parms;
      parms.lookup = lookup.bytes;
      parms.source = source.bytes;
      parms.ifId = uint16_t(pdu.srcIf & kContextMask);
      parms.realm = pdu.realm;
      parms.subscriber = itf.subscriber;
      rc = m_transmit.prot(rbuf, &parms);
      sender = "np_ts_SndData_prot";
      break;
    }
    case kViprLayerEth:
      // With no handle the break leaves rc at 0, and the check after the switch returns the
      // buffer.
      if (!(itf.handle = portHandle(pdu.dstIf))) break;
      rc = m_transmit.protItf(rbuf, &itf);
      break;
    case kViprLayerLag:
      if (!(itf.handle = lagFloodPortHandle(pdu.dstIf))) break;
      rc = m_transmit.protItf(rbuf, &itf);
      break;
    // From here sendIpToVlan is responsible for the buffer, so this path bypasses the cleanup
    // below.
    case kViprLayerVlan: return sendIpToVlan(sig, pdu, rbuf);
    case kViprLayerIp:
      VIPR_TRACE(HAL_LVL_DEBUG, "sending VIPR-VIPR L3 frame");
      // Header type 1 and an l3stake of 0 say that the data starts with the IP header. The
      // redirect reason becomes kCodeForCp on arrival.
      toRealm(pdu.dstIf, rbuf, 1, kRcUcRedirect, 0);
      return false;
    default: VIPR_TRACE(HAL_LVL_ERR, "unrecognized interface type: %u ", layer); break;
  }
  // Nothing was sent in this case, but rc is still 0 and would pass for a success, leaving the
  // buffer unreturned. Layer 0 is exempt because its send call uses no handle.
  if (layer != 0 && !itf.handle) {
    np_ss_ret_Rbuf(rbuf);
    return false;
  }
  trace_sent(sender, rc);
  if (rc) np_ss_ret_Rbuf(rbuf);
  return false;
}

// Sends by the realm's ARP entry for the next hop. If there is none, or it has no output handle
// yet, the packet goes back to the IP layer as an ARP miss. True means that the signal went with
// it; the buffer is settled here either way.
bool SvcMod_VIPR_NP::sendIpToVlan(ose::SIGNAL** sig, const PduParts& pdu, uint8_t* rbuf) {
  SvcMod_VIPR_RealmInfo* r = realm(pdu.realm);
  bool taken = false;
  if (!r) {
    VIPR_TRACE(HAL_LVL_ERR, "Invalid realm specified in pdu: %u", pdu.realm);
  } else if (multicast(pdu.nextHop)) {
    VIPR_TRACE(HAL_LVL_ERR, "Multicast DA (" IP_FMT ") specified on L3 send", IP_ARGS(pdu.nextHop));
  } else if (SvcMod_VIPR_Arp_Entry* arp = r->findArpEntry(pdu.nextHop, pdu.dstIf); arp && arp->m_outItfHandle) {
    // A known neighbour whose handle cannot be resolved, or whose send is refused, does not become
    // an ARP miss. The packet is dropped and its buffer returned at the end.
    if (const uint32_t handle = sendingHandle(arp->m_outItfHandle)) {
      const AddressBlock nextHop(pdu.nextHop);
      np_ts_prot_itf_parms_s itf;
      itf.handle = handle;
      itf.nextHop = nextHop.bytes;
      itf.options = kOptions;
      itf.realm = pdu.realm;
      itf.subscriber = r->m_subscriber;
      itf.ifId = uint16_t(pdu.dstIf & kContextMask);
      const uint32_t rc = m_transmit.protItf(rbuf, &itf);
      trace_sent("np_ts_sndData_prot_itf", rc);
      // Returns past the cleanup below, since the buffer of a successful send must not go back to
      // the pool.
      if (rc == 0) return false;
    }
  } else if (!r->usePduCredit()) {
    // The returned packet counts against the same credit as one from the NPs. Without credit it is
    // dropped, so unresolved next hops cannot flood the IP layer.
    VIPR_TRACE(HAL_LVL_DEBUG, "no PDU credit for realm %u", pdu.realm);
  } else {
    // The IP layer's cue to resolve the next hop: its own packet back.
    uint8_t* s = reinterpret_cast<uint8_t*>(*sig);
    ose::put32(s, kPduSrcSpecific, kCodeLocalArpMiss);
    ose::put16(s, kPduSrcIf, kHalLayerId);
    // The source interface is rebuilt as the HAL's layer id in the upper half and the low 16 bits
    // of the VLAN's ifIndex in the lower, the same form that local_if_data_upcall writes.
    ose::put16(s, kPduSrcIf + 2, uint16_t(pdu.dstIf));
    ose::put32(s, kPduFlags, kPduIpFrame);
    const SvcMod_VIPR_If_Entry* entry = r->findIfEntry(pdu.dstIf);
    if (!entry) VIPR_TRACE(HAL_LVL_DEBUG, "could not get VIPR interface for vlan ifIndex 0x%08X", pdu.dstIf);
    ose::put32(s, kPduDstIf, entry ? entry->m_viprIfId : 0);
    VIPR_TRACE(HAL_LVL_DEBUG, "Generating local ARP miss for IF: 0x%08X, NHIP: " IP_FMT ", realm: %u", pdu.dstIf,
               IP_ARGS(pdu.nextHop), pdu.realm);
    // deliver sends or frees the signal, so from here on neither it nor the payload pointer may be
    // used. The true result tells handlePacketSendSig not to free it.
    deliver(r, sig);
    taken = true;
  }
  np_ss_ret_Rbuf(rbuf);
  return taken;
}

// ---------------------------------------------------------------------------
// Packets the NPs send up

uint32_t SvcMod_VIPR_NP::if_data_upcall(uint32_t ifIndex, uint8_t* rbuf, uint8_t headerType, uint8_t component,
                                        uint8_t reason, const uint8_t* redirection) {
  // The master is the agent of the master's fabric address.
  if (npAgent->L2L3Master())
    local_if_data_upcall(ifIndex, rbuf, headerType, component, reason, redirection);
  else
    relayToMaster(ifIndex, rbuf, headerType, component, reason, redirection);
  // The result is 0 even for a dropped packet, so a caller learns of drops just through the trace.
  // The buffer remains the caller's to return.
  return 0;
}

void SvcMod_VIPR_NP::relayToMaster(uint32_t ifIndex, uint8_t* rbuf, uint8_t headerType, uint8_t component,
                                   uint8_t reason, const uint8_t* redirection) {
  const ose::PROCESS master = npAgent->agentNet.masterAgentProcess();
  const uint8_t* data = rbuf_data(rbuf);
  if (!master || !data) {
    VIPR_TRACE(HAL_LVL_ERR, "packet of %u bytes not relayed: %s", data ? rbuf_length(rbuf) : 0,
               master ? "bad buffer" : "no master agent");
    // The packet is dropped here; as on the other upcall paths, returning the buffer is left to
    // the caller.
    return;
  }
  relay_upcall(kViprUpcallSig, master, {ifIndex, rbuf, headerType, component, reason, redirection});
}

// Takes in a packet that another agent relayed. It calls local_if_data_upcall directly and not
// if_data_upcall, so a relayed packet is not relayed once more. The signal is freed after the
// upcall has finished with the frame.
bool SvcMod_VIPR_NP::handleViprUpcallSig(ose::SIGNAL** sig) {
  VIPR_TRACE(HAL_LVL_DEBUG, "handleViprUpcallSig");
  const ose::PROCESS from = ose::sender(sig);
  UpcallFrame f{};
  if (!npAgent->agentNet.peers.count(from))
    VIPR_TRACE(HAL_LVL_ERR, "relayed packet from 0x%08X, which is no peer agent, dropped", from);
  else if (!relayed_upcall(*sig, &f))
    VIPR_TRACE(HAL_LVL_ERR, "relayed packet of %u bytes dropped: its buffer holds %u", ose::sigsize(sig),
               relayed_length(*sig));
  else
    local_if_data_upcall(f.ifIndex, f.rbuf, f.headerType, f.component, f.reason, f.redirection);
  ose::free_buf(sig);
  return true;
}

// Reads realm, interface context and MAC header length from the redirection data, whose layout
// depends on its type. False means drop the packet, with the reason traced. Types that carry no
// context leave the caller's 0 in place.
bool SvcMod_VIPR_NP::redirectedTo(const uint8_t* d, const uint8_t* data, uint32_t length, uint8_t headerType,
                                  uint32_t& number, uint16_t& context, uint32_t& l3stake) {
  using R = np_redirection_data_s;
  switch (d[R::kType]) {
    case NP_REDIRECTION_TYPE_L2:
      if (length < 2) {
        VIPR_TRACE(HAL_LVL_ERR, "packet of %u bytes carries no realm, dropped", length);
        return false;
      }
      // This type has no realm in its redirection data; the packet's second byte holds it. The
      // header length is not supplied either and is calculated, or 0 if the packet starts with its
      // IP header.
      number = data[1];
      l3stake = headerType == 0 ? mac_header_length(data, length) : 0;
      VIPR_TRACE(HAL_LVL_DEBUG, "redirection data type 1, realm: %u, caluclated l3stake: %u", number, l3stake);
      break;
    case NP_REDIRECTION_TYPE_IP_UC:
      number = d[R::kRealm];
      l3stake = d[R::kL3StakeU1];
      VIPR_TRACE(HAL_LVL_DEBUG,
                 "redirection data type 2, realm: %u, fcinfo: 0x%0x, qi: %u, tp: %u, noTTl--: %u, NHIP: " IP_FMT
                 ", l3stake: %u",
                 number, d[R::kFcinfo], d[R::kQueueIndex], d[R::kTargetPort], d[R::kNoTtlDecrement],
                 IP_ARGS(ose::get32(d, R::kNextHop)), l3stake);
      break;
    case NP_REDIRECTION_TYPE_IP_MC:
      number = d[R::kRealm];
      l3stake = d[R::kL3StakeM1];
      VIPR_TRACE(HAL_LVL_DEBUG,
                 "redirection data type 4, realm: %u, fcinfo: 0x%0x, qi: %u, mid: %u, noTTl--: %u, l3stake: %u", number,
                 d[R::kFcinfo], d[R::kQueueIndex], ose::get32(d, R::kMid), d[R::kNoTtlDecrementM1], l3stake);
      // The realm must be checked here already, because vlanContext indexes m_realms with the
      // number and has no check of its own.
      if (!realm(number)) {
        VIPR_TRACE(HAL_LVL_ERR, "invalid realm or realm not initialized, %u", number);
        return false;
      }
      return vlanContext(number, ose::get32(d, R::kMid), context);
    case NP_REDIRECTION_TYPE_TO_CP:
      VIPR_TRACE(HAL_LVL_DEBUG, "redirection data type 5: realm: %u, ingress context: 0x%0X, l3stake: %u",
                 d[R::kRealmU5], ose::get16(d, R::kIngressContext), d[R::kL3StakeU5]);
      if (d[R::kRealmU5] != d[R::kRealm])
        VIPR_TRACE(HAL_LVL_ERR, "realm in type_5 data (%u) does not match realm in D204 (%u), trusting type_5!!",
                   d[R::kRealmU5], d[R::kRealm]);
      // The type's own realm field wins over the common one when they differ; the difference is
      // reported but does not drop the packet.
      number = d[R::kRealmU5];
      context = ose::get16(d, R::kIngressContext) & kContextMask;
      l3stake = d[R::kL3StakeU5];
      break;
    default: VIPR_TRACE(HAL_LVL_ERR, "unrecognized redirection_data.type, %u", d[R::kType]); return false;
  }
  return true;
}

// Finds the interface context of a multicast packet in two steps, from the mid to the VLAN's
// ifIndex and from there to the realm's interface entry. The realm number must be valid. A failed
// step drops the packet.
bool SvcMod_VIPR_NP::vlanContext(uint32_t number, uint32_t mid, uint16_t& context) {
  uint32_t vlanIfIndex = 0;
  if (npAgent->vlan.midToIfIndex(mid, &vlanIfIndex) != 0) {
    VIPR_TRACE(HAL_LVL_DEBUG, "could not get vlan ifIndex for mid: %u, dropping pkt", mid);
    return false;
  }
  const SvcMod_VIPR_If_Entry* entry = m_realms[number]->findIfEntry(vlanIfIndex);
  if (!entry) {
    VIPR_TRACE(HAL_LVL_DEBUG, "could not get VIPR interface for vlan ifIndex 0x%08X, dropping pkt", vlanIfIndex);
    return false;
  }
  context = uint16_t(entry->m_viprIfId & kContextMask);
  return true;
}

// Builds a packet signal from the NP's buffer and passes it to the realm's IP layer, unless the
// reassembly or the ARP miss handling takes care of it. It returns 0 in all cases, and the caller
// keeps the buffer.
uint32_t SvcMod_VIPR_NP::local_if_data_upcall(uint32_t ifIndex, uint8_t* rbuf, uint8_t headerType, uint8_t component,
                                              uint8_t reason, const uint8_t* redirection) {
  using R = np_redirection_data_s;
  const uint8_t* d = redirection;
  const uint8_t* data = rbuf_data(rbuf);
  const uint32_t length = data ? rbuf_length(rbuf) : 0;
  VIPR_TRACE(HAL_LVL_DEBUG,
             "Received CP packet: ifIndex: 0x%08X, switchdest: %u, portnum: %u, ht: %s, comp: %u(%s), reason: "
             "%u(%s), payload_len: %u",
             ifIndex, ose::get16(d, R::kSwitchdest), d[R::kPortnum], headerType ? "IP" : "MAC", component,
             asoComponentToText(component), reason, asoReasonToText(component, reason), length);
  if (component != kCompIpv4Up && component != kCompL4 && component != kCompIpv4Down) {
    VIPR_TRACE(HAL_LVL_ERR, "component not IPv4???");
    return 0;
  }
  if (!data) {
    VIPR_TRACE(HAL_LVL_ERR, "packet dropped: its buffer is not intact");
    return 0;
  }
  uint32_t number = 0, l3stake = 0;
  uint16_t context = 0;
  if (!redirectedTo(d, data, length, headerType, number, context, l3stake)) return 0;
  SvcMod_VIPR_RealmInfo* r = realm(number);
  // The two checks differ just in what they trace: a number out of range, or a realm in range for
  // which no IP layer is registered. Either way r must not be used.
  if (number >= kRealms) {
    VIPR_TRACE(HAL_LVL_ERR, "invalid realm or realm not initialized, %u", number);
    return 0;
  }
  if (!r) {
    VIPR_TRACE(HAL_LVL_ERR, "no registered vipr for realm %u", number);
    return 0;
  }
  // The kept MAC header must fit the header room and the packet.
  if (l3stake > kPduRoom || l3stake > length) {
    VIPR_TRACE(HAL_LVL_ERR, "l3stake %u for a packet of %u bytes, dropped", l3stake, length);
    return 0;
  }
  // Takes one credit. From here on each path that passes nothing to the IP layer must give it
  // back, or the realm slowly loses credit and in the end receives nothing.
  if (!r->usePduCredit()) {
    VIPR_TRACE(HAL_LVL_DEBUG, "no PDU credit for realm %u", number);
    return 0;
  }
  const SvcMod_VIPR_If_Entry* entry = r->findIfEntryFromContext(context);
  if (!entry) VIPR_TRACE(HAL_LVL_DEBUG, "can't get vipr interface from realm %u, context 0x%0X", number, context);
  const uint32_t packetLength = length - l3stake;
  // The overhead covers the signal's fields, 40 bytes of header room and the 4-byte guard. A
  // 1514-byte frame with a 14-byte MAC header needs 1500 + kPduOverhead bytes.
  ose::SIGNAL* pdu = utils::kalloc(packetLength + kPduOverhead, kHalPacketSend);
  if (!pdu) {
    VIPR_TRACE(HAL_LVL_DEBUG, "couldn't kalloc PDU sig with VIPR credit");
    r->addPduCredit(1);
    return 0;
  }
  uint8_t* s = reinterpret_cast<uint8_t*>(pdu);
  // Clearing starts at 4 to keep the signal number in the first four bytes. It ends with the
  // header room, as the packet and the guard are written in full below.
  std::memset(s + 4, 0, kPduData + kPduRoom - 4);
  ose::put32(s, kPduDstIf, entry ? entry->m_viprIfId : 0);
  ose::put16(s, kPduSrcIf, kHalLayerId);
  ose::put16(s, kPduSrcIf + 2, uint16_t(ifIndex));
  s[kPduRealm] = s[kPduRealm2] = uint8_t(number);
  // Without a MAC header there is nothing to keep, and the signal's header length stays 0.
  const uint32_t flags = headerType == 0 ? keep_mac_header(s, data, length, l3stake) : kPduIpFrame;
  // Moves the buffer itself past the MAC header for the ARP miss handling, which is given the
  // buffer later. The local data pointer still marks the old start, so the packet is found at data
  // + l3stake.
  rbuf_advance(rbuf, l3stake);
  const uint8_t* packet = data + l3stake;
  ose::put32(s, kPduFlags, flags);
  s[kPduHdrRoom] = kPduRoom;
  trace_received(packet, packetLength, flags);
  std::memcpy(s + kPduData + kPduRoom, packet, packetLength);
  // The end counts from kPduData and includes the header room, as handlePacketSendSig reads it: a
  // 100-byte packet gives 140. The guard goes right behind and fills the signal's last four bytes.
  const uint32_t end = packetLength + kPduRoom;
  ose::put32(s, kPduBufLen, end);
  ose::put32(s, kPduData + end, kPduGuard);

  uint32_t code = 0;
  const bool ipHeader = packetLength >= kIpHeaderBytes;
  if (component != kCompL4) {
    code = l3_code(reason, ipHeader ? ose::get32(packet, 16) : 0);
  } else if (reason == kRcL4ClassRule) {
    // The mask takes in the more-fragments bit (0x2000) and the 13-bit offset but not the
    // don't-fragment bit. 0x2000 is a first fragment and 0x00B9 one at 185 * 8 = 1480, while
    // 0x4000 is a whole packet.
    if (ipHeader && (ose::get16(packet, 6) & 0x3FFF) != 0) {
      ose::put32(s, kPduSrcSpecific, kCodeFragment);
      // The reassembly gets the packet from the NP's buffer, not from the signal just built. This
      // signal is therefore freed and its credit returned, as it will not reach the IP layer.
      m_frags.handle_fragment({uint8_t(number), ose::get32(s, kPduDstIf), packet, packetLength});
      ose::free_buf(&pdu);
      r->addPduCredit(1);
      return 0;
    }
    code = kCodePolicyForCp;
  } else if (reason == kRcL4Frag) {
    code = kCodeFragment;
    VIPR_TRACE(HAL_LVL_ERR, "L4 redirected frag traffic???");
  } else {
    VIPR_TRACE(HAL_LVL_ERR, "unrecognized L4 reason %u", reason);
  }
  // The code has to be in the signal before the next step, because deliver reads it back from
  // there for its trace.
  ose::put32(s, kPduSrcSpecific, code);
  if (finishedArpMiss(r, pdu, rbuf, component, reason, redirection, ifIndex)) {
    ose::free_buf(&pdu);
    r->addPduCredit(1);
    return 0;
  }
  deliver(r, &pdu);
  return 0;
}

// Says whether an ARP miss was dealt with here, so that nothing needs to go to the IP layer. The
// signal stays the caller's in both cases. Packets that are no ARP miss give false and are
// delivered normally.
bool SvcMod_VIPR_NP::finishedArpMiss(SvcMod_VIPR_RealmInfo* r, ose::SIGNAL* pdu, const uint8_t* rbuf, uint8_t component,
                                     uint8_t reason, const uint8_t* redirection, uint32_t ifIndex) {
  // The L4 component is ruled out first because its reasons are numbered separately, so a 5 or 12
  // from it would not be an ARP miss.
  if (component == kCompL4 || (reason != kRcArpMiss && reason != kRcArpMissNoFwd)) return false;
  // Both helpers answer the opposite question, whether the packet should still go up, hence the
  // negation. The last argument separates a plain miss from the no-forward kind.
  if (component == kCompIpv4Up) return !ingressArpMiss(r, pdu, rbuf, reason == kRcArpMiss);
  return !egressArpMiss(r, pdu, redirection, ifIndex);
}

// The common end of both upward paths, for packets from the NPs and for local ARP misses. It uses
// up the signal, and its caller must already have taken one credit for it.
void SvcMod_VIPR_NP::deliver(SvcMod_VIPR_RealmInfo* r, ose::SIGNAL** pdu) {
  const uint8_t* s = reinterpret_cast<const uint8_t*>(*pdu);
  // The fields are read before the send, because the signal belongs to the receiver afterwards.
  const uint32_t dstIf = ose::get32(s, kPduDstIf), srcIf = ose::get32(s, kPduSrcIf),
                 code = ose::get32(s, kPduSrcSpecific);
  if (r->m_attached) {
    VIPR_TRACE(HAL_LVL_DEBUG, "sending pdu: pid: 0x%0X, dstIf: 0x%08X, srcIf: 0x%08X, srcSpecific: %u", r->m_viprPid,
               dstIf, srcIf, code);
    ++r->m_counters.halViprPdus;
    ose::send(pdu, r->m_viprPid);
    return;
  }
  VIPR_TRACE(HAL_LVL_DEBUG, "dropping pdu (no receiver): dstIf: 0x%08X, srcIf: 0x%08X, srcSpecific: %u", dstIf, srcIf,
             code);
  // With no receiver attached nobody would hand this credit back through handlePduCreditReqSig, so
  // it is returned here. For a packet that was sent it stays spent until the IP layer grants more.
  r->addPduCredit(1);
  ose::free_buf(pdu);
}

}  // namespace hal
