// The service process "sshd", its cleanup processes and the making of its
// daemon.

#include "ssh/sshd_main.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cairn/embmgt/em.h"
#include "cairn/embmgt/em_lib.h"
#include "cairn/embmgt/signals/cairn_signals.h"
#include "loadmod/runtime.h"
#include "ose/bytes.h"
#include "ssh/sshd_devapi.h"
#include "ssh/sshd_env.h"
#include "ssh/sshd_evt.h"
#include "ssh/sshd_signals.h"
#include "ssh/sshd_tables.h"
#include "ssh/sshd_util.h"
#include "utils/dispatch.h"
#include "utils/kalloc.h"

namespace ssh {
namespace {

constexpr ose::OSTIME kMainReceiveMs = 6000;
constexpr ose::OSTIME kCleanupReceiveMs = 6000;
constexpr ose::OSTIME kHaltDelayMs = 500;
constexpr ose::OSADDRESS kDaemonStack = 16384, kCleanupStack = 4096;
constexpr ose::OSPRIORITY kPriority = 20;
constexpr uint32_t kActiveMonitor = 1;

SshdDaemonEntry gDaemonEntry = nullptr;

// Attaches the caller to `pid` with a buffer of `bytes` numbered `number`.
void attach_with(ose::PROCESS pid, ose::SIGSELECT number, ose::OSBUFSIZE bytes) {
  ose::SIGNAL* sig = utils::kalloc(bytes, number);
  if (!sig) return;
  std::memset(reinterpret_cast<uint8_t*>(sig) + 4, 0, bytes - 4);
  ose::attach(&sig, pid);
}

const char* cleanup_letter(uint32_t kind) {
  switch (kind) {
    case SSHD_CLEANUP_MAIN: return "M";
    case SSHD_CLEANUP_DAEMON: return "D";
    case SSHD_CLEANUP_SESSION: return "S";
    case SSHD_CLEANUP_LOGIN: return "L";
    case SSHD_CLEANUP_SFTP: return "F";
    default: return "?";
  }
}

// --- The tables, in their registration order

struct Tables {
  std::unique_ptr<SshdConfigTable> config;
  std::unique_ptr<SshdStatusTable> status;
  std::unique_ptr<SshdSessionTable> session;
  std::unique_ptr<SshdClientKeyConfigTable> keyConfig;
  std::unique_ptr<SshdClientKeyOperTable> keyOper;
};

std::vector<cairn::em_Registration> registrations(const Tables& t) {
  return {{"SshdConfigTable", t.config.get()},
          {"SshdStatusTable", t.status.get()},
          {"SshdSessionTable", t.session.get()},
          {"SshdClientKeyConfigTable", t.keyConfig.get()},
          {"SshdClientKeyOperTable", t.keyOper.get()}};
}

void registration_failed(const char* name, cairn::cairn_err err) {
  _sshd_dError("Sshd failed registering %s. Err: %d\n", name, int(err));
  sshd_evt_IntError(("Sshd failed registering " + std::string(name) + ".").c_str());
}

bool register_tables(Tables& t, cairn::em_Lib* agent, uint32_t realm) {
  t.config = std::make_unique<SshdConfigTable>(agent, realm);
  t.status = std::make_unique<SshdStatusTable>(agent, realm);
  t.session = std::make_unique<SshdSessionTable>(agent, realm);
  t.keyConfig = std::make_unique<SshdClientKeyConfigTable>(agent, realm);
  t.keyOper = std::make_unique<SshdClientKeyOperTable>(agent, realm);
  return cairn::em_registerTables(registrations(t), registration_failed);
}

// --- The main process's signals

struct MainProcess {
  uint32_t subscriber = 0, realm = 0;
  utils::Dispatcher* dispatcher = nullptr;
};

// Whether `pid` belongs to the family: the main process, its cleanup
// process, the daemon or a process of a session in use.
bool of_the_family(ose::PROCESS pid) {
  const SshdData* data = sshd_GetDataPtr();
  if (!data) return false;
  if (pid == ose::current_process() || pid == data->pidMainCleanup || pid == data->pidDaemon) return true;
  return sshd_FindPidSessionPtr(pid) != nullptr;
}

void on_daemon_end(const MainProcess& m, ose::PROCESS from) {
  SshdData* data = sshd_GetDataPtr();
  if (!data || from != data->pidDaemon || !loadmod::is_death_notice(from)) {
    _sshd_dError("sshd_main: SigHandler! daemon attach from 0x%x is not the daemon's end\n", unsigned(from));
    return;
  }
  sshd_GetOperPtr()->operTerminateTimeDaemon = sshd_GetTicks();
  data->pidDaemon = create_sshd_proc(m.subscriber, m.realm);
}

void on_cleanup_end(const MainProcess& m, ose::PROCESS from) {
  SshdData* data = sshd_GetDataPtr();
  if (!data || from != data->pidMainCleanup || !loadmod::is_death_notice(from)) {
    _sshd_dError("sshd_main: SigHandler! cleanup attach from 0x%x is not the cleanup's end\n", unsigned(from));
    return;
  }
  data->pidMainCleanup = create_sshd_cleanup_proc(m.subscriber, m.realm, 0, SSHD_CLEANUP_DAEMON);
}

// The session fields of a hook-up or unhook; false when the buffer is too
// short or its name is not terminated.
struct Hookup {
  uint32_t address, port;
  ose::PROCESS pid;
};
bool read_hookup(ose::SIGNAL* sig, Hookup* h) {
  if (ose::sigsize(&sig) < hookup::kBytes) return false;
  const uint8_t* name = reinterpret_cast<const uint8_t*>(sig) + hookup::kName;
  if (!std::memchr(name, '\0', hookup::kNameBytes)) return false;
  *h = {ose::get32(sig, hookup::kClientAddress), ose::get32(sig, hookup::kClientPort),
        ose::PROCESS(ose::get32(sig, hookup::kSessionPid))};
  return true;
}

// Takes the signal when it answers it (the hook-up goes back to its sender).
bool on_hookup(ose::SIGNAL** sig, ose::PROCESS from) {
  const SshdData* data = sshd_GetDataPtr();
  Hookup h{};
  if (!data || from != data->pidDaemon || !read_hookup(*sig, &h)) {
    _sshd_dError("sshd_main: SigHandler! HOOKUP from 0x%x refused\n", unsigned(from));
    return false;
  }
  ose::SIGNAL* unhook = utils::kalloc(hookup::kBytes, SSHD_UNHOOK_SESSION_SIG);
  if (unhook) {
    std::memcpy(reinterpret_cast<uint8_t*>(unhook) + 4, reinterpret_cast<uint8_t*>(*sig) + 4, hookup::kBytes - 4);
    ose::attach(&unhook, h.pid);
  }
  ose::send(sig, from);
  return true;
}

void on_unhook(ose::SIGNAL* sig, ose::PROCESS from) {
  Hookup h{};
  if (!read_hookup(sig, &h) || from != h.pid || !loadmod::is_death_notice(from)) {
    _sshd_dError("sshd_main: SigHandler! UNHOOK from 0x%x is not a session's end\n", unsigned(from));
    return;
  }
  SshdSession* slot = sshd_FindSessionEntry(h.address, h.port);
  if (!slot) return;
  sshd_SessionEnd(slot);
  if (slot->spawnPid != h.pid) {
    _sshd_dError("sshd_main: SigHandler! UNHOOK, pid doesn't match\n");
    return;
  }
  sshd_FreeSessionPtr(slot);
}

void on_wakeup(ose::SIGNAL* sig, ose::PROCESS from) {
  if (!of_the_family(from) || ose::sigsize(&sig) < wakeup::kBytes ||
      ose::get32(sig, wakeup::kLength) > wakeup::kDataBytes) {
    _sshd_dError("sshd_main: SigHandler! WAKEUP from 0x%x refused\n", unsigned(from));
    return;
  }
  const uint32_t command = ose::get32(sig, wakeup::kCommand);
  if (command == wakeup::kCheckDaemon) {
    if (SshdOper* oper = sshd_GetOperPtr()) oper->operBgDataCheck = 0;
  } else {
    _sshd_dSignal("sshd_main: WAKEUP command %u\n", unsigned(command));
  }
}

// A signal no dispatcher handler took; freed unless a handler took it.
void serve(const MainProcess& m, ose::SIGNAL** sig) {
  const ose::PROCESS from = ose::sender(sig);
  switch (ose::get32(*sig, 0)) {
    case SSHD_DAEMON_ATTACH_SIG: on_daemon_end(m, from); break;
    case SSHD_CLEANUP_ATTACH_SIG: on_cleanup_end(m, from); break;
    case SSHD_HOOKUP_SESSION_SIG:
      if (on_hookup(sig, from)) return;
      break;
    case SSHD_UNHOOK_SESSION_SIG: on_unhook(*sig, from); break;
    case SSHD_WAKEUP: on_wakeup(*sig, from); break;
    default:
      _sshd_dSignal("sshd_main: signal 0x%x from 0x%x not handled\n", unsigned(ose::get32(*sig, 0)), unsigned(from));
  }
  ose::free_buf(sig);
}

// Passes one signal to the dispatcher; true when a handler took it.
bool dispatched(const MainProcess& m, ose::SIGNAL** sig) {
  uint8_t consumed = 0;
  utils::dispatch_DispatchSignal(m.dispatcher, *sig, &consumed);
  return consumed != 0;
}

[[noreturn]] void main_loop(const MainProcess& m) {
  for (;;) {
    if (SshdOper* oper = sshd_GetOperPtr()) oper->operLastLoopMain = sshd_GetTicks();
    if (ose::SIGNAL* sig = ose::receive_w_tmo(kMainReceiveMs, ose::kAnySignal)) {
      if (!dispatched(m, &sig)) serve(m, &sig);
    }
    sshd_RunPeriodicChecks();
  }
}

// --- The cleanup process

void watch_main_loop(bool killAllowed) {
  const SshdOper* oper = sshd_GetOperPtr();
  if (!oper) return;
  const uint32_t now = sshd_GetTicks();
  const uint32_t quiet = now > oper->operLastLoopMain ? now - oper->operLastLoopMain : 0;
  if (quiet <= kSshdMainGraceSeconds) {
    _sshd_dBGtrace("sshd_cleanup: main loop %u s ago\n", unsigned(quiet));
    return;
  }
  if (!killAllowed) {
    sshd_evt_IntWarning("sshd_cleanup: main-monitor not halting stalled process.");
    return;
  }
  sshd_evt_IntError("sshd_cleanup: main-monitor halting process.");
  ose::delay(kHaltDelayMs);
  ose::kill_proc(ose::get_bid(ose::current_process()));
}

}  // namespace

void sshd_SetDaemonEntry(SshdDaemonEntry entry) { gDaemonEntry = entry; }

void sshd_Adopt(ose::PROCESS child, uint32_t subscriber, uint32_t realm) {
  sshd_ShareEnv(child);
  set_sshd_parent_pid(child);
  ose::set_env(child, "VAZI_SUBSCRIBER", std::to_string(subscriber).c_str());
  ose::set_env(child, "VAZI_REALM", std::to_string(realm).c_str());
}

ose::PROCESS create_sshd_proc(uint32_t subscriber, uint32_t realm) {
  if (!gDaemonEntry) {
    _sshd_dError("create_sshd_proc: no daemon\n");
    return 0;
  }
  char name[48];
  std::snprintf(name, sizeof name, "sshdD:%u.%u", unsigned(subscriber), unsigned(realm));
  _sshd_dInfo("Sshd: create_sshd_proc: %s\n", name);
  if (SshdOper* oper = sshd_GetOperPtr()) {
    oper->listening = 0;
    oper->operTcpPort = 0;
    oper->operState = 3;
  }
  const ose::PROCESS pid =
      ose::create_process(ose::OS_PRI_PROC, name, gDaemonEntry, kDaemonStack, kPriority, 0, 0, nullptr, 0, 0);
  ose::create_error_handler(pid, sshd_ErrorHandler_Daemon, kSshdErrorHandlerStack);
  sshd_Adopt(pid, subscriber, realm);
  attach_with(pid, SSHD_DAEMON_ATTACH_SIG, kSshdAttachBytes);
  const SshdConfig* config = sshd_GetCfgPtr();
  const bool enabled = config && config->adminState == kSshdAdminEnabled;
  sshd_evt_DaemonInitialized(enabled ? "Started" : "Disabled");
  if (enabled) ose::start(pid);
  return pid;
}

ose::PROCESS create_sshd_cleanup_proc(uint32_t subscriber, uint32_t realm, ose::PROCESS block, uint32_t kind) {
  char name[48];
  std::snprintf(name, sizeof name, "sshdCln%s:%u.%u", cleanup_letter(kind), unsigned(subscriber), unsigned(realm));
  const ose::PROCESS pid =
      ose::create_process(ose::OS_PRI_PROC, name, sshd_cleanup, kCleanupStack, kPriority, 0, block, nullptr, 0, 0);
  ose::create_error_handler(pid, sshd_ErrorHandler_Cleanup, kSshdErrorHandlerStack);
  sshd_Adopt(pid, subscriber, realm);
  attach_with(pid, SSHD_CLEANUP_ATTACH_SIG, kSshdAttachBytes);
  ose::start(pid);
  return pid;
}

void sshd_cleanup() {
  const ose::PROCESS parent = get_sshd_parent_pid();
  ose::attach(nullptr, parent);
  static const ose::SIGSELECT kAttach[] = {1, ose::OS_ATTACH_SIG};
  for (;;) {
    const SshdData* data = sshd_GetDataPtr();
    const bool mainMonitor = data && data->pidMainCleanup == ose::current_process();
    ose::SIGNAL* sig = mainMonitor ? ose::receive_w_tmo(kCleanupReceiveMs, kAttach) : ose::receive(kAttach);
    if (!sig) {
      const SshdConfig* config = sshd_GetCfgPtr();
      watch_main_loop(config && config->executionMonitorMode == kActiveMonitor);
      continue;
    }
    const ose::PROCESS from = ose::sender(&sig);
    ose::free_buf(&sig);
    if (from != parent) {
      _sshd_dError("sshd_cleanup: attach signal from 0x%x is not the parent's\n", unsigned(from));
      continue;
    }
    if (mainMonitor) {
      sshd_evt_IntError("sshd_cleanup: main-monitor loop exit killing SSHD Main block.");
      sshd_SetEnvPtr(nullptr);
    }
    ose::kill_proc(ose::get_bid(ose::current_process()));
  }
}

int sshd_main(int, char**) {
  SshdEnv env;
  sshd_SetEnvPtr(&env);
  // The family's pointer goes with the records when the start fails.
  struct Unpublish {
    ~Unpublish() { sshd_SetEnvPtr(nullptr); }
  } unpublish;
  ose::create_error_handler(ose::current_process(), sshd_ErrorHandler_Main, kSshdErrorHandlerStack);
  MainProcess m;
  if (utils::dispatch_Init(&m.dispatcher) != utils::DISPATCH_DONE) {
    _sshd_dError("sshd_main: no dispatcher\n");
    return 1;
  }
  ose::set_envp(ose::current_process(), utils::DISPATCH_HANDLE, reinterpret_cast<ose::OSADDRESS>(m.dispatcher));
  m.subscriber = loadmod::own_subscriber();
  m.realm = loadmod::own_realm();

  const uint32_t handle = cairn::em_Init(m.dispatcher, m.realm, nullptr);
  env.SshdEnvGetDataPtr()->emHandle = handle;
  Tables tables;
  if (!register_tables(tables, cairn::em_Lib::fromHandle(handle), m.realm)) return 1;
  ose::SIGNAL* complete = utils::kalloc(4, cairn::CAIRN_INIT_COMPLETE);
  cairn::em_replayTables(handle, &complete);
  _sshd_dInfo("Sshd Beginning Initialization\n");
  cairn::em_awaitReplay(m.dispatcher, "sshd_main");
  // The broker answers the registrations while the replay goes on: a table
  // it refused ends the start as one the agent refused.
  if (!cairn::em_registrationsTaken(registrations(tables), registration_failed)) return 1;

  if (env.SshdEnvGetOperPtr()->configErrors) {
    _sshd_dError("sshd_main: Finished Initialization from CAIRN with ERRORS.\n");
    sshd_evt_IntError("Sshd detected errors reading config.  Some values may be 'defaulted'.");
    sshd_evt_IntWarning("Config is out of sync!  SSHD needs to be running, and re-configured");
  }
  sshd_OperUpdate();
  SshdData* data = env.SshdEnvGetDataPtr();
  data->pidMain = ose::current_process();
  // Both ids are recorded before either process first runs: they have the
  // main process's priority and it does not block in between.
  data->pidMainCleanup = create_sshd_cleanup_proc(m.subscriber, m.realm, 0, SSHD_CLEANUP_MAIN);
  data->pidDaemon = create_sshd_proc(m.subscriber, m.realm);
  sshd_DevApi_Init();
  env.SshdEnvGetOperPtr()->mgmtInitDone = 1;
  main_loop(m);
}

}  // namespace ssh
