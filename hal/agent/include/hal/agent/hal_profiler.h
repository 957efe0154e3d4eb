// The agent's CPU profiler, and the arithmetic of the NPs' split counters.
//
// The profiler keeps, per named code path, the minimum, maximum and total
// time-base cycles and the number of samples; it answers the profile
// request (4897) with a window of its entries and clears them on 4899; the
// shell commands "halNN_profile_dump", "..._dump_verbose" and "..._clear"
// of each agent print or clear them. No path of the agent records samples
// yet.
#pragma once

#include <cstdint>

#include "hal/agent/hal_signals.h"
#include "hal/agent/shell/profile_dump.h"
#include "ose/ose.h"

namespace utils {
class Dispatcher;
}

namespace hal {

// One agent process's profiler.
struct hal_profiler_s {
  static constexpr uint32_t kEntries = 256;
  static constexpr uint32_t kPaths = kHalProfilePaths;  // the entries in use
  using Entry = hal_profile_entry_s;
  Entry entries[kEntries];
  uint64_t frequency;  // time-base cycles per microsecond
};

// The block variables the shell commands find the profiler by.
inline constexpr char kHalProfilerPtr[] = "HAL_PROFILER_PTR", kHalProfilerPid[] = "HAL_PROFILER_PID";

// Called once by the agent process after its init: the profiler for the
// agent number (its variable "REALM", else its process id) and its three
// shell commands.
void profile_register(utils::Dispatcher* dispatcher);
// Makes the calling process's profiler, publishes it on its block and
// registers its requests; a refusal of the dispatcher raises
// hal_dispatch_reg_failed_event ("Profiler") and stops the process.
void profile_init(utils::Dispatcher* dispatcher, uint32_t n);
// Every entry in use cleared: minimum all ones, the rest 0.
void profile_clear(hal_profiler_s* profiler);
// The shell commands: 0, or 20 when the caller's block lacks the profiler's
// variables.
int profile_dump_cmd(int argc, char** argv);
int profile_dump_verbose_cmd(int argc, char** argv);
int profile_clear_cmd(int argc, char** argv);
// The dispatcher's handlers (the user argument: the profiler's arena word).
int profile_handle_req_sig(ose::SIGNAL* sig, uint32_t user);
int profile_handle_clear_sig(ose::SIGNAL* sig, uint32_t user);

// Adds the NPs' split counters into 64-bit totals: (high × 2^32 + low),
// and a pair packing a 40-bit byte count (high's low 8 bits above low) and
// a 24-bit frame count (high's upper 24 bits); each modulo its width.
void counter64_add(uint32_t low, uint32_t high, uint64_t& total);
void counter24_40_add(uint32_t low, uint32_t high, uint64_t& bytes, uint32_t& frames);

}  // namespace hal
