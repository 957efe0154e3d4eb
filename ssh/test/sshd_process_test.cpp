// The service process "sshd" with the agent and a broker: its start-up
// (the five tables registered in order, the replay awaited, the cleanup
// process and the daemon recorded), a failing registration, the daemon and
// the cleanup process made again when they end, and the session hook-ups,
// each taken only from the process its protocol names.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "agent_fixture.h"
#include "ose/bytes.h"
#include "ssh/sshd_env.h"
#include "ssh/sshd_main.h"
#include "ssh/sshd_signals.h"
#include "ssh/sshd_tables.h"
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

// The rows of the status and session tables as a front end reads them from
// the running service process: computed from the records at each request,
// the sessions in (address, port) order, and a modify that may only end a
// session.
class SshdRows : public SshdProcess {
 protected:
  static uint32_t tag(uint32_t fx) { return 0x100 + fx; }
  cairn::test::RowAnswer ask(ose::SIGSELECT op, const char* table,
                             const std::function<void(cairn::cairn_SignalBuffer&)>& fill) {
    return askRow(pid, {op, broker.table(table)->id, 0, 0, cairn::CAIRN_SIG_VERSION, 5, fill});
  }
  cairn::test::RowAnswer session(ose::SIGSELECT op, uint32_t address, uint32_t port,
                                 const std::function<void(cairn::cairn_SignalBuffer&)>& more = nullptr) {
    return ask(op, "SshdSession", [&](cairn::cairn_SignalBuffer& b) {
      put_u32(b, tag(SshdSessionBaseTable::clientIp_fx), address);
      put_u32(b, tag(SshdSessionBaseTable::clientPort_fx), port);
      if (more) more(b);
    });
  }
  SshdSession* take_slot(uint32_t index, uint32_t address, uint32_t port) {
    SshdSession* slot = env()->SshdEnvGetSessionPtr(index);
    sshd_InitSession(slot, int32_t(index));
    slot->clientIp = address;
    slot->clientPort = port;
    return slot;
  }
};

TEST_F(SshdRows, TheStatusRowIsComputedFromTheRecordsAtEachGet) {
  run([&] {
    start();
    ASSERT_NE(env(), nullptr);
    using S = SshdStatusBaseTable;
    cairn::test::RowAnswer down = ask(cairn::CAIRN_GET, "SshdStatus", nullptr);
    ASSERT_TRUE(down.answered);
    EXPECT_EQ(down.result, 0u);
    EXPECT_EQ(down.u32(tag(S::operState_fx)), 3u) << "no listener: down";
    EXPECT_EQ(down.u32(tag(S::operServerKeyState_fx)), 2u) << "no host key: invalidKey";
    EXPECT_EQ(down.u32(tag(S::operCurrentSessions_fx)), 0u);
    EXPECT_EQ(down.u32(tag(S::operPidMainTask_fx)), uint32_t(pid));
    EXPECT_EQ(down.u32(tag(S::operPidDaemonTask_fx)), uint32_t(data().pidDaemon));
    EXPECT_EQ(down.text(tag(S::operEncryption_fx)), "aes128-ctr,aes256-ctr");
    EXPECT_EQ(down.text(tag(S::operRngSslSummary_fx)),
              "Have HW/SSL: no, Use HW/SSL: no, FSM HW/SSL: unininitialized, LastRandomUsed: none, RNG Errors: 0");
    EXPECT_EQ(down.text(tag(S::operKeyDiagInfo_fx)), "<absent>") << "no diagnosis yet";

    // The next get sees the records as they are then.
    std::strcpy(data().keyDiag, "The specified file does not exist, or it is not accessible.");
    take_slot(0, 0x0A000001, 1000);
    take_slot(3, 0x0A000002, 1000);
    const cairn::test::RowAnswer now = ask(cairn::CAIRN_GET, "SshdStatus", nullptr);
    EXPECT_EQ(now.u32(tag(S::operCurrentSessions_fx)), 2u);
    EXPECT_EQ(now.text(tag(S::operKeyDiagInfo_fx)), data().keyDiag);
    stop();
  });
}

