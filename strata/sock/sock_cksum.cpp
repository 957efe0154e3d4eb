// The TCP and UDP checksums of a datagram as it lies in its buffer.

#include "ose/bytes.h"
#include "strata/sock/sock.h"

namespace strata {
namespace {

constexpr uint8_t kTcp = 6;

// The ones'-complement sum of the 16-bit words of `n` bytes, an odd last
// byte as the high half of a word whose low half is 0 (the pad byte the
// segment is checked with: nothing is written after the segment).
uint32_t sum16(const uint8_t* p, size_t n, uint32_t sum) {
  for (; n >= 2; p += 2, n -= 2) sum += uint32_t(p[0]) << 8 | p[1];
  if (n) sum += uint32_t(p[0]) << 8;
  return sum;
}

uint16_t fold(uint32_t sum) {
  sum = (sum >> 16) + (sum & 0xFFFF);
  sum += sum >> 16;
  return uint16_t(~sum & 0xFFFF);
}

uint16_t segment_cksum(const uint8_t* ip, size_t segmentLength, uint32_t pseudoTail) {
  const size_t header = size_t(ip[0] & 0x0F) * 4;
  const uint32_t sum = sum16(ip + 12, 8, pseudoTail);
  return fold(sum16(ip + header, segmentLength, sum));
}

}  // namespace

uint16_t Sock::tcp_cksum(const uint8_t* ip) {
  const size_t header = size_t(ip[0] & 0x0F) * 4;
  const size_t length = ose::get16(ip, 2) - header;
  return segment_cksum(ip, length, uint32_t(length) + kTcp);
}

uint16_t Sock::udp_cksum(const uint8_t* ip) {
  const size_t header = size_t(ip[0] & 0x0F) * 4;
  const uint16_t length = ose::get16(ip + header, 4);
  return segment_cksum(ip, length, uint32_t(length) + ip[9]);
}

uint16_t sockUdpCksum(const uint8_t* ip, Sock*) { return Sock::udp_cksum(ip); }

}  // namespace strata
