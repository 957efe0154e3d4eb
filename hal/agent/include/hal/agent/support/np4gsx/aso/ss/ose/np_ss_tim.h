// The timers of the driver's system services: one-shot timers of an agent
// process, whose callbacks run in that process from its receive loop.
//
// Each process has its own timers (in its system-services state, np_ss.h).
// The running ones are ordered by expiry (a 64-bit count of ticks, so that
// expiries far apart keep the order EARLIER_TIMER gives ticks close to each
// other across the wrap of the OS's 32 bits) and, among equal expiries, by
// start; the OS time-out server is asked for NP_SS_TIMEOUT to the process at
// the earliest expiry, and that signal's handler (np_ss_mgr_handle_tmo,
// registered with ss_dispatch_map) calls the callbacks of the timers whose
// expiry lies before the current tick, in that order, and asks for the next
// wake-up while timers remain. Starting and stopping cost a logarithm of
// the running timers. Starts, stops, expiries and wake-ups raise the events
// 10 to 13 of component 26.
#pragma once

#include <cstdint>

#include "hal/agent/support/np4gsx/aso/ss/ose/np_ss.h"
#include "ose/ose.h"

namespace utils {
struct dispatch_map_s;
}

namespace hal {

// The time-out signal of the system services (sent by the OS time-out
// server to the process itself).
inline constexpr ose::SIGSELECT NP_SS_TIMEOUT = 0x1101;

struct _np_timer_s;
// Called once when the timer expires, with the timer and its context; it
// may start, stop or delete timers, its own included.
using np_timer_callback = void (*)(_np_timer_s* timer, void* context);

// A timer, embedded by its owner (cleared with np_ss_mgr_init_timer before
// its first start). A running timer must be stopped before it is freed.
struct _np_timer_s {
  np_timer_callback callback = nullptr;
  void* context = nullptr;
  uint8_t running = 0;
  uint32_t expiry = 0;  // OS ticks
  // Its place among the running timers of its process.
  uint64_t wake = 0;
  uint64_t sequence = 0;
};

// Whether tick value a comes before b, across a wrap of the 32-bit counter:
// with equal top bits a's low 31 bits are below b's; with different top bits
// they are equal or above. Equal values are never earlier.
constexpr bool EARLIER_TIMER(uint32_t a, uint32_t b) {
  if ((a ^ b) & 0x80000000u) return (a & 0x7FFFFFFFu) >= (b & 0x7FFFFFFFu);
  return (a & 0x7FFFFFFFu) < (b & 0x7FFFFFFFu);
}

// Clears callback, context and running flag; 0.
uint32_t np_ss_mgr_init_timer(_np_timer_s* timer);

// Arms the one-shot timer for `duration` units of the process's timer unit
// (1: milliseconds) (stopping it first when it runs): its callback follows
// once with (timer, context). 0, or NP_SS_NO_TIMER_MEMORY when the process's
// heap has no room for it (the timer then does not run).
uint32_t np_ss_mgr_start_timer(_np_timer_s* timer, uint32_t duration, np_timer_callback callback, void* context);

// A running timer is taken out and its callback and context cleared, so
// that no call follows; 0.
uint32_t np_ss_mgr_stop_timer(_np_timer_s* timer);

// Timers the services make: a new cleared timer in *handle (0), or
// NP_SS_NO_TIMER_MEMORY; deleting stops a running one first and frees it.
uint32_t np_ss_mgr_create_timer(_np_timer_s** handle);
uint32_t np_ss_mgr_delete_timer(_np_timer_s* timer);

// The driver's names of the timer operations.
uint32_t np_ss_create_timer(_np_timer_s** handle);
uint32_t np_ss_delete_timer(_np_timer_s* timer);
uint32_t np_ss_start_timer(_np_timer_s* timer, uint32_t duration, np_timer_callback callback, void* context);
uint32_t np_ss_stop_timer(_np_timer_s* timer);
// The running flag (0 or 1).
uint8_t np_ss_timer_is_active(const _np_timer_s* timer);

// The tick length in microseconds the calling process's timers count with
// (0: the OS's, 1000); other lengths are for tests.
void np_ss_mgr_set_tick_length(uint32_t micros);

// The handler of NP_SS_TIMEOUT: fires the expired timers of the calling
// process. A NP_SS_TIMEOUT from another process is freed with a log line.
// Always takes the signal (1).
int np_ss_mgr_handle_tmo(ose::SIGNAL* sig, uint32_t user);

// {NP_SS_TIMEOUT, np_ss_mgr_handle_tmo}, for the process's dispatcher.
extern const utils::dispatch_map_s ss_dispatch_map[1];

// The timers of one process. The system services keep them on an ordered
// index; another kind may be installed for a process (to measure one
// against the other).
class NpSsTimers {
 public:
  virtual ~NpSsTimers() = default;
  virtual uint32_t start(_np_timer_s* timer, uint32_t ms, np_timer_callback callback, void* context) = 0;
  virtual uint32_t stop(_np_timer_s* timer) = 0;
  // NP_SS_TIMEOUT arrived.
  virtual void expire() = 0;
  // The running timers.
  virtual uint32_t count() const = 0;
};

// The calling process's timers: those installed for it, else its own index
// (made with its system-services state); null when the heap has no room.
NpSsTimers* np_ss_timers();
// Makes `timers` the calling process's (null: its own index again).
void np_ss_install_timers(NpSsTimers* timers);

}  // namespace hal
