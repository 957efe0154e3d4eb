// Big-endian byte accessors.
//
// Every byte layout of the system (signals, table rows, saved configuration,
// event records, hardware images, frames) is big-endian, whatever the byte
// order of the processor it runs on, and is read and written only through
// these accessors, never by overlaying a struct on a buffer. `off` is a
// byte offset from `p`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace ose {

inline uint8_t get8(const void* p, size_t off) { return static_cast<const uint8_t*>(p)[off]; }

inline uint16_t get16(const void* p, size_t off) {
  const uint8_t* b = static_cast<const uint8_t*>(p) + off;
  return static_cast<uint16_t>(b[0] << 8 | b[1]);
}

inline uint32_t get32(const void* p, size_t off) {
  uint32_t v;
  std::memcpy(&v, static_cast<const uint8_t*>(p) + off, 4);
  return __builtin_bswap32(v);
}

inline uint64_t get64(const void* p, size_t off) {
  uint64_t v;
  std::memcpy(&v, static_cast<const uint8_t*>(p) + off, 8);
  return __builtin_bswap64(v);
}

inline void put8(void* p, size_t off, uint8_t v) { static_cast<uint8_t*>(p)[off] = v; }

inline void put16(void* p, size_t off, uint16_t v) {
  uint8_t* b = static_cast<uint8_t*>(p) + off;
  b[0] = static_cast<uint8_t>(v >> 8);
  b[1] = static_cast<uint8_t>(v);
}

inline void put32(void* p, size_t off, uint32_t v) {
  v = __builtin_bswap32(v);
  std::memcpy(static_cast<uint8_t*>(p) + off, &v, 4);
}

inline void put64(void* p, size_t off, uint64_t v) {
  v = __builtin_bswap64(v);
  std::memcpy(static_cast<uint8_t*>(p) + off, &v, 8);
}

// A 32-bit value in big-endian order, for constant images in tests and tables.
constexpr uint32_t be32(uint32_t host) { return __builtin_bswap32(host); }

// Text fields of `n` bytes at `off`: `text_length` is the length of the text
// in one, up to its first NUL or, without one, all `n` bytes; `put_text`
// writes `s` into one, cut to n - 1 characters and NUL-padded.
inline size_t text_length(const void* p, size_t off, size_t n) {
  const void* nul = std::memchr(static_cast<const uint8_t*>(p) + off, 0, n);
  return nul ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - static_cast<const uint8_t*>(p) - off) : n;
}

inline void put_text(void* p, size_t off, size_t n, const char* s) {
  if (n == 0) return;
  size_t len = std::strlen(s);
  if (len > n - 1) len = n - 1;
  uint8_t* b = static_cast<uint8_t*>(p) + off;
  std::memcpy(b, s, len);
  std::memset(b + len, 0, n - len);
}

}  // namespace ose
