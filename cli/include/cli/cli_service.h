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

// The service's process body. It installs run_shell_command as the
// interpreter's shCmd.
void cli_main();

// The login of the box console "/tty", when the box runs on a terminal (the
// terminal server of the card then serves it): a login process "login/tty"
// on it whose logins go to the service as telnet's do, one after another
// for the box's life. Nothing without a console. For the box's module only:
// elsewhere "/tty" is the Linux process's own terminal.
void start_console_login();

// Runs a command line of the card's shell daemon, which runs only the
// commands the modules registered with it, and waits for the command's end:
// 0 when it ran; EINVAL for a null line or one of 256 characters or more,
// ENOENT for a command the daemon does not know, EIO without a daemon (or
// when it goes while asked) or when the command's module is gone. The
// caller's name goes to the debug ring with the line.
int run_shell_command(const char* text, const char* caller);

// The text a refused login gets on its terminal before the session ends.
inline constexpr const char* kLoginRefused = "\r\nLogin incorrect\r\n";

}  // namespace cli
