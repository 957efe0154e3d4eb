// The console and terminal login, the shell login table and the system shell.

#include "utils/login.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "appmgr/signals/name_signals.h"
#include "appmgr/signals/shell_signals.h"
#include "ose/bytes.h"
#include "ose/files.h"
#include "utils/cli_shell.h"
#include "utils/dbg.h"
#include "utils/fmt.h"
#include "utils/ns_suffix.h"
#include "utils/password_hash.h"
#include "utils/platinfo.h"
#include "utils/proc.h"
#include "utils/secret_stores.h"
#include "utils/text.h"

namespace utils {
namespace {

constexpr size_t kTextBytes = 80;  // a user name or password with its NUL

LoginEntry g_system_shell = nullptr;

LoginEntry system_shell() { return g_system_shell ? g_system_shell : no_shell; }

// ---------------------------------------------------------------------------
// The maintenance account: its name and a salted PBKDF2-HMAC-SHA256 hash of
// its password, in a file of the flash volume that only its owner reads.

constexpr const char* kNameKey = "shellAccountName";
constexpr const char* kPasswordKey = "shellAccountPassword";
// The account as the file holds it: name and hash text, empty when unset.
struct Account {
  std::string name, hash;
};

// The value of `key` in the account file's text: `key "value"` lines.
std::string account_value(const std::string& text, const char* key) {
  std::string prefix = std::string(key) + " \"";
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    if (text.compare(at, prefix.size(), prefix) == 0) {
      size_t close = text.find('"', at + prefix.size());
      if (close != std::string::npos && close < end) return text.substr(at + prefix.size(), close - at - prefix.size());
    }
    at = end + 1;
  }
  return {};
}

Account read_account() {
  int fd = ose::open(kShellAccountFile, ose::EFS_O_RDONLY);
  if (fd < 0) return {};
  std::string text;
  char buf[512];
  for (ssize_t n; (n = ose::read(fd, buf, sizeof buf)) > 0 && text.size() < 4096;) text.append(buf, size_t(n));
  ose::close(fd);
  return {account_value(text, kNameKey), account_value(text, kPasswordKey)};
}

bool valid_account_text(const char* text, bool blanks_allowed) {
  size_t n = text ? std::strlen(text) : 0;
  if (n == 0 || n >= kTextBytes) return false;
  for (const char* c = text; *c; ++c)
    if (*c == '"' || *c == '\n' || *c == '\r' || (!blanks_allowed && std::isspace(static_cast<unsigned char>(*c))))
      return false;
  return true;
}

// ---------------------------------------------------------------------------
// The terminal

void say(const char* text) { ose::write(1, text, std::strlen(text)); }

// Closes descriptors 0, 1 and 2 and opens them anew on the terminal, in its
// mode `mode` when it has one.
void reopen_terminal(const std::string& device, const uint32_t* mode) {
  for (int fd = 0; fd < 3; ++fd) ose::close(fd);
  ose::open(device.c_str(), ose::EFS_O_RDONLY);
  ose::open(device.c_str(), ose::EFS_O_WRONLY);
  ose::open(device.c_str(), ose::EFS_O_WRONLY);
  if (mode) ose::efs_configure(0, ose::EFS_TERM_MODE, *mode);
}

// Reads one line of the terminal (its first 79 characters; the rest of a
// longer line is dropped) without its trailing white space; the interrupt
// key empties it. False when the terminal fails or ends before a line.
bool read_line(char* out, bool echo) {
  ose::efs_configure(0, ose::EFS_TERM_MODE, echo ? ose::EFS_TERM_LINE | ose::EFS_TERM_ECHO : ose::EFS_TERM_LINE);
  std::string line;
  for (;;) {
    char buf[128];
    ssize_t n = ose::read(0, buf, sizeof buf);
    if (n <= 0) return false;
    std::string piece(buf, size_t(n));
    if (piece.find('\x03') != std::string::npos) {
      line.clear();
      break;
    }
    line += piece;
    size_t end = line.find('\n');
    if (end != std::string::npos) {
      line.erase(end);
      break;
    }
  }
  line = line.substr(0, kTextBytes - 1);
  while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.pop_back();
  strlcpy(out, line.c_str(), kTextBytes);
  return true;
}

// Prompts for the user until one is given, then for the password until one
// is given. False when the prompt cannot be written or the user not read.
bool ask_user(char* user, char* password) {
  do {
    if (ose::write(1, "username: ", 10) != 10) return false;
    if (!read_line(user, true)) return false;
  } while (user[0] == '\0');
  do {
    ose::write(1, "password: ", 10);
    if (!read_line(password, false)) password[0] = '\0';
    say("\r\n");
  } while (password[0] == '\0');
  return true;
}

std::string terminal_name() {
  ose::FdInfo info;
  return ose::efs_examine_fd(0, &info) == 0 ? info.device : "unknown";
}

// A number in a process variable of the caller: dotted (an IP address) or
// as strtoul reads it; 0 when unset.
uint32_t number_variable(const char* name) {
  char* text = ose::get_env(ose::current_process(), name);
  if (!text) return 0;
  uint32_t value = 0;
  if (!charToIpAddrChecked(text, &value)) value = uint32_t(std::strtoul(text, nullptr, 0));
  ose::free_buf(&text);
  return value;
}

void send_login(ose::PROCESS shell, const char* user, const char* password) {
  ose::SIGNAL* sig = ose::alloc(kLoginSignalBytes, kLoginSignal);
  ose::put_text(sig, kLoginUser, kLoginTextBytes, user);
  ose::put_text(sig, kLoginPassword, kLoginTextBytes, password);
  ose::put32(sig, kLoginAddress, number_variable("SHELLS_KOSLOGIN_ENV_IPADDRESS"));
  ose::put32(sig, kLoginPort, number_variable("SHELLS_KOSLOGIN_ENV_PORTNUMBER"));
  ose::send(&sig, shell);
}

// Tells the card's shell daemon who uses the terminal with `shell`.
void register_user(ose::PROCESS shell, const std::string& terminal, const char* user) {
  ose::PROCESS daemon = 0;
  if (!ose::hunt(appmgr::kShellDaemonName, 0, &daemon, nullptr)) return;
  ose::SIGNAL* sig = ose::alloc(appmgr::kShelldUserBytes, appmgr::SHELLD_SET_USER);
  ose::put32(sig, appmgr::kShelldShell, shell);
  ose::put_text(sig, appmgr::kShelldTerminal, appmgr::kShelldTerminalBytes, terminal.c_str());
  ose::put_text(sig, appmgr::kShelldUser, appmgr::kShelldUserNameBytes, user);
  ose::send(&sig, daemon);
}

// Runs `entry` in a new process "shell" on the caller's terminal, with its
// descriptors and environment, for `user`, and waits for its end: 0 with the
// shell's exit status in *status (errno its error number), or -1.
int run_shell(LoginEntry entry, const std::string& terminal, const char* user, char* password, int* status) {
  ose::PROCESS self = ose::current_process();
  ose::PROCESS shell =
      ose::create_process(ose::get_ptype(self), "shell", entry, 1000, ose::get_pri(self), 0, 0, nullptr, 0, 0);
  if (entry == cairn_shell) send_login(shell, user, password);
  if (password) OPENSSL_cleanse(password, kTextBytes);
  ose::efs_clone(shell);
  ose::clone_env(shell);
  register_user(shell, terminal, user);
  ose::start(shell);
  return ose::wait_child(shell, status);
}

}  // namespace

