// Numbers, processes and clocks: the small helpers of the control point
// that the forwarding processes share.
#pragma once

#include <cstddef>
#include <cstdint>

namespace duza {

// ---------------------------------------------------------------------------
// Numbers

// The number in `text`: "0x" hexadecimal, a leading "0" octal, else decimal
// (only a lower-case "x" selects hexadecimal); "." and "," are skipped
// wherever they stand (1,000,000; 0x20.34001000); the first other character
// ends the number, which is the value read so far (0 for none, or a null
// text). Never fails.
uint64_t parselonglong(const char* text);
uint32_t parselong(const char* text);

// "0x" and the upper-case hexadecimal digits in groups of four separated by
// "." (0x1.2345; 0 prints 0x0), and the decimal digits: into `buffer` (at
// least kPrintLongLongBytes), or into a buffer of the module that the next
// call of the same function reuses.
inline constexpr size_t kPrintLongLongBytes = 64;
const char* printlonglonghex(uint64_t value, char* buffer = nullptr);
const char* printlonglongdec(uint64_t value, char* buffer = nullptr);

// Converts `text` to lower case in place.
void lowercase(char* text);

// ---------------------------------------------------------------------------
// Processes and clocks

// The process of this load module named `name`, 0 when none has that name.
uint32_t find_pid(const char* name);

// Microseconds since the kernel started, in 32 bits (ticks x 1000 plus the
// microseconds within the tick; it wraps).
uint32_t now();
// The time base: a monotonic 64-bit count of time_base_rate() steps per
// microsecond.
uint64_t hrnow();

}  // namespace duza
