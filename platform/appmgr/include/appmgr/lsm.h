// The local system monitor "lsm" of a function card whose slices run the
// C14 control point (the module helm).
//
// Whenever helm's control process "VAZI:helm" of the card appears (at the
// box's start and after every start of the module again), the monitor has
// it start the control point "C14M" with the start argument "1" (the
// monitor's mark) and watches the control process; in a box that parses
// schema documents into a broker, a module with documents (VAZI_KTCFILES)
// has it started once the box's schema parser
// "ktcParser" of card 0 says their rows are in the broker (KTC_ROWS_WAIT,
// appmgr/signals/parser_signals.h; at most 120 s), so that the control
// point's first registrations find its tables. It takes 0x1a01 only
// from a process of helm on its card: status 0 is logged as the slice up,
// status 1 asks the slot-0 card's "platProc" for a reset of the card
// (PLAT_PROC_RESET_REQUEST with the card's address), which the box carries
// out by starting every module of the card again. Anything else is freed
// with a line. The monitor's routine (what it started, the slice up, the
// module's end) is recorded apart from what the operator must see (a card
// reset, what it freed).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "ose/ose.h"

namespace appmgr {

struct LsmConfig {
  uint32_t slot = 0;            // the card's
  std::string systemName;       // the box's, for the slot-0 card's "platProc"
  std::string module = "helm";  // the module whose control process starts "C14M"
  // The box parses the modules' schema documents into a broker (it starts
  // the event manager and the broker): a module with documents then has
  // its control point started once their rows are in.
  bool tablesInBroker = false;
  // A line for the operator (default: standard error), and one of the
  // monitor's routine (default: none kept).
  std::function<void(const std::string& line)> log;
  std::function<void(const std::string& line)> record;
};

// Creates and starts "lsm" in the caller's block (on the card's slot).
ose::PROCESS start_lsm(const LsmConfig& config);

}  // namespace appmgr
