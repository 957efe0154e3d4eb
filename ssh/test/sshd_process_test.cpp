// The service process "sshd" with the agent and a broker: its start-up
// (the five tables registered in order, the replay awaited, the cleanup
// process and the daemon recorded), a failing registration, the daemon and
// the cleanup process made again when they end, and the session hook-ups,
// each taken only from the process its protocol names; the rows of its
// tables; and its developer command run by the card's shell daemon.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <list>
#include <regex>
#include <string>
#include <vector>

#include "agent_fixture.h"
#include "appmgr/shell_daemon.h"
#include "appmgr/testing/shell_client.h"
#include "ose/bytes.h"
#include "ose/files.h"
#include "ose/services.h"
#include "ssh/sshd_env.h"
#include "ssh/sshd_hostkey.h"
#include "ssh/sshd_log.h"
#include "ssh/sshd_main.h"
#include "ssh/sshd_signals.h"
#include "ssh/sshd_tables.h"
#include "ssh/sshd_util.h"
#include "tessera/fake_tessera.h"
#include "tessera/key_manager_box.h"
#include "tessera/tessera_signals.h"
#include "utils/kalloc.h"
#include "utils/secret_stores.h"

namespace ssh {
namespace {

using namespace cairn::test;

// The daemon's stand-in: it lives until it is killed and takes what it is
// sent (the hook-up's acknowledgement among it).
std::vector<ose::SIGSELECT>* gDaemonReceived = nullptr;
// Forgets a signal once its number is noted: the number is the first four bytes, so it has to be
// read before free_buf gives the buffer back. With gDaemonReceived null the signal is just
// dropped. The loop has no exit, so a test ends this process by killing it or its block.
void waiting_daemon() {
  for (;;) {
    ose::SIGNAL* sig = ose::receive(ose::kAnySignal);
    if (gDaemonReceived) gDaemonReceived->push_back(ose::get32(sig, 0));
    ose::free_buf(&sig);
  }
}

// A process counts as ended when its type carries the zombie or the illegal bit. A process that is
// merely stopped still counts as alive, and the monitor test depends on that after it has called
// ose::stop.
bool alive(ose::PROCESS pid) { return !(ose::get_ptype(pid) & (ose::OS_ZOOMBIE | ose::OS_ILLEGAL)); }

// Polls done() in steps of 10 ms and tests it before the limit, so the condition gets a last look
// after the final delay. With ms = 1000 it is evaluated at 0, 10, ... 1000, that is up to 101
// times, before false is returned. Only the delays are counted, not the time that done() itself
// takes, which matters where the condition sends requests of its own.
bool within(const std::function<bool()>& done, ose::OSTIME ms = 5000) {
  for (ose::OSTIME waited = 0; !done(); waited += 10) {
    if (waited >= ms) return false;
    ose::delay(10);
  }
  return true;
}

// The base fixture for the service process. A test calls start(), checks env() against null, works
// on the live records through env() and data(), and calls stop() at its end. The later fixtures
// add row requests, key files, the key manager and the shell on top of the same sequence.
class SshdProcess : public AgentTest {
 protected:
  void SetUp() override { sshd_SetDaemonEntry(waiting_daemon); }
  void TearDown() override { sshd_SetDaemonEntry(nullptr); }

  // Starts the service process and waits until its start-up is done (or it
  // ended). With `console`, the process prints into that file.
  void start(const std::string& console = "") {
    // The broker comes first: the service process registers its tables with it and awaits their
    // replay before it reports its start-up as done.
    broker.start();
    settle();
    // In a block of its own, as the runtime starts it: its cleanup process
    // may kill the block.
    block = ose::create_block("sshdB", 0, false, 0, false);
    // The lambda takes console by copy because the process goes on running after start() has
    // returned and its parameter is gone. The fixture is reached through this, so status gets the
    // result of sshd_main, and it stays -1 for as long as that function has not returned.
    pid = spawn(
        "sshd:0.0", 20,
        [this, console] {
          if (!console.empty()) print_into(console);
          status = sshd_main(0, nullptr);
        },
        block);
    // Two outcomes end the wait: the process died, as after a refused registration, or it set
    // mgmtInitDone. The test on env() stands before the dereference because the environment is not
    // there in the first moments of the process. The result of within is dropped, so callers find
    // out by checking env() or alive(pid) themselves.
    within([&] { return !alive(pid) || (env() && env()->SshdEnvGetOperPtr()->mgmtInitDone == 1); });
  }
  // The process publishes the address of its environment in its variable SSHD_ENV, and the tests
  // use that address directly, so they read and write the server's own records and not a copy. The
  // result is null once the process has ended or while the pointer is not set, and it must be
  // fetched again after anything that may end the process.
  SshdEnv* env() const { return alive(pid) ? reinterpret_cast<SshdEnv*>(ose::get_envp(pid, "SSHD_ENV")) : nullptr; }
  // Dereferences env() without a check, which is why the tests put ASSERT_NE(env(), nullptr)
  // before their first use of it.
  SshdData& data() const { return *env()->SshdEnvGetDataPtr(); }
  void stop() {
    // The block may be gone already, as when the main monitor has halted it, so it is killed only
    // while it still exists.
    if (alive(block)) ose::kill_proc(block);
  }
  // Compares whole texts, not fragments: raised("Disabled") needs an event whose complete text is
  // that word. Events stay in seenEvents until a test clears them, so a match may come from any
  // earlier moment of the run.
  bool raised(const std::string& text) const {
    for (const SeenEvent& e : seenEvents)
      if (e.text == text) return true;
    return false;
  }
  // Runs inside the process whose output is to be caught, and points descriptor 1 of that process
  // at the file. The file is truncated, so old output does not show up in a new run.
  static void print_into(const std::string& file) {
    const int fd = ose::open(file.c_str(), ose::EFS_O_WRONLY | ose::EFS_O_CREAT | ose::EFS_O_TRUNC);
    ose::dup2(fd, 1);
    // After dup2 the first descriptor is surplus and is closed. If open already returned 1,
    // closing it would take away the very output that was just set up.
    if (fd != 1) ose::close(fd);
  }
  static std::string name_of(ose::PROCESS p) {
    std::string name;
    uint32_t card = 0;
    // A failed lookup gives an empty text, so a comparison with an expected name fails visibly
    // instead of reading a name that was not filled in.
    return ose::get_name_and_card(p, &name, &card) ? name : std::string();
  }

  ose::PROCESS block = 0, pid = 0;
  // The value -1 means that sshd_main has not returned; the failing start expects 1 here.
  int status = -1;
};

TEST_F(SshdProcess, StartUpRegistersTheFiveTablesAwaitsTheReplayAndRecordsItsProcesses) {
  run([&] {
    start();
    ASSERT_NE(env(), nullptr);
    // After the agent's own tables, the server's in their order, each replayed.
    const std::vector<std::string> sshd{"SshdConfig", "SshdStatus", "SshdSession", "SshdClientKeyConfigTable",
                                        "SshdClientKeyOperTable"};
    // The size is asserted first because the next line steps five places back from the end, which
    // would leave the vector if fewer tables had been registered.
    ASSERT_GE(broker.registered.size(), sshd.size());
    // Looks only at the last five names, so the number of tables registered by the agent does not
    // matter. If the agent had three, the list would hold eight and entries 3 to 7 would be
    // compared, order included.
    EXPECT_EQ(std::vector<std::string>(broker.registered.end() - long(sshd.size()), broker.registered.end()), sshd);
    // For the replay only presence is checked, not the order in which the tables were replayed.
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
    EXPECT_TRUE(raised("Disabled")) << "Secure Shell Server Start - Disabled";
    EXPECT_FALSE(raised("Started"));
    stop();
  });
}

TEST_F(SshdProcess, AFailingRegistrationEndsTheStartWithItsEvent) {
  run([&] {
    // The second of the five tables is refused, so the start fails in the middle of the sequence,
    // after SshdConfig has been accepted. start() then returns through the branch for an ended
    // process, and sshd_main's result of 1 arrives in status.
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
    // The old process number is kept because replacement is recognised by the record changing to a
    // different one. The same is done with the cleanup process further down.
    const ose::PROCESS daemon = data().pidDaemon;
    ose::kill_proc(daemon);
    ASSERT_TRUE(within([&] { return data().pidDaemon != daemon; }));
    EXPECT_TRUE(alive(data().pidDaemon));
    EXPECT_EQ(name_of(data().pidDaemon), "sshdD:0.0");
    // The end of the daemon also leaves a time stamp in the operational record, which is expected
    // to be non-zero after the replacement.
    EXPECT_NE(env()->SshdEnvGetOperPtr()->operTerminateTimeDaemon, 0u);

    const ose::PROCESS cleanup = data().pidMainCleanup;
    ose::kill_proc(cleanup);
    ASSERT_TRUE(within([&] { return data().pidMainCleanup != cleanup; }));
    // The cleanup process made at start-up is called sshdClnM:0.0, while the one made again
    // carries sshdClnD:0.0, so the name tells a replacement from the first one. The main process
    // has to survive the change.
    EXPECT_EQ(name_of(data().pidMainCleanup), "sshdClnD:0.0");
    EXPECT_TRUE(alive(pid));

    // An attach signal that is not a death notice of the recorded process
    // makes nothing.
    const ose::PROCESS now = data().pidDaemon;
    // The signal has the right number and size but comes from the test's process while the
    // recorded daemon is still running. The test settles and then expects the same daemon number,
    // since there is no event to wait for when nothing should happen.
    ose::SIGNAL* fake = utils::kalloc(kSshdAttachBytes, SSHD_DAEMON_ATTACH_SIG);
    ose::send(&fake, pid);
    settle();
    EXPECT_EQ(data().pidDaemon, now);
    stop();
  });
}

// Both modes run through the same timeline. The loop runs for 30 s and is left alone; then it is
// stopped, is still there 40 s later, and at 60 s the monitor has acted. Mode 1 ends the process,
// mode 2 only raises its event, so the reaction is expected somewhere between 40 and 60 s of
// standstill.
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
      // Mode and debug level are written straight into the live record, past the checks of a
      // configuration request. This must follow start(), because the record belongs to the running
      // process.
      env()->SshdEnvGetConfigPtr()->executionMonitorMode = c.mode;
      env()->SshdEnvGetConfigPtr()->debugLevel = 0;
      ose::delay(30 * 1000);
      EXPECT_TRUE(alive(pid)) << "a running loop is left alone";
      // Stopping suspends the process without ending it, so alive(pid) stays true and a later
      // change to false can be put down to the monitor.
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
  // Clears the buffer from offset 4 on, because the first four bytes hold the signal number set by
  // kalloc. The buffer has the full size whatever length says: length is only the announced amount
  // of data, so passing kDataBytes + 1 gives a signal that claims more than it can carry.
  ose::SIGNAL* sig = utils::kalloc(wakeup::kBytes, SSHD_WAKEUP);
  std::memset(reinterpret_cast<uint8_t*>(sig) + 4, 0, wakeup::kBytes - 4);
  ose::put32(sig, wakeup::kCommand, wakeup::kCheckDaemon);
  ose::put32(sig, wakeup::kLength, length);
  return sig;
}

// Sends three wake-ups that differ in one respect each: a foreign sender with a good length, a
// sender of the family with a bad length, and one where both are right. Only the last may carry
// out the pending restart.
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
    // send_w_s names the cleanup process as the sender, so the sender is acceptable and the
    // excessive length is the one thing left to refuse.
    ose::send_w_s(&tooLong, data().pidMainCleanup, pid);
    settle();
    EXPECT_TRUE(alive(daemon)) << "refused wake-ups run nothing";
    ose::SIGNAL* family = check_daemon_now();
    ose::send_w_s(&family, data().pidMainCleanup, pid);
    // The limit of 1000 ms is far below the ten seconds between periodic checks, so a daemon that
    // ends within it was ended by the wake-up.
    EXPECT_TRUE(within([&] { return !alive(daemon); }, 1000));
    EXPECT_EQ(oper.restartRequest, 0u);
    stop();
  });
}

