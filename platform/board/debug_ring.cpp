// The card-wide debug ring's layout and reader.

#include "board/debug_ring.h"

#include <cstring>

#include "ose/arena.h"
#include "ose/bytes.h"

namespace board {
namespace {

// Lays out a circular text buffer in arena memory and reads it back, whole or piece by piece.
// Positions are kept as 32-bit arena addresses, which the readers turn back into pointers. Both
// readers take two pieces when the end position lies below the start, joined at the recorded end
// of the lap. Reading leaves the ring unchanged, so readers don't disturb each other.
constexpr size_t kEnabled = 0, kWrite = 12, kRead = 16, kWrap = 20, kValidEnd = 24, kHardEnd = 28, kText = 32;

const char* at(uint32_t address) { return ose::fromWord32<const char>(address); }

}  // namespace

uint32_t debug_ring_format(void* area, size_t bytes, uint32_t slack) {
  auto start = reinterpret_cast<uintptr_t>(area);
  // Rounds up to the first such address: 0x1000 and 0x1004 both give 0x1004, 0x1005 gives 0x100C.
  uintptr_t base = (start + 4 + 7) / 8 * 8 - 4;  // 4 past an 8-byte boundary
  if (!ose::arena::contains(area, bytes) || base + kText + 2 * size_t(slack) + 1 > start + bytes) return 0;
  auto* ring = reinterpret_cast<uint8_t*>(base);
  uint32_t text = ose::toWord32(ring + kText);
  uint32_t hard_end = uint32_t(start + bytes);
  std::memset(ring, 0, kText);
  ose::put32(ring, kWrite, text);
  ose::put32(ring, kRead, text);
  ose::put32(ring, kWrap, hard_end - slack);
  ose::put32(ring, kHardEnd, hard_end);
  ring[kEnabled] = 1;
  return ose::toWord32(ring);
}

std::string debug_ring_text(uint32_t ring) {
  const auto* r = ose::fromWord32<const uint8_t>(ring);
  uint32_t write = ose::get32(r, kWrite), read = ose::get32(r, kRead);
  if (read <= write) return std::string(at(read), write - read);
  uint32_t text = ring + uint32_t(kText), valid_end = ose::get32(r, kValidEnd);
  // Without the test, a valid_end below read would make the unsigned difference a huge length.
  std::string oldest = valid_end > read ? std::string(at(read), valid_end - read) : std::string();
  return oldest + std::string(at(text), write - text);
}

DebugRingTail::DebugRingTail(uint32_t ring) : ring_(ring) {
  from_ = upto_ = ose::get32(ose::fromWord32<const uint8_t>(ring), kWrite);
}

std::string DebugRingTail::take() {
  const auto* r = ose::fromWord32<const uint8_t>(ring_);
  const uint32_t write = ose::get32(r, kWrite);
  std::string text;
  if (upto_ >= from_) {
    text.assign(at(from_), upto_ - from_);
  } else {  // the writer wrapped: the rest of the lap, then the new one's start
    const uint32_t start = ring_ + uint32_t(kText), valid_end = ose::get32(r, kValidEnd);
    if (valid_end > from_) text.assign(at(from_), valid_end - from_);
    text.append(at(start), upto_ - start);
  }
  // Text comes out one take late: if the write position moves from A to B, the next take returns
  // nothing new and the one after it returns A to B.
  from_ = upto_;
  upto_ = write;
  return text;
}

}  // namespace board
