// The service process's periodic checks on the virtual clock: which
// sessions each ends with which kill code, the kill state's refusals, the
// sessions killed after their grace and the daemon ended for a
// configuration change.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "ose/bytes.h"
#include "runtime_fixture.h"
#include "ssh/sshd_checks.h"
#include "ssh/sshd_env.h"
#include "ssh/sshd_evt.h"
#include "ssh/sshd_signals.h"
#include "ssh/sshd_util.h"

namespace ssh {
namespace {

using namespace loadmod::test;

// Ages are taken back from this time, so it also leaves room for them: 1000 - 601 is still a time
// after zero.
constexpr uint32_t kStart = 1000;  // seconds: the clock is moved past the checks' first runs

// The family's environment at second kStart, published for the test's
// process.
struct Family {
  std::unique_ptr<SshdEnv> env = std::make_unique<SshdEnv>();
  // The pointer is published before the wait because the sshd_ functions find their state through
  // it. The delay is in milliseconds, so 1000 s is passed as 1000000.
  Family() {
    sshd_SetEnvPtr(env.get());
    ose::delay(kStart * 1000);
  }
  // A destructor's body runs before its members are destroyed, so the published pointer is cleared
  // while the environment still exists.
  ~Family() { sshd_SetEnvPtr(nullptr); }
  SshdConfig& config() { return *env->SshdEnvGetConfigPtr(); }
  SshdOper& oper() { return *env->SshdEnvGetOperPtr(); }
  // A fresh slot, and every check due again.
  SshdSession& fresh_slot() {
    // A slot with a kill code refuses another, so slots left by the last case are given back
    // first. Freeing them all also ensures that the request below finds one, as its result is
    // dereferenced unchecked.
    for (uint32_t i = 0; i < kSshdSessions; ++i) sshd_FreeSessionPtr(sshd_GetSessionPtr(i));
    SshdOper& o = oper();
    o.operBgDataCheck = o.operBgIdleCheck = o.operBgAuthCheck = o.operBgKillCheck = o.operBgSessionCheck = 0;
    return *sshd_GetNewSessionPtr();
  }
};

// A process that stands for a session's or the daemon's: it takes what it
// is sent and lives until it is killed.
ose::PROCESS stand_in(const char* name) {
  return spawn(name, 20, [] {
    for (;;) {
      ose::SIGNAL* sig = ose::receive(ose::kAnySignal);
      ose::free_buf(&sig);
    }
  });
}

// Both flags count as dead: a killed process may still be known as a zombie, or its id may no
// longer name a process.
bool alive(ose::PROCESS pid) { return !(ose::get_ptype(pid) & (ose::OS_ZOOMBIE | ose::OS_ILLEGAL)); }

TEST(SshdService, TheTimeChecksEndOnlySessionsPastTheirLimits) {
  struct Case {
    const char* what;
    uint32_t idleTimeout, maxAuthTime, idleAge, authAge;
    bool authenticated;
    uint32_t code;
  };
  // The idle limit is exclusive: 600 s of 600 passes and 601 s ends the session. A limit of 0
  // turns its check off, however great the age.
  const Case cases[] = {
      {"idle past 600 s", 600, 0, 601, 0, true, SSHD_KILL_IDLE},
      {"idle exactly 600 s", 600, 0, 600, 0, true, SSHD_KILL_NONE},
      {"no idle limit", 0, 0, 100000, 0, true, SSHD_KILL_NONE},
      {"authentication past 30 s", 0, 30, 0, 31, false, SSHD_KILL_AUTH},
      {"authenticated in time", 0, 30, 0, 31, true, SSHD_KILL_NONE},
      {"no authentication limit", 0, 0, 0, 100000, false, SSHD_KILL_NONE},
  };
  in_module([&] {
    Family family;
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      family.config().idleTimeout = c.idleTimeout;
      family.config().maxAuthTime = c.maxAuthTime;
      SshdSession& slot = family.fresh_slot();
      const uint32_t now = sshd_GetTicks();
      // The subtraction is unsigned, so an age of 100000 at second 1000 wraps round instead of
      // going negative. Only the rows without a limit use such an age.
      slot.idleStartTime = now - c.idleAge;
      slot.authStartTime = now - c.authAge;
      // A completion time of 0 marks a session that has not authenticated yet; any other takes it
      // out of the authentication limit.
      slot.authCompleteTime = c.authenticated ? now : 0;
      sshd_RunPeriodicChecks();
      EXPECT_EQ(slot.sesKillCode, c.code);
    }
  });
}

TEST(SshdService, StalledLoopsAndUnansweredKeepAlivesByMonitorMode) {
  struct Case {
    const char* what;
    uint32_t mode;  // 1 active, 2 passive
    uint32_t sessionAge, sftpAge, pending;
    uint32_t code;
  };
  // The rows sit on either side of the limits: 36 s passes and 37 s kills, 3 pending keep-alives
  // pass and 4 kill. Passive mode spares a stalled loop but not a silent client.
  const Case cases[] = {
      {"session loop 37 s, active", 1, 37, 0, 0, SSHD_KILL_LOOP_SESSION},
      {"session loop 37 s, passive", 2, 37, 0, 0, SSHD_KILL_NONE},
      {"session loop 36 s", 1, 36, 0, 0, SSHD_KILL_NONE},
      {"SFTP loop 62 s, active", 1, 0, 62, 0, SSHD_KILL_LOOP_SFTP},
      {"SFTP loop 62 s, passive", 2, 0, 62, 0, SSHD_KILL_NONE},
      {"4 keep-alives, passive", 2, 0, 0, 4, SSHD_KILL_KEEPALIVE},
      {"4 keep-alives, active", 1, 0, 0, 4, SSHD_KILL_KEEPALIVE},
      {"3 keep-alives", 1, 0, 0, 3, SSHD_KILL_NONE},
  };
  in_module([&] {
    Family family;
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      family.config().executionMonitorMode = c.mode;
      SshdSession& slot = family.fresh_slot();
      const uint32_t now = sshd_GetTicks();
      // An age of 0 is stored as time 0, which means no loop to watch. Read as a real time it
      // would be about 1000 s old, and the 36 s row would be killed for its SFTP loop.
      slot.lastLoopTimeSession = c.sessionAge ? now - c.sessionAge : 0;
      slot.lastLoopTimeSftp = c.sftpAge ? now - c.sftpAge : 0;
      slot.keepAlive.pending = c.pending;
      sshd_RunPeriodicChecks();
      EXPECT_EQ(slot.sesKillCode, c.code);
    }
  });
}