// A hook-up of the session process `session` at 10.1.2.3:40022.
ose::SIGNAL* hookup_of(ose::PROCESS session, ose::OSBUFSIZE bytes = hookup::kBytes, bool terminated = true) {
  // Builds good and bad hook-ups alike. When bytes is below kBytes no field is written, since the
  // offsets could lie beyond the buffer. With terminated false the buffer is filled with 'x' and
  // the numeric fields are still set, so the name without its closing zero is the only thing
  // wrong.
  ose::SIGNAL* sig = utils::kalloc(bytes, SSHD_HOOKUP_SESSION_SIG);
  std::memset(reinterpret_cast<uint8_t*>(sig) + 4, terminated ? 0 : 'x', bytes - 4);
  if (bytes >= hookup::kBytes) {
    // The address is packed with its first number in the highest byte: 0x0A, 0x01, 0x02, 0x03 is
    // 10.1.2.3. Address and port match the slot that the test prepares and the name text written
    // below.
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
    // Disabled by default, the daemon was made but not started.
    ose::start(data().pidDaemon);
    // The session process waits for one signal and would end on receiving it. The test sends it
    // none and kills it later, so the moment of its end is known exactly.
    const ose::PROCESS session = spawn("sshdS", 20, [] { ose::receive(ose::kAnySignal); });
    // The slot the daemon took for the connection.
    SshdSession* slot = env()->SshdEnvGetSessionPtr(0);
    // The slot is initialised before address, port and process are written, so that the
    // initialisation cannot wipe them. It is written directly into the server's record, as no real
    // daemon accepts a connection here.
    sshd_InitSession(slot, 0);
    slot->clientIp = 0x0A010203;
    slot->clientPort = 40022;
    slot->spawnPid = session;

    // From a process that is not the daemon, too short, or unterminated:
    // refused and freed.
    ose::SIGNAL* stranger = hookup_of(session);
    // A plain send carries the test's own process as sender. The two signals after it name the
    // daemon, so they get past the sender check and have to fail on their size and on their
    // unterminated name.
    ose::send(&stranger, pid);
    ose::SIGNAL* shortOne = hookup_of(session, 40);
    ose::send_w_s(&shortOne, data().pidDaemon, pid);
    ose::SIGNAL* unterminated = hookup_of(session, hookup::kBytes, false);
    ose::send_w_s(&unterminated, data().pidDaemon, pid);
    settle();
    EXPECT_TRUE(received.empty());
    // A selection list begins with the number of entries, followed by that many signal numbers, so
    // this one selects the hook-up alone.
    static const ose::SIGSELECT kHookup[] = {1, SSHD_HOOKUP_SESSION_SIG};
    // A time-out of 0 looks into the queue and returns null at once when nothing is there. The
    // settle above has already given the service time to send an answer to this process.
    ose::SIGNAL* answered = ose::receive_w_tmo(0, kHookup);
    EXPECT_EQ(answered, nullptr) << "the stranger's hook-up is not answered";
    if (answered) ose::free_buf(&answered);

    ose::SIGNAL* hook = hookup_of(session);
    ose::send_w_s(&hook, data().pidDaemon, pid);
    ASSERT_TRUE(within([&] { return !received.empty(); }));
    // Compares the complete list, so exactly one acknowledgement may have come: a late answer to
    // one of the three refused signals would add an entry and fail here.
    EXPECT_EQ(received, (std::vector<ose::SIGSELECT>{SSHD_HOOKUP_SESSION_SIG})) << "answered to the daemon";

    // The session's end: a forged unhook is refused, the real one frees the
    // slot.
    ose::SIGNAL* forged = hookup_of(session);
    // Hook-up and unhook share their layout in this test, so overwriting the number in the first
    // four bytes turns one into the other. Its content names the real session; only its sender is
    // wrong.
    ose::put32(forged, 0, SSHD_UNHOOK_SESSION_SIG);
    ose::send(&forged, pid);
    settle();
    EXPECT_EQ(slot->inUse, 1u);
    // Nothing is sent to the service by the test at this point. The slot is expected to be freed
    // in consequence of the session process ending.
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
  // Row fields travel under the tag 0x100 plus their field number, so field 2 has tag 0x102. The
  // same rule serves for the fields put into a request and for those read from the answer.
  static uint32_t tag(uint32_t fx) { return 0x100 + fx; }
  // Sends one row request to the service process and returns its answer. The table's number is
  // looked up in the broker by name, so it works only for tables the broker knows. A null fill
  // sends no fields, which suits the status table because it has a single row without keys.
  cairn::test::RowAnswer ask(ose::SIGSELECT op, const char* table,
                             const std::function<void(cairn::cairn_SignalBuffer&)>& fill, uint16_t flags = 0) {
    return askRow(pid, {op, broker.table(table)->id, 0, flags, cairn::CAIRN_SIG_VERSION, 5, fill});
  }
  // Puts the two keys in front and any further fields after them. For a get or modify the pair
  // names the row itself; for a next it is the point to go on from, so (0, 0) asks for the first
  // session.
  cairn::test::RowAnswer session(ose::SIGSELECT op, uint32_t address, uint32_t port,
                                 const std::function<void(cairn::cairn_SignalBuffer&)>& more = nullptr) {
    return ask(op, "SshdSession", [&](cairn::cairn_SignalBuffer& b) {
      put_u32(b, tag(SshdSessionBaseTable::clientIp_fx), address);
      put_u32(b, tag(SshdSessionBaseTable::clientPort_fx), port);
      if (more) more(b);
    });
  }
  // Occupies a slot as if a connection had been accepted, and returns the live record, so later
  // changes made by the server can be seen through the same pointer.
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

    // The next get sees the records as they are then (the host key's
    // reason is SshdHostKey's, from a real load).
    take_slot(0, 0x0A000001, 1000);
    take_slot(3, 0x0A000002, 1000);
    const cairn::test::RowAnswer now = ask(cairn::CAIRN_GET, "SshdStatus", nullptr);
    EXPECT_EQ(now.u32(tag(S::operCurrentSessions_fx)), 2u);
    stop();
  });
}

TEST_F(SshdRows, SessionsAreListedInAddressAndPortOrderAndAModifyMayOnlyEndOne) {
  run([&] {
    start();
    ASSERT_NE(env(), nullptr);
    using T = SshdSessionBaseTable;
    // Result 37 is what these tests expect whenever no row answers to the keys, be it a next
    // beyond the last row, a get or a modify.
    EXPECT_EQ(session(cairn::CAIRN_NEXT, 0, 0).result, 37u) << "no session";

    // Slots out of order; the port compares unsigned.
    take_slot(0, 0x0A000002, 22);
    // The port 0x80000000 would be negative in a signed comparison and would sort before 7. The
    // walk below expects it after 7, so the order has to be unsigned. The slots are also filled in
    // another order than the rows are listed.
    SshdSession* high = take_slot(1, 0x0A000001, 0x80000000u);
    SshdSession* low = take_slot(2, 0x0A000001, 7);
    // Password, type and state are set on one session to see what leaves the server: the password
    // must not appear, and the type 9 and state 7 must be mapped to values the row can show.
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
    // Searches the raw bytes of each field in the answer, so the password would be found even
    // under a tag that the test does not know by name.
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
    // A modify with sesStatus 1 is refused with result 35, and so is one without the field. The
    // kill code is checked after both, because a refusal must leave the session untouched.
    cairn::test::RowAnswer active = session(cairn::CAIRN_MODIFY, 0x0A000001, 7, status(1));
    EXPECT_EQ(active.result, 35u);
    EXPECT_EQ(active.message, 2u);
    EXPECT_EQ(session(cairn::CAIRN_MODIFY, 0x0A000001, 7).result, 35u) << "no sesStatus";
    EXPECT_EQ(low->sesKillCode, uint32_t(SSHD_KILL_NONE));
    EXPECT_EQ(session(cairn::CAIRN_MODIFY, 0x0A000009, 7, status(6)).result, 37u);
    // Status 6 is the value that ends a session. It takes effect as a kill code in the record,
    // which the session is to act on; the slot is not freed by the request itself.
    EXPECT_EQ(session(cairn::CAIRN_MODIFY, 0x0A000001, 7, status(6)).result, 0u);
    EXPECT_EQ(low->sesKillCode, uint32_t(SSHD_KILL_ADMIN));
    EXPECT_EQ(high->sesKillCode, uint32_t(SSHD_KILL_NONE)) << "only the session named";
    stop();
  });
}

// A row's fields as a front end or the saved configuration writes them.
struct Row {
  // Each setter appends a function that writes one field, and returns the row so that calls can be
  // chained. The functions keep copies of their values, so a row may outlive the arguments it was
  // built from. Fields are written in the order of the calls, and a field number can occur twice.
  Row& u32(uint32_t fx, uint32_t v) {
    puts.push_back([=](cairn::cairn_SignalBuffer& b) { put_u32(b, 0x100 + fx, v); });
    return *this;
  }
  Row& text(uint32_t fx, const std::string& v) {
    puts.push_back([=](cairn::cairn_SignalBuffer& b) { put_text(b, 0x100 + fx, v); });
    return *this;
  }
  // Writes a reference by name only, with kNoIndex in the place of the index, as a key file path
  // or a key pair's name is given in these tests.
  Row& named(uint32_t fx, const std::string& v) {
    puts.push_back([=](cairn::cairn_SignalBuffer& b) {
      b.putTag(0x100 + fx);
      cairn::toSignal(cairn::cairn_NamedIndex_t(cairn::cairn_NamedIndex_t::kNoIndex, v.c_str()), b);
    });
    return *this;
  }
  Row& list(uint32_t fx, const std::list<uint32_t>& v) {
    puts.push_back([=](cairn::cairn_SignalBuffer& b) {
      b.putTag(0x100 + fx);
      cairn::toSignal(v, b);
    });
    return *this;
  }
  // Makes a Row usable wherever a fill function is expected, so the same row can serve for a live
  // request and for area().
  void operator()(cairn::cairn_SignalBuffer& b) const {
    for (const auto& put : puts) put(b);
  }
  // Gives the bare field area as the broker stores a saved row. The fields are written into a
  // signal, the bytes after the header are copied out using the length recorded in it, and only
  // then is the signal freed, as the copy reads from it.
  std::vector<uint8_t> area() const {
    cairn::cairn_SignalBuffer b;
    (*this)(b);
    cairn::cairn_Signal_t* sig = b.signalBuffer();
    const auto* bytes = reinterpret_cast<const uint8_t*>(sig);
    std::vector<uint8_t> out(bytes + cairn::kArea, bytes + cairn::kArea + ose::get32(sig, cairn::kAreaLength));
    cairn::cairn_free_buf(&sig);
    return out;
  }
  // Open to the tests on purpose of composition: the confirmation test appends an answer field,
  // and the client-key test splices one row's fields behind another's.
  std::vector<std::function<void(cairn::cairn_SignalBuffer&)>> puts;
};

// The configuration and client-key rows as the owner takes them: each
// value checked, a change that would end sessions confirmed first, then
// applied to the records with its side effects.
// Key files made with Debian's ssh-keygen on the flash volume of the test's
// box root, and what ssh-keygen makes of their public half.
struct KeyFiles {
  // Makes key `name` with the options and returns its path on the volume.
  std::string make(const std::string& name, const std::string& options) {
    // The command works on the Linux path, while the result is the box's own path under /ftl0,
    // which is what the configuration takes. Standard input is /dev/null, so ssh-keygen cannot sit
    // waiting for an answer to a prompt.
    const std::string command = "ssh-keygen -q -m PEM -N '' -C sshd-test " + options + " -f '" + linux_path(name) +
                                "' </dev/null >/dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return "/ftl0/" + name;
  }
  // The Base64 blob of the public key that ssh-keygen derives from key
  // `name`: the second word of its line.
  std::string blob(const std::string& name) {
    // Cuts out the second word. For the line "ssh-rsa AAAB sshd-test" the first space is at 7 and
    // the next at 12, so 12 - 7 - 1 = 4 characters from position 8 give "AAAB". A line without a
    // space gives a marker text with the output in it, which makes the later comparison fail
    // readably.
    const std::string line = output("ssh-keygen -y -f '" + linux_path(name) + "' 2>/dev/null");
    const size_t start = line.find(' ');
    if (start == std::string::npos) return "<no public key: " + line + ">";
    return line.substr(start + 1, line.find_first_of(" \n", start + 1) - start - 1);
  }
  // The same after make (its path unused).
  std::string blob(const std::string&, const std::string& name) { return blob(name); }
  // The public key of `name` in RFC 4716's form, as ssh-keygen exports it:
  // a header, a comment line and the Base64 lines.
  std::string rfc4716(const std::string& name) { return output("ssh-keygen -e -f '" + linux_path(name) + ".pub'"); }
  // The Base64 of key `name`'s blob with four zero bytes after it.
  std::string with_trailing_bytes(const std::string& name) {
    // Decodes the blob, lets an endless run of zero bytes follow, and cuts the stream at the
    // blob's size plus four. A blob of 100 bytes would thus become 104. The result is encoded
    // without line breaks, so it differs from a good key only by its tail.
    return output("echo '" + blob(name) + "' | base64 -d | cat - /dev/zero | head -c " +
                  std::to_string(blob_bytes(name) + 4) + " | base64 -w0");
  }
  size_t blob_bytes(const std::string& name) {
    return std::stoul(output("echo '" + blob(name) + "' | base64 -d | wc -c"));
  }

