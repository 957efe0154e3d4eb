// The IPv4 packet inside a packet signal, as the IP layer's receive and send
// paths read and write it: the header at the header-room offset of the data
// area, its fields big-endian. Every reader first asks whether the frame
// holds the bytes it reads (holds), so that nothing past the packet's end
// offset is ever read.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ose/bytes.h"
#include "ose/ose.h"
#include "strata/layer/lcm.h"

namespace strata::ipdu {

// Fields of the IPv4 header and of the words after it.
inline constexpr size_t kVerIhl = 0, kTotalLength = 2, kIdent = 4, kFragment = 6, kTtl = 8, kProtocol = 9,
                        kChecksum = 10, kSrc = 12, kDst = 16;
inline constexpr size_t kHeader = 20;
inline constexpr uint8_t kIcmp = 1, kIgmp = 2, kTcp = 6, kEgp = 8, kUdp = 17, kEsp = 50, kOspf = 89, kVrrp = 112;
// The TCP header's flags byte and checksum, from the TCP header.
inline constexpr size_t kTcpFlags = 13, kTcpChecksum = 16;
inline constexpr uint8_t kTcpAck = 0x10;
// The Ethernet header the IP layer builds before the IP header.
inline constexpr size_t kEthHeader = 14, kEthSource = 6, kEthType = 12;
inline constexpr uint16_t kIpType = 0x0800;

// The IP layer's packet flags (+40).
inline constexpr uint32_t kSenderBcast = 0x40000000, kLimitedBcast = 0x10000000, kDirectedBcast = 0x20000000,
                          kBySourceSubnet = 0x01000000, kBySenderNextHop = 0x02000000;

inline uint8_t* bytes(ose::SIGNAL* pdu) { return reinterpret_cast<uint8_t*>(pdu); }
// The offset of the IP header from the start of the signal.
inline size_t at(ose::SIGNAL* pdu) { return PduSig::kData + PduSig::room(pdu); }
// The frame's bytes from the IP header to the end offset (the signal is
// well formed).
inline size_t length(ose::SIGNAL* pdu) { return PduSig::end(pdu) - PduSig::room(pdu); }
inline bool holds(ose::SIGNAL* pdu, size_t n) { return length(pdu) >= n; }
inline uint8_t* ip(ose::SIGNAL* pdu) { return bytes(pdu) + at(pdu); }

// The header's fields; the caller has made sure they are held.
inline uint8_t version(ose::SIGNAL* pdu) { return ip(pdu)[kVerIhl] >> 4; }
inline size_t headerLength(ose::SIGNAL* pdu) { return size_t(ip(pdu)[kVerIhl] & 0x0F) * 4; }
inline uint16_t totalLength(ose::SIGNAL* pdu) { return ose::get16(ip(pdu), kTotalLength); }
inline uint8_t protocol(ose::SIGNAL* pdu) { return ip(pdu)[kProtocol]; }
inline uint8_t ttl(ose::SIGNAL* pdu) { return ip(pdu)[kTtl]; }
inline uint16_t fragment(ose::SIGNAL* pdu) { return ose::get16(ip(pdu), kFragment); }
// The addresses: 0 when the frame does not hold them (for traces of short
// frames).
inline uint32_t src(ose::SIGNAL* pdu) { return holds(pdu, kSrc + 4) ? ose::get32(ip(pdu), kSrc) : 0; }
inline uint32_t dst(ose::SIGNAL* pdu) { return holds(pdu, kDst + 4) ? ose::get32(ip(pdu), kDst) : 0; }
// The byte and the two 16-bit words at `off` after the IP header (0 when
// not held): ICMP type and code, ports whatever the protocol.
inline uint8_t after8(ose::SIGNAL* pdu, size_t off) {
  const size_t n = headerLength(pdu) + off;
  return holds(pdu, n + 1) ? ip(pdu)[n] : 0;
}
inline uint16_t after16(ose::SIGNAL* pdu, size_t off) {
  const size_t n = headerLength(pdu) + off;
  return holds(pdu, n + 2) ? ose::get16(ip(pdu), n) : 0;
}

// The four octets of an address, for the traces' "%d.%d.%d.%d".
#define VIPR_IP(a) int((a) >> 24), int(((a) >> 16) & 0xFF), int(((a) >> 8) & 0xFF), int((a)&0xFF)

inline bool classD(uint32_t a) { return (a >> 28) == 0xE; }
// 224.0.0.1, .2, .5, .6, .9 and .18: the groups the layer takes in.
inline bool localMulticast(uint32_t a) {
  return a == 0xE0000001 || a == 0xE0000002 || a == 0xE0000005 || a == 0xE0000006 || a == 0xE0000009 || a == 0xE0000012;
}
inline uint8_t firstOctet(uint32_t a) { return uint8_t(a >> 24); }

}  // namespace strata::ipdu
