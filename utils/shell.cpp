// Shell commands through the shell daemon and the module's proxies.
//
// The daemon never learns a code address: the command's function stays in
// this module's OS shell registry, and the daemon holds its handle. A proxy
// takes run requests only from the card's daemon, and only for handles of
// that registry.

#include "utils/shell.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "appmgr/signals/shell_signals.h"
#include "ose/bytes.h"
#include "ose/files.h"
#include "ose/services.h"

namespace utils {
namespace {

using namespace appmgr;

constexpr const char* kAttachVariable = "SHELLS_CALLER_ATTACH_PID";

// A process id in a process variable ("0x2a" or decimal); 0 when unset.
ose::PROCESS pid_variable(ose::PROCESS of, const char* name) {
  char* text = ose::get_env(of, name);
  if (!text) return 0;
  ose::PROCESS pid = ose::PROCESS(std::strtoul(text, nullptr, 0));
  ose::free_buf(&text);
  return pid;
}

bool has_variable(const char* name) {
  char* text = ose::get_env(ose::current_process(), name);
  if (!text) return false;
  ose::free_buf(&text);
  return true;
}

std::string hex_pid(ose::PROCESS pid) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%lx", static_cast<unsigned long>(pid));
  return text;
}

// The NUL-terminated text at +48 + the offset in `word_off`; none when it
// does not lie whole inside the request.
bool run_text(ose::SIGNAL* sig, size_t word_off, std::string* text) {
  size_t size = ose::sigsize(&sig);
  size_t off = kShelldRunTexts + size_t(ose::get32(sig, word_off));
  if (off >= size) return false;
  size_t length = ose::text_length(sig, off, size - off);
  if (length == size - off) return false;
  text->assign(reinterpret_cast<const char*>(sig) + off, length);
  return true;
}

// The body of a command process: takes the run request that its proxy passes
// on in the daemon's name, and ends with the command's result.
void run_command(uint32_t handle, ose::PROCESS daemon) {
  const ose::SIGSELECT selection[] = {1, SHELLD_RUN};
  ose::SIGNAL* request = ose::receive_from(ose::OS_NO_TIMEOUT, selection, daemon);
  std::string args, cwd;
  run_text(request, kShelldRunArgs, &args);
  run_text(request, kShelldRunCwd, &cwd);
  ose::free_buf(&request);
  ose::PROCESS self = ose::current_process();
  if (!has_variable("ARGV")) ose::set_env(self, "ARGV", args.c_str());
  if (!has_variable("CWD") && !cwd.empty()) ose::chdir(cwd.c_str());
  if (!has_variable("PARENT")) ose::set_env(self, "PARENT", hex_pid(daemon).c_str());
  std::vector<std::string> words;
  std::istringstream split(args);
  for (std::string w; split >> w;) words.push_back(w);
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  ose::exit(ose::shell_run_cmd(handle, int(words.size()), argv.data()));
}

// Makes the command process a run request from the daemon describes: its id,
// or 0 when the request is malformed or names no command of this module.
ose::PROCESS make_command_process(ose::SIGNAL* request, ose::PROCESS daemon) {
  std::string name, args, cwd;
  if (ose::sigsize(&request) < kShelldRunTexts || !run_text(request, kShelldRunName, &name) ||
      !run_text(request, kShelldRunArgs, &args) || !run_text(request, kShelldRunCwd, &cwd) || name.empty()) {
    return 0;
  }
  uint32_t type = ose::get32(request, kShelldRunType);
  uint8_t priority = ose::get8(request, kShelldRunPriority);
  uint32_t handle = ose::get32(request, kShelldRunHandle);
  if ((type != ose::OS_PRI_PROC && type != ose::OS_BG_PROC) || priority > 31 || !ose::shell_cmd(handle)) return 0;
  ose::PROCESS command = ose::create_process(
      type, name.c_str(), [handle, daemon] { run_command(handle, daemon); }, ose::get32(request, kShelldRunStack),
      priority, 0, 0, nullptr, 0, ose::get32(request, kShelldRunWord));
  if (command) ose::efs_clone(command);  // it prints where the proxy does
  return command;
}

void run_request(ose::SIGNAL* request) {
  ose::PROCESS daemon = 0;
  ose::hunt(kShellDaemonName, 0, &daemon, nullptr);
  if (daemon == 0 || ose::sender(&request) != daemon) {  // only the card's daemon runs commands
    ose::free_buf(&request);
    return;
  }
  ose::PROCESS command = make_command_process(request, daemon);
  if (command) {
    ose::start(command);
    ose::send_w_s(&request, daemon, command);
  } else {
    ose::free_buf(&request);
  }
  ose::SIGNAL* reply = ose::alloc(kShelldRunReplyBytes, SHELLD_RUN_REPLY);
  ose::put32(reply, 4, command);
  ose::send(&reply, daemon);
}

// Errors of the system that a proxy lives with: a detach of a used attach
// (48), a buffer it does not own (113), 1, and an OS heap without room for
// a command process's stack (the command is not made, and the daemon tells
// its shell so).
ose::OSADDRESS proxy_errors(bool user_called, ose::OSERRCODE ecode, ose::OSERRCODE) {
  return !user_called && (ecode == 1 || ecode == ose::OSE_EDETACH_USED || ecode == ose::OSE_ENOT_SIG_OWNER ||
                          ecode == ose::OSE_ENO_KERN_SPACE);
}

void proxy_main() {
  ose::PROCESS self = ose::current_process();
  ose::create_error_handler(self, proxy_errors, 0);
  bool watching = false;
  for (;;) {
    ose::SIGNAL* sig = ose::receive(ose::kAnySignal);
    if (!watching) {
      if (ose::PROCESS caller = pid_variable(self, kAttachVariable)) {
        ose::attach(nullptr, caller);
        watching = true;
      }
    }
    switch (ose::get32(sig, 0)) {
      case ose::OS_ATTACH_SIG: ose::free_buf(&sig); return;
      case SHELLD_RUN: run_request(sig); break;
      default: ose::free_buf(&sig); break;
    }
  }
}

// The caller's proxy, made when there is none; 0 when the OS heap has no
// room for its stack (an error the caller's handler lives with).
ose::PROCESS proxy_for(bool per_block) {
  ose::PROCESS self = ose::current_process();
  char name[32];
  std::snprintf(name, sizeof name, "ose_cmd_proxy:%08x", per_block ? ose::get_bid(self) : self);
  ose::PROCESS proxy = 0;
  bool made = !ose::hunt(name, 0, &proxy, nullptr);
  if (made) {
    proxy = ose::create_process(ose::OS_PRI_PROC, name, proxy_main, 500, 20, 0, 0, nullptr, 0, 0);
    if (!proxy) return 0;
    ose::efs_clone(proxy);  // the commands print where their registrant does
  }
  if (ose::PROCESS caller = pid_variable(self, kAttachVariable))
    ose::set_env(proxy, kAttachVariable, hex_pid(caller).c_str());
  if (made) ose::start(proxy);
  ose::SIGNAL* wake = ose::alloc(4, SHELLD_PROXY_WAKE);
  ose::send(&wake, proxy);
  return proxy;
}

void send_registration(ose::PROCESS daemon, ose::PROCESS proxy, uint32_t handle, const char* name, const char* usage,
                       const char* help, const uint32_t options[3]) {
  size_t n = std::strlen(name), u = std::strlen(usage), h = std::strlen(help);
  ose::SIGNAL* sig = ose::alloc(uint32_t(kShelldAddBytes + n + u + h), SHELLD_ADD_CMD);
  uint8_t* bytes = reinterpret_cast<uint8_t*>(sig);
  ose::put32(sig, 4, 12);
  ose::put32(sig, 8, uint32_t(n + 13));
  ose::put32(sig, 12, uint32_t(n + u + 14));
  ose::put32(sig, kShelldProxy, proxy);
  ose::put32(sig, kShelldHandle, handle);
  for (int i = 0; i < 3; ++i) ose::put32(sig, kShelldOptions + 4 * size_t(i), options[i]);
  std::memcpy(bytes + kShelldAddTexts + 12, name, n + 1);
  std::memcpy(bytes + kShelldAddTexts + n + 13, usage, u + 1);
  std::memcpy(bytes + kShelldAddTexts + n + u + 14, help, h + 1);
  bytes[kShelldAddBytes + n + u + h - 1] = 0;
  ose::send(&sig, daemon);
}

}  // namespace

