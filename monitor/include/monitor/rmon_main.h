// The two processes of the load module vigil: the monitor "vigil"
// (rmon_main), which owns the monitor's tables, turns their rows into
// alarms, counts the alarms down once a second and keeps the poller alive;
// and its poller "rmonAlarmPoll" (poll_loop_main), which samples the due
// alarms' tables through the broker and raises the alarm events.
//
// The monitor's signals, each taken only from the process that sends it:
//   0x4C00 RMON_TICK_SIG         the time-out server's answer to the tick
//                                the monitor requested (sender: itself)
//   0x4C01 RMON_POLL_ATTACH_SIG  4 bytes from itself at start, or the
//                                8-byte attach signal of the current poller
//                                when it ends: a new poller starts
//   0xA19  CAIRN_INIT_COMPLETE   the end of the replay of the last table
//   0xA17                        the broker's end (hunted again)
// Anything else goes to the agent library, or is told as unhandled and
// freed.
#pragma once

#include <cstdint>

#include "ose/ose.h"
#include "utils/dispatch.h"

namespace monitor {

inline constexpr ose::SIGSELECT RMON_TICK_SIG = 0x4C00;
inline constexpr ose::SIGSELECT RMON_POLL_ATTACH_SIG = 0x4C01;
inline constexpr ose::SIGSELECT CAIRN_BROKER_ATTACH_SIG = 0xA17;
inline constexpr ose::OSTIME kTickEnabledMs = 1000, kTickDisabledMs = 5000;
// The pause of a start that cannot go on, before the process ends.
inline constexpr ose::OSTIME kGiveUpMs = 5000;
// The poller's pauses: between passes, and the rest of a disabled pass.
inline constexpr ose::OSTIME kPollPassMs = 500, kPollDisabledMs = 4500;

// The monitor process; never returns.
void rmon_main(int argc, char** argv);
// The poller process; never returns.
void poll_loop_main();

// Hunts the broker (blocks until it answers); on the first start also runs
// the start-up group "cairn0".
void init_cairn_modules(bool firstStart);

// The dispatcher's handlers of the monitor's signals (all answer 0 and keep
// no signal).
int handle_timer_tick(ose::SIGNAL* sig, uint32_t user);
int handle_poll_process_attach(ose::SIGNAL* sig, uint32_t user);
int handle_cairn_init_complete(ose::SIGNAL* sig, uint32_t user);
int handle_cairn_disconnect(ose::SIGNAL* sig, uint32_t user);

// The error handlers of the monitor and of the poller: a fatal error ends
// the process (handled); code 2 tells of the memory limit; other errors go
// on to the OS's next handler.
ose::OSADDRESS rmon_err_hand(bool fatal, ose::OSERRCODE ecode, ose::OSERRCODE extra);
ose::OSADDRESS rmon_poll_err_hand(bool fatal, ose::OSERRCODE ecode, ose::OSERRCODE extra);

// Registers the monitor's map of its four signals with `dispatcher`: the
// dispatcher's status.
uint32_t register_monitor_signals(utils::Dispatcher* dispatcher);
// One signal of the main loop: offered to the dispatcher's handlers, told
// as unhandled when none is registered for it, and freed unless a handler
// kept it.
void serve_signal(utils::Dispatcher* dispatcher, ose::SIGNAL* sig);

// Requests the next tick after `ms`.
void request_tick(ose::OSTIME ms);

}  // namespace monitor