  static std::string linux_path(const std::string& name) { return ose::linux_directory("/ftl0") + "/" + name; }
  // Collects what the command prints, in pieces of up to 4095 characters, so the length of the
  // output is not limited by the buffer. If the command cannot be started the result is empty; its
  // exit status is not looked at.
  static std::string output(const std::string& command) {
    std::string text;
    if (FILE* out = ::popen(command.c_str(), "r")) {
      char buf[4096];
      while (std::fgets(buf, sizeof buf, out)) text += buf;
      ::pclose(out);
    }
    return text;
  }
};

class SshdRowOps : public SshdRows {
 protected:
  KeyFiles keys;
  cairn::test::RowAnswer config(const Row& row, uint16_t flags = 0) {
    // std::ref hands the row over without copying its list of functions. The row has to live until
    // the answer is back, which holds for a temporary in the caller's expression as the call
    // returns only with the answer.
    return ask(cairn::CAIRN_MODIFY, "SshdConfig", std::ref(row), flags);
  }
  // Gives the live record of the running process, as oper() does for the operational one. Both go
  // through env() anew on each call and must not be used once the process has ended.
  SshdConfig& cfg() const { return *env()->SshdEnvGetConfigPtr(); }
  SshdOper& oper() const { return *env()->SshdEnvGetOperPtr(); }
};

using C = SshdConfigBaseTable;

// The record's fields, in one text.
std::string shown(const SshdConfig& c) {
  // Makes two states of the record comparable in one step. The separators keep neighbours apart: 1
  // and 23 give "1;23;", while 12 and 3 give "12;3;". A field that should be covered by the check
  // that nothing was applied has to be listed here.
  std::string text;
  for (uint32_t v : {c.adminState, c.executionMonitorMode, c.maxSessions, c.sshdPort, c.maxAuthTime, c.idleTimeout,
                     c.handleErrors, c.clientKeepAliveInterval, c.globalEventInterval, c.patchVendorIds, c.debugLevel,
                     c.confHwRngSslAdminState, c.confAutoCliLoginAdminState})
    text += std::to_string(v) + ";";
  for (const char* t : {c.serverKeyId, c.authenticationBanner, c.confEncryption, c.confHmac, c.confCompression,
                        c.userAuthentication, c.hostAuthentication, c.testPatchVersion, c.testPatchValue})
    text += std::string(t) + ";";
  return text;
}

TEST_F(SshdRowOps, EachConfigurationValueIsCheckedAgainstItsRange) {
  struct Case {
    const char* what;
    Row row;
    uint32_t result, message;
  };
  const std::string aes = "aes128-ctr";
  // The cases run in this order against one process, and accepted values stay in the record, so
  // the last accepted value of a field is what the checks after the loop expect. For the ciphers,
  // seven names of ten characters with six commas make 76 characters and are taken, while eight
  // with seven commas make 87 and are refused.
  const Case cases[] = {
      {"no authentication limit", Row().u32(C::maxAuthTime_fx, 0), 0, 0},
      {"authentication 10 s", Row().u32(C::maxAuthTime_fx, 10), 0, 0},
      {"authentication 180 s", Row().u32(C::maxAuthTime_fx, 180), 0, 0},
      {"authentication 9 s", Row().u32(C::maxAuthTime_fx, 9), 35, 3},
      {"authentication 181 s", Row().u32(C::maxAuthTime_fx, 181), 35, 3},
      {"no idle limit", Row().u32(C::idleTimeout_fx, 0), 0, 0},
      {"idle 60 s", Row().u32(C::idleTimeout_fx, 60), 0, 0},
      {"idle 86400 s", Row().u32(C::idleTimeout_fx, 86400), 0, 0},
      {"idle 59 s", Row().u32(C::idleTimeout_fx, 59), 35, 5},
      {"idle 86401 s", Row().u32(C::idleTimeout_fx, 86401), 35, 5},
      {"no keep-alive", Row().u32(C::clientKeepAliveInterval_fx, 0), 0, 0},
      {"keep-alive 10 s", Row().u32(C::clientKeepAliveInterval_fx, 10), 0, 0},
      {"keep-alive 3600 s", Row().u32(C::clientKeepAliveInterval_fx, 3600), 0, 0},
      {"keep-alive 9 s", Row().u32(C::clientKeepAliveInterval_fx, 9), 35, 18},
      {"keep-alive 3601 s", Row().u32(C::clientKeepAliveInterval_fx, 3601), 35, 18},
      {"port 0", Row().u32(C::sshdPort_fx, 0), 35, 4},
      {"port 65536", Row().u32(C::sshdPort_fx, 65536), 35, 4},
      {"port 65535", Row().u32(C::sshdPort_fx, 65535), 0, 0},
      {"event interval 0", Row().u32(C::globalEventInterval_fx, 0), 35, 7},
      {"event interval 61", Row().u32(C::globalEventInterval_fx, 61), 35, 7},
      {"event interval 60", Row().u32(C::globalEventInterval_fx, 60), 0, 0},
      {"eleven sessions", Row().u32(C::maxSessions_fx, 11), 35, 2},
      {"a negative session count", Row().u32(C::maxSessions_fx, 0xFFFFFFFF), 35, 2},
      {"monitor mode 3", Row().u32(C::executionMonitorMode_fx, 3), 35, 9},
      {"admin state 0", Row().u32(C::adminState_fx, 0), 35, 0},
      {"patch vendors 8", Row().u32(C::patchVendorIds_fx, 8), 35, 10},
      {"a banner of 256", Row().text(C::authenticationBanner_fx, std::string(256, 'b')), 35, 12},
      {"a banner of 255", Row().text(C::authenticationBanner_fx, std::string(255, 'b')), 0, 0},
      {"a test patch of 81", Row().text(C::testPatchVersion_fx, std::string(81, 'v')), 35, 24},
      {"compression unknown", Row().text(C::confCompression_fx, "zlib"), 35, 21},
      {"compression of 81", Row().text(C::confCompression_fx, std::string(81, 'z')), 35, 15},
      {"compression none", Row().text(C::confCompression_fx, "none"), 0, 0},
      {"eight ciphers of 80 characters", Row().list(C::confEncryption_fx, {7, 9, 7, 9, 7, 9, 7, 9}), 35, 0},
      {"seven ciphers of 77 characters", Row().list(C::confEncryption_fx, {7, 9, 7, 9, 7, 9, 7}), 0, 0},
      {"a cipher without a name", Row().list(C::confEncryption_fx, {7, 10}), 35, 0},
      {"a MAC without a name", Row().list(C::confHmac_fx, {5, 7}), 35, 0},
      {"host patterns of 256", Row().text(C::hostAuthentication_fx, std::string(256, '1')), 35, 17},
  };
  run([&] {
    start();
    ASSERT_NE(env(), nullptr);
    for (const Case& c : cases) {
      // The record and the error count are noted before each request, because earlier cases have
      // already changed both.
      const std::string before = shown(cfg());
      const uint32_t errorsBefore = oper().configErrors;
      const cairn::test::RowAnswer a = config(c.row);
      EXPECT_EQ(a.result, c.result) << c.what;
      EXPECT_EQ(a.message, c.message) << c.what;
      // A refusal has to show three things together: a record that is the same as before, a count
      // that rose by one, and one error in the answer. For an accepted value the count has to stay
      // as it was.
      if (c.result == 35) {
        EXPECT_EQ(shown(cfg()), before) << c.what << ": nothing applied";
        EXPECT_EQ(oper().configErrors, errorsBefore + 1) << c.what;
        EXPECT_EQ(a.errors.size(), 1u) << c.what;
      } else {
        EXPECT_EQ(oper().configErrors, errorsBefore) << c.what;
      }
    }
    // What passed is in the record; two refusals count two.
    EXPECT_EQ(cfg().maxAuthTime, 180u);
    EXPECT_EQ(cfg().idleTimeout, 86400u);
    EXPECT_EQ(cfg().sshdPort, 65535u);
    EXPECT_EQ(std::string(cfg().confEncryption),
              "aes128-ctr,aes256-ctr,aes128-ctr,aes256-ctr,aes128-ctr,aes256-ctr,aes128-ctr");
    const uint32_t errorsBefore = oper().configErrors;
    // Both fields are out of range, port 0 and an idle time of 5, so checking has to go on after
    // the first error: two errors are reported and the count rises by two.
    const cairn::test::RowAnswer two = config(Row().u32(C::sshdPort_fx, 0).u32(C::idleTimeout_fx, 5));
    EXPECT_EQ(two.result, 35u);
    EXPECT_EQ(two.errors.size(), 2u);
    EXPECT_EQ(oper().configErrors, errorsBefore + 2);
    EXPECT_EQ(cfg().sshdPort, 65535u) << "the valid fields of a refused request are not applied either";
    stop();
  });
}

TEST_F(SshdRowOps, WarningsTravelWithAnAppliedChange) {
  run([&] {
    start();
    ASSERT_NE(env(), nullptr);
    // A warning leaves the result at 0 and shows up only in the message number, here 28 for the
    // list that ends up as "none". The value is applied nevertheless, in the configuration and in
    // the operational list.
    cairn::test::RowAnswer none = config(Row().list(C::confEncryption_fx, {1}));
    EXPECT_EQ(none.result, 0u);
    EXPECT_EQ(none.message, 28u);
    EXPECT_STREQ(cfg().confEncryption, "none");
    EXPECT_STREQ(oper().operEncryption, "none") << "the offered list follows";

    // The odd-looking list is stored exactly as given, with message 23 as a warning. The
    // well-formed list after it brings message 0, so the warning depends on the text and does not
    // stick.
    cairn::test::RowAnswer braces = config(Row().text(C::hostAuthentication_fx, "{ 1.2.3.4, }"));
    EXPECT_EQ(braces.result, 0u);
    EXPECT_EQ(braces.message, 23u);
    EXPECT_STREQ(cfg().hostAuthentication, "{ 1.2.3.4, }");
    cairn::test::RowAnswer patterns = config(Row().text(C::hostAuthentication_fx, "10.1.*,!10.1.2.3"));
    EXPECT_EQ(patterns.result, 0u);
    EXPECT_EQ(patterns.message, 0u);
    EXPECT_STREQ(cfg().hostAuthentication, "10.1.*,!10.1.2.3");

    const uint32_t stamped = oper().operLastTimeConfigServer;
    // Lets time pass between the saved stamp and the next change, so that the new stamp can be
    // told apart as greater.
    ose::delay(2000);
    // Four fields in one request, each with its effect checked below. The MAC numbers 6 and 5 are
    // given in falling order and the names come out in the same order, so the list expresses a
    // preference and is not sorted.
    EXPECT_EQ(config(Row()
                         .list(C::confHmac_fx, {6, 5})
                         .list(C::userAuthentication_fx, {3})
                         .u32(C::confHwRngSslAdminState_fx, 1)
                         .u32(C::confAutoCliLoginAdminState_fx, 1))
                  .result,
              0u);
    EXPECT_STREQ(cfg().confHmac, "hmac-sha2-512,hmac-sha2-256");
    EXPECT_STREQ(cfg().userAuthentication, "publickey");
    EXPECT_EQ(oper().useHwRng, 1u);
    EXPECT_EQ(cfg().confAutoCliLoginAdminState, 1u);
    EXPECT_GT(oper().operLastTimeConfigServer, stamped);
    stop();
  });
}

