// MD5 (RFC 1321), fed in whole blocks and finished by one shorter piece.
//
// The words of a block are read big-endian after MDreverse has swapped each
// of them, which is MD5's little-endian reading of the original bytes: the
// byte work is the same as on the big-endian processor the interface was made
// for, caller-visible swap of a fed block included.

#include "cairn/util/md5.h"

#include <cstring>

#include "ose/bytes.h"

namespace cairn {

namespace {

constexpr uint32_t rotl(uint32_t x, int n) { return x << n | x >> (32 - n); }

// Per step: the shift and the additive constant of RFC 1321.
constexpr int kShift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};
constexpr uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

uint64_t bit_count(const MDstate* md) {
  uint64_t n = 0;
  for (int i = 7; i >= 0; --i) n = n << 8 | md->count[i];
  return n;
}

void reverse_and_compress(MDstate* md, unsigned char* block) {
  MDreverse(block);
  MDblock(md, block);
}

}  // namespace

void MDbegin(MDstate* md) {
  md->buffer[0] = 0x67452301;
  md->buffer[1] = 0xefcdab89;
  md->buffer[2] = 0x98badcfe;
  md->buffer[3] = 0x10325476;
  std::memset(md->count, 0, sizeof md->count);
  md->done = 0;
}

void MDreverse(unsigned char* block) {
  for (int i = 0; i < 64; i += 4) ose::put32(block, i, __builtin_bswap32(ose::get32(block, i)));
}

void MDblock(MDstate* md, const unsigned char* block) {
  uint32_t x[16];
  for (int i = 0; i < 16; ++i) x[i] = ose::get32(block, 4 * i);
  uint32_t a = md->buffer[0], b = md->buffer[1], c = md->buffer[2], d = md->buffer[3];
  for (int step = 0; step < 64; ++step) {
    const int round = step / 16;
    uint32_t f;
    int k;
    switch (round) {
      case 0:
        f = (b & c) | (~b & d);
        k = step;
        break;
      case 1:
        f = (b & d) | (c & ~d);
        k = (5 * step + 1) % 16;
        break;
      case 2:
        f = b ^ c ^ d;
        k = (3 * step + 5) % 16;
        break;
      default:
        f = c ^ (b | ~d);
        k = (7 * step) % 16;
        break;
    }
    const uint32_t sum = a + f + x[k] + kSine[step];
    a = d;
    d = c;
    c = b;
    b += rotl(sum, kShift[round][step % 4]);
  }
  md->buffer[0] += a;
  md->buffer[1] += b;
  md->buffer[2] += c;
  md->buffer[3] += d;
}

void MDupdate(MDstate* md, unsigned char* data, unsigned int bits) {
  if (md->done) return;
  uint64_t total = bit_count(md) + bits;
  for (int i = 0; i < 8; ++i) md->count[i] = uint8_t(total >> (8 * i));
  if (bits == 512) {
    reverse_and_compress(md, data);
    return;
  }
  if (bits > 512) return;

  // The last piece: its bytes (only those that hold message bits), the bit
  // after the message, then the bit count, in one block or two.
  unsigned char block[64] = {};
  const unsigned last = bits / 8;
  if (bits) std::memcpy(block, data, (bits + 7) / 8);
  const uint8_t pad_bit = uint8_t(0x80 >> (bits % 8));
  block[last] = uint8_t((block[last] & ~(pad_bit - 1) & ~pad_bit) | pad_bit);
  if (last > 55) {
    reverse_and_compress(md, block);
    std::memset(block, 0, 56);
  }
  std::memcpy(block + 56, md->count, 8);
  reverse_and_compress(md, block);
  md->done = 1;
}

void MDdigest(const MDstate* md, unsigned char digest[16]) {
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) digest[4 * i + j] = uint8_t(md->buffer[i] >> (8 * j));
}

}  // namespace cairn
