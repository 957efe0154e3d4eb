// The TFTP server's main process: its start-up with the tables and the
// replay, the daemon and cleanup process it keeps, and the session list the
// daemon's hook-ups and the sessions' ends keep.

#include "oselib/tftpd/tftpd_main.h"

#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "cairn/embmgt/em.h"
#include "cairn/embmgt/em_lib.h"
#include "cairn/embmgt/signals/cairn_signals.h"
#include "loadmod/runtime.h"
#include "ose/bytes.h"
#include "oselib/tftpd/tftp_family.h"
#include "oselib/tftpd/tftpd_tables.h"
#include "tftpd_events.h"
#include "utils/dbg.h"
#include "utils/dispatch.h"
#include "utils/kalloc.h"

namespace oselib::tftpd {

namespace {

constexpr ose::OSADDRESS kDaemonStack = 8192, kCleanupStack = 256;
constexpr ose::OSPRIORITY kPriority = 20;

struct MainProcess {
  uint32_t subscriber = 0, realm = 0;
  utils::Dispatcher* dispatcher = nullptr;
};

// --- The tables, in their registration order

struct Tables {
  std::unique_ptr<TftpdConfigTable> config;
  std::unique_ptr<TftpdStatusTable> status;
  std::unique_ptr<TftpdSessionTable> session;
};

std::vector<cairn::em_Registration> registrations(const Tables& t) {
  return {{"TftpdConfigTable", t.config.get()},
          {"TftpdStatusTable", t.status.get()},
          {"TftpdSessionTable", t.session.get()}};
}

void registration_failed(const char* name, cairn::cairn_err err) {
  loadmod::genevent(&tftpd_evt_failed_tbl_reg_msg, name, unsigned(err));
}

bool register_tables(Tables& t, cairn::em_Lib* agent, uint32_t realm) {
  t.config = std::make_unique<TftpdConfigTable>(agent, realm);
  t.status = std::make_unique<TftpdStatusTable>(agent, realm);
  t.session = std::make_unique<TftpdSessionTable>(agent, realm);
  return cairn::em_registerTables(registrations(t), registration_failed);
}

// Gives a process of the family its vSwitch and vRouter and its parent, and
// attaches the end notice `died` to it.
void adopt(ose::PROCESS pid, const MainProcess& m, ose::SIGSELECT died) {
  ose::set_env(pid, "VAZI_SUBSCRIBER", std::to_string(m.subscriber).c_str());
  ose::set_env(pid, "VAZI_REALM", std::to_string(m.realm).c_str());
  tftpd_set_parent_pid(pid);
  ose::SIGNAL* notice = utils::kalloc(kTftpdSignalBytes, died);
  if (notice) ose::attach(&notice, pid);
}

// --- The signals of the family

bool from_the_dead(ose::PROCESS from, uint32_t recorded) { return from == recorded && loadmod::is_death_notice(from); }

void refused(const char* what, ose::PROCESS from) {
  utils::dbgprintf("tftpd: %s from 0x%x refused\n", what, unsigned(from));
}

// A session the daemon made: its end notice is attached, it is listed and
// counted, and the hook-up goes back to the daemon. Takes the signal when
// it answers it.
bool on_hookup(ose::SIGNAL** sig, ose::PROCESS from) {
  if (from != ose::PROCESS(tftpd_get_tftpd_pid()) || ose::sigsize(sig) < kTftpdSignalBytes) {
    refused("session hook-up", from);
    return false;
  }
  const auto session = ose::PROCESS(ose::get32(*sig, hookup::kProcess));
  const uint32_t address = ose::get32(*sig, hookup::kAddress);
  const uint16_t port = ose::get16(*sig, hookup::kPort);
  if (ose::SIGNAL* died = utils::kalloc(kTftpdSignalBytes, TFTPD_SESSION_DIED)) {
    ose::put32(died, session_died::kAddress, address);
    ose::put16(died, session_died::kPort, port);
    ose::attach(&died, session);
  }
  tftpd_add_session_entry(address, port, session);
  tftpd_set_current_opened_sessions(tftpd_get_current_opened_sessions() + 1);
  tftpd_set_total_opened_sessions(tftpd_get_total_opened_sessions() + 1);
  ose::send(sig, from);
  return true;
}

// A session's end: only the notice of the listed process itself (or of one
// the list could not keep).
void on_session_end(ose::SIGNAL* sig, ose::PROCESS from) {
  if (ose::sigsize(&sig) < kTftpdSignalBytes || !loadmod::is_death_notice(from)) {
    refused("session end", from);
    return;
  }
  const uint32_t address = ose::get32(sig, session_died::kAddress);
  const uint16_t port = ose::get16(sig, session_died::kPort);
  const TftpdSessionEntry* entry = tftpd_find_session_entry(address, port);
  if (entry && entry->sessionPid != from) {
    refused("session end of another process", from);
    return;
  }
  tftpd_remove_session_entry(address, port);
  const uint32_t open = tftpd_get_current_opened_sessions();
  tftpd_set_current_opened_sessions(open ? open - 1 : 0);
}

// A signal no dispatcher handler took; freed unless a handler took it.
void serve(const MainProcess& m, ose::SIGNAL** sig) {
  const ose::PROCESS from = ose::sender(sig);
  const ose::PROCESS block = ose::get_bid(ose::current_process());
  switch (ose::get32(*sig, 0)) {
    case TFTPD_CLEANUP_DIED:
      if (from_the_dead(from, tftpd_get_tftpd_cleanup_pid()))
        tftpd_set_tftpd_cleanup_pid(tftpd_create_cleanup_proc(m.subscriber, m.realm, block));
      else
        refused("cleanup end", from);
      break;
    case TFTPD_DAEMON_DIED:
      if (from_the_dead(from, tftpd_get_tftpd_pid()))
        tftpd_set_tftpd_pid(tftpd_create_tftpd_proc(m.subscriber, m.realm, block));
      else
        refused("daemon end", from);
      break;
    case TFTPD_SESSION_HOOKUP:
      if (on_hookup(sig, from)) return;
      break;
    case TFTPD_SESSION_DIED: on_session_end(*sig, from); break;
    default: utils::dbgprintf("tftpd: signal 0x%x from 0x%x freed\n", unsigned(ose::get32(*sig, 0)), unsigned(from));
  }
  ose::free_buf(sig);
}

void start_records() {
  tftpd_init_conf();
  tftpd_init_data();
  tftpd_set_tftpd_main_pid(ose::current_process());
  tftpd_set_conf_max_sessions(kTftpdDefaultMaxSessions);
}

}  // namespace

ose::PROCESS tftpd_create_cleanup_proc(uint32_t subscriber, uint32_t realm, ose::PROCESS block) {
  char name[48];
  std::snprintf(name, sizeof name, "tftpdCleanup:%u.%u", unsigned(subscriber), unsigned(realm));
  const ose::PROCESS pid =
      ose::create_process(ose::OS_PRI_PROC, name, tftpd_cleanup, kCleanupStack, kPriority, 0, block, nullptr, 0, 0);
  adopt(pid, {subscriber, realm, nullptr}, TFTPD_CLEANUP_DIED);
  ose::start(pid);
  return pid;
}

ose::PROCESS tftpd_create_tftpd_proc(uint32_t subscriber, uint32_t realm, ose::PROCESS block) {
  char name[48];
  std::snprintf(name, sizeof name, "tftpd:%u.%u", unsigned(subscriber), unsigned(realm));
  const ose::PROCESS pid =
      ose::create_process(ose::OS_PRI_PROC, name, tftpd, kDaemonStack, kPriority, 0, block, nullptr, 0, 0);
  adopt(pid, {subscriber, realm, nullptr}, TFTPD_DAEMON_DIED);
  if (tftpd_get_conf_admin_state()) ose::start(pid);
  return pid;
}

int tftpd_main(int, char**) {
  MainProcess m;
  if (utils::dispatch_Init(&m.dispatcher) != utils::DISPATCH_DONE) {
    utils::dbgprintf("tftpd: no dispatcher\n");
    return 1;
  }
  ose::set_envp(ose::current_process(), utils::DISPATCH_HANDLE, reinterpret_cast<ose::OSADDRESS>(m.dispatcher));
  m.subscriber = loadmod::own_subscriber();
  m.realm = loadmod::own_realm();
  start_records();

  const uint32_t handle = cairn::em_Init(m.dispatcher, m.realm, nullptr);
  Tables tables;
  if (!register_tables(tables, cairn::em_Lib::fromHandle(handle), m.realm) ||
      !tftp_family_replay(m.dispatcher, handle, registrations(tables), registration_failed,
                          tftpd_evt_beginning_initialization_msg, "tftpd"))
    return 1;
  loadmod::genevent(&tftpd_evt_finished_initialization_msg);

  const ose::PROCESS block = ose::get_bid(ose::current_process());
  // Both ids are recorded before either process first runs: they have the
  // main process's priority and it does not block in between.
  tftpd_set_tftpd_cleanup_pid(tftpd_create_cleanup_proc(m.subscriber, m.realm, block));
  tftpd_set_tftpd_pid(tftpd_create_tftpd_proc(m.subscriber, m.realm, block));
  tftp_family_serve(m.dispatcher, [&m](ose::SIGNAL** sig) { serve(m, sig); });
}

}  // namespace oselib::tftpd
