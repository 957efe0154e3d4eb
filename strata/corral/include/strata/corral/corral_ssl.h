// The SSL protocol and cipher lists of virtual and real services: the
// codes a row gives, kept in fixed slots, and the lists the data path and
// the key manager are given.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <list>

namespace strata {

inline constexpr uint16_t kSslv3 = 0x0300, kTlsv1 = 0x0301;
// The code past the known protocols: the slots past a list's end hold it.
inline constexpr uint16_t kNoProto = 0x0302;
// An unused cipher code: the slots past a list's end hold it.
inline constexpr uint16_t kNoCipher = 101;
inline constexpr uint16_t kCipherRc4Md5Export = 0x0003, kCipherRc4Md5 = 0x0004;

// The weak export ciphers, in the order they are added for old browsers.
inline constexpr std::array<uint16_t, 5> corralWeakCipherList{0x0009, 0x0064, 0x0062, 0x0003, 0x0008};

using SslProtoSlots = std::array<uint16_t, 2>;
using SslCipherSlots = std::array<uint16_t, 9>;

// The first N codes of a row's list into `out` (the rest 0): the count.
template <std::size_t N>
uint32_t copy_codes(const std::list<uint32_t>& values, std::array<uint16_t, N>& out) {
  uint32_t count = 0;
  out.fill(0);
  for (uint32_t value : values) {
    if (count == N) break;
    out[count++] = uint16_t(value);
  }
  return count;
}

// The `n` configured ciphers, then, with `addWeak`, every weak cipher not
// among them while slots are free; the other slots hold kNoCipher.
void normalizeSslCiphers(SslCipherSlots& out, uint32_t& count, const uint16_t* list, uint32_t n, bool addWeak);
// TLSv1 first, then SSLv3, each when listed; the other slots hold kNoProto.
void normalizeSslProtos(SslProtoSlots& out, uint32_t& count, const uint16_t* list, uint32_t n);
// Whether one of the first `n` ciphers is a weak one.
bool holdsWeakCipher(const uint16_t* list, uint32_t n);

}  // namespace strata