TEST_F(SshdRows, SessionsAreListedInAddressAndPortOrderAndAModifyMayOnlyEndOne) {
  run([&] {
    start();
    ASSERT_NE(env(), nullptr);
    using T = SshdSessionBaseTable;
    EXPECT_EQ(session(cairn::CAIRN_NEXT, 0, 0).result, 37u) << "no session";

    // Slots out of order; the port compares unsigned.
    take_slot(0, 0x0A000002, 22);
    SshdSession* high = take_slot(1, 0x0A000001, 0x80000000u);
    SshdSession* low = take_slot(2, 0x0A000001, 7);
    std::strcpy(low->userName, "admin");
    std::strcpy(low->autoLoginPassword, "never-shown-9");
    low->sesType = 9;
    low->operState = 7;
    const auto keys = [&](const cairn::test::RowAnswer& a) {
      return std::pair(a.u32(tag(T::clientIp_fx)), a.u32(tag(T::clientPort_fx)));
    };
    cairn::test::RowAnswer first = session(cairn::CAIRN_NEXT, 0, 0);
    ASSERT_EQ(first.result, 0u);
    EXPECT_EQ(keys(first), std::pair(0x0A000001u, 7u));
    EXPECT_EQ(first.text(tag(T::userName_fx)), "admin");
    EXPECT_EQ(first.u32(tag(T::sesType_fx)), 1u) << "an unknown type shows as unknown";
    EXPECT_EQ(first.u32(tag(T::operState_fx)), 3u) << "an unknown state shows as down";
    EXPECT_EQ(first.u32(tag(T::sesStatus_fx)), 1u);
    for (const auto& [tag_, value] : first.fields) {
      const std::string bytes(value.begin(), value.end());
      EXPECT_EQ(bytes.find("never-shown-9"), std::string::npos) << "field " << tag_;
    }
    EXPECT_EQ(keys(session(cairn::CAIRN_NEXT, 0x0A000001, 7)), std::pair(0x0A000001u, 0x80000000u));
    EXPECT_EQ(keys(session(cairn::CAIRN_NEXT, 0x0A000001, 0x80000000u)), std::pair(0x0A000002u, 22u));
    EXPECT_EQ(session(cairn::CAIRN_NEXT, 0x0A000002, 22).result, 37u);
    EXPECT_EQ(session(cairn::CAIRN_GET, 0x0A000001, 7).text(tag(T::userName_fx)), "admin");
    EXPECT_EQ(session(cairn::CAIRN_GET, 0x0A000001, 8).result, 37u);

    const auto status = [](uint32_t value) {
      return [value](cairn::cairn_SignalBuffer& b) { put_u32(b, tag(T::sesStatus_fx), value); };
    };
    cairn::test::RowAnswer active = session(cairn::CAIRN_MODIFY, 0x0A000001, 7, status(1));
    EXPECT_EQ(active.result, 35u);
    EXPECT_EQ(active.message, 2u);
    EXPECT_EQ(session(cairn::CAIRN_MODIFY, 0x0A000001, 7).result, 35u) << "no sesStatus";
    EXPECT_EQ(low->sesKillCode, uint32_t(SSHD_KILL_NONE));
    EXPECT_EQ(session(cairn::CAIRN_MODIFY, 0x0A000009, 7, status(6)).result, 37u);
    EXPECT_EQ(session(cairn::CAIRN_MODIFY, 0x0A000001, 7, status(6)).result, 0u);
    EXPECT_EQ(low->sesKillCode, uint32_t(SSHD_KILL_ADMIN));
    EXPECT_EQ(high->sesKillCode, uint32_t(SSHD_KILL_NONE)) << "only the session named";
    stop();
  });
}

}  // namespace
}  // namespace ssh