// The idle time-out 22222 raises the test events: tagged system-wide, the
// long texts cut at each event's limit; the server's own numbers come back
// after them.
TEST_F(SshdRowOps, TheTestIdleTimeOutRaisesTheTestEventsSystemWideOnlyWhileTheyRun) {
  // Fills a text up with dots to an exact length: "BIG-ERROR" has nine characters, so 140 dots
  // follow to make 149. This gives the form in which the long test events are expected after they
  // have been cut.
  const auto dotted = [](std::string head, size_t length) {
    head.resize(length, '.');
    return head;
  };
  // Event number and text in the order in which they must arrive: the four short ones, then the
  // four long ones, cut at 149 or 249 characters. Since whole lists are compared, a missing,
  // additional or exchanged event fails the test.
  const std::vector<std::pair<uint32_t, std::string>> expected = {
      {0x270009, "sshd-api: testing the ERROR event"},
      {0x27000A, "sshd-api: testing the WARNING event"},
      {0x27000B, "sshd-api: testing the DEBUG event"},
      {0x27000C, "sshd-api: testing the TRACE event"},
      {0x270009, dotted("BIG-ERROR", 149)},
      {0x27000A, dotted("BIG-WARNING", 149)},
      {0x27000B, dotted("BIG-DEBUG..", 249)},
      {0x27000C, dotted("BIG-TRACE..", 249)},
  };
  const auto variable = [](ose::PROCESS p, const char* name) {
    char* text = ose::get_env(p, name);
    std::string value = text ? text : "<none>";
    if (text) ose::free_buf(&text);
    return value;
  };
  run([&] {
    start();
    ASSERT_NE(env(), nullptr);
    // Gives the process recognisable numbers of its own, 3 and 2. The events must still carry
    // subscriber 255, and these numbers must be back in place when the events are done.
    ose::set_env(pid, "VAZI_SUBSCRIBER", "3");
    ose::set_env(pid, "VAZI_REALM", "2");
    // The debug and trace events are sent only when asked for.
    ASSERT_EQ(config(Row().u32(C::debugLevel_fx, 0x60000000)).result, 0u);
    // The time-out of 900 is the counter-check: an ordinary value within the range must be stored
    // without raising an event. Both values are applied as the idle time in the same way.
    for (const uint32_t idle : {900u, 22222u}) {
      // Earlier events, those of the start among them, are removed right before the request, so
      // what is seen afterwards belongs to this time-out.
      seenEvents.clear();
      ASSERT_EQ(config(Row().u32(C::idleTimeout_fx, idle)).result, 0u) << idle;
      EXPECT_EQ(cfg().idleTimeout, idle);
      const bool test = idle == 22222;
      if (test) {
        // Waiting for the expected number covers events that arrive with a delay; the settle after
        // it leaves room for surplus ones, which the comparison would then reveal.
        EXPECT_TRUE(within([&] { return seenEvents.size() >= expected.size(); }));
      }
      settle();
      std::vector<std::pair<uint32_t, std::string>> seen;
      for (const SeenEvent& e : seenEvents) {
        seen.emplace_back(e.id, e.text);
        EXPECT_EQ(e.subscriber, 255u) << e.text;
      }
      EXPECT_EQ(seen, test ? expected : decltype(expected){}) << idle;
      EXPECT_EQ(variable(pid, "VAZI_SUBSCRIBER"), "3") << idle;
      EXPECT_EQ(variable(pid, "VAZI_REALM"), "2") << idle;
    }
    stop();
  });
}

TEST_F(SshdRowOps, ChangesThatEndSessionsAreConfirmedFirst) {
  run([&] {
    start();
    ASSERT_NE(env(), nullptr);
    ASSERT_EQ(oper().mgmtInitDone, 1u);
    // The question in the answer, and the request again with its answer.
    const auto question = [](const cairn::test::RowAnswer& a) {
      return a.fields.count(18) && a.fields.at(18).size() >= 8 ? a.fields.at(18)[4] : 0;
    };
    // Repeats a request together with the operator's reply. It keeps the first eight bytes of the
    // question's field, sets bit 0x10 in the first, and appends the reply with zeros up to a
    // multiple of four. For "y" that is one character and three zeros, so the field has 12 bytes.
    // At least one zero always follows the reply.
    const auto answered = [&](const cairn::test::RowAnswer& asked, const Row& row, const char* reply) {
      std::vector<uint8_t> props = asked.fields.at(18);
      props.resize(8);
      props[0] |= 0x10;
      std::string value(props.begin(), props.end());
      value += std::string(reply) + std::string(4 - std::strlen(reply) % 4, '\0');
      // The reply is added to a copy, so the caller's row stays without it and can be sent again.
      // The added function holds its own copy of the field's bytes, too.
      Row with = row;
      with.puts.push_back([value](cairn::cairn_SignalBuffer& b) {
        b.putTag(18);
        b.put(uint32_t(value.size()), value.data());
      });
      return config(with, cairn::CAIRN_FLAG_INTERACTIVE);
    };

    // Enabling asks nothing.
    const Row enable = Row().u32(C::adminState_fx, 1);
    EXPECT_EQ(config(enable, cairn::CAIRN_FLAG_INTERACTIVE).result, 0u);
    EXPECT_EQ(cfg().adminState, 1u);
    // Enabling has asked for a restart of the daemon. The request is back at 0 once the restart is
    // carried out, and the test goes on only then, so the restart does not mix with the steps that
    // follow.
    ASSERT_TRUE(within([&] { return oper().restartRequest == 0; })) << "the daemon restarted at once";

    SshdSession* a = take_slot(0, 0x0A000001, 1000);
    SshdSession* b = take_slot(4, 0x0A000002, 1000);
    const Row disable = Row().u32(C::adminState_fx, 2);
    // Result 1 with a question means that nothing has been decided yet. Replying "n" gives result
    // 1 again and leaves the state at 1; replying "y" gives 0 and only then changes it to 2.
    const cairn::test::RowAnswer asked = config(disable, cairn::CAIRN_FLAG_INTERACTIVE);
    EXPECT_EQ(asked.result, 1u);
    EXPECT_EQ(question(asked), 26u);
    EXPECT_EQ(cfg().adminState, 1u) << "nothing applied before the answer";
    EXPECT_EQ(answered(asked, disable, "n").result, 1u);
    EXPECT_EQ(cfg().adminState, 1u);
    EXPECT_EQ(answered(asked, disable, "y").result, 0u);
    EXPECT_EQ(cfg().adminState, 2u);
    // Every session is told to end at once, not at the next periodic check.
    EXPECT_TRUE(within([&] { return a->sesKillCode == SSHD_KILL_ADMIN && b->sesKillCode == SSHD_KILL_ADMIN; }, 1000));

    // A request that cannot ask is applied at once.
    ASSERT_EQ(config(enable).result, 0u);
    ASSERT_TRUE(within([&] { return oper().restartRequest == 0; }));
    EXPECT_EQ(config(disable).result, 0u);
    EXPECT_EQ(cfg().adminState, 2u);

    // A port change asks only while enabled; in one request with enabling,
    // it asks.
    EXPECT_EQ(config(Row().u32(C::sshdPort_fx, 2222), cairn::CAIRN_FLAG_INTERACTIVE).result, 0u);
    const cairn::test::RowAnswer port =
        config(Row().u32(C::adminState_fx, 1).u32(C::sshdPort_fx, 2223), cairn::CAIRN_FLAG_INTERACTIVE);
    EXPECT_EQ(port.result, 1u);
    EXPECT_EQ(question(port), 27u);
    EXPECT_EQ(cfg().sshdPort, 2222u);
    EXPECT_EQ(cfg().adminState, 2u) << "a pending change holds back the whole request";
    // The port is 2222 already, so this is no change and neither asks nor restarts anything.
    EXPECT_EQ(config(Row().u32(C::sshdPort_fx, 2222), cairn::CAIRN_FLAG_INTERACTIVE).result, 0u) << "unchanged";

    // A new host key asks only while one is loaded.
    const std::string k1 = keys.make("k1", "-t rsa -b 2048");
    // Two names in a row are taken without a question, first a file that does not exist and then
    // k1, because no host key is loaded yet when either arrives.
    EXPECT_EQ(config(Row().named(C::serverKeyId_fx, "/ftl0/none"), cairn::CAIRN_FLAG_INTERACTIVE).result, 0u);
    EXPECT_EQ(config(Row().named(C::serverKeyId_fx, k1), cairn::CAIRN_FLAG_INTERACTIVE).result, 0u);
    EXPECT_STREQ(cfg().serverKeyId, k1.c_str());
    // The key is loaded after the request has been answered, so the test waits for it. Without the
    // wait the next request could arrive while no key is loaded and would then not be asked about.
    ASSERT_TRUE(within([&] { return data().serverKey != nullptr; }, 15000));
    const Row k2 = Row().named(C::serverKeyId_fx, keys.make("k2", "-t rsa -b 2048"));
    const cairn::test::RowAnswer key = config(k2, cairn::CAIRN_FLAG_INTERACTIVE);
    EXPECT_EQ(key.result, 1u);
    EXPECT_EQ(question(key), 29u);
    EXPECT_EQ(config(Row().named(C::serverKeyId_fx, k1), cairn::CAIRN_FLAG_INTERACTIVE).result, 0u) << "the same";
    // Confirmed: the new key replaces the old one, and every session ends.
    SshdSession* c = take_slot(2, 0x0A000003, 1000);
    EXPECT_EQ(answered(key, k2, "y").result, 0u);
    EXPECT_TRUE(within([&] { return std::string(data().svrPublicKey) == keys.blob("k2"); }, 15000))
        << data().svrPublicKey;
    EXPECT_EQ(c->sesKillCode, uint32_t(SSHD_KILL_ADMIN));
    stop();
  });
}

// The replay brings the saved row through the same checks: what it
// refuses is counted, and the start says so.
TEST_F(SshdRowOps, ASavedRowWithRefusedValuesIsReportedAtTheStart) {
  run([&] {
    // Table and saved row have to be with the broker before start(), because the replay that
    // delivers them is awaited during start-up.
    broker.declare("SshdConfig", 0, true);
    // Both values are below their lower limits, 5 under the 10 s for authentication and 30 under
    // the 60 s for idling, so two errors are expected and the defaults stay in force.
    broker.store("SshdConfig", Row().u32(C::maxAuthTime_fx, 5).u32(C::idleTimeout_fx, 30).area());
    start();
    ASSERT_NE(env(), nullptr);
    EXPECT_EQ(oper().configErrors, 2u);
    EXPECT_EQ(cfg().maxAuthTime, 30u) << "the default stays";
    EXPECT_TRUE(raised("Sshd detected errors reading config.  Some values may be 'defaulted'."));
    EXPECT_TRUE(raised("Config is out of sync!  SSHD needs to be running, and re-configured"));
    stop();
  });
}

TEST_F(SshdRowOps, ASavedRowIsTakenAtTheStartWithoutAReport) {
  run([&] {
    broker.declare("SshdConfig", 0, true);
    // The counterpart with valid values: 90 lies between 10 and 180, and the MAC list reaches the
    // operational record as well. With no errors counted, the event about the configuration being
    // out of sync must not appear.
    broker.store("SshdConfig", Row().u32(C::maxAuthTime_fx, 90).list(C::confHmac_fx, {6}).area());
    start();
    ASSERT_NE(env(), nullptr);
    EXPECT_EQ(oper().configErrors, 0u);
    EXPECT_EQ(cfg().maxAuthTime, 90u);
    EXPECT_STREQ(oper().operHmac, "hmac-sha2-512");
    EXPECT_FALSE(raised("Config is out of sync!  SSHD needs to be running, and re-configured"));
    stop();
  });
}

using K = SshdClientKeyConfigTableBaseTable;

