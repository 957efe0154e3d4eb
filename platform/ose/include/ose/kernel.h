// Running a kernel: one per Linux process, in the thread that calls run().
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "ose/ose.h"

namespace ose {

struct KernelConfig {
  std::string name = "ose";         // names the kernel in its log lines
  bool virtual_clock = false;       // time moves only by clock_advance, or when every process waits
  uint32_t calendar_start = 0;      // virtual clock: the calendar at start (seconds since 1970)
  std::string root;                 // the box root: "/ftl0" and "/ram" lie in <root>/ftl0 and <root>/ram
  std::string system_name = "box";  // a hunt for "<system_name>_<card_slot>/name" stays on this card
  uint32_t card_slot = 0;           // the card this kernel runs on
  size_t arena_bytes = 512u << 20;  // standalone: the arena this kernel maps and uses
  PROCESS first_id = 0x20000;       // the first id handed out; ids grow from there
  std::vector<OSBUFSIZE> sigsizes = {32, 64, 128, 256, 1024, 4096, 8192, 65536};
  size_t pool_bytes = 16u << 20;   // the system pool
  size_t stack_floor = 0;          // 0: the build's default floor for fiber stacks
  OSPRIORITY first_priority = 16;  // the first process's priority and stack size
  OSADDRESS first_stack = 0;
  uint32_t time_base_rate = 100;  // time-base steps per microsecond

  // Ids come in ranges of 2^id_range_bits below 2^id_space_bits
  // (ose/id_ranges.h): the first from first_id to its range's end, the next
  // from the hub (in a box) or from the kernel's own allocator.
  uint32_t id_range_bits = 20;
  uint32_t id_space_bits = 32;

  // In a box (the load-module frame sets these from what the appliance
  // tells it): the kernel allocates from its slice of the shared arena, and
  // reaches the other modules through the hub.
  int hub_fd = -1;           // its hub channel; -1 for a standalone kernel
  uint32_t module_slot = 0;  // its slot among the box's modules (a standalone kernel is the box's own)
  uintptr_t slice_base = 0;  // 0: the whole arena
  size_t slice_bytes = 0;
  uint32_t manager_slot = 0xFFFFFFFF;  // standalone: the slot taken as the application manager's
  // The load modules of the box by slot, as the profile names them (the
  // appliance tells every module at its start); standalone: what a test
  // places there.
  std::map<uint32_t, std::string> module_names;
  // The arena address of the card's calendar record (format_calendar), which
  // the kernel shares with the other modules of its card; 0: the kernel
  // keeps a calendar of its own. A virtual clock always keeps its own.
  uint32_t calendar = 0;
};

// Lays out a card's calendar in the arena area [area, area + bytes) (at
// least kCalendarBytes): it shows Linux's calendar plus `offset_us` and runs
// at the nominal rate, on Linux's monotonic clock. Returns the record's
// arena address, or 0 when the area is too small or not in the arena.
inline constexpr size_t kCalendarBytes = 128;
uint32_t format_calendar(void* area, size_t bytes, int64_t offset_us = 0);

// The processes of `card` in this kernel (those of blocks put on that card)
// read and set the calendar `record` from now on. For a kernel that runs
// processes of several cards, before they use calendar alarms.
void use_card_calendar(uint32_t card, uint32_t record);

// Runs a kernel in the calling thread. It creates the process `first` (named
// `name`, of config.first_priority) in the system block and schedules until that process
// ends or a process calls shutdown(). Every process still alive is then
// discarded without unwinding, and the kernel's state is released; a later
// run starts afresh. Returns the status given to shutdown, 0 when `first`
// ended, kFirstFaulted when a fault ended it (a fatal assertion or error, an
// exception leaving its entry), or kDeadlock when every process waits for
// something that cannot come (no time-out, descriptor or worker is pending).
inline constexpr int kDeadlock = -2;
inline constexpr int kFirstFaulted = -3;
int run(const KernelConfig& config, const char* name, OSENTRYPOINT first);

// Ends the run with `status` once the caller passes the processor.
void shutdown(int status);

// For a program's main once its kernel ran, before it returns: in sanitizer
// builds the leak check runs now, while the program's globals still hold
// what they hold (the sanitizer's own check at exit comes after their
// destruction). Elsewhere nothing.
void check_leaks_at_the_end();

// With a virtual clock: moves time forward by `ms`, firing in order what
// falls due (receive time-outs, delays, time-outs, alarms). The caller goes
// on running; processes made ready run at its next kernel call.
void clock_advance(OSTIME ms);

// The arena budget a box gave this module's kernel: its slice
// (KernelConfig::slice_bytes). 0 when the kernel maps the arena alone, or
// when no kernel runs.
size_t arena_budget();

// Raises the Linux process's soft limit of open descriptors to its hard
// limit (what a module serving many connections needs; raising the hard one
// is the operator's, by the box's start). The hard limit: what the process
// may open from now on.
uint64_t raise_descriptor_limit();

// Whether the calling thread runs a kernel and a process is current.
bool in_process();
// The current process, or 0 where in_process() is false.
PROCESS process_or_none();

// Test support: what the kernel keeps of its ids, which stays bounded however
// many ids it handed out: the ranges with a live id, and their entries.
struct IdRecords {
  size_t ranges;
  size_t entries;
};
IdRecords id_records();

}  // namespace ose
