// Signals that a process of a test took, kept as they arrived, for the test
// to read field by field.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "ose/bytes.h"
#include "ose/ose.h"

namespace ose::test {

struct SeenSignal {
  SIGSELECT number;
  PROCESS from;
  std::vector<uint8_t> bytes;

  // A copy of `sig`, with its sender.
  static SeenSignal of(SIGNAL* sig) {
    const auto* b = reinterpret_cast<const uint8_t*>(sig);
    return {get32(sig, 0), sender(&sig), std::vector<uint8_t>(b, b + sigsize(&sig))};
  }

  size_t size() const { return bytes.size(); }
  // The field at `off`; 0 when it does not lie inside the signal.
  uint8_t u8(size_t off) const { return off < bytes.size() ? bytes[off] : 0; }
  uint16_t u16(size_t off) const { return off + 2 <= bytes.size() ? get16(bytes.data(), off) : 0; }
  uint32_t u32(size_t off) const { return off + 4 <= bytes.size() ? get32(bytes.data(), off) : 0; }
};

// How many signals of `number` `seen` holds, and the last of them (null
// when none).
inline int count_seen(const std::vector<SeenSignal>& seen, SIGSELECT number) {
  return int(std::count_if(seen.begin(), seen.end(), [number](const SeenSignal& s) { return s.number == number; }));
}
inline const SeenSignal* last_seen(const std::vector<SeenSignal>& seen, SIGSELECT number) {
  for (auto s = seen.rbegin(); s != seen.rend(); ++s)
    if (s->number == number) return &*s;
  return nullptr;
}

}  // namespace ose::test
