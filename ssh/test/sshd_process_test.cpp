// The service process "sshd" with the agent and a broker: its start-up
// (the five tables registered in order, the replay awaited, the cleanup
// process and the daemon recorded), a failing registration, the daemon and
// the cleanup process made again when they end, and the session hook-ups,
// each taken only from the process its protocol names.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "agent_fixture.h"
#include "ose/bytes.h"
#include "ssh/sshd_env.h"
#include "ssh/sshd_main.h"
#include "ssh/sshd_signals.h"
#include "ssh/sshd_util.h"
#include "utils/kalloc.h"

namespace ssh {
namespace {

using namespace cairn::test;

// The daemon's stand-in: it lives until it is killed and takes what it is
// sent (the hook-up's acknowledgement among it).
std::vector<ose::SIGSELECT>* gDaemonReceived = nullptr;
void waiting_daemon() {
  for (;;) {
    ose::SIGNAL* sig = ose::receive(ose::kAnySignal);
    if (gDaemonReceived) gDaemonReceived->push_back(ose::get32(sig, 0));
    ose::free_buf(&sig);
  }
}

bool alive(ose::PROCESS pid) { return !(ose::get_ptype(pid) & (ose::OS_ZOOMBIE | ose::OS_ILLEGAL)); }

bool within(const std::function<bool()>& done, ose::OSTIME ms = 5000) {
  for (ose::OSTIME waited = 0; !done(); waited += 10) {
    if (waited >= ms) return false;
    ose::delay(10);
  }
  return true;
}

class SshdProcess : public AgentTest {
 protected:
  void SetUp() override { sshd_SetDaemonEntry(waiting_daemon); }
  void TearDown() override { sshd_SetDaemonEntry(nullptr); }

  // Starts the service process and waits until its start-up is done (or it
  // ended).
  void start() {
    broker.start();
    settle();
    // In a block of its own, as the runtime starts it: its cleanup process
    // may kill the block.
    block = ose::create_block("sshdB", 0, false, 0, false);
    pid = spawn(
        "sshd:0.0", 20, [this] { status = sshd_main(0, nullptr); }, block);
    within([&] { return !alive(pid) || (env() && env()->SshdEnvGetOperPtr()->mgmtInitDone == 1); });
  }
  SshdEnv* env() const { return alive(pid) ? reinterpret_cast<SshdEnv*>(ose::get_envp(pid, "SSHD_ENV")) : nullptr; }
  SshdData& data() const { return *env()->SshdEnvGetDataPtr(); }
  void stop() {
    if (alive(block)) ose::kill_proc(block);
  }
  bool raised(const std::string& text) const {
    for (const SeenEvent& e : seenEvents)
      if (e.text == text) return true;
    return false;
  }
  static std::string name_of(ose::PROCESS p) {
    std::string name;
    uint32_t card = 0;
    return ose::get_name_and_card(p, &name, &card) ? name : std::string();
  }

