// The descriptor sets of select: 1024 descriptors in 128 bytes, descriptor
// n being bit n % 32 of the big-endian word n / 32.
#pragma once

#include <cstdint>

#include "ose/bytes.h"

namespace bsdnet {

inline constexpr int BSD_FD_SETSIZE = 1024;
inline constexpr uint32_t BSD_FD_SET_BYTES = 128;

inline bool bsd_fd_isset(const uint8_t* set, int fd) { return ose::get32(set, uint32_t(fd / 32) * 4) >> fd % 32 & 1; }
inline void bsd_fd_set(uint8_t* set, int fd) {
  ose::put32(set, uint32_t(fd / 32) * 4, ose::get32(set, uint32_t(fd / 32) * 4) | 1u << fd % 32);
}
inline void bsd_fd_clr(uint8_t* set, int fd) {
  ose::put32(set, uint32_t(fd / 32) * 4, ose::get32(set, uint32_t(fd / 32) * 4) & ~(1u << fd % 32));
}

}  // namespace bsdnet
