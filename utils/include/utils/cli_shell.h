// What the logins need of the CLI shell service: its new-session request.
#pragma once

#include <cstddef>

#include "ose/ose.h"

namespace cli {

// The name the service "cli" is published under, before the name-space
// suffix.
inline constexpr const char* CAIRN_SHELL_SERVICE = "CAIRN_SHELL_SERVICE";

// The new-session request (240 bytes): +8 the terminal's name (64 bytes),
// +72 the user (80), +152 the password (80), +232 the remote IP address,
// +236 the remote port. The service answers with a signal of the same number
// from the session process, which lives until the session ends; the
// requester watches it with kSessionEnded.
inline constexpr ose::SIGSELECT kNewSession = 0x1600;
inline constexpr ose::SIGSELECT kSessionEnded = 0x1601;
inline constexpr size_t kNewSessionBytes = 240;
inline constexpr size_t kSessionTerminal = 8, kSessionTerminalBytes = 64;
inline constexpr size_t kSessionUser = 72, kSessionPassword = 152, kSessionTextBytes = 80;
inline constexpr size_t kSessionAddress = 232, kSessionPort = 236;

}  // namespace cli