  ose::PROCESS block = 0, pid = 0;
  int status = -1;
};

TEST_F(SshdProcess, StartUpRegistersTheFiveTablesAwaitsTheReplayAndRecordsItsProcesses) {
  run([&] {
    start();
    ASSERT_NE(env(), nullptr);
    // After the agent's own tables, the server's in their order, each replayed.
    const std::vector<std::string> sshd{"SshdConfig", "SshdStatus", "SshdSession", "SshdClientKeyConfigTable",
                                        "SshdClientKeyOperTable"};
    ASSERT_GE(broker.registered.size(), sshd.size());
    EXPECT_EQ(std::vector<std::string>(broker.registered.end() - long(sshd.size()), broker.registered.end()), sshd);
    for (const std::string& table : sshd)
      EXPECT_NE(std::find(broker.replayed.begin(), broker.replayed.end(), table), broker.replayed.end()) << table;
    const SshdData& d = data();
    EXPECT_EQ(d.pidMain, pid);
    ASSERT_NE(d.pidDaemon, 0u);
    ASSERT_NE(d.pidMainCleanup, 0u);
    EXPECT_EQ(name_of(d.pidDaemon), "sshdD:0.0");
    EXPECT_EQ(name_of(d.pidMainCleanup), "sshdClnM:0.0");
    EXPECT_TRUE(alive(d.pidDaemon));
    EXPECT_TRUE(alive(d.pidMainCleanup));
    stop();
  });
}

TEST_F(SshdProcess, AFailingRegistrationEndsTheStartWithItsEvent) {
  run([&] {
    broker.refuse("SshdStatus", cairn::CAIRN_NO_TABLE, 1);
    start();
    EXPECT_TRUE(within([&] { return !alive(pid); }));
    EXPECT_EQ(status, 1);
    EXPECT_TRUE(raised("Sshd failed registering SshdStatusTable."));
  });
}

TEST_F(SshdProcess, AnEndedDaemonOrCleanupProcessIsMadeAgain) {
  run([&] {
    start();
    ASSERT_NE(env(), nullptr);
    const ose::PROCESS daemon = data().pidDaemon;
    ose::kill_proc(daemon);
    ASSERT_TRUE(within([&] { return data().pidDaemon != daemon; }));
    EXPECT_TRUE(alive(data().pidDaemon));
    EXPECT_EQ(name_of(data().pidDaemon), "sshdD:0.0");
    EXPECT_NE(env()->SshdEnvGetOperPtr()->operTerminateTimeDaemon, 0u);

    const ose::PROCESS cleanup = data().pidMainCleanup;
    ose::kill_proc(cleanup);
    ASSERT_TRUE(within([&] { return data().pidMainCleanup != cleanup; }));
    EXPECT_EQ(name_of(data().pidMainCleanup), "sshdClnD:0.0");
    EXPECT_TRUE(alive(pid));

    // An attach signal that is not a death notice of the recorded process
    // makes nothing.
    const ose::PROCESS now = data().pidDaemon;
    ose::SIGNAL* fake = utils::kalloc(kSshdAttachBytes, SSHD_DAEMON_ATTACH_SIG);
    ose::send(&fake, pid);
    settle();
    EXPECT_EQ(data().pidDaemon, now);
    stop();
  });
}

TEST_F(SshdProcess, TheMainMonitorKillsAStalledBlockOnlyInActiveMode) {
  struct Case {
    uint32_t mode;
    bool killed;
    const char* event;
  };
  for (const Case c : {Case{1, true, "sshd_cleanup: main-monitor halting process."},
                       Case{2, false, "sshd_cleanup: main-monitor not halting stalled process."}}) {
    SCOPED_TRACE(c.mode);
    run([&] {
      start();
      ASSERT_NE(env(), nullptr);
      env()->SshdEnvGetConfigPtr()->executionMonitorMode = c.mode;
      env()->SshdEnvGetConfigPtr()->debugLevel = 0;
      ose::delay(30 * 1000);
      EXPECT_TRUE(alive(pid)) << "a running loop is left alone";
      ose::stop(pid);  // the main loop stalls
      ose::delay(40 * 1000);
      EXPECT_TRUE(alive(pid)) << "within the grace";
      ose::delay(20 * 1000);
      EXPECT_EQ(!alive(pid), c.killed);
      EXPECT_TRUE(raised(c.event));
      stop();
    });
  }
}

// A wake-up with command 1, the daemon check at once.
ose::SIGNAL* check_daemon_now(uint32_t length = 0) {
  ose::SIGNAL* sig = utils::kalloc(wakeup::kBytes, SSHD_WAKEUP);
  std::memset(reinterpret_cast<uint8_t*>(sig) + 4, 0, wakeup::kBytes - 4);
  ose::put32(sig, wakeup::kCommand, wakeup::kCheckDaemon);
  ose::put32(sig, wakeup::kLength, length);
  return sig;
}

TEST_F(SshdProcess, AWakeUpRunsTheDaemonCheckAtOnceOnlyFromTheFamily) {
  run([&] {
    start();
    ASSERT_NE(env(), nullptr);
    SshdOper& oper = *env()->SshdEnvGetOperPtr();
    const ose::PROCESS daemon = data().pidDaemon;
    // A restart waits for the next daemon check, ten seconds away.
    oper.operBgDataCheck = sshd_GetTicks();
    oper.restartRequest = 1;
    ose::SIGNAL* stranger = check_daemon_now();
    ose::send(&stranger, pid);
    ose::SIGNAL* tooLong = check_daemon_now(wakeup::kDataBytes + 1);
    ose::send_w_s(&tooLong, data().pidMainCleanup, pid);
    settle();
    EXPECT_TRUE(alive(daemon)) << "refused wake-ups run nothing";
    ose::SIGNAL* family = check_daemon_now();
    ose::send_w_s(&family, data().pidMainCleanup, pid);
    EXPECT_TRUE(within([&] { return !alive(daemon); }, 1000));
    EXPECT_EQ(oper.restartRequest, 0u);
    stop();
  });
}

// A hook-up of the session process `session` at 10.1.2.3:40022.
ose::SIGNAL* hookup_of(ose::PROCESS session, ose::OSBUFSIZE bytes = hookup::kBytes, bool terminated = true) {
  ose::SIGNAL* sig = utils::kalloc(bytes, SSHD_HOOKUP_SESSION_SIG);
  std::memset(reinterpret_cast<uint8_t*>(sig) + 4, terminated ? 0 : 'x', bytes - 4);
  if (bytes >= hookup::kBytes) {
    ose::put32(sig, hookup::kClientAddress, 0x0A010203);
    ose::put32(sig, hookup::kClientPort, 40022);
    ose::put32(sig, hookup::kSessionPid, session);
    if (terminated) std::strcpy(reinterpret_cast<char*>(sig) + hookup::kName, "sshdS:0.0.10.1.2.3:40022");
  }
  return sig;
}

TEST_F(SshdProcess, AHookupIsTakenOnlyFromTheDaemonAndItsSessionsEndFreesOnlyItsOwnSlot) {
  run([&] {
    std::vector<ose::SIGSELECT> received;
    gDaemonReceived = &received;
    start();
    ASSERT_NE(env(), nullptr);
    const ose::PROCESS session = spawn("sshdS", 20, [] { ose::receive(ose::kAnySignal); });
    // The slot the daemon took for the connection.
    SshdSession* slot = env()->SshdEnvGetSessionPtr(0);
    sshd_InitSession(slot, 0);
    slot->clientIp = 0x0A010203;
    slot->clientPort = 40022;
    slot->spawnPid = session;

    // From a process that is not the daemon, too short, or unterminated:
    // refused and freed.
    ose::SIGNAL* stranger = hookup_of(session);
    ose::send(&stranger, pid);
    ose::SIGNAL* shortOne = hookup_of(session, 40);
    ose::send_w_s(&shortOne, data().pidDaemon, pid);
    ose::SIGNAL* unterminated = hookup_of(session, hookup::kBytes, false);
    ose::send_w_s(&unterminated, data().pidDaemon, pid);
    settle();
    EXPECT_TRUE(received.empty());
    static const ose::SIGSELECT kHookup[] = {1, SSHD_HOOKUP_SESSION_SIG};
    ose::SIGNAL* answered = ose::receive_w_tmo(0, kHookup);
    EXPECT_EQ(answered, nullptr) << "the stranger's hook-up is not answered";
    if (answered) ose::free_buf(&answered);

    ose::SIGNAL* hook = hookup_of(session);
    ose::send_w_s(&hook, data().pidDaemon, pid);
    ASSERT_TRUE(within([&] { return !received.empty(); }));
    EXPECT_EQ(received, (std::vector<ose::SIGSELECT>{SSHD_HOOKUP_SESSION_SIG})) << "answered to the daemon";

    // The session's end: a forged unhook is refused, the real one frees the
    // slot.
    ose::SIGNAL* forged = hookup_of(session);
    ose::put32(forged, 0, SSHD_UNHOOK_SESSION_SIG);
    ose::send(&forged, pid);
    settle();
    EXPECT_EQ(slot->inUse, 1u);
    ose::kill_proc(session);
    EXPECT_TRUE(within([&] { return slot->inUse == 0; }));
    gDaemonReceived = nullptr;
    stop();
  });
}

}  // namespace
}  // namespace ssh
