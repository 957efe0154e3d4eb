// The kernel's clock and its heap of deadlines. Private to platform/ose.
#pragma once

#include <time.h>

#include <cstdint>
#include <vector>

#include "records.h"

namespace ose::detail {

// Nanoseconds of Linux's monotonic clock: real time, also under a virtual
// kernel clock.
inline uint64_t monotonic_ns() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return uint64_t(ts.tv_sec) * 1'000'000'000u + uint64_t(ts.tv_nsec);
}

// The kernel's clock: microseconds since the kernel started, real or
// virtual. A virtual clock moves only by move_to, never backwards. It is the
// source clock of the calendars (calendar.h) as well: a real clock's source
// is Linux's monotonic clock, the same in every process of the host, so the
// modules of a card can share one calendar; a virtual one's is itself.
class Clock {
 public:
  explicit Clock(bool is_virtual) : virtual_(is_virtual), real_start_ns_(monotonic_ns()) {}

  bool is_virtual() const { return virtual_; }
  uint64_t now_us() const { return virtual_ ? virtual_now_ : (monotonic_ns() - real_start_ns_) / 1000; }
  // A virtual clock moves forward to `us`; it must not go back.
  void move_to(uint64_t us) {
    OSE_INVARIANT(virtual_ && us >= virtual_now_);
    virtual_now_ = us;
  }

  // The calendars' source reading now, in nanoseconds.
  uint64_t source_ns() const { return virtual_ ? virtual_now_ * 1000 : monotonic_ns(); }
  // The clock's time (rounded up to a microsecond) when the source reads
  // `source_ns`; 0 when that was before the clock started.
  uint64_t at_source(uint64_t source_ns) const {
    const uint64_t start = virtual_ ? 0 : real_start_ns_;
    return source_ns > start ? (source_ns - start + 999) / 1000 : 0;
  }

  // The source's reading when the clock reads `us`; the end of the source's
  // range for a time beyond it.
  uint64_t source_at(uint64_t us) const {
    const uint64_t start = virtual_ ? 0 : real_start_ns_;
    return us < (UINT64_MAX - start) / 1000 ? start + us * 1000 : UINT64_MAX;
  }

  int32_t time_zone() const { return time_zone_; }
  void set_time_zone(int32_t seconds) { time_zone_ = seconds; }

 private:
  bool virtual_;
  uint64_t virtual_now_ = 0;
  uint64_t real_start_ns_;
  int32_t time_zone_ = 0;
};

// The armed timers, earliest first; equal deadlines in the order they were
// armed. A binary heap: each timer is due no later than its children (by
// due, then seq), and each armed timer's `index` is its place in the heap.
class TimerHeap {
 public:
  bool empty() const { return heap_.empty(); }
  // The earliest deadline; the heap must not be empty.
  uint64_t next_due() const { return heap_.front()->due; }

  // Arms `t` for `due`, behind the timers armed earlier for the same time;
  // an armed `t` moves.
  void arm(Timer& t, uint64_t due);
  // Takes `t` out of the heap, if it is armed.
  void disarm(Timer& t);

  // The earliest timer, disarmed, when it is due at or before `now`; else null.
  Timer* pop_due(uint64_t now) {
    if (heap_.empty() || heap_.front()->due > now) return nullptr;
    Timer* t = heap_.front();
    disarm(*t);
    return t;
  }

 private:
  void up(size_t i);
  void down(size_t i);

  std::vector<Timer*> heap_;
  uint64_t seq_ = 0;
};

}  // namespace ose::detail
