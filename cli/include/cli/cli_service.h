// The CLI shell service "cli:255.0": a CLI session per login.
//
// It publishes CAIRN_SHELL_SERVICE (utils/cli_shell.h) with the system's
// name-space suffix and answers each new-session request 0x1600 with a
// session process, which sends the requester a signal 0x1600 of its own
// and lives until the session ends. The session process opens the named
// terminal as its descriptors 0, 1 and 2, has the authentication process
// check the user and password (authentication/auth_api.h), and, when they
// are granted, runs one Tcl shell (cli/tcl_shell.h) over a CLI session of
// that user: the process variables CAIRNAUTH_RO_DATA_USER,
// CAIRNAUTH_RO_DATA_APP, CAIRN_AUTH_RO_DATA_DEV, CAIRN_AUTH_RO_DATA_METH,
// CAIRN_AUTH_RO_DATA_PROFILE and CAIRN_AUTH_RO_DATA_SUBSCRIBERID carry the
// answer to the session (ami_Init). The session's start and end go to the
// authentication process's accounting, the end with its termination code.
//
// A request shorter than 240 bytes, or one whose terminal, user or password
// is not terminated within its field, is freed with a line of the debug
// ring and gets no session.
#pragma once

#include "ose/ose.h"

namespace cli {

// The service's process body.
void cli_main();

// The text a refused login gets on its terminal before the session ends.
inline constexpr const char* kLoginRefused = "\r\nLogin incorrect\r\n";

}  // namespace cli
