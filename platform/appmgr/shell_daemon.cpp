// The shell daemon.

#include "appmgr/shell_daemon.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "appmgr/signals/shell_signals.h"
#include "ose/bytes.h"
#include "ose/files.h"

namespace appmgr {
namespace {

using ose::PROCESS;
using ose::SIGNAL;

constexpr ose::SIGSELECT kGone = 0x76BA;  // attach: a proxy or a shell died

// How the command processes are made.
constexpr uint32_t kCommandType = ose::OS_PRI_PROC;
constexpr uint8_t kCommandPriority = 20;
constexpr uint32_t kCommandStack = 8192;

struct Command {
  std::string name, usage, help;
  PROCESS proxy;
  uint32_t handle;
  uint32_t options[3];
};

struct TerminalUser {
  std::string terminal, user;
  PROCESS shell;
};

// A command started at a proxy, waiting for the proxy's answer.
struct Starting {
  PROCESS requester;
  PROCESS proxy;
};

std::string text_at(SIGNAL* sig, size_t off, size_t n) {
  return std::string(reinterpret_cast<const char*>(sig) + off, ose::text_length(sig, off, n));
}

// The NUL-terminated text at +24 + the offset in word `word_off`; none when
// it does not lie whole inside the signal.
std::optional<std::string> registered_text(SIGNAL* sig, size_t word_off) {
  size_t size = ose::sigsize(&sig);
  size_t off = kShelldAddTexts + size_t(ose::get32(sig, word_off));
  if (off >= size || ose::text_length(sig, off, size - off) == size - off) return std::nullopt;
  return text_at(sig, off, size - off);
}

class Daemon {
 public:
  void serve() {
    for (;;) {
      SIGNAL* sig = ose::receive(ose::kAnySignal);
      switch (ose::get32(sig, 0)) {
        case SHELLD_ADD_CMD: add_command(sig); break;
        case SHELLD_SET_USER: set_user(sig); break;
        case SHELLD_GET_USER: get_user(sig); break;
        case SHELLD_EXECUTE: execute(sig); break;
        case SHELLD_RUN_REPLY: started(sig); break;
        case kGone: gone(ose::sender(&sig)); break;
        default: break;
      }
      ose::free_buf(&sig);
    }
  }

 private:
  void watch(PROCESS pid) {
    if (!watched_.insert(pid).second) return;
    SIGNAL* sig = ose::alloc(4, kGone);
    ose::attach(&sig, pid);
  }

  // A registration that does not hold its three texts names nothing: it is
  // dropped.
  void add_command(SIGNAL* sig) {
    if (ose::sigsize(&sig) < kShelldAddBytes) return;
    auto name = registered_text(sig, 4), usage = registered_text(sig, 8), help = registered_text(sig, 12);
    if (!name || !usage || !help || name->empty()) return;
    Command c{*name, *usage, *help, ose::get32(sig, kShelldProxy), ose::get32(sig, kShelldHandle), {}};
    for (int i = 0; i < 3; ++i) c.options[i] = ose::get32(sig, kShelldOptions + 4 * size_t(i));
    watch(c.proxy);
    auto it = std::find_if(commands_.begin(), commands_.end(), [&](const Command& k) { return k.name == c.name; });
    if (it != commands_.end()) {
      *it = std::move(c);
    } else {
      commands_.push_back(std::move(c));
    }
  }

  void set_user(SIGNAL* sig) {
    if (ose::sigsize(&sig) < kShelldUserBytes) return;
    TerminalUser u{text_at(sig, kShelldTerminal, kShelldTerminalBytes), text_at(sig, kShelldUser, kShelldUserNameBytes),
                   ose::get32(sig, kShelldShell)};
    std::erase_if(users_, [&](const TerminalUser& k) { return k.terminal == u.terminal; });
    watch(u.shell);
    users_.push_back(std::move(u));
  }

