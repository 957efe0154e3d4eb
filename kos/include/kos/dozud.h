// Debug output through a print proxy, and debug commands.
#pragma once

#include <cstdint>

namespace kos {

// Formats one line (under 1024 characters) and sends it to the print proxy
// named by the caller's variable "DOZUD_PRINT_PROXY_PID", waiting until the
// proxy has taken it (or died); without a proxy the line goes to the caller's
// standard output. Returns the line's length; 0 for an empty line or one of
// 1024 characters or more, which is dropped.
int dozudPrintf(const char* format, ...);

// A debug command: called with its words (argv[0] its name).
using DozudCommand = int (*)(int argc, char** argv);

// Registers a debug command (name up to 32, help up to 64 characters) with
// the card's registry "dozudCmdRegisty": 1 when the registration was sent, 0
// when there is no registry. The registry gets a handle, never the function's
// address: the command runs, when the debug shell asks, in the command runner
// of the caller's block (a process "dozudCmd" made on the block's first
// registration), with "DOZUD_PRINT_PROXY_PID" naming the shell's print proxy.
int dozudInstallCmd(const char* name, const char* help, DozudCommand function);

}  // namespace kos
