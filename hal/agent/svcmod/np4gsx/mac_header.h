// What the service modules read of a MAC header: its fields, never beyond
// the header's length, and the type of the frame it leads.
#pragma once

#include <cstdint>

#include "ose/bytes.h"

namespace hal::mac_header {

inline constexpr uint16_t kTypeTagged = 0x8100;
// A type field at or below this is an 802.3 length.
inline constexpr uint16_t kMaxLength = 1500;

// The 16-bit field at `at` of a header of `length` bytes, 0 beyond it.
inline uint16_t field16(const uint8_t* h, uint32_t length, uint32_t at) {
  return at + 2 <= length ? ose::get16(h, at) : 0;
}
inline uint8_t field8(const uint8_t* h, uint32_t length, uint32_t at) { return at < length ? h[at] : 0; }
// An LLC/SNAP header at `at`.
inline bool snap(const uint8_t* h, uint32_t length, uint32_t at) {
  return field8(h, length, at) == 0xAA && field8(h, length, at + 1) == 0xAA && field8(h, length, at + 2) == 3;
}

// The frame type of a MAC header of `length` bytes: the type behind the
// addresses, behind a tag, or of an LLC/SNAP header; 0 when none.
inline uint16_t frame_type(const uint8_t* h, uint32_t length) {
  const uint16_t type = field16(h, length, 12), inner = field16(h, length, 16);
  if (type > kMaxLength && type != kTypeTagged) return type;
  if (type == kTypeTagged && inner > kMaxLength) return inner;
  if (type <= kMaxLength && snap(h, length, 14)) return field16(h, length, 20);
  return 0;
}

}  // namespace hal::mac_header