ose::PROCESS find_shell_daemon() {
  ose::SIGNAL* hunt = ose::alloc(4, SHELLD_HUNT);
  ose::hunt(kShellDaemonName, 0, nullptr, &hunt);
  const ose::SIGSELECT selection[] = {1, SHELLD_HUNT};
  ose::SIGNAL* found = ose::receive_w_tmo(5000, selection);
  if (!found) return 0;
  ose::PROCESS daemon = ose::sender(&found);
  ose::free_buf(&found);
  return daemon;
}

bool shell_daemon_present() {
  ose::PROCESS daemon = 0;
  return ose::hunt(kShellDaemonName, 0, &daemon, nullptr);
}

int shell_add_cmd_bindProxy(const char* name, const char* usage, const char* help, ShellCommandFunction function,
                            const char* bind, uint32_t option1, uint32_t option2, uint32_t option3) {
  ose::PROCESS daemon = find_shell_daemon();
  if (daemon == 0) return 0;
  if (!name || !usage || !help || !function || !bind) return -1;
  bool per_block = std::strcmp(bind, "bid") == 0;
  if (!per_block && std::strcmp(bind, "pid") != 0) return -1;
  const uint32_t options[3] = {option1 ? option1 : 242, option2 ? option2 : 255, option3};
  uint32_t handle = ose::shell_add_cmd(name, usage, help, function, options[0], options[1], options[2]);
  ose::PROCESS proxy = proxy_for(per_block);
  if (!proxy) return 0;
  send_registration(daemon, proxy, handle, name, usage, help, options);
  return 1;
}

int shell_add_cmd_bindProxyWithAttach(const char* name, const char* usage, const char* help,
                                      ShellCommandFunction function, const char* bind, uint32_t option1,
                                      uint32_t option2, uint32_t option3) {
  ose::PROCESS self = ose::current_process();
  ose::set_env(self, kAttachVariable, hex_pid(self).c_str());
  return shell_add_cmd_bindProxy(name, usage, help, function, bind, option1, option2, option3);
}

}  // namespace utils
