// The debug-command registry, the print proxy and the shell's side of running
// a command.

#include "appmgr/dozud_registry.h"

#include <algorithm>
#include <cstring>

#include "appmgr/signals/dozud_signals.h"
#include "ose/bytes.h"

namespace appmgr {

// Keeps the debug commands that other processes install and lets a shell run one of them. The
// registry process fills the table from install signals, noting the sender as the command's
// runner. The shell's side looks a command up by its exact name, sends its runner the arguments
// with the process that prints for it, and waits for the reply. That print process hands each text
// to a callback and returns the signal to its sender.
const DozudRegistry::Command* DozudRegistry::find(const std::string& name) const {
  auto it = std::find_if(commands_.begin(), commands_.end(), [&](const Command& c) { return c.name == name; });
  return it == commands_.end() ? nullptr : &*it;
}

// A name installed again replaces its entry, so names stay unique and the latest runner and handle
// count.
void DozudRegistry::add(Command command) {
  auto it = std::find_if(commands_.begin(), commands_.end(), [&](const Command& c) { return c.name == command.name; });
  if (it != commands_.end())
    *it = std::move(command);
  else
    commands_.push_back(std::move(command));
}

namespace {

std::string text_field(ose::SIGNAL* sig, size_t off, size_t n) {
  const char* p = reinterpret_cast<const char*>(sig) + off;
  return std::string(p, ose::text_length(sig, off, n));
}

void run_registry(const std::shared_ptr<DozudRegistry>& registry) {
  const ose::SIGSELECT selection[] = {1, DOZUD_INSTALL_CMD};
  for (;;) {
    ose::SIGNAL* sig = ose::receive(selection);
    // A registration too short for its layout is dropped: it names nothing.
    if (ose::sigsize(&sig) >= kDozudInstallBytes)
      registry->add({text_field(sig, kDozudName, kDozudNameBytes), text_field(sig, kDozudHelp, kDozudHelpBytes),
                     ose::sender(&sig), ose::get32(sig, kDozudHandle)});
    ose::free_buf(&sig);
  }
}

void run_proxy(const std::function<void(const std::string&)>& print) {
  const ose::SIGSELECT selection[] = {1, DOZUD_PRINT};
  for (;;) {
    ose::SIGNAL* sig = ose::receive(selection);
    uint32_t size = ose::sigsize(&sig);
    // The test also keeps the unsigned subtraction from wrapping on a short signal.
    if (size > kDozudText) print(text_field(sig, kDozudText, size - kDozudText));
    // The same buffer goes back after the printing, so its sender can wait for it before sending
    // more.
    ose::send(&sig, ose::sender(&sig));
  }
}

ose::PROCESS start(const char* name, std::function<void()> body) {
  ose::PROCESS pid = ose::create_process(ose::OS_PRI_PROC, name, std::move(body), 0, 10, 0, 0, nullptr, 0, 0);
  ose::start(pid);
  return pid;
}

}  // namespace

std::shared_ptr<DozudRegistry> start_dozud_registry() {
  auto registry = std::make_shared<DozudRegistry>();
  start("dozudCmdRegisty", [registry] { run_registry(registry); });
  return registry;
}

ose::PROCESS start_print_proxy(const char* name, std::function<void(const std::string& line)> print) {
  return start(name, [print = std::move(print)] { run_proxy(print); });
}

// Returns 0 when the command ran, 1 when the runner answers that it did not, 2 when the runner
// died or its reply is too short. `result` is written only with 0 and may be null.
int dozud_run(const DozudRegistry::Command& command, const std::string& args, ose::PROCESS proxy, int32_t* result) {
  ose::SIGNAL* request = ose::alloc(ose::OSBUFSIZE(kDozudRunBytes + args.size() + 1), DOZUD_RUN_CMD);
  ose::put32(request, 4, command.handle);
  ose::put32(request, 8, proxy);
  std::memcpy(reinterpret_cast<char*>(request) + kDozudRunBytes, args.c_str(), args.size() + 1);
  // The receive below has no timeout; the attach signal is what ends it if the runner dies.
  ose::OSATTREF ref = ose::attach(nullptr, command.runner);
  ose::send(&request, command.runner);
  const ose::SIGSELECT selection[] = {2, DOZUD_RUN_CMD_REPLY, ose::OS_ATTACH_SIG};
  ose::SIGNAL* reply = ose::receive_from(ose::OS_NO_TIMEOUT, selection, command.runner);
  int status = 2;
  if (ose::get32(reply, 0) == DOZUD_RUN_CMD_REPLY) {
    // Needed only after a reply: when the attach signal itself arrived, the attachment is used up.
    ose::detach(&ref);
    if (ose::sigsize(&reply) >= kDozudReplyBytes) {
      status = ose::get32(reply, 8) == DOZUD_RAN ? 0 : 1;
      if (status == 0 && result) *result = int32_t(ose::get32(reply, 12));
    }
  }
  ose::free_buf(&reply);
  return status;
}

}  // namespace appmgr
