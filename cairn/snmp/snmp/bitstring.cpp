#include "cairn/snmp/snmp/bitstring.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

namespace cairn {

void bitstring::erase() {
  if (length_ > 0) std::memset(buffer_, 0, size_t(length_));
}

int bitstring::writebit(char value, int pos) {
  if (!inside(pos)) return 0;
  const auto bit = uint8_t(1u << (pos % 8));
  auto& byte = reinterpret_cast<uint8_t&>(buffer_[pos / 8]);
  byte = uint8_t((byte & ~bit) | ((value & 1) ? bit : 0));
  return 1;
}

int bitstring::readbit(char& out, int pos) {
  if (!inside(pos)) return 0;
  out = char((uint8_t(buffer_[pos / 8]) >> (pos % 8)) & 1);
  return 1;
}

unsigned bitstring::writeValue(uint32_t value, unsigned n, unsigned width, int pos) {
  const unsigned bits = std::min(n, width);
  for (unsigned j = 0; j < bits; ++j)
    if (!writebit(char((value >> j) & 1), pos + int(j))) return j;
  return bits;
}

unsigned bitstring::readValue(uint32_t& value, unsigned n, unsigned width, int pos) {
  const unsigned bits = std::min(n, width);
  value = 0;
  for (unsigned j = 0; j < bits; ++j) {
    char bit = 0;
    if (!readbit(bit, pos + int(j))) return j;
    value |= uint32_t(bit) << j;
  }
  return bits;
}

unsigned bitstring::writebits(char value, unsigned n, int pos) { return writeValue(uint8_t(value), n, 8, pos); }
unsigned bitstring::writebits(short value, unsigned n, int pos) { return writeValue(uint16_t(value), n, 16, pos); }
unsigned bitstring::writebits(long value, unsigned n, int pos) { return writeValue(uint32_t(value), n, 32, pos); }

unsigned bitstring::readbits(char& out, unsigned n, int pos) {
  uint32_t v = 0;
  const unsigned got = readValue(v, n, 8, pos);
  out = char(v);
  return got;
}

unsigned bitstring::readbits(short& out, unsigned n, int pos) {
  uint32_t v = 0;
  const unsigned got = readValue(v, n, 16, pos);
  out = short(v);
  return got;
}

unsigned bitstring::readbits(long& out, unsigned n, int pos) {
  uint32_t v = 0;
  const unsigned got = readValue(v, n, 32, pos);
  out = long(int32_t(v));
  return got;
}

template <class U>
unsigned bitstring::writeArray(const U* src, unsigned n, int pos) {
  constexpr unsigned unit = sizeof(U) * 8;
  for (unsigned i = 0; i < n; ++i) {
    const auto word = std::make_unsigned_t<U>(src[i / unit]);
    if (!writebit(char((word >> (i % unit)) & 1), pos + int(i))) return i;
  }
  return n;
}

template <class U>
unsigned bitstring::readArray(U* dst, unsigned n, int pos) {
  using W = std::make_unsigned_t<U>;
  constexpr unsigned unit = sizeof(U) * 8;
  for (unsigned k = 0; k < n / unit; ++k) dst[k] = 0;
  if (n % unit) dst[n / unit] = U(W(dst[n / unit]) & ~W((W(1) << (n % unit)) - 1));
  for (unsigned i = 0; i < n; ++i) {
    char bit = 0;
    if (!readbit(bit, pos + int(i))) return i;
    dst[i / unit] = U(W(dst[i / unit]) | W(W(bit) << (i % unit)));
  }
  return n;
}

unsigned bitstring::writebits(const char* src, unsigned n, int pos) { return writeArray(src, n, pos); }
unsigned bitstring::writebits(const int* src, unsigned n, int pos) { return writeArray(src, n, pos); }
unsigned bitstring::readbits(char* dst, unsigned n, int pos) { return readArray(dst, n, pos); }
unsigned bitstring::readbits(int* dst, unsigned n, int pos) { return readArray(dst, n, pos); }

}  // namespace cairn