TEST_F(SshdRowOps, ClientKeysAreKeptByAddressAndUserAndComeIntoForce) {
  run([&] {
    start();
    ASSERT_NE(env(), nullptr);
    // Sends a request with the two keys of a client key, address and user, followed by the fields
    // of more in their own order.
    const auto key = [&](ose::SIGSELECT op, uint32_t host, const std::string& user, const Row& more = Row()) {
      Row row = Row().u32(K::hostAddress_fx, host).text(K::userName_fx, user);
      row.puts.insert(row.puts.end(), more.puts.begin(), more.puts.end());
      return ask(op, "SshdClientKeyConfigTable", std::ref(row));
    };
    // The configured entry, looked up in the service process's records.
    const auto entry = [&](uint32_t host, const char* user) -> const SshdClientKeyData* {
      for (const SshdClientKeyData* e = env()->SshdEnvGetCKeyConfigPtr()->head; e; e = e->next)
        if (e->hostAddress == host && std::string(e->userName) == user) return e;
      return nullptr;
    };

    const std::string alice = keys.blob(keys.make("alice", "-t rsa -b 1024"), "alice");
    const std::string bob = keys.blob(keys.make("bob", "-t rsa -b 1024"), "bob");
    const std::string carol = keys.blob(keys.make("carol", "-t dsa"), "carol");
    EXPECT_EQ(key(cairn::CAIRN_CREATE, 0x0A000001, "alice", Row().text(K::keyData_fx, alice)).result, 0u);
    ASSERT_NE(entry(0x0A000001, "alice"), nullptr);
    EXPECT_EQ(entry(0x0A000001, "alice")->rowStatus, 1u) << "active without a status";
    // A second create for the same pair of address and user is refused with 38 and does not
    // overwrite the first entry.
    EXPECT_EQ(key(cairn::CAIRN_CREATE, 0x0A000001, "alice").result, 38u);
    // Each case steps just over one limit: 65 characters for the user, 2049 for the key data, and
    // a status of 3. The create after the loop uses 64 and 2048 characters and must succeed, which
    // fixes the limits from both sides.
    const struct {
      const char* what;
      uint32_t host;
      std::string user;
      Row more;
      uint32_t result, message;
    } refused[] = {
        {"a user of 65", 1, std::string(65, 'u'), Row(), 35, 3},
        {"key data of 2049", 1, "bob", Row().text(K::keyData_fx, std::string(2049, 'A')), 35, 4},
        {"status 3", 1, "bob", Row().u32(K::keyStatus_fx, 3), 35, 2},
    };
    for (const auto& c : refused) {
      const cairn::test::RowAnswer a = key(cairn::CAIRN_CREATE, c.host, c.user, c.more);
      EXPECT_EQ(a.result, c.result) << c.what;
      EXPECT_EQ(a.message, c.message) << c.what;
      EXPECT_EQ(entry(c.host, c.user.c_str()), nullptr) << c.what;
    }
    EXPECT_EQ(
        key(cairn::CAIRN_CREATE, 1, std::string(64, 'u'), Row().text(K::keyData_fx, std::string(2048, 'A'))).result,
        0u);

    // Shorter data in place, longer data in a new entry.
    const SshdClientKeyData* first = entry(0x0A000001, "alice");
    // Two characters fit where the former key was, so the entry keeps its address, which is what
    // comparing the pointers shows. The ten characters that follow are longer, so the entry is
    // looked up anew and the old pointer is not read any more.
    EXPECT_EQ(key(cairn::CAIRN_MODIFY, 0x0A000001, "alice", Row().text(K::keyData_fx, "BB")).result, 0u);
    EXPECT_EQ(entry(0x0A000001, "alice"), first);
    EXPECT_STREQ(first->keyData, "BB");
    EXPECT_EQ(
        key(cairn::CAIRN_MODIFY, 0x0A000001, "alice", Row().u32(K::keyStatus_fx, 2).text(K::keyData_fx, "CCCCCCCCCC"))
            .result,
        0u);
    const SshdClientKeyData* again = entry(0x0A000001, "alice");
    ASSERT_NE(again, nullptr);
    EXPECT_STREQ(again->keyData, "CCCCCCCCCC");
    EXPECT_EQ(again->rowStatus, 2u);
    EXPECT_EQ(key(cairn::CAIRN_MODIFY, 0x0A000009, "alice").result, 37u);

    // In force: only the active keys that hold a public key, listed by
    // address and then user (the 2048 bytes of 'A' are no key).
    EXPECT_EQ(key(cairn::CAIRN_CREATE, 0, "carol", Row().text(K::keyData_fx, carol)).result, 0u);
    EXPECT_EQ(key(cairn::CAIRN_CREATE, 0, "bob", Row().text(K::keyData_fx, bob)).result, 0u);
    // Walks the table in force from address 0 and an empty user, using the keys of each answer as
    // the start of the next request, until a result other than 0 ends it. It has to be a fresh
    // walk each time, as it serves as the condition of a wait.
    const auto inForce = [&] {
      std::vector<std::string> listed;
      uint32_t host = 0;
      std::string user;
      for (;;) {
        const cairn::test::RowAnswer a =
            ask(cairn::CAIRN_NEXT, "SshdClientKeyOperTable", [&](cairn::cairn_SignalBuffer& b) {
              put_u32(b, 0x100 + K::hostAddress_fx, host);
              put_text(b, 0x100 + K::userName_fx, user);
            });
        if (a.result != 0) return listed;
        host = a.u32(0x100 + K::hostAddress_fx);
        user = a.text(0x100 + K::userName_fx);
        listed.push_back(std::to_string(host) + " " + user + " " + a.text(0x100 + K::keyData_fx));
      }
    };
    const std::vector<std::string> expected{"0 bob " + bob, "0 carol " + carol};
    // alice is missing from the expected list because her status was set to 2. Keys come into
    // force some time after the request, so the test waits for the whole list.
    EXPECT_TRUE(within([&] { return inForce() == expected; }, 10000)) << inForce().size();

    EXPECT_EQ(key(cairn::CAIRN_DELETE, 0, "carol").result, 0u);
    EXPECT_EQ(key(cairn::CAIRN_DELETE, 0, "carol").result, 37u);
    EXPECT_EQ(entry(0, "carol"), nullptr);
    const std::vector<std::string> left{"0 bob " + bob};
    // The configured entry is gone as soon as the delete is answered; its disappearance from the
    // list in force is waited for in the same way as its arrival.
    EXPECT_TRUE(within([&] { return inForce() == left; }, 10000));
    stop();
  });
}

// The host key as the daemon check loads it from the file serverKeyId
// names: its public blob as ssh-keygen derives it from the same file, the
// algorithms offered for it, and why a file gives no key.
class SshdHostKey : public SshdRowOps {};

TEST_F(SshdHostKey, AKeyFileLoadsAndItsPublicBlobIsOpenSSHs) {
  struct Case {
    const char* name;
    const char* options;
    const char* offered;
  };
  const Case cases[] = {
      {"rsa", "-t rsa -b 2048", "rsa-sha2-512,rsa-sha2-256"},
      {"dsa", "-t dsa", "ssh-dss"},
  };
  run([&] {
    start();
    ASSERT_NE(env(), nullptr);
    for (const Case& c : cases) {
      const std::string path = keys.make(c.name, c.options);
      ASSERT_EQ(config(Row().named(C::serverKeyId_fx, path)).result, 0u) << c.name;
      // A loaded key is replaced by the next one named.
      const std::string blob = keys.blob(c.name);
      // Waits for the blob itself and not just for some key, because in the second round the RSA
      // key is still loaded when the DSA file is named.
      EXPECT_TRUE(within([&] { return data().svrPublicKey == blob; }, 15000))
          << c.name << ": " << data().svrPublicKey << " / " << blob << " " << data().keyDiag;
      EXPECT_STREQ(oper().operPublicKey, c.offered) << c.name;
      EXPECT_STREQ(data().keyDiag, "") << c.name;
      const cairn::test::RowAnswer status = ask(cairn::CAIRN_GET, "SshdStatus", nullptr);
      EXPECT_EQ(status.u32(0x100 + SshdStatusBaseTable::operServerKeyState_fx), 1u) << c.name << ": validKey";
      EXPECT_EQ(status.text(0x100 + SshdStatusBaseTable::operSvrPublicKey_fx), keys.blob(c.name)) << c.name;
      // The private key is in no field of the status row.
      for (const auto& [tag, value] : status.fields) {
        const std::string bytes(value.begin(), value.end());
        EXPECT_EQ(bytes.find("PRIVATE"), std::string::npos) << tag;
      }
    }
    stop();
  });
}

TEST_F(SshdHostKey, AFileThatHoldsNoUsableKeySaysWhy) {
  const std::string noFile = "The specified file does not exist, or it is not accessible.";
  const std::string unknown = "The specified key is of unknown format.  Key must be DSA format.";
  run([&] {
    start();
    ASSERT_NE(env(), nullptr);
    struct Case {
      std::string path, diag;
    };
    // The file has exactly the ten bytes written here: readable, but not a key, so it must lead to
    // the reason about the format and not to the one about access.
    const int fd = ose::open("/ftl0/text", ose::EFS_O_WRONLY | ose::EFS_O_CREAT);
    ose::write(fd, "not a key\n", 10);
    ose::close(fd);
    const std::string secret = keys.make("secret", "-t rsa -b 2048");
    // Gives the existing key file a pass phrase. The exit status is asserted, because with a file
    // left unprotected the case would load a good key and prove nothing.
    ASSERT_EQ(std::system(("ssh-keygen -q -p -N pass-word-7 -P '' -m PEM -f '" + ose::linux_directory("/ftl0") +
                           "/secret' >/dev/null 2>&1")
                              .c_str()),
              0);
    // Two reasons cover the five files. The missing path and the directory count as not
    // accessible; the text, the Ed25519 key and the protected key count as an unknown format.
    const Case cases[] = {
        {"/ftl0/missing", noFile}, {"/ftl0", noFile}, {"/ftl0/text", unknown}, {keys.make("ed", "-t ed25519"), unknown},
        {secret, unknown},  // a pass phrase is never asked for
    };
    for (const Case& c : cases) {
      ASSERT_EQ(config(Row().named(C::serverKeyId_fx, c.path)).result, 0u) << c.path;
      EXPECT_TRUE(within([&] { return std::string(data().keyDiag) == c.diag; }, 15000))
          << c.path << ": " << data().keyDiag;
      // After a failed load the private key, the public blob and the offered algorithms must be
      // empty together, and the status row must say the same as the records.
      EXPECT_EQ(data().serverKey, nullptr) << c.path;
      EXPECT_STREQ(data().svrPublicKey, "") << c.path;
      EXPECT_STREQ(oper().operPublicKey, "") << c.path;
      const cairn::test::RowAnswer status = ask(cairn::CAIRN_GET, "SshdStatus", nullptr);
      EXPECT_EQ(status.u32(0x100 + SshdStatusBaseTable::operServerKeyState_fx), 2u) << c.path;
      EXPECT_EQ(status.text(0x100 + SshdStatusBaseTable::operKeyDiagInfo_fx), c.diag) << c.path;
      // The next change clears the reason until the next load says it again.
      ASSERT_EQ(config(Row().named(C::serverKeyId_fx, "")).result, 0u);
      EXPECT_STREQ(data().keyDiag, "");
    }
    stop();
  });
}

// A key pair of the box named as the host key: the broker resolves its
// name, the key manager hands out its DER private key, and only its
// answer to this request counts.
class SshdKeyManagerKey : public SshdRowOps {
 protected:
  // The DER private key (traditional form) of key file `name`, by openssl.
  std::vector<uint8_t> der(const std::string& name) {
    // Needs the key file made before by keys.make under the same name. The converted copy is
    // written next to it on the Linux side and its bytes are returned.
    const std::string path = KeyFiles::linux_path(name);
    tessera::test::sh("openssl pkey -traditional -in '" + path + "' -outform DER -out '" + path + ".der'");
    return tessera::test::readFile(path + ".der");
  }
  // Declares the key-pair table and stores the box's pairs (vSwitch 0) by
  // name and index, for the broker to resolve.
  void store_pairs(const std::vector<std::pair<std::string, uint16_t>>& pairs) {
    // The reference returned by declare is used to complete the table's description before rows
    // are stored. The tests call this before start(), so the names can be resolved as soon as the
    // server asks.
    cairn::test::FakeTable& t = broker.declare("tessera_keypairs", 1, true, 1);
    t.named = t.perVSwitch = true;
    t.low = 1;
    t.high = 65535;
    for (const auto& [name, index] : pairs) {
      tessera::test::KeyPairRow row;
      row.name = name;
      row.index = index;
      broker.store("tessera_keypairs", row.area(), 0);
    }
  }
  // Names `id` as the host key and waits for the load's outcome.
  bool named(const std::string& id, const std::function<bool()>& outcome) {
    // The request is accepted even when the name leads to no key, so result 0 is expected in each
    // use. Whether a key came of it shows only later, through outcome, within 15 s.
    EXPECT_EQ(config(Row().named(C::serverKeyId_fx, id)).result, 0u) << id;
    return within(outcome, 15000);
  }
  tessera::test::FakeTessera keyManager;
};

