// The short timers behind the per-connection time-outs of the connection
// engines, in microseconds on the time base.
//
// The list is kept in expiry order (a linear scan on start) so the main
// loop looks only at its head. Used by the fast-path process only.
#pragma once

#include <cstdint>

#include "duza/fastpath/fp_print.h"
#include "duza/system/dbl_ll.h"

namespace duza {

struct shortTimerNode {
  uint64_t expiry;  // time-base value
  void* ctx;
  uint32_t userData;
  dbl_ll_link link;
};

class ShortTimer {
 public:
  // Reads the ticks per microsecond of the platform information once.
  ShortTimer();
  ShortTimer(const ShortTimer&) = delete;
  ShortTimer& operator=(const ShortTimer&) = delete;
  ~ShortTimer();

  // Expires `microseconds` from now: the product with the ticks per
  // microsecond in 32 bits, the sum in 64. Behind every timer of the same
  // expiry, so equal ones leave in the order they were started.
  void startTimer(void* ctx, uint32_t userData, uint32_t microseconds);
  // Removes the first timer (in expiry order) of `ctx`; nothing for null or none.
  void cancelTimer(void* ctx);
  // Whether the first timer's expiry lies strictly below the time base.
  // Asked on every pass of the fast path's loop, mostly with no timer.
  bool nextTimerIsExpired() const { return !empty() && firstTimerIsExpired(); }
  // The whole microseconds until the first timer expires; 0 when none runs
  // or it has expired.
  uint64_t microsecondsToNext() const;
  // Hands back and removes the first timer; only after nextTimerIsExpired.
  void procNextTimer(void*& ctx, uint32_t& userData);
  // The time base, the rate and every timer in expiry order, through `print`.
  void showTimer(fp_PrintFn print) const;

  bool empty() const { return timers_.count == 0; }
  uint32_t count() const { return timers_.count; }
  uint32_t cyclesPerUsec() const { return cyclesPerUsec_; }

 private:
  bool firstTimerIsExpired() const;
  void remove(shortTimerNode* node);

  uint32_t cyclesPerUsec_;
  dbl_ll_list timers_;
};

}  // namespace duza
