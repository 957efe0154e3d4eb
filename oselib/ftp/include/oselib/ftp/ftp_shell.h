// The shell command "ftp" ("ftp <FTP server>"): an interactive FTP client
// at the card's shell. `ftpmain` runs a session of its own (verbose, every
// reply line shown) with the prompt "ftp> ": the terminal reader
// "ftp_terminal" hands it each line typed (0x7c0d) and the input's end
// (0x7c0e); a line's first word names a command of the table, whole or by
// a prefix of one name only. "bye" and "quit", and "close" or "disconnect"
// answered 221, end the session. A transfer is awaited to its end before
// the next prompt.
#pragma once

#include "oselib/ftp/ftp_engine.h"

namespace oselib::ftp {

// A command of the shell: its name, help, whether it needs a session with
// a server, and its engine operation.
struct FtpShellCommand {
  const char* name;
  const char* help;
  bool needs_connection;
  int (*operation)(ftp_connection&, int, const char* const*);
};

// The command `name` names: its entry, none (null) for no command, and an
// entry without an operation when it begins more than one name.
const FtpShellCommand* ftp_getcmd(const char* name);

// The help lines ("%-20.20s%s\n") of every command but "_", or of the one
// named; and the welcome of "_". Shown only on a verbose connection.
int ftpi_help(ftp_connection& c, int argc, const char* const* argv);
int ftpi_geku(ftp_connection& c, int argc, const char* const* argv);

// The session of the shell command and its terminal reader; `ftp` is the
// command's entry (argv: "ftp", host, port), answering 0.
int ftpmain(int argc, char** argv);
void ftp_terminal();
int ftp(int argc, char** argv);

// Registers "ftp" with the card's shell daemon (1 when sent, else as
// utils::shell_add_cmd_bindProxy); without a daemon only in the module's
// registry (0).
int initFtpCmds();

}  // namespace oselib::ftp