TEST_F(SshdKeyManagerKey, AKeyPairOfTheBoxLoadsByItsNameAndItsPublicBlobIsOpenSSHs) {
  struct Case {
    const char* name;
    const char* options;
    uint32_t alg;
    uint16_t index;
    const char* offered;
  };
  // The index 300 does not fit into one byte, so the check of the request's 16-bit index field
  // would notice a truncated index, which 7 alone would not.
  const Case cases[] = {
      {"rsaPair", "-t rsa -b 2048", tessera::kTesseraAlgRsa, 7, "rsa-sha2-512,rsa-sha2-256"},
      {"dsaPair", "-t dsa", tessera::kTesseraAlgDsa, 300, "ssh-dss"},
  };
  run([&] {
    store_pairs({{"rsaPair", 7}, {"dsaPair", 300}});
    for (const Case& c : cases) {
      keys.make(c.name, c.options);
      tessera::test::FakeKeyPair pair;
      pair.alg = c.alg;
      pair.key = der(c.name);
      ASSERT_FALSE(pair.key.empty()) << c.name;
      keyManager.keyPairs[c.index] = pair;
    }
    // The name is set before the key manager starts, and the key manager starts before the server,
    // so it can be found under the expected name when the first key is asked for.
    keyManager.name = tessera::kTesseraProcessName;
    keyManager.start();
    start();
    ASSERT_NE(env(), nullptr);
    for (const Case& c : cases) {
      const std::string blob = keys.blob(c.name);
      EXPECT_TRUE(named(c.name, [&] { return data().svrPublicKey == blob; }))
          << c.name << ": " << data().svrPublicKey << " / " << blob << " " << data().keyDiag;
      EXPECT_STREQ(oper().operPublicKey, c.offered) << c.name;
      EXPECT_STREQ(data().keyDiag, "") << c.name;
      EXPECT_EQ(data().pidTessera, keyManager.pid()) << c.name;
      // The last request seen belongs to the current round, since the wait above has ended with
      // that round's key. Its size, sender, tag, index and format are checked against the layout
      // the key manager expects.
      const ose::test::SeenSignal* request = keyManager.last(tessera::tessera_GetKeySig);
      ASSERT_NE(request, nullptr) << c.name;
      EXPECT_EQ(request->size(), 294u) << c.name;
      EXPECT_EQ(request->from, pid) << c.name;
      EXPECT_EQ(request->u32(tessera::TesseraRequest::kWord), 1u) << c.name;
      EXPECT_EQ(request->u32(tessera::TesseraRequest::kTag), 0x1234u) << c.name;
      EXPECT_EQ(request->u8(tessera::TesseraRequest::kVSwitch), 0u) << c.name;
      EXPECT_EQ(request->u16(tessera::TesseraRequest::kIndex), c.index) << c.name;
      EXPECT_EQ(request->u8(tessera::TesseraGetKey::kCrt), 0u) << c.name;
      EXPECT_EQ(request->u32(tessera::TesseraGetKey::kFormat), 2u) << c.name << ": DER";
      EXPECT_EQ(request->u8(tessera::TesseraGetKey::kHasPassword), 0u) << c.name;
      const cairn::test::RowAnswer status = ask(cairn::CAIRN_GET, "SshdStatus", nullptr);
      EXPECT_EQ(status.u32(0x100 + SshdStatusBaseTable::operServerKeyState_fx), 1u) << c.name << ": validKey";
    }
    // The key manager was started by the test before the server's block existed and is ended
    // separately; stop() takes care of the block alone.
    keyManager.kill();
    stop();
  });
}

// A 5394 of another process, to the request's tag, with a sound key: sent
// once the key manager has the request (it never answers).
void forge_answer(tessera::test::FakeTessera& keyManager, ose::PROCESS to, const std::vector<uint8_t>& der) {
  // Waits until the real request has reached the key manager, so the forged answer arrives while
  // the server is waiting for one. Word, tag, algorithm and length are all what a good answer
  // would have; what is wrong is that it comes from the process "forger". The key bytes are
  // captured by copy, as the process runs on after this function returns.
  spawn("forger", 20, [&keyManager, to, der] {
    while (keyManager.count(tessera::tessera_GetKeySig) == 0) ose::delay(10);
    using A = tessera::TesseraKeyAnswer;
    ose::SIGNAL* sig = ose::alloc(ose::OSBUFSIZE(A::kHeader + der.size()), tessera::tessera_GetKeyAck);
    // Zeroes header and data behind the signal number, so the fields not set below have a defined
    // value and cannot be the reason for a refusal.
    std::memset(reinterpret_cast<uint8_t*>(sig) + 4, 0, A::kHeader + der.size() - 4);
    ose::put32(sig, tessera::TesseraRequest::kWord, 1);
    ose::put32(sig, tessera::TesseraRequest::kTag, 0x1234);
    ose::put32(sig, A::kAlg, tessera::kTesseraAlgRsa);
    ose::put32(sig, A::kLength, uint32_t(der.size()));
    std::memcpy(reinterpret_cast<uint8_t*>(sig) + A::kData, der.data(), der.size());
    ose::send(&sig, to);
  });
}

TEST_F(SshdKeyManagerKey, APairTheKeyManagerCannotHandOutLeavesNoKeyAndSaysWhy) {
  const std::string notConfigured =
      "The specified key does not yet appear to be configured under certificate/key management.";
  const std::string notResponding = "The certificate/key management application is not responding at this time.";
  const std::string failed = "The certificate/key management application responded with an error.";
  const std::string unknown = "The specified key is of unknown format.  Key must be DSA format.";
  struct Case {
    const char* what;
    std::function<void(tessera::test::FakeKeyPair&)> pair;  // the pair of "hostKey"
    std::function<void(tessera::test::FakeTessera&)> manager;
    const std::string& diag;
    bool forged = false;
  };
  // A generic lambda, so the one object fits both function types in the table: the one that
  // changes the key pair and the one that changes the key manager.
  const auto none = [](auto&) {};
  // The order counts at both ends. The first case is recognised by its address and gets a name
  // that was not stored, and the last one kills the key manager, which is not started again.
  const Case cases[] = {
      {"a name the broker does not know", none, none, notConfigured},
      {"an error result", [](auto& p) { p.result = 5; }, none, failed},
      {"algorithm 3", [](auto& p) { p.alg = tessera::kTesseraAlgNone; }, none, unknown},
      {"an RSA key named DSA", [](auto& p) { p.alg = tessera::kTesseraAlgDsa; }, none, unknown},
      {"bytes that are no key",
       [](auto& p) {
         p.key = {0x30, 0x03, 0x02, 0x01, 0x00};
       },
       none, unknown},
      {"a key length past the answer", [](auto& p) { p.claimedLength = uint32_t(p.key.size() + 1); }, none, failed},
      {"an answer shorter than its header", none, [](auto& m) { m.answerSize = 40; }, failed},
      {"no answer", none, [](auto& m) { m.silent = true; }, notResponding},
      {"an answer of another process only", none, [](auto& m) { m.silent = true; }, notResponding, true},
      {"no key manager", none, [](auto& m) { m.kill(); }, notResponding},
  };
  run([&] {
    store_pairs({{"hostKey", 12}});
    keys.make("hostKey", "-t rsa -b 2048");
    const std::vector<uint8_t> sound = der("hostKey");
    ASSERT_FALSE(sound.empty());
    keyManager.name = tessera::kTesseraProcessName;
    keyManager.start();
    start();
    ASSERT_NE(env(), nullptr);
    for (const Case& c : cases) {
      // Each case starts from a fresh pair with the sound key and then spoils one thing, so the
      // expected reason can be traced to that alone.
      tessera::test::FakeKeyPair pair;
      pair.key = sound;
      c.pair(pair);
      keyManager.keyPairs[12] = pair;
      c.manager(keyManager);
      // The forger has to exist before named() is called, because named() waits for the outcome
      // and the forged answer must come during that wait.
      if (c.forged) forge_answer(keyManager, pid, sound);
      const std::string id = &c == &cases[0] ? "noSuchKey" : "hostKey";
      EXPECT_TRUE(named(id, [&] { return std::string(data().keyDiag) == c.diag; })) << c.what << ": " << data().keyDiag;
      EXPECT_EQ(data().serverKey, nullptr) << c.what;
      EXPECT_STREQ(data().svrPublicKey, "") << c.what;
      const cairn::test::RowAnswer status = ask(cairn::CAIRN_GET, "SshdStatus", nullptr);
      EXPECT_EQ(status.u32(0x100 + SshdStatusBaseTable::operServerKeyState_fx), 2u) << c.what;
      EXPECT_EQ(status.text(0x100 + SshdStatusBaseTable::operKeyDiagInfo_fx), c.diag) << c.what;
      ASSERT_EQ(config(Row().named(C::serverKeyId_fx, "")).result, 0u);
      // Puts the key manager back to answering normally with its full size. Clearing the requests
      // matters for the forger, which waits for a count above 0: with the request of the preceding
      // case still listed it would send its answer too early.
      keyManager.silent = false;
      keyManager.answerSize.reset();
      keyManager.requests.clear();
    }
    stop();
  });
}

// What of a configured client key comes into force: the Base64 lines of
// its text or of the file it names, when they hold a public key; never a
// secret store's text, nor a key-manager reference. The configured entries
// all stay.
class SshdClientKeys : public SshdRowOps {};

TEST_F(SshdClientKeys, AKeyComesIntoForceCleanedAndCheckedOrNotAtAll) {
  run([&] {
    start();
    ASSERT_NE(env(), nullptr);
    keys.make("rsa", "-t rsa -b 1024");
    keys.make("dsa", "-t dsa");
    const std::string rsa = keys.blob("rsa"), dsa = keys.blob("dsa");
    const std::string exported = keys.rfc4716("rsa");
    // Makes sure that the exported text really has the header line, as several cases below are
    // derived from it.
    ASSERT_NE(exported.find("---- BEGIN SSH2 PUBLIC KEY ----"), std::string::npos) << exported;
    const auto file = [](const char* path, const std::string& text) {
      const int fd = ose::open(path, ose::EFS_O_WRONLY | ose::EFS_O_CREAT | ose::EFS_O_TRUNC);
      ose::write(fd, text.data(), text.size());
      ose::close(fd);
    };
    file("/ftl0/rsa.rfc", exported);
    file("/ftl0/junk", "---- BEGIN SSH2 PUBLIC KEY ----\nQUFBQQ==\n---- END SSH2 PUBLIC KEY ----\n");
    // The operators' account store, holding a key's text: never read.
    file(utils::kLocalAccountsFile, exported);
    // The first five users hold the same sound kind of key in different wrappings and must come
    // out as the bare blob. The others have to be left out: references that are not followed, a
    // file that is missing, and blobs with four bytes too many, eight characters cut off, or no
    // complete key in them.
    struct Case {
      const char* user;
      std::string keyData;
      std::string inForce;  // empty: left out
    } cases[] = {
        {"text", exported, rsa},
        {"crlf", std::regex_replace(exported, std::regex("\n"), "\r\n"), rsa},
        {"blob", rsa, rsa},
        {"dsa", dsa, dsa},
        {"file", "/ftl0/rsa.rfc", rsa},
        {"junkfile", "/ftl0/junk", ""},
        {"store", utils::kLocalAccountsFile, ""},
        {"missing", "/ftl0/none", ""},
        {"manager", "tessera:hostKey", ""},
        {"index", "tesseraIdx:3", ""},
        {"trailing", keys.with_trailing_bytes("rsa"), ""},
        {"cut", rsa.substr(0, rsa.size() - 8), ""},
        {"notkey", "AAAAB3NzaC1yc2E=", ""},
    };
    // Each entry is accepted by the configuration, also those that will never be used, since
    // whether the data is a key is judged later.
    for (const Case& c : cases)
      ASSERT_EQ(ask(cairn::CAIRN_CREATE, "SshdClientKeyConfigTable",
                    Row().u32(K::hostAddress_fx, 0).text(K::userName_fx, c.user).text(K::keyData_fx, c.keyData))
                    .result,
                0u)
          << c.user;
    const auto inForce = [&](const char* user) {
      const cairn::test::RowAnswer a =
          ask(cairn::CAIRN_GET, "SshdClientKeyOperTable", Row().u32(K::hostAddress_fx, 0).text(K::userName_fx, user));
      return a.result == 0 ? a.text(0x100 + K::keyData_fx) : std::string();
    };
    // A key that has not been looked at yet gives the same empty answer as one that was left out.
    // The empty ones are therefore judged only after the first user's key has come into force.
    ASSERT_TRUE(within([&] { return inForce("text") == rsa; }, 10000));
    for (const Case& c : cases) EXPECT_EQ(inForce(c.user), c.inForce) << c.user;
    size_t configured = 0;
    // Counts the configured entries directly in the server's records: being left out of the list
    // in force must not remove an entry from the configuration.
    for (const SshdClientKeyData* e = env()->SshdEnvGetCKeyConfigPtr()->head; e; e = e->next) ++configured;
    EXPECT_EQ(configured, std::size(cases));
    stop();
  });
}

