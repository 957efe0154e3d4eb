// EthMac: a 6-byte MAC address as one 48-bit number, held as a 32-bit high
// part (bytes 0-3) and a 16-bit low part (bytes 4-5) in host order; read and
// written in network byte order.
#pragma once

#include <cstdint>

#include "strata/layer/lcm.h"

namespace strata {

struct EthMac {
  uint32_t hi = 0;
  uint16_t lo = 0;

  EthMac() = default;
  explicit EthMac(const uint8_t* bytes) { assign(bytes); }
  explicit EthMac(const LcmMac& mac) { assign(mac.octets); }

  // From 6 bytes, copied byte by byte; from three 16-bit words.
  void assign(const uint8_t* bytes) {
    hi = uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | bytes[3];
    lo = uint16_t(bytes[4] << 8 | bytes[5]);
  }
  void assign(uint16_t w0, uint16_t w1, uint16_t w2) {
    hi = uint32_t(w0) << 16 | w1;
    lo = w2;
  }

  // The difference of the first differing byte (this minus `bytes`), 0 when
  // all six are equal.
  int cmp(const uint8_t* bytes) const {
    uint8_t mine[6];
    toBytes(mine);
    for (int i = 0; i < 6; ++i)
      if (mine[i] != bytes[i]) return int(mine[i]) - int(bytes[i]);
    return 0;
  }
  // Against a word-aligned address: the difference of the high parts, else
  // of the low parts.
  int64_t cmp(const EthMac& other) const {
    if (hi != other.hi) return int64_t(hi) - int64_t(other.hi);
    return int64_t(lo) - int64_t(other.lo);
  }
  bool operator==(const EthMac& other) const { return hi == other.hi && lo == other.lo; }
  bool operator!=(const EthMac& other) const { return !(*this == other); }

  // Adds n, one step at a time: a wrap of the low part carries into the
  // high part.
  void incr(uint32_t n) {
    for (uint32_t i = 0; i < n; ++i)
      if (++lo == 0) ++hi;
  }

  bool isZero() const { return hi == 0 && lo == 0; }
  void toBytes(uint8_t* out) const {
    out[0] = uint8_t(hi >> 24);
    out[1] = uint8_t(hi >> 16);
    out[2] = uint8_t(hi >> 8);
    out[3] = uint8_t(hi);
    out[4] = uint8_t(lo >> 8);
    out[5] = uint8_t(lo);
  }
  LcmMac lcm() const {
    LcmMac mac;
    toBytes(mac.octets);
    return mac;
  }
};

}  // namespace strata
