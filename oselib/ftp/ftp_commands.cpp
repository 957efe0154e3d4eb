// The FTP engine's command operations that need no data connection: the
// session's login, the server's directories and files, and the
// connection's own toggles.

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kosInetApi/ksl.h"
#include "ose/files.h"
#include "oselib/ftp/ftp_engine.h"

namespace oselib::ftp {

namespace {

// Null stands for a missing argument, whether the list is too short or the entry itself is null.
// ftp_open relies on the second case, since it passes five entries whatever its caller left out.
const char* arg(int argc, const char* const* argv, int n) { return n < argc ? argv[n] : nullptr; }

// A command with its one argument: a silent connection without the
// argument answers 0 at once, a verbose one sends the bare command.
int with_argument(ftp_connection& c, const char* command, int argc, const char* const* argv) {
  const char* argument = arg(argc, argv, 1);
  if (!argument && !c.verbose) return 0;
  return int(ftpSendCmd(c, command, argument, c.verbose));
}

int without_argument(ftp_connection& c, const char* command) { return int(ftpSendCmd(c, command, nullptr, c.verbose)); }

// USER, then PASS when the server asks for it (331): the last reply. With
// `level` 0 the reply lines are not shown (the open's login).
int login(ftp_connection& c, const char* user, const char* password, uint8_t level) {
  // 1 is not a server reply. It is the result when no user is given on a silent connection: USER
  // is not sent, and the next test returns the 1.
  uint32_t result = 1;
  // The caller's level applies only when there is a user to send. A bare USER goes out at the
  // connection's own level, and PASS below follows the same rule.
  if (user || c.verbose) result = ftpSendCmd(c, "USER", user, user ? level : c.verbose);
  if (result != 230 && result != 331 && result != 332) return int(result);
  // Without a password on a silent connection the 331 itself is the result, which ftpi_setpeer
  // treats as a failed login.
  if (result == 331 && (password || c.verbose)) result = ftpSendCmd(c, "PASS", password, password ? level : c.verbose);
  return int(result);
}

}  // namespace

// Connects, logs in and asks for the system type. A refused login returns its own non-zero reply,
// such as 530, so a result other than 0 does not prove a login; c.connected does.
int ftpi_setpeer(ftp_connection& c, int argc, const char* const* argv) {
  if (c.connected) {
    ftp_say(c, "Already connected, use close first.\n");
    return 1;
  }
  const char* host = arg(argc, argv, 1);
  if (!host) {
    ftp_say(c, "usage: %s host-name [port]\n", argv[0]);
    return 0;
  }
  const char* port_text = arg(argc, argv, 2);
  const auto port = port_text ? uint16_t(std::strtoul(port_text, nullptr, 10)) : get_ftp_port();
  // The control connection a refused login left goes first.
  ftp_close_sockets(c);
  if (!hookup(c, host, port)) {
    ftp_say(c, "Failed to connect to server.\n");
    return 0;
  }
  c.connected = 1;
  const int result = login(c, arg(argc, argv, 3), arg(argc, argv, 4), kFtpSilent);
  // 332 means the server still wants an account, which ftpi_account can send, so the session
  // counts as open. After other replies the flag is taken back and a later disconnect sends no
  // QUIT.
  if (result != 230 && result != 332) {
    c.connected = 0;
    return result;
  }
  // A successful open thus returns the reply to SYST, for instance 215, and not the 230 of the
  // login. The session stays connected even if the server refuses SYST.
  return int(ftpSendCmd(c, "SYST", nullptr, kFtpSilent));
}

// Tests for the user before login does, so that a missing one on a silent connection gives 0 and
// not login's 1.
int ftpi_user(ftp_connection& c, int argc, const char* const* argv) {
  if (!arg(argc, argv, 1) && !c.verbose) return 0;
  return login(c, arg(argc, argv, 1), arg(argc, argv, 2), c.verbose);
}

int ftpi_account(ftp_connection& c, int argc, const char* const* argv) { return with_argument(c, "ACCT", argc, argv); }
int ftpi_cd(ftp_connection& c, int argc, const char* const* argv) { return with_argument(c, "CWD", argc, argv); }
int ftpi_makedir(ftp_connection& c, int argc, const char* const* argv) { return with_argument(c, "MKD", argc, argv); }
int ftpi_removedir(ftp_connection& c, int argc, const char* const* argv) { return with_argument(c, "RMD", argc, argv); }

// The argument is optional here and in ftpi_rmthelp: without one the bare command is sent even on
// a silent connection.
int ftpi_cdup(ftp_connection& c, int argc, const char* const* argv) {
  return int(ftpSendCmd(c, "CDUP", arg(argc, argv, 1), c.verbose));
}
int ftpi_rmthelp(ftp_connection& c, int argc, const char* const* argv) {
  return int(ftpSendCmd(c, "HELP", arg(argc, argv, 1), c.verbose));
}
int ftpi_pwd(ftp_connection& c, int, const char* const*) { return without_argument(c, "PWD"); }
int ftpi_rmtstatus(ftp_connection& c, int, const char* const*) { return without_argument(c, "STAT"); }
int ftpi_syst(ftp_connection& c, int, const char* const*) { return without_argument(c, "SYST"); }

int ftpi_setascii(ftp_connection& c, int, const char* const*) {
  // Recorded whatever the server replies. ftpCreateDataConnection copies this value into the task
  // it sends to the data process.
  c.type = 2;
  return int(ftpSendCmd(c, "TYPE", "A", c.verbose));
}

int ftpi_setbinary(ftp_connection& c, int, const char* const*) {
  c.type = 1;
  return int(ftpSendCmd(c, "TYPE", "I", c.verbose));
}

int ftpi_delete(ftp_connection& c, int argc, const char* const* argv) {
  const int result = with_argument(c, "DELE", argc, argv);
  if (!result) return 0;
  // A verbose connection can get here without a name, and the %s below needs a string.
  const char* name = arg(argc, argv, 1) ? arg(argc, argv, 1) : "";
  ftp_say(c, result == 250 ? "File %s deleted.\n" : "File %s not deleted.\n", name);
  return result;
}

// Renaming takes two commands: RNTO follows only when the server answers RNFR with 350. Otherwise,
// say on a 550, the reply to RNFR is the result.
int ftpi_renamefile(ftp_connection& c, int argc, const char* const* argv) {
  const char* from = arg(argc, argv, 1);
  const char* to = arg(argc, argv, 2);
  if ((!from || !to) && !c.verbose) return 0;
  const int result = int(ftpSendCmd(c, "RNFR", from, c.verbose));
  return result == 350 ? int(ftpSendCmd(c, "RNTO", to, c.verbose)) : result;
}

int ftpi_quote(ftp_connection& c, int argc, const char* const* argv) {
  if (argc < 2) return 0;  // no words: no command
  // The words are joined with single blanks and sent as the command itself: "SITE" and "HELP" go
  // out as "SITE HELP".
  std::string line = argv[1];
  for (int i = 2; i < argc; ++i) line += std::string(" ") + argv[i];
  return int(ftpSendCmd(c, line.c_str(), nullptr, c.verbose));
}

// QUIT must go before the sockets close, as its reply comes over the control connection. Without a
// login the result is 1, but the sockets are still closed, including one left by a refused login.
int ftpi_disconnect(ftp_connection& c, int, const char* const*) {
  const int result = c.connected ? int(ftpSendCmd(c, "QUIT", nullptr, c.verbose)) : 1;
  ftp_close_sockets(c);
  return result;
}

int ftpi_quit(ftp_connection& c, int argc, const char* const* argv) {
  ftpi_disconnect(c, argc, argv);
  // The standard code for a closed session, returned whatever the disconnect gave, even if nothing
  // was connected.
  return 221;
}

int ftpi_status(ftp_connection& c, int, const char* const*) {
  if (c.connected)
    ftp_say(c, "Connected to %s\n", kosInetApi::ksl_ntoa(c.server));
  else
    ftp_say(c, "Not connected.\n");
  return 1;
}

int ftpi_setverbose(ftp_connection& c, int, const char* const*) {
  // Any level above silent drops to silent, and silent rises to every line, so two calls do not
  // bring back a level in between.
  c.verbose = c.verbose ? kFtpSilent : kFtpEveryLine;
  ftp_tell(c, c.verbose ? "Verbose mode on.\n" : "Verbose mode off.\n");
  return 1;
}

// run_transfer chooses PASV or PORT by this flag, and the data process reads it several times
// while setting up, so it must change only between transfers.
int ftpi_setpassive(ftp_connection& c, int, const char* const*) {
  c.passive = !c.passive;
  ftp_tell(c, c.passive ? "Passive mode on.\n" : "Passive mode off.\n");
  return 1;
}

int ftpi_sethash(ftp_connection& c, int, const char* const*) {
  c.hash = !c.hash;
  ftp_say(c, c.hash ? "Hash mark printing on (1024 bytes/hash mark).\n" : "Hash mark printing off.\n");
  return 1;
}

int ftpi_debug(ftp_connection& c, int, const char* const*) {
  // A silent connection keeps its debug state, and the line below reports that unchanged state.
  if (c.verbose) c.debug = !c.debug;
  ftp_say(c, c.debug ? "Debug enabled.\n" : "Debug disabled.\n");
  return 1;
}

int ftpi_setcr(ftp_connection& c, int, const char* const*) {
  ftp_say(c, "Not implemented\n");
  return 1;
}

// Changes the working directory against which ftpMakeFullPath resolves relative local names and in
// which ftpi_mput looks for files. Without an argument it only reports the directory.
int ftpi_lcd(ftp_connection& c, int argc, const char* const* argv) {
  if (argc > 1 && ose::chdir(argv[1]) != 0) {
    // These are the box's BSD-style errno numbers: a name too long is 63 here, where Linux has 36.
    switch (errno) {
      case 2: ftp_say(c, "Directory does not exist.\n"); break;
      case 13: ftp_say(c, "Permission denied.\n"); break;
      case 20: ftp_say(c, "Not a directory.\n"); break;
      case 63: ftp_say(c, "Pathname too long.\n"); break;
      default: ftp_say(c, "Unkonwn directory error.\n"); break;
    }
    return 0;
  }
  // Read back from the system, so that after ".." the line shows the resulting path and not the
  // argument.
  const std::string now = ose::getcwd();
  if (now.empty())
    ftp_say(c, "Unkonwn error.\n");
  else
    ftp_say(c, "Local directory now %s\n", now.c_str());
  return 1;
}

}  // namespace oselib::ftp
