// The source-position prefixes of diagnostic lines, written into oOut before
// a line's text, and the formatting helpers lines are built with.
//
// Full prefix: "[<time>] " (time since start-up, see UTime), then
// "<tag>s<subscriber>:<name>:<line>:" with the deliverable's application
// tag, the subscriber as two digits, the name (the module name without a
// leading "top.", or the source file's base name) and the line as four
// digits, then blanks filling the name to 18 characters and one space.
// Terse prefix: the time only when asked, then "<name>:<line>:", the fill
// and one space. After a prefix with the time, oOut is hexadecimal.
#pragma once

#include <cstdint>

#include "duza/system/util/duza_ostringstream.h"

namespace duza {

// The deliverable's application tag ("CM" the control point, "FP" the
// forwarding processes, "OM" the subscriber manager); "" until the
// deliverable sets it. `tag` must outlive every later line.
void utilSetAppTag(const char* tag);
const char* sputil_getAppString();

// The subscriber of the calling process (oasputil_getSubIdFromEnv), 0 when
// it has none or is system-wide.
uint32_t sputil_getSubIdFromEnv();

// A point in time or a duration in nanoseconds. Printed as
// "<seconds>.<microseconds, six digits>" from one second on, else as the
// bare count of nanoseconds.
struct UTime {
  double ns;
};
duzaOstringstream& operator<<(duzaOstringstream& stream, UTime time);

// Appends "[<time since start-up>] " to `stream` and makes oOut
// hexadecimal. Returns `stream`.
duzaOstringstream& utilTime(duzaOstringstream& stream);

// Starts a line with the full prefix; subscriber 0 is read from the
// process's environment (sputil_getSubIdFromEnv). Returns oOut.
duzaOstringstream& utilLine(const char* file, int line, const char* module, uint32_t subscriber);
// Starts a line with the terse prefix. Returns oOut.
duzaOstringstream& utilLineTerse(const char* file, int line, const char* module, bool withTime);

// printf into the next of the module's 32 format buffers (8192 bytes each)
// and return it: a result stays valid for the next 32 calls in the load
// module, so one expression may hold at most 32. A text of 8191 characters
// or more (or a failed format) is an internal error: what oOut held is
// flushed, and the line "Out of buffer space, ..." with the format goes to
// the process's slice-error handler (util_out.h), which does not return.
const char* sform(const char* format, ...) __attribute__((format(printf, 1, 2)));

inline constexpr uint32_t kSformBuffers = 32;
inline constexpr uint32_t kSformBytes = 8192;

// Appends a hexadecimal dump of `count` bytes to oOut: a line break, then
// each byte as "%02x " with a blank in front of every eighth and a line
// break in front of every sixteenth, then a line break; "(none)" for null.
// Returns oOut.
duzaOstringstream& utilDump(const void* bytes, uint32_t count);

}  // namespace duza