  void get_user(SIGNAL* sig) {
    std::string terminal =
        ose::sigsize(&sig) >= kShelldUserBytes ? text_at(sig, kShelldTerminal, kShelldTerminalBytes) : "";
    auto it = std::find_if(users_.begin(), users_.end(), [&](const TerminalUser& u) { return u.terminal == terminal; });
    SIGNAL* reply = ose::alloc(kShelldUserBytes, SHELLD_GET_USER_REPLY);
    std::memset(reinterpret_cast<uint8_t*>(reply) + 4, 0, kShelldUserBytes - 4);
    if (it != users_.end()) {
      ose::put32(reply, kShelldShell, it->shell);
      ose::put_text(reply, kShelldTerminal, kShelldTerminalBytes, it->terminal.c_str());
      ose::put_text(reply, kShelldUser, kShelldUserNameBytes, it->user.c_str());
    }
    ose::send(&reply, ose::sender(&sig));
  }

  void execute(SIGNAL* sig) {
    PROCESS requester = ose::sender(&sig);
    if (ose::sigsize(&sig) < kShelldExecuteBytes) return answer(requester, ose::BSD_EINVAL, 0);
    std::string line = text_at(sig, kShelldLine, kShelldPathBytes);
    std::string cwd = text_at(sig, kShelldDirectory, kShelldPathBytes);
    size_t start = line.find_first_not_of(' ');
    std::string name = start == std::string::npos ? "" : line.substr(start, line.find(' ', start) - start);
    auto it = std::find_if(commands_.begin(), commands_.end(), [&](const Command& c) { return c.name == name; });
    if (it == commands_.end()) return answer(requester, kNoSuchCommand, 0);
    // The texts: the command process's name, the argument line, the directory.
    std::string texts = name + '\0' + line + '\0' + cwd + '\0';
    SIGNAL* run = ose::alloc(uint32_t(kShelldRunTexts + texts.size()), SHELLD_RUN);
    std::memset(reinterpret_cast<uint8_t*>(run) + 4, 0, kShelldRunTexts - 4);
    ose::put32(run, kShelldRunType, kCommandType);
    ose::put8(run, kShelldRunPriority, kCommandPriority);
    ose::put32(run, kShelldRunStack, kCommandStack);
    ose::put32(run, kShelldRunHandle, it->handle);
    ose::put32(run, kShelldRunName, 0);
    ose::put32(run, kShelldRunArgs, uint32_t(name.size() + 1));
    ose::put32(run, kShelldRunCwd, uint32_t(name.size() + line.size() + 2));
    std::memcpy(reinterpret_cast<uint8_t*>(run) + kShelldRunTexts, texts.data(), texts.size());
    starting_.push_back({requester, it->proxy});
    ose::send(&run, it->proxy);
  }

  void started(SIGNAL* sig) {
    PROCESS proxy = ose::sender(&sig);
    auto it = std::find_if(starting_.begin(), starting_.end(), [&](const Starting& s) { return s.proxy == proxy; });
    if (it == starting_.end()) return;
    PROCESS command = ose::sigsize(&sig) >= kShelldRunReplyBytes ? ose::get32(sig, 4) : 0;
    answer(it->requester, command ? 0 : kProxyGone, command);
    starting_.erase(it);
  }

  void gone(PROCESS pid) {
    watched_.erase(pid);
    std::erase_if(commands_, [&](const Command& c) { return c.proxy == pid; });
    std::erase_if(users_, [&](const TerminalUser& u) { return u.shell == pid; });
    for (const Starting& s : starting_)
      if (s.proxy == pid) answer(s.requester, kProxyGone, 0);
    std::erase_if(starting_, [&](const Starting& s) { return s.proxy == pid; });
  }

  static constexpr uint32_t kNoSuchCommand = ose::BSD_ENOENT;
  static constexpr uint32_t kProxyGone = ose::BSD_EIO;

  static void answer(PROCESS to, uint32_t status, PROCESS command) {
    SIGNAL* reply = ose::alloc(kShelldExecuteReplyBytes, SHELLD_EXECUTE_REPLY);
    ose::put32(reply, kShelldStatus, status);
    ose::put32(reply, kShelldProcess, command);
    ose::send(&reply, to);
  }

  std::vector<Command> commands_;
  std::vector<TerminalUser> users_;
  std::deque<Starting> starting_;
  std::set<PROCESS> watched_;
};

}  // namespace

PROCESS start_shell_daemon() {
  PROCESS pid = ose::create_process(
      ose::OS_PRI_PROC, kShellDaemonName, [] { Daemon().serve(); }, 0, 10, 0, 0, nullptr, 0, 0);
  ose::start(pid);
  return pid;
}

}  // namespace appmgr
