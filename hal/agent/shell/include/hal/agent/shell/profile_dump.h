// The agent's CPU profile as text, for its profile commands and the shell's
// "dbg profile" leaves: the paths' names and a chunk of entries printed on
// the caller's output (its print proxy, else its standard output).
#pragma once

#include <cstdint>

#include "ose/ose.h"

namespace hal {

// One code path's time-base cycles: the smallest, the largest, the sum, and
// the samples.
struct hal_profile_entry_s {
  uint64_t minimum, maximum, total, count;
};
// The paths with names (the entries in use).
inline constexpr uint32_t kHalProfilePaths = 28;

// The name of a path, "UNKNOWN" for an index without one.
const char* profile_string(uint32_t index);
// Prints entries first .. first + count - 1 of `entries` (with a header for
// the first chunk), each read while the process `hold` (when not 0) is
// stopped.
void profile_dump(ose::PROCESS pid, uint32_t ignored, uint32_t frequencyHigh, uint32_t frequencyLow,
                  const hal_profile_entry_s* entries, uint32_t first, uint32_t count, ose::PROCESS hold, bool header,
                  bool verbose);

}  // namespace hal
