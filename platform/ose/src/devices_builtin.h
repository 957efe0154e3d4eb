// The devices every kernel has: "/null" and the console "/tty".
#pragma once

#include "ose/files.h"
#include "ose/kernel.h"

namespace ose::detail {

struct Library;

// Registers "/null" and "/tty" in a library being made: the console on the
// Linux process's standard input and output, or in a load module of a box
// the box's console at the terminal server.
void register_builtin_devices(Library* library, const KernelConfig& config);

// The opener of a console on the Linux descriptors `in_fd` and `out_fd`,
// which stay the caller's. Each open works on descriptors of its own: a
// non-blocking description of the same terminal or pipe where Linux gives
// one, so that a read or write that has to wait parks the caller in wait_fd
// while the other processes run. The terminal's mode (EFS_TERM_MODE) is
// set with termios when in_fd or out_fd is a terminal; the mode found before
// the first change comes back when the last open file holding a changed mode
// closes.
DeviceOpen console_device(int in_fd, int out_fd);

}  // namespace ose::detail
