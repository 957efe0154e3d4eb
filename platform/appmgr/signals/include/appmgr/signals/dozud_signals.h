// Debug commands and their output: the signals between the modules, the
// debug-command registry "dozudCmdRegisty" of a card and the print proxy.
//
// A module registers a command by name with a handle of its own (never a code
// address: the registry lives in another process and another address space).
// To run it, the debug shell asks the module's command runner, which sent the
// registration, to run the handle; the command's lines go to the print proxy
// that the request names.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ose/ose.h"

namespace appmgr {

// Registration (104 bytes, to "dozudCmdRegisty", sent in the runner's name,
// not answered): +4 the name (32 bytes, NUL-padded, not terminated at 32),
// +36 the help text (64 bytes, likewise), +100 the module's handle.
inline constexpr ose::SIGSELECT DOZUD_INSTALL_CMD = 0x1F04;
inline constexpr size_t kDozudInstallBytes = 104;
inline constexpr size_t kDozudName = 4, kDozudNameBytes = 32;
inline constexpr size_t kDozudHelp = 36, kDozudHelpBytes = 64;
inline constexpr size_t kDozudHandle = 100;

// Running a command (to the runner that registered it): +4 the handle, +8
// the print proxy for its lines, +12 its argument text (NUL-terminated, words
// separated by blanks). The answer: +4 the handle, +8 the status (0 ran,
// 1 no such handle), +12 the command's result.
inline constexpr ose::SIGSELECT DOZUD_RUN_CMD = 0x1F05;
inline constexpr ose::SIGSELECT DOZUD_RUN_CMD_REPLY = 0x1F06;
inline constexpr size_t kDozudRunBytes = 12;  // plus the argument text and its NUL
inline constexpr size_t kDozudReplyBytes = 16;
inline constexpr uint32_t DOZUD_RAN = 0;
inline constexpr uint32_t DOZUD_NO_SUCH_COMMAND = 1;

// A line for the print proxy: +4 the text with its NUL, then 4 spare bytes
// (the text's length + 9 bytes). The proxy returns the buffer when it has
// printed the line. The writer attaches to the proxy with DOZUD_PROXY_DIED.
inline constexpr ose::SIGSELECT DOZUD_PRINT = 0x1F0B;
inline constexpr ose::SIGSELECT DOZUD_PROXY_DIED = 0x1F0C;
inline constexpr size_t kDozudText = 4;

}  // namespace appmgr
