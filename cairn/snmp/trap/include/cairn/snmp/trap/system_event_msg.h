// One event made into one line of text for a system-event notification: a
// header naming the event's origin and level, "v<version> <name>[<pid in
// hex>] [<LEVEL>]: ", then the event's registered format with its
// arguments put in (printf conversions: flags "-+ #0", a width and a
// precision of digits or "*", the qualifiers h, l and L, and c s d i u o x X
// p n %).
//
// The event is its signal's bytes and their number, the format its
// registered entry (utils/fmt_table.h). Arguments are the entry's places in
// the event's argument area (from byte 0x50), each read as a big-endian
// number of at most 4 bytes or as a text of at most its size; a place that
// does not lie inside the signal is an empty argument (0, ""), and "%n"
// stores only into a place inside it. The line is sized before widths and
// precisions are applied: what would pass its end is cut. "%p" prints the
// argument's offset in the signal, never a memory address.
#pragma once

#include <cstddef>
#include <cstdint>

#include "utils/fmt_table.h"

namespace cairn {

class SystemEventMsg {
 public:
  // Flags of one conversion.
  enum Flag : unsigned { kZeroPad = 1, kSigned = 2, kPlus = 4, kSpace = 8, kLeft = 16, kSpecial = 32, kUpper = 64 };

  // The line of the event's `size` bytes at `event` under `entry`, in
  // `*text` (module heap, zero-filled, with a terminator after the length;
  // the caller frees it with loadmod::free). Its length, which the line
  // may fill: the entry's base length, the sizes of its arguments and the
  // header's; 0 without memory or an event shorter than its header.
  static uint32_t writeMsg(const utils::LogFmtEntry& entry, uint8_t* event, size_t size, char** text);
  // The header in `*text` (module heap); its length, 0 without memory.
  static uint32_t writeHeader(char** text, const char* name, uint32_t version, uint32_t pid, uint32_t level);
  // Writes `value` in `base` (2 to 36; another writes nothing) from `out`,
  // never at or past `end`; the position after it.
  static char* number(char* out, char* end, uint32_t value, int base, int width, int precision, unsigned flags);
  // The remainder; `value` becomes the quotient.
  static uint32_t do_div(uint32_t& value, uint32_t divisor);
  // The decimal number of the digits at `position`, which moves past them.
  static int skip_atoi(const char*& position);
};

}  // namespace cairn