// ---------------------------------------------------------------------------

void login_set_system_shell(LoginEntry body) { g_system_shell = body; }

int shell_account_set(const char* name, const char* password) {
  if (!valid_account_text(name, false) || !valid_account_text(password, true)) return ose::BSD_EINVAL;
  const std::string hash = password_hash(password);
  if (hash.empty()) return ose::BSD_EIO;
  std::string text = std::string(kNameKey) + " \"" + name + "\"\n" + kPasswordKey + " \"" + hash + "\"\n";
  int fd = ose::open(kShellAccountFile, ose::EFS_O_WRONLY | ose::EFS_O_CREAT | ose::EFS_O_TRUNC, 0600);
  if (fd < 0) return errno;
  int error = ose::write(fd, text.data(), text.size()) == ssize_t(text.size()) ? 0 : errno;
  if (ose::close(fd) != 0 && error == 0) error = errno;
  return error;
}

int validate_user(const char* user, const char* password, const char* terminal, uint32_t* word, LoginEntry* entry) {
  char process[64];
  get_proc_name(0, process, sizeof process);
  dbgprintf("validate_user: user %s, terminal %s, process 0x%x (%s)\n", user ? user : "NULL",
            terminal ? terminal : "NULL", ose::current_process(), process);
  if (!user || !password) return 0;  // an absent password matches no row
  // The shell login table, in its order: the maintenance account (once it
  // has a password), "ftp", and the end row, which nobody matches.
  LoginEntry found = nullptr;
  Account account = read_account();
  int cost = 0;
  if (!account.name.empty() && account.name == user && password_matches(account.hash, password, &cost)) {
    found = system_shell();
    // A hash of an older, lower cost is made again at today's.
    if (cost < kPasswordHashIterations) shell_account_set(user, password);
  } else if (std::strcmp(user, "ftp") == 0 && password[0] == '\0') {
    found = no_shell;
  }
  if (!found) return 0;
  if (std::strcmp(user, "root") == 0 && terminal && std::strncmp(terminal, "/telnet", 7) == 0) found = no_telnet;
  ose::chdir("/ftl0");
  *word = 0;
  *entry = found;
  return 1;
}