TEST(SshdService, AKillIsTakenOnceWakesTheSessionAndEndsItAfterTwelveSeconds) {
  in_module([] {
    Family family;
    family.config().idleTimeout = 0;
    family.config().maxAuthTime = 0;
    SshdSession& slot = family.fresh_slot();
    // The wakeup goes to the process in spawnPid, so the test names itself first to receive it.
    slot.spawnPid = ose::current_process();
    static const ose::SIGSELECT kWakeup[] = {1, SSHD_WAKEUP};

    sshd_SetKillState(&slot, SSHD_KILL_NONE);
    EXPECT_EQ(slot.sesKillTime, 0u) << "code 1 clears the time";
    // With a timeout of 0 this only polls: the wakeup must already be queued when
    // sshd_SetKillState returns.
    ose::SIGNAL* wake = ose::receive_w_tmo(0, kWakeup);
    ASSERT_NE(wake, nullptr) << "and still wakes the session";
    EXPECT_EQ(ose::sigsize(&wake), 4u);
    ose::free_buf(&wake);

    const ose::PROCESS session = stand_in("sshdSes");
    slot.spawnPid = session;
    sshd_SetKillState(&slot, SSHD_KILL_IDLE);
    sshd_SetKillState(&slot, SSHD_KILL_AUTH);
    EXPECT_EQ(slot.sesKillCode, SSHD_KILL_IDLE) << "a second kill is refused";
    ose::delay(11 * 1000);
    // The check is made due by hand, so that survival at 11 s shows the grace still running and
    // not a check that was skipped.
    family.oper().operBgKillCheck = 0;
    sshd_RunPeriodicChecks();
    EXPECT_TRUE(alive(session)) << "11 s after its kill";
    ose::delay(1000);
    family.oper().operBgKillCheck = 0;
    sshd_RunPeriodicChecks();
    EXPECT_FALSE(alive(session)) << "12 s after its kill";
  });
}

TEST(SshdService, ARestartRequestEndsTheDaemonAndWithTwoEverySession) {
  struct Case {
    uint32_t request;
    uint32_t code;
    const char* event;
  };
  const Case cases[] = {
      {2, SSHD_KILL_ADMIN, "Sshd-Daemon is being terminated: Config change requires daemon/session termination."},
      {1, SSHD_KILL_NONE, "Sshd-Daemon is being terminated: Config change requires daemon termination."},
      {0, SSHD_KILL_NONE, nullptr},
  };
  in_module([&] {
    Family family;
    be_the_event_manager();
    family.config().debugLevel = 0;
    for (const Case& c : cases) {
      SCOPED_TRACE(c.request);
      SshdSession& slot = family.fresh_slot();
      // This second slot must be taken after fresh_slot, which frees every slot. It shows that
      // request 2 reaches all sessions in use, not just the first.
      SshdSession* second = sshd_GetNewSessionPtr();
      const ose::PROCESS daemon = stand_in("sshdD");
      family.env->SshdEnvGetDataPtr()->pidDaemon = daemon;
      family.oper().restartRequest = c.request;
      sshd_CheckDaemonData();
      EXPECT_EQ(slot.sesKillCode, c.code);
      EXPECT_EQ(second->sesKillCode, c.code);
      // The request is cleared once handled, so the next check does not end a new daemon for the
      // same change.
      EXPECT_EQ(family.oper().restartRequest, 0u);
      EXPECT_EQ(alive(daemon), c.event == nullptr);
      static const ose::SIGSELECT kEvent[] = {1, loadmod::EVT_SIGNAL};
      // The wait is bounded because request 0 sends no event; there the full 100 ms pass and the
      // result is null.
      ose::SIGNAL* ev = ose::receive_w_tmo(100, kEvent);
      if (c.event) {
        ASSERT_NE(ev, nullptr);
        EXPECT_EQ(text_at(ev, loadmod::EVT_HEADER_BYTES, 200), c.event);
      } else {
        EXPECT_EQ(ev, nullptr);
      }
      if (ev) ose::free_buf(&ev);
      // Only request 0 leaves its daemon running; it is ended here so that it does not outlive its
      // case.
      if (alive(daemon)) ose::kill_proc(daemon);
    }
  });
}

TEST(SshdService, TheOperationalStateFollowsTheListenerAndTheKey) {
  in_module([] {
    Family family;
    EXPECT_EQ(family.oper().operState, 3u);
    family.oper().listening = 1;
    // Called for its reset of the check times, which makes the data check due; the slot itself is
    // not used.
    family.fresh_slot();
    sshd_CheckDaemonData();
    EXPECT_EQ(family.oper().operState, 2u) << "listening without a key";
    family.oper().listening = 0;
    family.oper().operBgDataCheck = 0;
    sshd_CheckDaemonData();
    EXPECT_EQ(family.oper().operState, 3u);
  });
}

}  // namespace
}  // namespace ssh
