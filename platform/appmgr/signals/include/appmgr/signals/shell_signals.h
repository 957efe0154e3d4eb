// The shell daemon "ose_shelld" of a card: the signals between it, the
// modules' command proxies, the logins that give a terminal a user, and the
// shells that run the registered commands.
//
// Commands are never code addresses: a module registers each command with a
// handle of its own OS shell registry (ose/services.h) and the process that
// runs it (its proxy); the daemon hands the handle back to that proxy only,
// and the proxy takes run requests only from the daemon.
//
// Words are big-endian 32-bit at the byte offsets given.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ose/ose.h"

namespace appmgr {

inline constexpr const char* kShellDaemonName = "ose_shelld";

// The hunt signal with which clients find the daemon (4 bytes).
inline constexpr ose::SIGSELECT SHELLD_HUNT = 0x76B9;

// Registration (module to daemon, not answered): +4 the offset of the name
// counted from +24 (always 12), +8 that of the usage text, +12 that of the
// help text, +16 the proxy, +20 the command's handle, +24 .. +32 three option
// words, then the three texts, each NUL-terminated. A later registration of a
// name replaces the earlier one; a proxy's death removes its commands.
inline constexpr ose::SIGSELECT SHELLD_ADD_CMD = 0x7669;
inline constexpr size_t kShelldAddTexts = 24;  // the texts' offsets count from here
inline constexpr size_t kShelldAddBytes = 40;  // plus the lengths of the three texts
inline constexpr size_t kShelldProxy = 16, kShelldHandle = 20, kShelldOptions = 24;

// The user of a terminal (login to daemon, not answered): +4 the shell
// process, +8 the terminal's name (64 bytes), +72 the user (80 bytes). The
// entry goes when the shell dies or the terminal gets another.
inline constexpr ose::SIGSELECT SHELLD_SET_USER = 0x766A;
inline constexpr size_t kShelldUserBytes = 152;
inline constexpr size_t kShelldShell = 4, kShelldTerminal = 8, kShelldTerminalBytes = 64;
inline constexpr size_t kShelldUser = 72, kShelldUserNameBytes = 80;

// Who is on a terminal: +8 the terminal's name (64 bytes); the answer has the
// layout of SHELLD_SET_USER, shell 0 and user empty when there is none.
inline constexpr ose::SIGSELECT SHELLD_GET_USER = 0x766C;
inline constexpr ose::SIGSELECT SHELLD_GET_USER_REPLY = 0x766D;

// Running a command (a shell to the daemon): +8 the command line (256 bytes),
// +264 the working directory (256 bytes, empty for none). The answer: +4 the
// status (0 started, ENOENT no such command, EIO its proxy is gone), +8 the
// command's process, which ends with the command's result as exit status.
inline constexpr ose::SIGSELECT SHELLD_EXECUTE = 0x7672;
inline constexpr ose::SIGSELECT SHELLD_EXECUTE_REPLY = 0x7673;
inline constexpr size_t kShelldExecuteBytes = 520;
inline constexpr size_t kShelldLine = 8, kShelldDirectory = 264, kShelldPathBytes = 256;
inline constexpr size_t kShelldStatus = 4, kShelldProcess = 8, kShelldExecuteReplyBytes = 12;

// The run request (daemon to proxy): +4 the process type of the command
// process, +8 its priority (a byte), +12 its stack size, +16 the command's
// handle, +20 a word for the process's creation, +24 .. +32 the offsets of
// its name, its argument line and its working directory (empty for none),
// counted from +48, where the texts lie. The proxy creates the command
// process, passes the request on to it in the daemon's name and answers
// SHELLD_RUN_REPLY: +4 the command process (0 when it could not be made).
inline constexpr ose::SIGSELECT SHELLD_RUN = 0x7670;
inline constexpr ose::SIGSELECT SHELLD_RUN_REPLY = 0x7671;
inline constexpr size_t kShelldRunType = 4, kShelldRunPriority = 8, kShelldRunStack = 12;
inline constexpr size_t kShelldRunHandle = 16, kShelldRunWord = 20;
inline constexpr size_t kShelldRunName = 24, kShelldRunArgs = 28, kShelldRunCwd = 32;
inline constexpr size_t kShelldRunTexts = 48;
inline constexpr size_t kShelldRunReplyBytes = 8;

// Wakes a proxy after its creation (4 bytes).
inline constexpr ose::SIGSELECT SHELLD_PROXY_WAKE = 0x7678;

}  // namespace appmgr