void no_shell() {
  say("Shell logins not allowed.\n");
  ose::exit(0);
}

void no_telnet() {
  say("Telnet logins not allowed.\n");
  ose::exit(0);
}

// NOLINTNEXTLINE(readability-function-cognitive-complexity): the login dialogue, step by step
int login_wait(bool keyboard) {
  uint32_t type = platGetPlatType(platGetInfo());
  if (type == 8 || type == 11) return -1;
  const bool development = type == 3;
  const uint32_t goal = development ? 7 : 15;
  static const char* const kProcesses[] = {"CAIRNBroker:255.0", "cli:255.0", "auth:255.0", "roster:255.0"};
  static const char kSpinner[] = "|/-\\|/-\\";
  int fd = keyboard ? ose::open(terminal_name().c_str(), ose::EFS_O_RDONLY | ose::EFS_O_NONBLOCK) : -1;
  int counter = 0;
  uint32_t mask = 0;
  ose::OSTIME pause = 2000;
  bool shown = false;
  for (int pass = 0;; ++pass) {
    mask = 0;
    for (uint32_t i = 0; i < 4; ++i)
      if (!(i == 3 && development) && ose::hunt(kProcesses[i], 0, nullptr, nullptr)) mask |= 1u << i;
    counter = mask < goal ? 30 : counter - 1;
    if (counter <= 0) break;
    if (pass == 0) {
      if (development) say("\n\n...development platform ZOD, roster not required.\n\n");
      say("\n\n...system initializing ");
      shown = true;
    }
    char line[64];
    int length = snprintf(line, sizeof line, "%c  (%d/%d)  ", kSpinner[pass % 8], mask, goal);
    say((std::string(line) + std::string(size_t(length > 0 ? length : 0), '\b')).c_str());
    if (fd >= 0) {
      char typed[119];
      if (ose::read(fd, typed, sizeof typed) == 1 && typed[0] == 3) {
        say("ESCAPE SEQUENCE\n");
        break;
      }
    }
    ose::delay(mask < goal ? pause : 500);
    pause = pause > 520 ? pause - 20 : 500;
  }
  if (fd >= 0) ose::close(fd);
  if (shown) {
    char line[96];
    snprintf(line, sizeof line, "%c  (%01x)  %s", ' ', mask, "\n\n...finished initializing...\n\n");
    say(line);
  }
  return mask < goal ? -1 : 1;
}

void kos_login() {
  const ose::SIGSELECT start[] = {1, kLoginStart};
  ose::SIGNAL* sig = ose::receive(start);
  uint32_t logins = ose::sigsize(&sig) >= 8 ? ose::get32(sig, 4) : 0;
  ose::free_buf(&sig);
  const std::string terminal = terminal_name();
  uint32_t mode = 0;
  const bool has_mode = ose::efs_query(0, ose::EFS_TERM_MODE, &mode) == 0;
  int status = 0, error = 0;
  for (uint32_t served = 0; logins == 0 || served < logins;) {
    char user[kTextBytes] = {}, password[kTextBytes] = {};
    reopen_terminal(terminal, has_mode ? &mode : nullptr);
    const bool up = login_wait(terminal == "/tty") == 1;
    if (!up) say("Initialization Aborted.  User-Authentication not performed\n\n");
    if (!ask_user(user, password)) break;
    LoginEntry entry = cairn_shell;
    if (!up) {
      // Without the management processes only the maintenance account gets
      // in, and it gets the system shell.
      uint32_t word;
      bool maintenance = validate_user(user, password, terminal.c_str(), &word, &entry) == 1 &&
                         entry == g_system_shell && g_system_shell;
      OPENSSL_cleanse(password, sizeof password);
      if (!maintenance) continue;
    }
    if (run_shell(entry, terminal, user, password, &status) != 0) status = 0;
    error = errno;
    ++served;
  }
  errno = error;
  ose::exit(status);
}

