// Time-outs of the management load modules: a callback a number of
// milliseconds ahead, once or periodically, on one list shared by the
// module's processes.
//
// The first scheduling in a load module starts the module's time-out task, a
// process that runs what is due (timeout_run) and then waits until the next
// entry is due or until an entry is scheduled ahead of all others; the
// callbacks run in that process. A task that was killed is started again by
// the next scheduling. timeout_run may also be called directly.
//
// Due times are read from the monotonic clock (seconds and microseconds
// since the module's kernel started), never from the calendar: setting the
// calendar moves none of them. Every change of the list and
// every callback runs under the list's recursive mutex, so a callback may
// schedule and cancel, and a callback that waits holds up the scheduling and
// cancelling of every other process.
#pragma once

#include <sys/time.h>

#include <cstdint>

#include "ose/ose.h"

namespace cairn {

struct timeout_struct;
using timeout_callback = void (*)(timeout_struct* timeout, void* argument);

// One scheduled time-out, owned by the list while it is scheduled.
struct timeout_struct {
  timeout_struct* t_next;  // a later or equally due entry; null at the tail
  timeout_struct* t_prev;  // null at the head
  timeout_callback callback;
  void* argument;
  bool periodic;      // re-armed after each call
  bool t_executing;   // its callback runs now
  bool t_cancelled;   // cancelled while its callback ran
  uint32_t interval;  // ms to the first call, and between calls
  timeval due;        // the monotonic time at which it is due
  uint32_t reserved;
};

// Schedules `callback(handle, argument)` `interval` ms from now, and every
// `interval` ms after that when periodic (counted from each due time, so it
// does not drift). The handle is stored through `handle` when given (null on
// failure). 0, or -1 when no memory was left (logged as an error,
// cairn/util/message.h).
int timeout_Schedule(timeout_callback callback, void* argument, uint32_t interval, bool periodic,
                     timeout_struct** handle = nullptr);

// Cancels a scheduled time-out that is not cancelled yet (a fatal assertion
// otherwise). Cancelled inside its own callback, it is only flagged and is
// freed when the callback returns. Returns 0.
int timeout_Cancel(timeout_struct* timeout);

// Whether the time-out was cancelled while its callback ran; a callback asks
// this of its own handle.
bool timeout_Cancelled(const timeout_struct* timeout);

// Runs every due time-out. 0 when the list is empty afterwards; 1 when
// entries remain, and then the earliest due time is stored through `next`
// when given.
int timeout_run(timeval* next = nullptr);

// Does nothing: the list needs no set-up.
void timeout_initialize();

// The body of the time-out task: runs what is due, then waits for the next
// due time or a new earliest entry, for ever.
void timeout_taskLoop();

// The signal that wakes the time-out task when an entry is scheduled ahead of
// all others; the task takes no other signal.
inline constexpr ose::SIGSELECT TIMEOUT_WAKE = 0x3D10;

// Counters that only grow: time-outs scheduled (re-arms not counted),
// callbacks called, cancel calls.
extern uint32_t timeout_reg_count;
extern uint32_t timeout_exp_count;
extern uint32_t timeout_cancel_count;

}  // namespace cairn
