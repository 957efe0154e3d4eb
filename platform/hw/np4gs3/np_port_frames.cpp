// The NP model's frames between its ports and the control point.

#include "hw/np4gs3/np_port_frames.h"

#include <algorithm>

#include "ose/bytes.h"

namespace hw::np4gs3 {
namespace {

constexpr uint16_t kDataEthertype = 0xD200;
constexpr uint32_t kEthHeader = 14, kD204Bytes = 22, kD205Bytes = 18, kTrailer = 4;
constexpr uint8_t kSubtypeD201 = 1, kSubtypeD203 = 3, kSubtypeD204 = 4, kSubtypeD205 = 5;
constexpr uint8_t kFhfIp = 1, kFhfSendToCp = 5, kFhfSoftwareJump = 15, kActionData = 3;

// The components and reasons of the frames the NP sends up.
constexpr uint8_t kIpv4Up = 3, kL2 = 6;
constexpr uint8_t kArp = 0, kRarp = 1, kReservedMc = 2, kIcmp = 3, kOptions = 4, kFwdUcMiss = 6, kFwdMcMiss = 8;
constexpr uint8_t kBpdu = 0, kLeafRedirect = 1;

constexpr uint8_t kBpduMac[6] = {0x01, 0x80, 0xC2, 0x00, 0x00, 0x00};

// `value` in a field of `width` bits whose lowest bit is `shift`.
constexpr uint32_t field(uint32_t value, uint32_t width, uint32_t shift) {
  return (value & ((1u << width) - 1)) << shift;
}

// The 6-byte head of a unicast frame header: the unicast flag, the 21-bit
// lid, the frame header format and the source NP and port.
void put_head(uint8_t* h, bool unicast, uint32_t lid, uint8_t fhf, uint8_t np, uint8_t port) {
  h[0] = uint8_t(field(unicast, 1, 7) | (lid >> 18 & 0x07));
  h[1] = uint8_t(lid >> 10);
  h[2] = uint8_t(lid >> 2);
  h[3] = uint8_t(field(lid, 2, 6) | (fhf >> 2 & 0x03));
  h[4] = uint8_t(field(fhf, 2, 6) | field(port, 6, 0));
  h[5] = uint8_t(field(np, 6, 0));
}

// The lid of a d205 (24 bits from byte 7 of the layout).
uint32_t d205_lid(const uint8_t* d) { return uint32_t(d[7] & 0x1F) << 16 | uint32_t(d[8]) << 8 | d[9]; }

NpPortFrameKind ipv4_kind(const uint8_t* ip, uint32_t length, uint8_t stake) {
  if (length < 20) return {kIpv4Up, kFwdUcMiss, stake};
  const uint32_t destination = ose::get32(ip, 16);
  if ((destination & 0xFFFFFF00) == 0xE0000000) return {kIpv4Up, kReservedMc, stake};
  if ((ip[0] & 0x0F) > 5) return {kIpv4Up, kOptions, stake};
  if (ip[9] == 1) return {kIpv4Up, kIcmp, stake};
  if ((destination & 0xF0000000) == 0xE0000000) return {kIpv4Up, kFwdMcMiss, stake};
  return {kIpv4Up, kFwdUcMiss, stake};
}

}  // namespace

NpPortFrameKind np_port_frame_kind(const uint8_t* frame, uint32_t length) {
  uint8_t stake = 14;
  uint16_t type = length >= 14 ? ose::get16(frame, 12) : 0;
  if (type == 0x8100 && length >= 18) {
    stake = 18;
    type = ose::get16(frame, 16);
  }
  switch (type) {
    case 0x0806: return {kIpv4Up, kArp, stake};
    case 0x8035: return {kIpv4Up, kRarp, stake};
    case 0x0800: return ipv4_kind(frame + stake, length - stake, stake);
    default: break;
  }
  const bool bpdu = length >= 6 && std::equal(kBpduMac, kBpduMac + 6, frame);
  return {kL2, bpdu ? kBpdu : kLeafRedirect, stake};
}

std::vector<uint8_t> np_port_d204(uint8_t np, uint8_t port, const uint8_t* frame, uint32_t length, uint16_t frameId) {
  return np_port_d204(np, port, frame, length, frameId, {np_port_frame_kind(frame, length)});
}

std::vector<uint8_t> np_port_d204(uint8_t np, uint8_t port, const uint8_t* frame, uint32_t length, uint16_t frameId,
                                  const NpPortRedirect& redirect) {
  const NpPortFrameKind& kind = redirect.kind;
  std::vector<uint8_t> f(kEthHeader + kD204Bytes + length, 0);
  ose::put16(f.data(), 12, kDataEthertype);
  uint8_t* d = f.data() + kEthHeader;
  d[0] = kSubtypeD204;
  d[1] = redirect.realm;
  uint8_t* h = d + 2;
  if (redirect.egress) {
    // Variant u1: the lid {target port, layer3_stake}, the next hop as the
    // fhe; unicast, or the fhe would read as multicast's.
    const uint32_t lid = field(redirect.egressPort, 7, 8) | field(kind.layer3Stake, 6, 0);
    put_head(h, true, lid, kFhfIp, redirect.egressNp, redirect.egressPort);
    ose::put32(h, 6, redirect.nextHop);
  } else {
    // Variant u5: the lid {layer3_stake, target port 0, ingress context's
    // high bits} and the fhe {header type 0, component, reason, ingress
    // context's low byte, realm}.
    const uint32_t lid = field(kind.layer3Stake, 5, 16) | field(redirect.context >> 8, 4, 0);
    put_head(h, false, lid, kFhfSendToCp, np, port);
    ose::put32(h, 6,
               field(kind.component, 5, 24) | field(kind.reason, 8, 16) | field(redirect.context, 8, 8) |
                   field(redirect.realm, 8, 0));
  }
  d[12] = uint8_t(field(kind.component, 5, 0));  // header type 0
  d[13] = kind.reason;
  ose::put16(d, 16, uint16_t(length));  // reassembly: one whole frame
  ose::put16(d, 18, frameId);
  std::copy(frame, frame + length, d + kD204Bytes);
  return f;
}

bool np_port_of_d205(const uint8_t* frame, uint32_t length, uint8_t* np, uint8_t* port, const uint8_t** payload,
                     uint32_t* payloadLength) {
  if (length < kEthHeader + kD205Bytes + kTrailer || ose::get16(frame, 12) != kDataEthertype) return false;
  const uint8_t* d = frame + kEthHeader;
  if (d[0] != kSubtypeD205 || (d[10] & 0x0F) != kFhfSoftwareJump || d[17] != kActionData) return false;
  const uint32_t lid = d205_lid(d);
  *np = d[2];
  *port = uint8_t(lid >> 8 & 0x7F);
  *payload = d + kD205Bytes;
  *payloadLength = length - kEthHeader - kD205Bytes - kTrailer;
  return true;
}

bool np_port_of_d201(const uint8_t* frame, uint32_t length, const uint8_t** payload, uint32_t* payloadLength) {
  constexpr uint32_t kD201Bytes = 18;
  if (length < kEthHeader + kD201Bytes + kTrailer || ose::get16(frame, 12) != kDataEthertype) return false;
  if (frame[kEthHeader] != kSubtypeD201) return false;
  *payload = frame + kEthHeader + kD201Bytes;
  *payloadLength = length - kEthHeader - kD201Bytes - kTrailer;
  return true;
}

namespace {

// The IPv4 packet at `ip`, cut to its total length; false when the bytes
// hold no header or less than that length.
bool ipv4_packet(const uint8_t* ip, uint32_t bytes, NpCpPacket* packet) {
  if (bytes < 20 || ip[0] >> 4 != 4) return false;
  const uint32_t total = ose::get16(ip, 2);
  if (total < (ip[0] & 0x0Fu) * 4 || total < 20 || total > bytes) return false;
  packet->packet = ip;
  packet->length = total;
  return true;
}

}  // namespace

bool np_cp_packet_of(const uint8_t* frame, uint32_t length, NpCpPacket* packet) {
  constexpr uint32_t kLayout = 18;  // a d203's and a d205's
  if (length < kEthHeader + kLayout + kTrailer || ose::get16(frame, 12) != kDataEthertype) return false;
  const uint8_t* d = frame + kEthHeader;
  *packet = {};
  if (d[0] == kSubtypeD203) {
    packet->routed = true;
    packet->address = ose::get32(d, 2);
    packet->realm = d[15];
    packet->ttlKept = (d[16] & 0x01) != 0;
  } else if (d[0] == kSubtypeD205 && (d[10] & 0x0F) == kFhfIp) {
    const uint32_t lid = d205_lid(d);
    packet->np = d[2];
    packet->port = uint8_t(lid >> 8 & 0x7F);
    packet->realm = d[5];
    packet->ttlKept = (lid >> 20 & 0x01) != 0;
    packet->address = ose::get32(d, 14);
  } else {
    return false;
  }
  return ipv4_packet(d + kLayout, length - kEthHeader - kLayout - kTrailer, packet);
}

}  // namespace hw::np4gs3