// The developer command "sshd" as a developer meets it: registered by the
// main process with the card's shell daemon, run by the daemon in the proxy
// of the server's block, what it prints where the main process prints.
class SshdDevCmd : public SshdKeyManagerKey {
 protected:
  static constexpr const char* kConsole = "/ram/sshd.out";
  void start_with_shell() {
    // The shell daemon has to run before the server, because the main process registers its
    // command with it during start-up. The server's output goes to the file from which the shell
    // client reads.
    shell.daemon = appmgr::start_shell_daemon();
    start(kConsole);
  }
  // What "sshd <words>" printed after its first line, which goes to *first.
  std::string sshd(const std::string& words, std::string* first = nullptr) {
    EXPECT_TRUE(shell.run(("sshd " + words).c_str())) << words;
    const std::string out = shell.said(kConsole);
    const size_t eol = out.find('\n');
    if (first) *first = out.substr(0, eol + 1);
    return eol == std::string::npos ? std::string() : out.substr(eol + 1);
  }
  // This declaration hides the inherited config(row), so the tests of this fixture change the
  // configuration through the command or directly in the record, not through a row request.
  SshdConfig& config() const { return *env()->SshdEnvGetConfigPtr(); }
  SshdSession& slot(uint32_t index) const { return *env()->SshdEnvGetSessionPtr(index); }
  appmgr::test::ShellClient shell;
};

TEST_F(SshdDevCmd, TheMainProcessRegistersItTheHelpIsTheDefaultAndAnUnknownOneFallsThrough) {
  run([&] {
    start_with_shell();
    ASSERT_NE(env(), nullptr);
    const ose::ShellCommand* registered = ose::shell_cmd(ose::shell_find_cmd("sshd"));
    ASSERT_NE(registered, nullptr);
    EXPECT_EQ(registered->description, "Development interface for sshd");
    char proxy[32];
    // The proxy's name ends in the block number as eight hex digits, so finding it shows that the
    // command runs in the server's block and not in that of the shell daemon.
    std::snprintf(proxy, sizeof proxy, "ose_cmd_proxy:%08x", unsigned(ose::get_bid(pid)));
    EXPECT_TRUE(ose::hunt(proxy, 0, nullptr, nullptr)) << "one proxy for the server's block";

    std::string first;
    const std::string help = sshd("", &first);
    // Without a word the announcement reads "argc 1, cmd: help", so the default is put in place
    // before the line is printed. The process number varies from run to run, hence the pattern
    // instead of a fixed text.
    EXPECT_TRUE(std::regex_match(
        first,
        std::regex(
            R"(\.\.\.sshd called\.\.\.\(thread pid is [0-9a-f]{8}\), argc 1, cmd: help, arg1 , arg2 , arg3 \n)")))
        << first;
    for (const char* line :
         {"      sshd: <cmd> <val>\n", " DumpData:\n", "      dump:session <index>\n",
          "      config:admin-mode  <val> sets sshd admin state\n",
          "      config:keepalive-int <val> keep alive interval 0, or 10-3600\n",
          "      config:test-patch  <ver> <val> set up test patch with version, bit-value\n",
          "           wildcards: multi-char: '*', single char: '?' (ie unix's * ?)\n",
          "           If list isn't specified, it uses the operHostList\n",
          "      dbg:exec-level  <val>     used to limit processing based on flag value\n", " Debug BugFixes:\n",
          " MEMORY Info\n", "      mem:watch-size <val> specify a 'malloc size' to watch, allows easy breakpoint\n"})
      EXPECT_NE(help.find(line), std::string::npos) << line;
    EXPECT_EQ(sshd("help"), help);

    // The line for an unknown word shows which of the three arguments were present: "bogus a b"
    // gives 1-1, 2-1, 3-0. The capitalised "Help" is among the unknown ones, so the words are
    // compared with regard to case.
    const struct {
      std::string words;
      const char* flags;
    } unknown[] = {{"bogus", "1-0, 2-0, 3-0"},
                   {"bogus a b", "1-1, 2-1, 3-0"},
                   {"bogus a b c", "1-1, 2-1, 3-1"},
                   {"Help", "1-0, 2-0, 3-0"}};
    for (const auto& c : unknown)
      EXPECT_EQ(sshd(c.words), std::string("\nfell through the command case: val-args: ") + c.flags + "\n") << c.words;
    // Each word is cut to 80 characters.
    sshd(std::string(100, 'x') + " " + std::string(90, 'y'), &first);
    EXPECT_NE(first.find("cmd: " + std::string(80, 'x') + ", arg1 " + std::string(80, 'y') + ", arg2 , arg3 \n"),
              std::string::npos)
        << first;
    stop();
  });
}

TEST_F(SshdDevCmd, ConfigurationSubcommandsSetTheLiveRecordUncheckedAndPrintIt) {
  run([&] {
    start_with_shell();
    ASSERT_NE(env(), nullptr);
    const SshdOper& oper = *env()->SshdEnvGetOperPtr();
    struct Case {
      std::string words;
      std::function<uint32_t()> field;
      uint32_t value;
      std::string output;
    };
    const auto maxSessions = [&] { return config().maxSessions; };
    const auto debugLevel = [&] { return config().debugLevel; };
    const auto autoLogin = [&] { return config().confAutoCliLoginAdminState; };
    // The cases build on one another. "max-sessions" without a value shows the 7 set before it,
    // "x" is read as 0, and 99 is stored although a row request refuses even 11. For autoCliLogin
    // the value 5 leaves the 2 of the line before.
    const Case cases[] = {
        {"config:max-sessions 7", maxSessions, 7, "...max-sessions is: 7 (0x00000007)\n"},
        {"config:max-sessions", maxSessions, 7, "...max-sessions is: 7 (0x00000007)\n"},
        {"config:max-sessions x", maxSessions, 0, "...max-sessions is: 0 (0x00000000)\n"},
        {"config:max-sessions 99", maxSessions, 99, "...max-sessions is: 99 (0x00000063)\n"},  // unchecked
        {"config:debug-level 33", debugLevel, SSHD_DBG_ERROR | SSHD_DBG_TRACE, "...debug-level is: 33 (0x00000021)\n"},
        {"config:idle-time 120", [&] { return config().idleTimeout; }, 120, "...idle-time is: 120 (0x00000078)\n"},
        {"config:autoCliLogin 2", autoLogin, 2, "...mode to OFF\n...auto-cli-mode is: 2\n"},
        {"config:autoCliLogin 5", autoLogin, 2, "...Unexpected mode value, not set\n...auto-cli-mode is: 2\n"},
        {"config:autoCliLogin 1", autoLogin, 1, "...mode to ON\n...auto-cli-mode is: 1\n"},
        {"config:test-patch SSH-2.0-x", [&] { return data().testPatchBits; }, 0,
         "test-patch requires 2xargs: <version> <value>\n"},
        {"config:test-patch SSH-2.0-x 18", [&] { return data().testPatchBits; }, 18, "...test-patch set: 18\n"},
    };
    for (const Case& c : cases) {
      EXPECT_EQ(sshd(c.words), c.output) << c.words;
      EXPECT_EQ(c.field(), c.value) << c.words;
    }
    // The debug level's help changes nothing.
    const std::string levels = sshd("config:debug-level help");
    // rfind with position 0 can match at the beginning only, so this checks that the output starts
    // with the two lines given.
    EXPECT_EQ(levels.rfind("Debug Level Help:\ncommon values: 0x7fffffff = 2147483647, 0x00ffffff = 16777215\n", 0), 0u)
        << levels;
    for (const char* line : {"Message-Output:\n", "      nmanagement   0x00002000\n", "Event-Output:\n",
                             "      skipAllEvents 0x01000000\n", "      sendTrace     0x40000000\n"})
      EXPECT_NE(levels.find(line), std::string::npos) << line;
    EXPECT_EQ(config().debugLevel, 33u);

    // Texts are cut to their field; a list is offered at once.
    EXPECT_EQ(sshd("config:key-id " + std::string(40, 'k')), "...key-id is: '" + std::string(32, 'k') + "'\n");
    EXPECT_EQ(sshd("config:encrypt aes256-ctr"), "...encrypt is: 'aes256-ctr'\n");
    EXPECT_STREQ(oper.operEncryption, "aes256-ctr");

    // The port changes at once, but the daemon goes on with its socket.
    const ose::PROCESS daemon = data().pidDaemon;
    EXPECT_EQ(sshd("config:tcp-port 2300"), "...tcp-port is: 2300 (0x000008fc)\n");
    EXPECT_EQ(config().sshdPort, 2300u);
    ose::delay(25 * 1000);  // past two daemon checks
    EXPECT_EQ(data().pidDaemon, daemon);
    EXPECT_TRUE(alive(daemon));
    EXPECT_EQ(oper.restartRequest, 0u);
    stop();
  });
}

