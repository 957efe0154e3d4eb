// The card-wide debug ring: a circular text buffer in the arena that every
// module of a card writes its debug text into (utils::dbgprintf), laid out by
// the board layer:
//
//   +0  enabled byte        +12 write position   +16 read position (oldest text)
//   +20 wrap threshold      +24 end of the text at the last wrap
//   +28 hard end            +32 the text
//
// Positions are arena addresses in big-endian words. Writers reserve their
// space by one atomic exchange of the two positions at +12, which therefore
// lie on an 8-byte boundary: the ring starts 4 past one. Once the write
// position reaches the wrap threshold, writing goes on at the text's start;
// the slack between threshold and hard end takes the last line of a lap
// whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace board {

// The longest text a writer appends in one piece (its lines of up to 1024
// characters).
inline constexpr uint32_t kDebugRingSlack = 1024;

// Lays out an empty, enabled ring in the arena area [area, area + bytes),
// with `slack` bytes between wrap threshold and hard end. Returns the ring's
// arena address (what the BIOS entry "new_dbgprintf" hands out), or 0 when the
// area is not in the arena or too small for a text of at least twice the
// slack.
uint32_t debug_ring_format(void* area, size_t bytes, uint32_t slack = kDebugRingSlack);

// The ring's text, oldest first.
std::string debug_ring_text(uint32_t ring);

// Follows a ring's text as it grows. Each take gives the text written from
// where the last one ended up to where the write position stood at the
// take before it: a writer copies its text right after it reserved the
// space, so text reserved a take ago is in place. A reader that takes at
// least once per lap of the ring misses nothing.
class DebugRingTail {
 public:
  explicit DebugRingTail(uint32_t ring);
  std::string take();

 private:
  uint32_t ring_;
  uint32_t from_;  // where the text not yet taken starts
  uint32_t upto_;  // the write position at the last take
};

}  // namespace board
