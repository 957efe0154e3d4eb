// The periodic checks of the service process's main loop, and the end of
// the daemon.

#include <cstdio>
#include <string>

#include "ssh/sshd_checks.h"
#include "ssh/sshd_env.h"
#include "ssh/sshd_hostkey.h"
#include "ssh/sshd_evt.h"
#include "ssh/sshd_util.h"

namespace ssh {
namespace {

constexpr uint32_t kDaemonPeriod = 10, kIdlePeriod = 10, kAuthPeriod = 5, kKillPeriod = 10, kHealthPeriod = 10;
// A session told to end that still runs this long after is killed.
constexpr uint32_t kKillGrace = 12;
// A session loop, an SFTP loop without a pass this long is stalled.
constexpr uint32_t kSessionStall = 37, kSftpStall = 62;
constexpr uint32_t kMaxPendingKeepAlives = 4;
constexpr uint32_t kActiveMonitor = 1;
constexpr size_t kReasonChars = 120;

// Whether a check last run at `last` is due now (and then marks it run).
bool due(uint32_t* last, uint32_t period, uint32_t now) {
  if (*last != 0 && now - *last < period) return false;
  *last = now;
  return true;
}

// The records of a check, or a trace naming it when one is missing.
struct Records {
  SshdConfig* config = sshd_GetCfgPtr();
  SshdOper* oper = sshd_GetOperPtr();
  SshdData* data = sshd_GetDataPtr();
  explicit Records(const char* check) {
    if (!complete()) _sshd_dError("%s: null ptr\n", check);
  }
  bool complete() const { return config && oper && data; }
};

template <class F>
void for_each_slot_in_use(F&& f) {
  for (uint32_t i = 0; i < kSshdSessions; ++i) {
    SshdSession* slot = sshd_GetSessionPtr(i);
    if (slot && slot->inUse) f(*slot);
  }
}

// Seconds since `then`; 0 when `then` is not earlier.
uint32_t since(uint32_t then, uint32_t now) { return now > then ? now - then : 0; }

}  // namespace

void sshd_KillTheDaemon(const char* reason) {
  char text[kReasonChars + 64];
  std::snprintf(text, sizeof text, "Sshd-Daemon is being terminated: %s",
                std::string(reason ? reason : "<null msg ptr>").substr(0, kReasonChars).c_str());
  sshd_evt_IntError(text);
  _sshd_dError("%s\n", text);
  const SshdData* data = sshd_GetDataPtr();
  if (data && data->pidDaemon) ose::kill_proc(data->pidDaemon);
}

void sshd_CheckDaemonData() {
  Records r("sshd_CheckDaemonData");
  if (!r.complete() || !due(&r.oper->operBgDataCheck, kDaemonPeriod, sshd_GetTicks())) return;
  if (r.oper->restartRequest == 2) {
    for_each_slot_in_use([](SshdSession& slot) { sshd_SetKillState(&slot, SSHD_KILL_ADMIN); });
    sshd_KillTheDaemon("Config change requires daemon/session termination.");
  } else if (r.oper->restartRequest == 1) {
    sshd_KillTheDaemon("Config change requires daemon termination.");
  }
  r.oper->restartRequest = 0;
  // Without a key, the load is tried again at each check.
  if (!r.data->serverKey) {
    sshd_load_ServerPrivateKey();
    if (r.data->serverKey) sshd_OperUpdate();
  }
  if (r.data->serverKey && !r.data->svrPublicKey[0]) sshd_load_ServerPublicKey();
  const bool key = r.data->serverKey != nullptr;
  r.oper->operState = r.oper->listening != 1 ? 3 : key ? 1 : 2;
}

void sshd_CheckClientKeys() {
  Records r("sshd_CheckClientKeys");
  if (!r.complete()) return;
  // Times are whole seconds: a change made in the second of the last run
  // may have come after it, so that second rebuilds again.
  const uint32_t last = r.oper->operBgClientKeyCheck;
  if (last != 0 && r.oper->operLastTimeConfigClientKey < last) return;
  const uint32_t now = sshd_GetTicks();
  r.oper->operBgClientKeyCheck = now ? now : 1;  // 0 stands for never
  sshd_load_ClientKeys();
}

void sshd_CheckSessionsForIdle() {
  Records r("sshd_CheckSessionsForIdle");
  const uint32_t now = sshd_GetTicks();
  if (!r.complete() || !due(&r.oper->operBgIdleCheck, kIdlePeriod, now)) return;
  const uint32_t limit = r.config->idleTimeout;
  if (limit == 0) return;
  for_each_slot_in_use([&](SshdSession& slot) {
    if (since(slot.idleStartTime, now) > limit) sshd_SetKillState(&slot, SSHD_KILL_IDLE);
  });
}

void sshd_CheckSessionsForAuth() {
  Records r("sshd_CheckSessionsForAuth");
  const uint32_t now = sshd_GetTicks();
  if (!r.complete() || !due(&r.oper->operBgAuthCheck, kAuthPeriod, now)) return;
  const uint32_t limit = r.config->maxAuthTime;
  if (limit == 0) return;
  for_each_slot_in_use([&](SshdSession& slot) {
    if (slot.authCompleteTime == 0 && since(slot.authStartTime, now) > limit) sshd_SetKillState(&slot, SSHD_KILL_AUTH);
  });
}

void sshd_CheckSessionsForPrevKilled() {
  Records r("sshd_CheckSessionsForPrevKilled");
  const uint32_t now = sshd_GetTicks();
  if (!r.complete() || !due(&r.oper->operBgKillCheck, kKillPeriod, now)) return;
  for_each_slot_in_use([&](SshdSession& slot) {
    if (slot.sesKillTime == 0 && slot.sesKillCode == SSHD_KILL_NONE) return;
    if (since(slot.sesKillTime, now) < kKillGrace) return;
    _sshd_dError("sshd_CheckSessionsForPrevKilled: killing session %d, still running after its kill\n",
                 int(slot.sesIndex));
    if (slot.spawnPid) ose::kill_proc(slot.spawnPid);
  });
}

void sshd_CheckSessionsForGoodHealth() {
  Records r("sshd_CheckSessionsForGoodHealth");
  const uint32_t now = sshd_GetTicks();
  if (!r.complete() || !due(&r.oper->operBgSessionCheck, kHealthPeriod, now)) return;
  const bool active = r.config->executionMonitorMode == kActiveMonitor;
  for_each_slot_in_use([&](SshdSession& slot) {
    if (slot.lastLoopTimeSession && since(slot.lastLoopTimeSession, now) >= kSessionStall) {
      _sshd_dError("sshd_CheckSessionsForGoodHealth: session %d loop stalled %u s\n", int(slot.sesIndex),
                   unsigned(since(slot.lastLoopTimeSession, now)));
      if (active) sshd_SetKillState(&slot, SSHD_KILL_LOOP_SESSION);
    }
    if (slot.lastLoopTimeSftp && since(slot.lastLoopTimeSftp, now) >= kSftpStall) {
      _sshd_dError("sshd_CheckSessionsForGoodHealth: session %d SFTP loop stalled %u s\n", int(slot.sesIndex),
                   unsigned(since(slot.lastLoopTimeSftp, now)));
      if (active) sshd_SetKillState(&slot, SSHD_KILL_LOOP_SFTP);
    }
    if (slot.keepAlive.pending >= kMaxPendingKeepAlives) sshd_SetKillState(&slot, SSHD_KILL_KEEPALIVE);
  });
}

void sshd_RunPeriodicChecks() {
  sshd_CheckDaemonData();
  sshd_CheckClientKeys();
  sshd_CheckSessionsForIdle();
  sshd_CheckSessionsForAuth();
  sshd_CheckSessionsForPrevKilled();
  sshd_CheckSessionsForGoodHealth();
}

}  // namespace ssh
