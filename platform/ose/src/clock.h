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
// virtual, and the calendar beside it. A virtual clock moves only by
// move_to, never backwards; the calendar is the clock plus an offset, so
// setting the calendar never moves the clock.
class Clock {
 public:
  // A virtual clock's calendar starts at `calendar_start` (seconds since
  // 1970), a real one's at Linux's calendar.
  Clock(bool is_virtual, uint32_t calendar_start);

  bool is_virtual() const { return virtual_; }
  uint64_t now_us() const { return virtual_ ? virtual_now_ : (monotonic_ns() - real_start_ns_) / 1000; }
  // A virtual clock moves forward to `us`; it must not go back.
  void move_to(uint64_t us) {
    OSE_INVARIANT(virtual_ && us >= virtual_now_);
    virtual_now_ = us;
  }

  // Microseconds since 1970.
  uint64_t calendar_us() const { return uint64_t(int64_t(now_us()) + calendar_offset_us_); }
  void set_calendar(uint64_t us) { calendar_offset_us_ = int64_t(us) - int64_t(now_us()); }
  // The clock's time when the calendar shows `calendar_us`; 0 when that was
  // before the clock started.
  uint64_t at_calendar(uint64_t calendar_us) const {
    int64_t due = int64_t(calendar_us) - calendar_offset_us_;
    return due > 0 ? uint64_t(due) : 0;
  }

  int32_t time_zone() const { return time_zone_; }
  void set_time_zone(int32_t seconds) { time_zone_ = seconds; }

 private:
  bool virtual_;
  uint64_t virtual_now_ = 0;
  uint64_t real_start_ns_;
  int64_t calendar_offset_us_;  // calendar = now_us() + offset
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