namespace {

constexpr ose::SIGSELECT kNameServerGone = 0x7B81;  // attach: "ose_ns" died while asked

// The process that holds `name` in the name server, 0 when none does (or the
// server is not there).
ose::PROCESS name_holder(const char* name) {
  ose::PROCESS server = 0;
  if (!ose::hunt("ose_ns", 0, &server, nullptr)) return 0;
  size_t length = std::strlen(name);
  ose::SIGNAL* request = ose::alloc(uint32_t(12 + length), appmgr::NS_LOOKUP_REQUEST);
  ose::put32(request, 4, 0);
  std::memcpy(reinterpret_cast<uint8_t*>(request) + 8, name, length + 1);
  ose::SIGNAL* gone = ose::alloc(4, kNameServerGone);
  ose::OSATTREF ref = ose::attach(&gone, server);
  ose::send(&request, server);
  const ose::SIGSELECT selection[] = {2, appmgr::NS_LOOKUP_REPLY, kNameServerGone};
  ose::SIGNAL* reply = ose::receive_from(ose::OS_NO_TIMEOUT, selection, server);
  ose::PROCESS holder = 0;
  if (ose::get32(reply, 0) == appmgr::NS_LOOKUP_REPLY) {
    ose::detach(&ref);
    if (ose::sigsize(&reply) >= 8) holder = ose::get32(reply, 4);
  }
  ose::free_buf(&reply);
  return holder;
}

// The CLI shell service under its name with the name-space suffix; 0 when it
// cannot be named or is not found within 13 tries, 5 s apart.
ose::PROCESS find_cli_service() {
  dbgprintf("hunting for %s\r\n", cli::CAIRN_SHELL_SERVICE);
  char name[79];
  int named;
  while ((named = kos_add_namespace(name, sizeof name, cli::CAIRN_SHELL_SERVICE)) == 0) ose::delay(1000);
  if (named < 0) {
    dbgprintf("kos_add_namespace() returned error %d\n", named);
    return 0;
  }
  for (int tries = 0; tries < 13; ++tries) {
    if (tries > 0) ose::delay(5000);
    if (ose::PROCESS service = name_holder(name)) return service;
  }
  dbgprintf("could not find %s\r\n", name);
  return 0;
}

// Asks the service for a session for the user: the session process, or 0
// when the service died first.
ose::PROCESS new_session(ose::PROCESS service, const uint8_t* login) {
  ose::SIGNAL* request = ose::alloc(cli::kNewSessionBytes, cli::kNewSession);
  std::memset(reinterpret_cast<uint8_t*>(request) + 4, 0, cli::kNewSessionBytes - 4);
  ose::FdInfo info;
  if (ose::efs_examine_fd(0, &info) == 0)
    ose::put_text(request, cli::kSessionTerminal, cli::kSessionTerminalBytes, info.device.c_str());
  std::memcpy(reinterpret_cast<uint8_t*>(request) + cli::kSessionUser, login + kLoginUser, kLoginTextBytes);
  std::memcpy(reinterpret_cast<uint8_t*>(request) + cli::kSessionPassword, login + kLoginPassword, kLoginTextBytes);
  reinterpret_cast<uint8_t*>(request)[cli::kSessionUser + kLoginTextBytes - 1] = 0;
  reinterpret_cast<uint8_t*>(request)[cli::kSessionPassword + kLoginTextBytes - 1] = 0;
  ose::put32(request, cli::kSessionAddress, ose::get32(login, kLoginAddress));
  ose::put32(request, cli::kSessionPort, ose::get32(login, kLoginPort));
  dbgprintf("creating new CLI session\r\n");
  // The service's death while it is asked ends the wait too.
  ose::SIGNAL* gone = ose::alloc(4, cli::kSessionEnded);
  ose::OSATTREF ref = ose::attach(&gone, service);
  ose::send(&request, service);
  const ose::SIGSELECT selection[] = {2, cli::kNewSession, cli::kSessionEnded};
  ose::SIGNAL* answer = ose::receive(selection);
  ose::PROCESS session = 0;
  if (ose::get32(answer, 0) == cli::kNewSession) {
    ose::detach(&ref);
    session = ose::sender(&answer);
  }
  ose::free_buf(&answer);
  return session;
}

}  // namespace

