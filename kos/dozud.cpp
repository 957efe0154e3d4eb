// Debug output through a print proxy, and the module's side of debug
// commands.

#include "kos/dozud.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "appmgr/signals/dozud_signals.h"
#include "ose/bytes.h"
#include "ose/files.h"
#include "utils/fmt.h"
#include "utils/kalloc.h"

namespace kos {
namespace {

constexpr size_t kLineBytes = 1024;

ose::PROCESS print_proxy() {
  char* text = ose::get_env(ose::current_process(), "DOZUD_PRINT_PROXY_PID");
  if (!text) return 0;
  auto pid = ose::PROCESS(std::strtoul(text, nullptr, 0));
  ose::free_buf(&text);
  return pid;
}

void send_to_proxy(ose::PROCESS proxy, const char* line, size_t length) {
  ose::SIGNAL* death = ose::alloc(4, appmgr::DOZUD_PROXY_DIED);
  ose::OSATTREF ref = ose::attach(&death, proxy);
  ose::SIGNAL* sig = ose::alloc(ose::OSBUFSIZE(length + 9), appmgr::DOZUD_PRINT);
  std::memcpy(reinterpret_cast<char*>(sig) + appmgr::kDozudText, line, length + 1);
  ose::put32(sig, appmgr::kDozudText + length + 1, 0);
  ose::send(&sig, proxy);
  const ose::SIGSELECT selection[] = {2, appmgr::DOZUD_PRINT, appmgr::DOZUD_PROXY_DIED};
  ose::SIGNAL* back = ose::receive_from(ose::OS_NO_TIMEOUT, selection, proxy);
  if (ose::get32(back, 0) != appmgr::DOZUD_PROXY_DIED) ose::detach(&ref);
  ose::free_buf(&back);
}

// The module's debug commands; a command's handle is its index plus one.
struct Registered {
  std::string name;
  DozudCommand function;
};
std::vector<Registered>& registered() {
  static std::vector<Registered> commands;
  return commands;
}

// Runs one request of the debug shell: the handle's function with the
// request's words, its lines going to the request's print proxy.
void run_command(ose::SIGNAL** request) {
  uint32_t size = ose::sigsize(request);
  uint32_t handle = size >= appmgr::kDozudRunBytes ? ose::get32(*request, 4) : 0;
  ose::SIGNAL* reply = ose::alloc(appmgr::kDozudReplyBytes, appmgr::DOZUD_RUN_CMD_REPLY);
  ose::put32(reply, 4, handle);
  ose::put32(reply, 8, appmgr::DOZUD_NO_SUCH_COMMAND);
  ose::put32(reply, 12, 0);
  if (handle >= 1 && handle <= registered().size()) {
    const Registered& command = registered()[handle - 1];
    const char* text = reinterpret_cast<const char*>(*request) + appmgr::kDozudRunBytes;
    std::string args(text, ose::text_length(*request, appmgr::kDozudRunBytes, size - appmgr::kDozudRunBytes));
    std::vector<std::string> words{command.name};
    for (size_t at = args.find_first_not_of(' '); at != std::string::npos; at = args.find_first_not_of(' ', at)) {
      size_t end = std::min(args.find(' ', at), args.size());
      words.push_back(args.substr(at, end - at));
      at = end;
    }
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    char proxy[16];
    utils::snprintf(proxy, sizeof proxy, "0x%x", ose::get32(*request, 8));
    ose::set_env(ose::current_process(), "DOZUD_PRINT_PROXY_PID", proxy);
    int result = command.function(int(words.size()), argv.data());
    ose::set_env(ose::current_process(), "DOZUD_PRINT_PROXY_PID", nullptr);
    ose::put32(reply, 8, appmgr::DOZUD_RAN);
    ose::put32(reply, 12, uint32_t(result));
  }
  ose::PROCESS shell = ose::sender(request);
  ose::free_buf(request);
  ose::send(&reply, shell);
}

// Commands come only from the box's own processes (its debug shell); a
// request from anywhere else is dropped unanswered.
void run_runner() {
  const ose::SIGSELECT selection[] = {1, appmgr::DOZUD_RUN_CMD};
  for (;;) {
    ose::SIGNAL* request = ose::receive(selection);
    if (ose::slot_of(ose::sender(&request)) == ose::kBoxSlot)
      run_command(&request);
    else
      ose::free_buf(&request);
  }
}

// The command runner of the caller's block, made on first use.
ose::PROCESS runner() {
  ose::PROCESS self = ose::current_process();
  ose::PROCESS block = ose::get_bid(self);
  auto pid = ose::PROCESS(ose::get_envp(block, "DOZUD_RUNNER"));
  uint32_t type = pid ? ose::get_ptype(pid) : ose::OS_ILLEGAL;
  if (type == ose::OS_ZOOMBIE || type == ose::OS_ILLEGAL) {
    pid = ose::create_process(ose::OS_PRI_PROC, "dozudCmd", run_runner, 0, ose::get_pri(self), 0, block, nullptr, 0, 0);
    ose::set_envp(block, "DOZUD_RUNNER", pid);
    ose::start(pid);
  }
  return pid;
}

}  // namespace

int dozudPrintf(const char* format, ...) {
  char line[kLineBytes];
  va_list args;
  va_start(args, format);
  int length = utils::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  if (length <= 0) return 0;  // empty, or 1024 characters and more
  if (ose::PROCESS proxy = print_proxy())
    send_to_proxy(proxy, line, size_t(length));
  else
    ose::write(1, line, size_t(length));
  return length;
}

namespace {
DozudHeld* g_collecting = nullptr;
constexpr size_t kPieceBytes = 1000;
}  // namespace

DozudHeld* DozudHeld::collecting(DozudHeld* held) {
  DozudHeld* const before = g_collecting;
  g_collecting = held;
  return before;
}

int dozudHold(const char* format, ...) {
  if (g_collecting == nullptr) return 0;
  va_list args, again;
  va_start(args, format);
  va_copy(again, args);
  const int length = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  if (length > 0) {
    std::string& text = g_collecting->text_;
    const size_t at = text.size();
    text.resize(at + size_t(length) + 1);
    std::vsnprintf(text.data() + at, size_t(length) + 1, format, again);
    text.resize(at + size_t(length));
  }
  va_end(again);
  return length;
}

void DozudHeld::print() {
  // Taken out first: the prints are kernel calls, and the text must not
  // change under them.
  const std::string text = std::move(text_);
  text_.clear();
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    end = end == std::string::npos ? text.size() : end + 1;
    for (size_t piece = start; piece < end; piece += kPieceBytes)
      dozudPrintf("%.*s", int(std::min(kPieceBytes, end - piece)), text.data() + piece);
    start = end;
  }
}

int dozudInstallCmd(const char* name, const char* help, DozudCommand function) {
  ose::PROCESS registry = 0;
  if (!ose::hunt("dozudCmdRegisty", 0, &registry, nullptr)) return 0;
  registered().push_back({std::string(name, strnlen(name, appmgr::kDozudNameBytes)), function});
  auto handle = uint32_t(registered().size());
  ose::SIGNAL* sig = utils::balloc(appmgr::kDozudInstallBytes, appmgr::DOZUD_INSTALL_CMD);
  std::strncpy(reinterpret_cast<char*>(sig) + appmgr::kDozudName, name, appmgr::kDozudNameBytes);
  std::strncpy(reinterpret_cast<char*>(sig) + appmgr::kDozudHelp, help, appmgr::kDozudHelpBytes);
  ose::put32(sig, appmgr::kDozudHandle, handle);
  ose::send_w_s(&sig, runner(), registry);
  return 1;
}

}  // namespace kos
