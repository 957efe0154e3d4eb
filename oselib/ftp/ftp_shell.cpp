// The shell command "ftp": an interactive FTP client at the card's shell,
// its prompt "ftp> ", the terminal reader that hands it the lines typed,
// and the table of its commands over the engine's operations.

#include "oselib/ftp/ftp_shell.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "ose/bytes.h"
#include "ose/files.h"
#include "ose/ose.h"
#include "ose/services.h"
#include "utils/kalloc.h"
#include "utils/shell.h"

namespace oselib::ftp {

namespace {

// The signals between the shell and its terminal reader, word 0 the number.
constexpr ose::SIGSELECT kTerminalStart = 0;
constexpr ose::SIGSELECT kTerminalLine = 0x7c0d;   // the line from byte 4, NUL-terminated
constexpr ose::SIGSELECT kTerminalEnded = 0x7c0e;  // the terminal's input ended
constexpr ose::SIGSELECT kShellEnded = 0x7c0f;     // the shell ended (attach)
constexpr ose::OSADDRESS kTerminalStack = 1024;
constexpr size_t kTerminalLineBytes = 255;
// The reply code to QUIT; an operation that answers it ends the shell's loop in ftpmain.
constexpr int kSessionOver = 221;
// What the transfer operations answer while their data process is still at work; ftpmain then
// waits for the end before it prompts again.
constexpr int kTransferRunning = 2;

void write_out(const char* text) { ose::write(1, text, std::strlen(text)); }

// The order carries meaning. The first entry is left out of the help list, and a name that begins
// other names should stand before them, as "cd" does before "cdup", so that ftp_getcmd meets the
// exact match first. The flag makes run_line refuse the command while not connected.
const FtpShellCommand kCommands[] = {
    {"_", "Make it idiot-proof and someone will make a better idiot.", false, ftpi_geku},
    {"?", "print local help information", false, ftpi_help},
    {"account", "send account command to remote server", true, ftpi_account},
    {"ascii", "set ascii transfer type", true, ftpi_setascii},
    {"binary", "set binary transfer type", true, ftpi_setbinary},
    {"bye", "terminate ftp session and exit", false, ftpi_quit},
    {"cd", "change remote working directory", true, ftpi_cd},
    {"cdup", "change remote working directory to parent directory", true, ftpi_cdup},
    {"close", "terminate ftp session", true, ftpi_disconnect},
    {"cr", "toggle carriage return stripping on ascii gets", false, ftpi_setcr},
    {"debug", "enable/disable debugging", false, ftpi_debug},
    {"delete", "delete remote file", true, ftpi_delete},
    {"dir", "list contents of remote directory", true, ftpi_ls},
    {"disconnect", "terminate ftp session", true, ftpi_disconnect},
    {"get", "receive file", true, ftpi_get},
    {"hash", "toggle printing `#' for each buffer transferred", false, ftpi_sethash},
    {"help", "print local help information", false, ftpi_help},
    {"lcd", "change local working directory", false, ftpi_lcd},
    {"ls", "list contents of remote directory", true, ftpi_ls},
    {"mdelete", "delete multiple files", true, ftpi_mdelete},
    {"mget", "get multiple files", true, ftpi_mget},
    {"mkdir", "make directory on the remote machine", true, ftpi_makedir},
    {"mput", "send multiple files", true, ftpi_mput},
    {"nlist", "nlist contents of remote directory", true, ftpi_nlist},
    {"open", "connect to remote ftp", false, ftpi_setpeer},
    {"put", "send one file", true, ftpi_put},
    {"pwd", "print working directory on remote machine", true, ftpi_pwd},
    {"quit", "terminate ftp session and exit", false, ftpi_quit},
    {"quote", "send arbitrary ftp command", true, ftpi_quote},
    {"rstatus", "show status of remote machine", true, ftpi_rmtstatus},
    {"rhelp", "get help from remote server", true, ftpi_rmthelp},
    {"rename", "rename file", true, ftpi_renamefile},
    {"reset", "clear queued command replies", true, ftpi_reset},
    {"rmdir", "remove directory on the remote machine", true, ftpi_removedir},
    {"status", "show current status", false, ftpi_status},
    {"system", "show remote system type", true, ftpi_syst},
    {"user", "send new user information", true, ftpi_user},
    {"verbose", "toggle verbose mode", false, ftpi_setverbose},
    {"passive", "toggle passive mode", false, ftpi_setpassive},
};

// A marker recognised by its address, not its contents. Its operation is null, so callers compare
// against it before they use a result.
const FtpShellCommand kAmbiguous{"", "", false, nullptr};

// Splits at white space only. There is no quoting, so a file name with a blank in it arrives as
// two arguments.
std::vector<std::string> words_of(const char* line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

// One line of the terminal (at most 255 characters kept), without its
// trailing white space; false once the input ended or failed.
bool read_line(std::string* line) {
  line->clear();
  for (char byte = 0;;) {
    const ssize_t n = ose::read(0, &byte, 1);
    // Input that ends in the middle of a line still delivers what was typed; the next call then
    // finds nothing and answers false. An empty line that was ended by a newline answers true.
    if (n <= 0) return !line->empty();
    if (byte == '\n') break;
    // Characters past the limit are read and dropped up to the newline, so the rest of a long line
    // is not taken for a new command.
    if (line->size() < kTerminalLineBytes) line->push_back(byte);
  }
  while (!line->empty() && std::isspace(static_cast<unsigned char>(line->back()))) line->pop_back();
  return true;
}

// Runs one line of the session: the operation's answer, 0 when none ran.
int run_line(ftp_connection& c, const char* line) {
  const std::vector<std::string> words = words_of(line);
  if (words.empty()) return 0;
  const FtpShellCommand* command = ftp_getcmd(words[0].c_str());
  // Has to come before the call below, because the marker is not null but has no operation to run.
  if (command == &kAmbiguous) {
    ftp_tell(c, "?Ambiguous command %s\n", words[0].c_str());
    return 0;
  }
  if (!command) {
    ftp_tell(c, "Unknown command '%s'.\n", words[0].c_str());
    return 0;
  }
  if (command->needs_connection && !c.connected) {
    ftp_tell(c, "Not connected. Use open first.\n");
    return 0;
  }
  // Entry 0 is the command as typed, possibly shortened, and the arguments start at 1. The
  // pointers lead into words, which lives until the operation returns.
  std::vector<const char*> argv;
  for (const std::string& w : words) argv.push_back(w.c_str());
  return command->operation(c, int(argv.size()), argv.data());
}

// Reports the end of input to the shell before the process kills itself, so that ftpmain leaves
// its receive loop.
void end_terminal(ose::PROCESS shell) {
  ose::SIGNAL* ended = utils::kalloc(4, kTerminalEnded);
  ose::send(&ended, shell);
  ose::kill_proc(ose::current_process());
}

}  // namespace

// Accepts a full name or a beginning that fits one command: "cl" finds close, while "de" fits
// debug and delete and gives the ambiguous marker. Null means that nothing fits. An exact match
// returns at once, so "cd" is not ambiguous although "cdup" also begins with it.
const FtpShellCommand* ftp_getcmd(const char* name) {
  const FtpShellCommand* found = nullptr;
  for (const FtpShellCommand& command : kCommands) {
    if (std::strcmp(command.name, name) == 0) return &command;
    if (std::strncmp(command.name, name, std::strlen(name)) != 0) continue;
    if (found) return &kAmbiguous;
    found = &command;
  }
  return found;
}

// Lists the table, or explains the one command named in argv[1], which may be shortened as at the
// prompt. Further words are ignored, and a silent connection prints nothing.
int ftpi_help(ftp_connection& c, int argc, const char* const* argv) {
  if (!c.verbose) return 1;
  if (argc < 2) {
    for (const FtpShellCommand& command : kCommands)
      if (&command != &kCommands[0]) ftp_say(c, "%-20.20s%s\n", command.name, command.help);
    return 1;
  }
  const FtpShellCommand* command = ftp_getcmd(argv[1]);
  if (command == &kAmbiguous)
    ftp_say(c, "?Ambiguous command %s\n", argv[1]);
  else if (!command)
    ftp_say(c, "Unknown command %s\n", argv[1]);
  else
    ftp_say(c, "%-20.20s%s\n", command->name, command->help);
  return 1;
}

int ftpi_geku(ftp_connection& c, int, const char* const*) {
  ftp_say(c, "Welcome to DEZEROZO FTP client.\n");
  return 1;
}

// Reads the terminal in a process of its own, since a blocking read would keep the shell from
// receiving signals. Each line becomes one signal to the shell.
void ftp_terminal() {
  static const ose::SIGSELECT kStart[] = {1, kTerminalStart};
  ose::SIGNAL* start = ose::receive(kStart);
  // The start signal carries no data; its sender is how this process learns where to send the
  // lines.
  const ose::PROCESS shell = ose::sender(&start);
  ose::free_buf(&start);
  ose::SIGNAL* watch = utils::kalloc(4, kShellEnded);
  // If the shell ends first, the kernel delivers kShellEnded here.
  ose::attach(&watch, shell);
  static const ose::SIGSELECT kShellGone[] = {1, kShellEnded};
  for (std::string line; read_line(&line);) {
    // The signal number takes 4 bytes and the text its length plus a NUL: a 255-character line
    // fills 260 of the 263 bytes asked for.
    ose::SIGNAL* sig = utils::kalloc(ose::OSBUFSIZE(8 + line.size()), kTerminalLine);
    std::memcpy(reinterpret_cast<char*>(sig) + 4, line.c_str(), line.size() + 1);
    ose::send(&sig, shell);
    // A poll without waiting. The end of the shell is therefore noticed only after another line
    // has been read, as the process otherwise sits in read.
    if (ose::SIGNAL* gone = ose::receive_w_tmo(0, kShellGone)) {
      ose::free_buf(&gone);
      ose::kill_proc(ose::current_process());
    }
  }
  end_terminal(shell);
}

// Runs one interactive session, with the connection on its own stack. The terminal process is
// created, given its files, started and then sent the start signal; after that the loop runs one
// line at a time and prompts again once the line is dealt with.
int ftpmain(int argc, char** argv) {
  ftp_connection c;
  c.verbose = kFtpEveryLine;
  c.lines = write_out;
  const ose::PROCESS self = ose::current_process();
  const ose::PROCESS terminal = ose::create_process(ose::OS_PRI_PROC, "ftp_terminal", ftp_terminal, kTerminalStack,
                                                    ose::get_pri(self), 0, ose::get_bid(self), nullptr, 0, 0);
  // Gives the terminal process the shell's open files, which it needs to read descriptor 0. This
  // has to happen before it starts.
  ose::efs_clone(terminal);
  c.terminal = terminal;
  ose::start(terminal);
  ose::SIGNAL* start = utils::kalloc(4, kTerminalStart);
  ose::send(&start, terminal);
  // "ftp host" connects before the first prompt, with argv[1] as the host just as in the open
  // command. The answer is not looked at: after a failure the user gets the prompt and can try
  // open.
  if (argc > 1) ftpi_setpeer(c, argc, argv);
  write_out("ftp> ");
  static const ose::SIGSELECT kFromTerminal[] = {2, kTerminalLine, kTerminalEnded};
  for (;;) {
    ose::SIGNAL* sig = ose::receive(kFromTerminal);
    // Signals with these numbers from any other process are freed and ignored.
    if (ose::sender(&sig) != terminal) {
      ose::free_buf(&sig);
      continue;
    }
    if (ose::get32(sig, 0) == kTerminalEnded) {
      ose::free_buf(&sig);
      break;
    }
    // Forces an end on the text inside the buffer before it is read as a string. In a line from
    // ftp_terminal this byte lies at or behind the NUL already there.
    reinterpret_cast<char*>(sig)[ose::sigsize(&sig) - 1] = '\0';
    const int answer = run_line(c, reinterpret_cast<const char*>(sig) + 4);
    // The line may be freed here because run_line worked on its own copies of the words.
    ose::free_buf(&sig);
    // A transfer is awaited to its end: its final reply is its own, not
    // the next command's.
    if (answer == kTransferRunning) ftpi_wait_datadone(c);
    if (answer == kSessionOver) {
      // The terminal process is by now waiting for the next line and would go on taking the
      // shell's input, so it is ended here. When the input itself ended, it ends on its own.
      ose::kill_proc(terminal);
      write_out("\n");
      break;
    }
    write_out("ftp> ");
  }
  // Reached on both ways out of the loop. After an end of input no QUIT has been sent, and the
  // sockets are simply closed.
  ftp_close_sockets(c);
  return 0;
}

int ftp(int argc, char** argv) {
  ftpmain(argc, argv);
  return 0;
}

// With a shell daemon the command is registered through its proxy, and that call's result is the
// answer; otherwise it is registered directly and the answer is 0.
int initFtpCmds() {
  constexpr char kName[] = "ftp", kUsage[] = "ftp <FTP server>", kHelp[] = "FTP client";
  if (utils::shell_daemon_present()) return utils::shell_add_cmd_bindProxy(kName, kUsage, kHelp, ftp, "bid", 0, 0, 0);
  // A card without a shell daemon (as under test) keeps it in the module.
  ose::shell_add_cmd(kName, kUsage, kHelp, ftp, 0, 0, 0);
  return 0;
}

}  // namespace oselib::ftp
