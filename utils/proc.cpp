// Small helpers around the OS.

#include "utils/proc.h"

#include "ose/services.h"
#include "utils/dbg.h"
#include "utils/text.h"

namespace utils {

char* get_proc_name(ose::PROCESS pid, char* buffer, size_t size) {
  if (pid == 0) pid = ose::current_process();
  std::optional<ose::Pcb> pcb = ose::get_pcb(pid);
  if (!pcb) {
    dbgprintf("get_proc_name: (pid 0x%x) couldn't get PCB.\n", pid);
    if (size) buffer[0] = '\0';
    return buffer;
  }
  strlcpy(buffer, pcb->name.c_str(), size);
  return buffer;
}

ose::OSADDRESS genericErrHnd(bool user_called, ose::OSERRCODE ecode, ose::OSERRCODE extra) {
  char name[100];
  get_proc_name(0, name, sizeof name);
  dbgprintf("%s: genericErrHnd: user_called %d, ecode 0x%x, extra 0x%x.\n", name, int(user_called), ecode, extra);
  return 0;
}

ose::OSADDRESS process_err_hnd(bool, ose::OSERRCODE ecode, ose::OSERRCODE) { return ecode == kHandledKernelError; }

void watchdogEnable(ose::PROCESS pid) { ose::set_envp(pid, "IMMUNITY", 0); }

void watchdogDisable(ose::PROCESS pid) { ose::set_envp(pid, "IMMUNITY", 1); }

bool isWatchdogEnabled(ose::PROCESS pid) { return ose::get_envp(pid, "IMMUNITY") == 0; }

void util_errstop() {
  if (ose::get_envp(0x10008, "STOP_ON_ERROR") & 1) ose::stop(ose::current_process());
}

double get_systime_milliseconds() {
  ose::OSTICK micros = 0;
  ose::OSTICK ticks = ose::get_systime(&micros);
  return (double(ticks) * ose::system_tick() + micros) / 1000.0;
}

KosCommand* KosCommand::KosCommandList = nullptr;

KosCommand::KosCommand(const char* name, const char* usage, const char* description, Function function)
    : name(name), usage(usage), description(description), function(function), next(KosCommandList) {
  KosCommandList = this;
}

void kos_add_static_commands() {
  for (KosCommand* c = KosCommand::KosCommandList; c; c = c->next)
    ose::shell_add_cmd(c->name, c->usage, c->description, c->function, 0, 20, 0);
}

}  // namespace utils
