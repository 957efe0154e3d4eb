// Thirty-two stopwatches on the time base, for timing a stretch of code:
// each runs, stops and resumes, and tells the time it ran. The watches are
// the load module's, shared by its processes without a lock: each process
// uses its own indexes. An index outside 0..31 is ignored (a query leaves
// its outputs unwritten).
#pragma once

#include <cstdint>

namespace duza {

inline constexpr int32_t kRtWatches = 32;

// Idle.
void rtwatch_reset(int32_t index);
// Idle: running from now, nothing accumulated. Stopped: running again from
// now, what it accumulated kept. Running: nothing.
void rtwatch_start(int32_t index);
// Running: the time since its start accumulated, stopped.
void rtwatch_stop(int32_t index);
// The time accumulated (and, while running, the time since its start) as
// seconds and nanoseconds; 0 and 0 for an idle watch; 0xFFFFFFFF and
// 0xFFFFFFFF when the ticks do not fit in 32 bits. The watch is unchanged.
void rtwatch_getElapsedTime(int32_t index, uint32_t* seconds, uint32_t* nanoseconds);

// The watches' clock: a monotonic tick count and the length of a tick in
// picoseconds. By default the time base (hrnow) at its rate.
struct RtWatchClock {
  uint64_t (*ticks)() = nullptr;
  uint64_t picosPerTick = 0;
};
// Installs `clock` (a null `ticks` restores the default); returns the
// previous one.
RtWatchClock rtwatch_setClock(const RtWatchClock& clock);

}  // namespace duza
