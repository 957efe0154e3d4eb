// Small helpers around the OS: process names, an error handler that only
// reports and one that ends the process, watchdog immunity, stop-on-error,
// wall time, and the load module's static shell commands.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ose/ose.h"

namespace utils {

// Copies the name of process `pid` (0: the caller) into `buffer` (bounded as
// strlcpy) and returns `buffer`. For a process this module cannot see, the
// text is empty and a debug line says so.
char* get_proc_name(ose::PROCESS pid, char* buffer, size_t size);

// An OS error handler that prints the error on the debug channel and leaves
// it unhandled (returns 0).
ose::OSADDRESS genericErrHnd(bool user_called, ose::OSERRCODE ecode, ose::OSERRCODE extra);

// The error handler processes install for themselves: it handles only the
// kernel's error 0x70073 (returns 1), so every other error ends the process.
inline constexpr ose::OSERRCODE kHandledKernelError = 0x70073;
ose::OSADDRESS process_err_hnd(bool user_called, ose::OSERRCODE ecode, ose::OSERRCODE extra);

// The watchdog immunity of a process: its variable IMMUNITY, 1 when the
// watchdog leaves the process alone.
void watchdogEnable(ose::PROCESS pid);
void watchdogDisable(ose::PROCESS pid);
bool isWatchdogEnabled(ose::PROCESS pid);

// Stops the calling process when bit 0 of the card's STOP_ON_ERROR (a
// variable of the fixed set 0x10008) is set, so that a developer can inspect
// it; returns at once otherwise.
void util_errstop();

// The OS system time in milliseconds.
double get_systime_milliseconds();

// A shell command that a component registers statically. Each record puts
// itself on the head of KosCommandList when it is constructed; the module's
// main process registers the whole list with the OS shell at start.
struct KosCommand {
  using Function = int (*)(int argc, char** argv);

  KosCommand(const char* name, const char* usage, const char* description, Function function);

  const char* name;
  const char* usage;
  const char* description;
  Function function;
  KosCommand* next;

  static KosCommand* KosCommandList;
};

// Registers every record of KosCommand::KosCommandList with the OS shell, with
// the further arguments 0, 20 and 0.
void kos_add_static_commands();

}  // namespace utils