TEST_F(SshdDevCmd, ActionsTestTheHostPatternsTheRandomNumbersTheClockAndEndSessions) {
  run([&] {
    start_with_shell();
    ASSERT_NE(env(), nullptr);
    const struct {
      std::string words;
      std::string output;
    } cases[] = {
        {"act:hostcheck 1.2.3.4",
         "\nSSHD-HostCheck: HostIP   1.2.3.4\n         (oper) HostList none\n"
         "                return   0\n\n"},
        {"act:hostcheck 1.2.3.4 10.*,1.2.?.4",
         "\nSSHD-HostCheck: HostIP   1.2.3.4\n         (arg2) HostList "
         "10.*,1.2.?.4\n                return   1\n\n"},
        {"act:hostcheck 1.2.3.4 !1.2.3.*",
         "\nSSHD-HostCheck: HostIP   1.2.3.4\n         (arg2) HostList "
         "!1.2.3.*\n                return   -1\n\n"},
        {"act:hostcheck", "\nSSHD-HostCheck: requires 1xArgs: <host> [<host-list>]\n"},
        {"act:mode-bits",
         "  mode_t Bits: REG  00008000\n  mode_t Bits: DIR  00004000\n  mode_t Bits: BLK  00006000\n"
         "  mode_t Bits: LNK  0000a000\n  mode_t Bits: CHR  00002000\n  mode_t Bits: FIFO 00001000\n"},
        {"act:kill-session 10", "...kell-session: null session pointer\n"},
        {"act:kill-session", "...kell-session: null session pointer\n"},
        {"act:reset-client-keys 0", "reset-ClientKeys...clock (0-config, 1-oper) reset to 0\n"},
        {"dbg:exec-level 7", "...exec-level is: 7\n"},
        {"dbg:exec-level", "...exec-level is: 7\n"},
        {"dbg:handle-errors x", "...handle-errors is: 0\n"},
        {"bug:VDfmode x", "...vdffcf - VanDyke FileFormatCharFix is: 'x'\n"},
        {"bug:VDfmode xy", "...vdffcf - VanDyke FileFormatCharFix takes a single character as an arg\n"},
        {"patch:set SSH-2.0-x", "...error, patch:set requires 2xargs, clientstring, bits\n"},
        {"act:rng-config 0",
         "...rng-config: haveHwRng: 0, (oper)UseHwRng: 0, FSM-StateOfHwRngSsl: 0, lastUsed: 0 ('?')\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(sshd(c.words), c.output) << c.words;

    // A kill code for a session in use; a free slot stays as it is.
    SshdSession& used = slot(3);
    sshd_InitSession(&used, 3);
    EXPECT_EQ(sshd("act:kill-session 3"), "...kill-session:  # 3\n");
    EXPECT_EQ(used.sesKillCode, uint32_t(SSHD_KILL_ADMIN));
    EXPECT_NE(used.sesKillTime, 0u);
    EXPECT_EQ(sshd("act:kill-session 5"), "...kill-session:  # 5\n");
    EXPECT_EQ(slot(5).sesKillCode, 0u);
    EXPECT_EQ(slot(5).sesKillTime, 0u);
    // The slot was taken by the test and not by a connection, so the test gives it back itself.
    sshd_FreeSessionPtr(&used);

    // At most 500 values, six to a line, then an empty line.
    for (const auto& [words, count] :
         {std::pair<std::string, size_t>{"act:rng-bytes 1000", 500}, {"act:rng-bytes", 1}, {"act:rng-bytes 13", 13}}) {
      const std::string out = sshd(words);
      EXPECT_EQ(out.find("...rng-bytes: max is 500 words\n") == 0, count == 500) << words;
      EXPECT_NE(out.find("...rng-bytes: got " + std::to_string(count) + " randomLongs, start: "), std::string::npos)
          << out;
      // Takes the text after the line with "randomLongs", so that hexadecimal digits in the
      // heading are not counted as values.
      const std::string values = out.substr(out.find('\n', out.find("randomLongs")) + 1);
      const std::regex value(" [0-9a-f]{8}");
      EXPECT_EQ(
          size_t(std::distance(std::sregex_iterator(values.begin(), values.end(), value), std::sregex_iterator())),
          count)
          << words;
      // Six values go on a line, the count is rounded up, and one empty line follows. For 13 that
      // is (13 + 5) / 6 = 3 lines and 4 line ends; for 500 it is 84 lines and 85 line ends.
      EXPECT_EQ(size_t(std::count(values.begin(), values.end(), '\n')), (count + 5) / 6 + 1) << values;
      EXPECT_EQ(values.substr(values.size() - 2), "\n\n") << words;
    }

    // The clock, and the check over 231 seconds of waits.
    EXPECT_TRUE(std::regex_match(sshd("act:time"), std::regex("\nSSHD-TIME-TICKS: [0-9]+\n")));
    EXPECT_TRUE(std::regex_match(sshd("act:time details"),
                                 std::regex("\nSSHD-TIME-TICKS: [0-9]+ \\(raw [0-9]+, micro: [0-9]+\n")));
    EXPECT_EQ(sshd("act:time check now"), "") << "check with a second argument does nothing";
    // The nine waits of the check add up to 231 s: 1 + 5 + 10 + 15 + 20 + 30 + 40 + 50 + 60.
    const std::string check = sshd("act:time check");
    const std::regex checked(
        "checked  ([0-9]{2}) seconds, [0-9]+ \\(raw [0-9]+, micro: ([0-9]+), diff-ticks: ([0-9]+)\\)");
    std::vector<unsigned long> seconds;
    for (std::sregex_iterator m(check.begin(), check.end(), checked), end; m != end; ++m) {
      seconds.push_back(std::stoul((*m)[1]));
      // Ticks passed, times microseconds per tick, must reach at least the seconds claimed. If a
      // tick were 10000 microseconds, the line for 5 seconds would need 500 ticks or more. More is
      // allowed, since a wait may last longer than asked.
      EXPECT_GE(std::stoul((*m)[3]) * std::stoul((*m)[2]), seconds.back() * 1000000) << (*m)[0];
    }
    EXPECT_EQ(seconds, (std::vector<unsigned long>{1, 5, 10, 15, 20, 30, 40, 50, 60})) << check;

    // The test events and the trace classes.
    EXPECT_EQ(sshd("act:internal-events"), "act:internal-events...\n");
    EXPECT_TRUE(raised("sshd-api: testing the ERROR event"));
    EXPECT_TRUE(raised("sshd-api: testing the WARNING event"));
    EXPECT_EQ(sshd("act:dbg-printfs"), "act:dbg-printfs...\n");
    stop();
  });
}

TEST_F(SshdDevCmd, TheTestPatchIsSetShownAndDumped) {
  run([&] {
    start_with_shell();
    ASSERT_NE(env(), nullptr);
    const std::string set = sshd("patch:set SSH-2.0-Foo 34");
    // The value 34 is shown twice, as the text given and as bits in hex, where 34 is 00000022. The
    // summary is taken from the live record, so the test does not fix its wording, only that it is
    // the same and not empty.
    EXPECT_EQ(set,
              "testPatchVersion: 'SSH-2.0-Foo'\ntestPatchValue: '34'\ntestPatchBits: 00000022\n"
              "testPatchSummary: '" +
                  std::string(data().testPatchSummary) + "'\n\n   ...patch:set\n");
    EXPECT_EQ(data().testPatchBits, 34u);
    EXPECT_NE(std::string(data().testPatchSummary), "");
    // Shown, not cleared.
    EXPECT_EQ(sshd("patch:see"), set.substr(0, set.find("\n\n")) + "\n\n   ...patch:see\n");
    EXPECT_EQ(data().testPatchBits, 34u);
    const std::string dump = sshd("patch:dump");
    EXPECT_NE(dump.find("SSHD Internal Patches - "), std::string::npos) << dump;
    EXPECT_NE(dump.find("testPatchVersion: 'SSH-2.0-Foo'"), std::string::npos) << dump;
    stop();
  });
}

TEST_F(SshdDevCmd, TheMemoryMonitorFindsAnOverrunBlock) {
  run([&] {
    start_with_shell();
    ASSERT_NE(env(), nullptr);
    EXPECT_EQ(sshd("mem:monitor"), "");
    EXPECT_EQ(sshd("mem:check"), "\nbuffers look OK, errors 0\n");
    // The size to watch is set before the block of 16 is allocated, which is why the dump further
    // down is expected to show a watch count of 1.
    EXPECT_EQ(sshd("mem:watch-size 16"), "...watch-size set to 16\n");
    EXPECT_EQ(sshd("mem:watch-size"), "mem:watch-size requires 1xArgs: <size>\n");
    // The block is allocated through the monitored allocator while the monitor is on, so the
    // monitor knows it and can find the damage to the marker behind it.
    auto* block = static_cast<char*>(_xmalloc(16, __FILE__, __LINE__));
    std::memset(block, 'o', 17);  // one byte over, into the marker
    EXPECT_EQ(sshd("mem:check"), "\nbuffers look NG, errors 1\n");
    const std::string dump = sshd("mem:dump");
    EXPECT_NE(dump.find("  Watch Count  1\n"), std::string::npos) << dump;
    EXPECT_NE(dump.find("ERROR"), std::string::npos) << dump;
    // Clearing drops what the monitor has recorded, so the following check finds no errors
    // although the block is still overrun. The block itself is not released by this and is freed
    // afterwards.
    EXPECT_EQ(sshd("mem:clear"), "");
    EXPECT_EQ(sshd("mem:check"), "\nbuffers look OK, errors 0\n");
    _xfree(block);
    stop();
  });
}

TEST_F(SshdDevCmd, ItShowsNoPasswordAndNoKeyBytes) {
  run([&] {
    store_pairs({{"rsaPair", 7}});
    keys.make("rsaPair", "-t rsa -b 2048");
    tessera::test::FakeKeyPair pair;
    pair.alg = tessera::kTesseraAlgRsa;
    pair.key = der("rsaPair");
    ASSERT_FALSE(pair.key.empty());
    keyManager.keyPairs[7] = pair;
    keyManager.name = tessera::kTesseraProcessName;
    keyManager.start();
    start_with_shell();
    ASSERT_NE(env(), nullptr);
    const char kPassword[] = "Pa55-w0rd!";
    SshdSession& s = slot(2);
    sshd_InitSession(&s, 2);
    std::strcpy(s.userName, "operator7");
    std::strcpy(s.autoLoginPassword, kPassword);
    std::string all;
    // Each output is searched for the password on its own, so a failure names the command; the
    // texts are also collected for the checks below. Those look for the user name and the
    // headings, since not finding a password means little if the session was not dumped at all.
    for (const char* words : {"dump:sessions", "dump:session 2", "dump:config", "dump:oper"}) {
      const std::string out = sshd(words);
      EXPECT_EQ(out.find(kPassword), std::string::npos) << words;
      all += out;
    }
    EXPECT_NE(all.find("operator7"), std::string::npos) << "the session was dumped";
    EXPECT_NE(all.find("SSHD DumpConfig - SSHD Config"), std::string::npos);
    EXPECT_NE(all.find("SSHD DumpOperational - SSHD Operational"), std::string::npos);
    EXPECT_NE(all.find("SSHD DumpData: SSHD Data"), std::string::npos);
    // Ten is the first index past the last slot and yields no session, the same limit that
    // act:kill-session shows.
    EXPECT_EQ(sshd("dump:session 10"), "...null session pointer\n");
    sshd_FreeSessionPtr(&s);

    // Whether a key came back, and nothing of it.
    const std::string diag = data().keyDiag;
    const std::string good = sshd("act:get-keypair rsaPair");
    // The expression has to match the complete output, so anything printed beyond the pointer
    // would fail the test, key bytes included.
    EXPECT_TRUE(std::regex_match(
        good,
        std::regex("\nSSHD-get-keypair: getting keyInfo: rsaPair\n\\.\\.\\.GOOD key data ptr returned, [0-9a-f]{8}\n")))
        << good;
    EXPECT_EQ(sshd("act:get-keypair nonePair"),
              "\nSSHD-get-keypair: getting keyInfo: nonePair\n...NULL key data ptr returned\n");
    EXPECT_EQ(data().keyDiag, diag) << "the server's own diagnosis stays";
    EXPECT_EQ(sshd("act:get-keypair").find("\nSSHD-get-keypair: requires an Argument."), 0u);
    keyManager.kill();
    stop();
  });
}

TEST_F(SshdDevCmd, EverySubcommandTakesLongWordsAndTooManyOfThem) {
  const char* const names[] = {"help",
                               "dump:config",
                               "dump:oper",
                               "dump:sessions",
                               "dump:session",
                               "config:admin-mode",
                               "config:max-sessions",
                               "config:key-id",
                               "config:tcp-port",
                               "config:glb-evt-int",
                               "config:debug-level",
                               "config:handle-errors",
                               "config:keepalive-int",
                               "config:patch-vendors",
                               "config:exec-monitor",
                               "config:auth-banner",
                               "config:encrypt",
                               "config:hmac",
                               "config:compress",
                               "config:user-auth",
                               "config:host-auth",
                               "config:idle-time",
                               "config:auth-time",
                               "config:test-patch",
                               "config:autoCliLogin",
                               "act:kill-session",
                               "act:reset-client-keys",
                               "act:internal-events",
                               "act:dbg-printfs",
                               "act:time",
                               "act:mode-bits",
                               "act:hostcheck",
                               "act:get-keypair",
                               "act:rng-config",
                               "act:rng-bytes",
                               "patch:set",
                               "patch:see",
                               "patch:dump",
                               "dbg:handle-errors",
                               "dbg:exec-level",
                               "bug:VDfmode",
                               "mem:monitor",
                               "mem:clear",
                               "mem:dump",
                               "mem:watch-size",
                               "mem:check",
                               "bogus"};
  run([&] {
    start_with_shell();
    ASSERT_NE(env(), nullptr);
    const uint32_t command = ose::shell_find_cmd("sshd");
    ASSERT_NE(command, 0u);
    // Each in a process of the server's block, as the proxy runs it, the
    // words straight to the handler (a shell line is shorter).
    const auto ran = [&](std::vector<std::string> words) {
      words.insert(words.begin(), "sshd");
      std::vector<char*> argv;
      for (std::string& w : words) argv.push_back(w.data());
      int status = -1;
      const ose::PROCESS waiter = ose::current_process();
      // The process uses the locals of this function by reference. That holds because its final
      // act is the signal to waiter, and take() below does not return before that signal has come,
      // so argv and status outlive their use.
      spawn(
          "sshdCmd", 20,
          [&] {
            print_into("/ram/long.out");
            status = ose::shell_run_cmd(command, int(argv.size()), argv.data());
            ose::SIGNAL* done = ose::alloc(4, appmgr::test::ShellClient::kEnded);
            ose::send(&done, waiter);
          },
          ose::get_bid(pid));
      ose::test::take(appmgr::test::ShellClient::kEnded);
      // The output file is truncated by each run, so the place up to which it was read is set back
      // to 0. With the old place kept, a shorter output would be missed and taken for silence.
      shell.read["/ram/long.out"] = 0;  // a new file each time
      return status == 0 && !shell.said("/ram/long.out").empty();
    };
    // Runs 47 names with three fillings and none to four words, 705 runs in all. A word has 1000
    // characters: 'x' is no number, a row of nines is far too large for one, and '-' is a sign
    // without digits.
    for (const char* name : names)
      for (const char digit : {'x', '9', '-'})
        for (size_t n = 0; n <= 4; ++n) {
          std::vector<std::string> words(n, std::string(1000, digit));
          words.insert(words.begin(), name);
          EXPECT_TRUE(ran(words)) << name << " " << n;
        }
    // Here the long word stands in the place of the subcommand as well. With n = 0 the handler
    // gets just its own name, and with n = 5 it gets more words than it has arguments for.
    for (size_t n = 0; n <= 5; ++n) EXPECT_TRUE(ran(std::vector<std::string>(n, std::string(1000, 'w')))) << n;
    ran({"mem:clear"});
    // The handler ran in processes of the server's block, so damage there could reach the server;
    // the main process must have survived all of the runs.
    EXPECT_TRUE(alive(pid));
    stop();
  });
}

}  // namespace
}  // namespace ssh
