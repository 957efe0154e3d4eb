// The records' and the cleanup processes' common end of a TFTP family.

#include "oselib/tftpd/tftp_family.h"

#include <cstdio>
#include <string>
#include <utility>

#include "cairn/embmgt/em.h"
#include "cairn/embmgt/signals/cairn_signals.h"
#include "loadmod/runtime.h"
#include "utils/dbg.h"
#include "utils/kalloc.h"

namespace oselib::tftpd {

namespace {
constexpr ose::OSTIME kMissingRecordDelayMs = 5000;
constexpr ose::SIGSELECT kParentEnded[] = {1, ose::OS_ATTACH_SIG};
constexpr ose::OSADDRESS kCleanupStack = 256;
constexpr ose::OSPRIORITY kPriority = 20;
}  // namespace

bool tftp_family_begin(FamilyMain& m) {
  if (utils::dispatch_Init(&m.dispatcher) != utils::DISPATCH_DONE) return false;
  ose::set_envp(ose::current_process(), utils::DISPATCH_HANDLE, reinterpret_cast<ose::OSADDRESS>(m.dispatcher));
  m.subscriber = loadmod::own_subscriber();
  m.realm = loadmod::own_realm();
  return true;
}

bool tftp_family_replay(utils::Dispatcher* dispatcher, uint32_t agent,
                        const std::vector<cairn::em_Registration>& tables, const cairn::em_RegistrationFailed& failed,
                        const loadmod::EventRecord& beginning, const char* owner) {
  ose::SIGNAL* complete = utils::kalloc(4, cairn::CAIRN_INIT_COMPLETE);
  cairn::em_replayTables(agent, &complete);
  loadmod::genevent(&beginning);
  cairn::em_awaitReplay(dispatcher, owner);
  // The broker answers the registrations while the replay goes on: a table
  // it refused ends the start as one the agent refused.
  return cairn::em_registrationsTaken(tables, failed);
}

void tftp_family_serve(utils::Dispatcher* dispatcher, const std::function<void(ose::SIGNAL**)>& serve) {
  for (;;) {
    ose::SIGNAL* sig = ose::receive(ose::kAnySignal);
    uint8_t consumed = 0;
    utils::dispatch_DispatchSignal(dispatcher, sig, &consumed);
    if (!consumed) serve(&sig);
  }
}

ose::PROCESS tftp_family_cleanup_proc(const char* prefix, ose::OSENTRYPOINT entry, uint32_t subscriber, uint32_t realm,
                                      ose::PROCESS block, void (*set_parent)(ose::PROCESS), ose::SIGSELECT notice,
                                      ose::OSBUFSIZE bytes) {
  char name[48];
  std::snprintf(name, sizeof name, "%s:%u.%u", prefix, unsigned(subscriber), unsigned(realm));
  const ose::PROCESS pid =
      ose::create_process(ose::OS_PRI_PROC, name, std::move(entry), kCleanupStack, kPriority, 0, block, nullptr, 0, 0);
  ose::set_env(pid, "VAZI_SUBSCRIBER", std::to_string(subscriber).c_str());
  ose::set_env(pid, "VAZI_REALM", std::to_string(realm).c_str());
  set_parent(pid);
  if (ose::SIGNAL* died = utils::kalloc(bytes, notice)) ose::attach(&died, pid);
  ose::start(pid);
  return pid;
}

ose::OSADDRESS tftp_own_variable(const char* name) { return ose::get_envp(ose::current_process(), name); }

void tftp_set_block_variable(const char* name, const void* record) {
  ose::set_envp(ose::get_bid(ose::current_process()), name, reinterpret_cast<ose::OSADDRESS>(record));
}

void tftp_record_missing(const loadmod::EventRecord& event) {
  loadmod::genevent(&event);
  ose::delay(kMissingRecordDelayMs);
  ose::kill_proc(ose::get_bid(ose::current_process()));
}

void tftp_serve_cleanup(ose::PROCESS parent, const char* name) {
  ose::attach(nullptr, parent);
  for (;;) {
    ose::SIGNAL* ended = ose::receive(kParentEnded);
    const ose::PROCESS from = ose::sender(&ended);
    ose::free_buf(&ended);
    if (from == parent) ose::kill_proc(ose::get_bid(ose::current_process()));
    utils::dbgprintf("%s: end notice from 0x%x is not the main process's\n", name, unsigned(from));
  }
}

}  // namespace oselib::tftpd