void cairn_shell() {
  // The login's four fields, kept off the signal (a short one reads as
  // empty fields).
  const ose::SIGSELECT selection[] = {1, kLoginSignal};
  ose::SIGNAL* sig = ose::receive(selection);
  uint8_t login[kLoginSignalBytes] = {};
  std::memcpy(login, sig, std::min<size_t>(ose::sigsize(&sig), kLoginSignalBytes));
  OPENSSL_cleanse(sig, ose::sigsize(&sig));
  ose::free_buf(&sig);
  ose::PROCESS service = find_cli_service();
  ose::PROCESS session = service ? new_session(service, login) : 0;
  OPENSSL_cleanse(login, sizeof login);
  if (session) {
    ose::SIGNAL* ended = ose::alloc(4, cli::kSessionEnded);
    ose::attach(&ended, session);
    dbgprintf("waiting for CAIRN_SHELL_ATTACH_SIG\r\n");
  }
  while (session) {
    sig = ose::receive(ose::kAnySignal);
    ose::SIGSELECT number = ose::get32(sig, 0);
    ose::free_buf(&sig);
    if (number == cli::kSessionEnded) {
      dbgprintf("got CAIRN_ATTACH_SIG\r\n");
      break;
    }
    dbgprintf("Unknown signal received (%d)\n", number);
  }
  ose::exit(0);
}

void spawn_new_shell() {
  const std::string terminal = terminal_name();
  uint32_t mode = 0;
  const bool has_mode = ose::efs_query(0, ose::EFS_TERM_MODE, &mode) == 0;
  reopen_terminal(terminal, has_mode ? &mode : nullptr);
  int status;
  run_shell(system_shell(), terminal, read_account().name.c_str(), nullptr, &status);
}

uint32_t create_pseudo_terminal(ose::PROCESS server, const std::string& name) {
  namespace term = ose::term;
  constexpr ose::OSTIME kReplyMs = 5000;
  ose::SIGNAL* create = ose::alloc(8 + term::kNameBytes, term::kCreate);
  ose::put32(create, 4, 0);
  ose::put_text(create, 8, term::kNameBytes, name.c_str());
  ose::send(&create, server);
  const ose::SIGSELECT reply_sel[] = {1, term::kCreateReply};
  ose::SIGNAL* reply = ose::receive_from(kReplyMs, reply_sel, server);
  if (!reply) return 0;
  const bool made = ose::sigsize(&reply) >= 12 && ose::get32(reply, 8) == 0;
  const uint32_t handle = made ? ose::get32(reply, 4) : 0;
  ose::free_buf(&reply);
  if (handle) ose::register_device(name.c_str(), ose::served_terminal(term::kServerName, name));
  return handle;
}

void close_pseudo_terminal(ose::PROCESS server, uint32_t handle, const std::string& name) {
  ose::SIGNAL* close = ose::alloc(8, ose::term::kClose);
  ose::put32(close, 4, handle);
  ose::send(&close, server);
  ose::unregister_device(name.c_str());
}

ose::PROCESS start_terminal_login(const std::string& name, const char* process_name, const ose::OSENTRYPOINT& body,
                                  uint32_t address, uint32_t port) {
  const ose::PROCESS login = ose::create_process(ose::OS_PRI_PROC, process_name, body, 4096,
                                                 ose::get_pri(ose::current_process()), 0, 0, nullptr, 0, 0);
  if (!login) return 0;
  ose::set_env(login, "SHELLS_KOSLOGIN_ENV_IPADDRESS", std::to_string(address).c_str());
  ose::set_env(login, "SHELLS_KOSLOGIN_ENV_PORTNUMBER", std::to_string(port).c_str());
  const int fds[] = {ose::open(name.c_str(), ose::EFS_O_RDONLY), ose::open(name.c_str(), ose::EFS_O_WRONLY),
                     ose::open(name.c_str(), ose::EFS_O_WRONLY)};
  const bool standard = fds[0] == 0 && fds[1] == 1 && fds[2] == 2;
  if (standard) ose::efs_clone(login);
  for (const int fd : fds)
    if (fd >= 0) ose::close(fd);
  if (!standard) {
    ose::kill_proc(login);
    return 0;
  }
  ose::attach(nullptr, login);
  ose::SIGNAL* go = ose::alloc(8, kLoginStart);
  ose::put32(go, 4, 1);
  ose::send(&go, login);
  ose::start(login);
  return login;
}

size_t send_terminal_input(ose::PROCESS server, uint32_t handle, std::string_view bytes) {
  namespace term = ose::term;
  const auto count = uint32_t(std::min<size_t>(bytes.size(), term::kMaxTransfer));
  ose::SIGNAL* input = ose::alloc(12 + count, term::kInput);
  ose::put32(input, 4, handle);
  ose::put32(input, 8, count);
  std::memcpy(reinterpret_cast<uint8_t*>(input) + 12, bytes.data(), count);
  ose::send(&input, server);
  return count;
}

}  // namespace utils
