// The TFTP server's main process "tftpd" with the agent and a broker: its
// start-up (the three tables registered in order, the replay awaited, the
// cleanup process and a stopped daemon), the configuration row with its
// question and what it does to the daemon and the sessions, the status and
// session rows, the session list kept from the daemon's hook-ups and the
// sessions' ends (each taken only from the process its protocol names), and
// a capacity change that keeps what fits.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "agent_fixture.h"
#include "ose/bytes.h"
#include "oselib/tftpd/tftpd_main.h"
#include "oselib/tftpd/tftpd_tables.h"
#include "utils/kalloc.h"

namespace oselib::tftpd {
namespace {

using namespace cairn::test;
using Fill = std::function<void(cairn::cairn_SignalBuffer&)>;

bool alive(ose::PROCESS pid) { return pid && !(ose::get_ptype(pid) & (ose::OS_ZOOMBIE | ose::OS_ILLEGAL)); }

bool stopped(ose::PROCESS pid) {
  const auto pcb = ose::get_pcb(pid);
  return pcb && pcb->status == ose::ProcStatus::stopped;
}

bool within(const std::function<bool()>& done, ose::OSTIME ms = 5000) {
  for (ose::OSTIME waited = 0; !done(); waited += 10) {
    if (waited >= ms) return false;
    ose::delay(10);
  }
  return true;
}

std::string name_of(ose::PROCESS p) {
  std::string name;
  uint32_t card = 0;
  return ose::get_name_and_card(p, &name, &card) ? name : std::string();
}

// Fields of a row, by index.
Fill fields(const std::vector<std::pair<uint32_t, uint32_t>>& values) {
  return [values](cairn::cairn_SignalBuffer& b) {
    for (const auto& [fx, v] : values) put_u32(b, 0x100 + fx, v);
  };
}

using C = TftpdConfigBaseTable;

// The configuration's administrative state (a flag on the wire).
Fill admin(bool enabled) {
  return [enabled](cairn::cairn_SignalBuffer& b) {
    b.putTag(0x100 + C::adminState_fx);
    cairn::toSignal(enabled, b);
  };
}
using S = TftpdSessionBaseTable;
using St = TftpdStatusBaseTable;

// A session process in a block of its own, as the daemon makes them: it
// waits until it is killed.
ose::PROCESS session_process(const char* name) {
  const ose::PROCESS block = ose::create_block(name, 0, false, 0, false);
  const ose::PROCESS pid = ose::create_process(
      ose::OS_PRI_PROC, name, [] { ose::receive(ose::kAnySignal); }, 0, 20, 0, block, nullptr, 0, 0);
  ose::start(pid);
  return pid;
}

class TftpdTables : public AgentTest {
 protected:
  // Starts the main process in a block of its own, as the runtime does, and
  // waits until it made its daemon (or ended).
  void start() {
    broker.start();
    settle();
    block = ose::create_block("tftpdB", 0, false, 0, false);
    pid = spawn(
        "tftpd", 20, [this] { exitStatus = tftpd_main(0, nullptr); }, block);
    within([&] { return !alive(pid) || (data() && data()->daemonPid); });
  }
  TftpdData* data() const {
    return alive(pid) ? reinterpret_cast<TftpdData*>(ose::get_envp(pid, "TFTPD_DATA")) : nullptr;
  }
  TftpdConfig* config() const {
    return alive(pid) ? reinterpret_cast<TftpdConfig*>(ose::get_envp(pid, "TFTPD_CONFIG")) : nullptr;
  }
  RowAnswer ask(ose::SIGSELECT op, const char* table, const Fill& fill, uint16_t flags = 0) {
    return askRow(pid, {op, broker.table(table)->id, 0, flags, cairn::CAIRN_SIG_VERSION, 5, fill});
  }
  RowAnswer modify(const Fill& fill) {
    return ask(cairn::CAIRN_MODIFY, "TftpdConfig", fill, cairn::CAIRN_FLAG_INTERACTIVE);
  }
  // A modify the user confirms with `reply` after it asked.
  RowAnswer confirmed(const Fill& fill, const char* reply) {
    RowAnswer asked = modify(fill);
    if (asked.result != cairn::CAIRN_CONFIRM_NEEDED) return asked;
    return modify(with_reply(asked, reply, fill));
  }
  RowAnswer status() { return ask(cairn::CAIRN_GET, "TftpdStatus", nullptr); }
  RowAnswer session_row(ose::SIGSELECT op, uint32_t address, uint32_t port) {
    return ask(op, "TftpdSession", fields({{S::clientIp_fx, address}, {S::clientPort_fx, port}}));
  }
  // The daemon's hook-up of `session`, sent as `from` (the answer goes back
  // to the daemon); whether the session was counted.
  bool hook_up(ose::PROCESS session, uint32_t address, uint16_t port, ose::PROCESS from) {
    const uint32_t before = data()->totalOpenedSessions;
    ose::SIGNAL* sig = utils::kalloc(kTftpdSignalBytes, TFTPD_SESSION_HOOKUP);
    ose::put32(sig, hookup::kProcess, session);
    ose::put32(sig, hookup::kAddress, address);
    ose::put16(sig, hookup::kPort, port);
    ose::send_w_s(&sig, from, pid);
    settle();
    return data()->totalOpenedSessions == before + 1;
  }
  ose::PROCESS daemon() const { return ose::PROCESS(data()->daemonPid); }
  void stop() {
    if (alive(block)) ose::kill_proc(block);
  }

  ose::PROCESS block = 0, pid = 0;
  int exitStatus = -1;
};

TEST_F(TftpdTables, StartUpRegistersTheThreeTablesAwaitsTheReplayAndLeavesTheDaemonStopped) {
  run([&] {
    start();
    ASSERT_NE(data(), nullptr);
    const std::vector<std::string> tftpd{"TftpdConfig", "TftpdStatus", "TftpdSession"};
    ASSERT_GE(broker.registered.size(), tftpd.size());
    EXPECT_EQ(std::vector<std::string>(broker.registered.end() - long(tftpd.size()), broker.registered.end()), tftpd);
    for (const std::string& table : tftpd)
      EXPECT_NE(std::find(broker.replayed.begin(), broker.replayed.end(), table), broker.replayed.end()) << table;
    const std::vector<uint32_t> ids = eventIds();
    const auto begun = std::find(ids.begin(), ids.end(), 0x43000du);
    ASSERT_NE(begun, ids.end());
    EXPECT_NE(std::find(begun, ids.end(), 0x43000eu), ids.end()) << "finished after beginning";

    EXPECT_EQ(data()->mainPid, pid);
    EXPECT_EQ(name_of(data()->cleanupPid), "tftpdCleanup:0.0");
    EXPECT_EQ(name_of(data()->daemonPid), "tftpd:0.0");
    EXPECT_TRUE(alive(data()->cleanupPid));
    EXPECT_TRUE(stopped(daemon())) << "a fresh server is disabled: its daemon is made, not started";
    EXPECT_EQ(config()->adminState, 0u);
    EXPECT_EQ(config()->maxSessions, 10u);
    EXPECT_EQ(data()->sessions->maxEntries, 10u);

    const RowAnswer down = status();
    EXPECT_EQ(down.result, 0u);
    EXPECT_EQ(down.u32(0x100 + St::operState_fx), kTftpdOperDown);
    EXPECT_EQ(down.u32(0x100 + St::currentOpenedSessions_fx), 0u);
    stop();
  });
}

TEST_F(TftpdTables, ValuesBeyondTheirRangesAreRefusedAndTheLastOnesTaken) {
  struct Case {
    const char* what;
    uint32_t fx, value, result;
  };
  const Case cases[] = {
      {"port 65536", C::tftpdPort_fx, 65536, cairn::CAIRN_INVALID_FIELD},
      {"port 65535", C::tftpdPort_fx, 65535, 0},
      {"eleven sessions", C::maxSessions_fx, 11, cairn::CAIRN_INVALID_FIELD},
      {"ten sessions", C::maxSessions_fx, 10, 0},
      {"no sessions", C::maxSessions_fx, 0, 0},
  };
  run([&] {
    start();
    ASSERT_NE(config(), nullptr);
    for (const Case& c : cases) {
      const TftpdConfig before = *config();
      const RowAnswer a = ask(cairn::CAIRN_MODIFY, "TftpdConfig", fields({{c.fx, c.value}}));
      EXPECT_EQ(a.result, c.result) << c.what;
      if (c.result) {
        EXPECT_EQ(config()->port, before.port) << c.what;
        EXPECT_EQ(config()->maxSessions, before.maxSessions) << c.what;
        EXPECT_EQ(a.errors.size(), 1u) << c.what;
      }
    }
    EXPECT_EQ(config()->port, 65535u);
    EXPECT_EQ(config()->maxSessions, 0u);
    EXPECT_EQ(data()->sessions->maxEntries, 0u) << "the list took the new capacity";
    stop();
  });
}

TEST_F(TftpdTables, EnablingStartsTheDaemonAndDisablingOrAPortChangeAsksFirstThenMakesANewOne) {
  run([&] {
    start();
    ASSERT_NE(data(), nullptr);
    const ose::PROCESS first = daemon();
    EXPECT_EQ(modify(admin(true)).result, 0u) << "enabling asks nothing";
    EXPECT_EQ(daemon(), first);
    EXPECT_FALSE(stopped(first)) << "the daemon made at the start runs once the server is enabled";

    // A port change asks question 1; "n" changes nothing.
    const RowAnswer asked = modify(fields({{C::tftpdPort_fx, 7069}}));
    EXPECT_EQ(asked.result, cairn::CAIRN_CONFIRM_NEEDED);
    EXPECT_EQ(question_of(asked), 1u);
    EXPECT_EQ(confirmed(fields({{C::tftpdPort_fx, 7069}}), "n").result, cairn::CAIRN_CONFIRM_NEEDED);
    EXPECT_NE(config()->port, 7069u);
    EXPECT_EQ(daemon(), first);
    // "y": the daemon is replaced and the new one runs (the server is enabled).
    EXPECT_EQ(confirmed(fields({{C::tftpdPort_fx, 7069}}), "y").result, 0u);
    EXPECT_EQ(config()->port, 7069u);
    ASSERT_TRUE(within([&] { return daemon() != first && alive(daemon()); }));
    EXPECT_FALSE(alive(first));
    EXPECT_FALSE(stopped(daemon()));
    EXPECT_EQ(name_of(daemon()), "tftpd:0.0");

    // Disabling asks the same question and, confirmed, ends every session;
    // the daemon made in its place waits stopped.
    const ose::PROCESS s1 = session_process("s1"), s2 = session_process("s2");
    ASSERT_TRUE(hook_up(s1, 0x0A000001, 1069, daemon()));
    ASSERT_TRUE(hook_up(s2, 0x0A000002, 1069, daemon()));
    EXPECT_EQ(data()->currentOpenedSessions, 2u);
    const RowAnswer disabling = modify(admin(false));
    EXPECT_EQ(question_of(disabling), 1u);
    EXPECT_EQ(config()->adminState, 1u) << "nothing applied before the answer";
    const ose::PROCESS second = daemon();
    EXPECT_EQ(confirmed(admin(false), "y").result, 0u);
    EXPECT_EQ(config()->adminState, 0u);
    EXPECT_TRUE(within([&] { return !alive(s1) && !alive(s2); })) << "the sessions are ended";
    EXPECT_TRUE(within([&] { return data()->currentOpenedSessions == 0; })) << "as their ends arrive";
    EXPECT_EQ(data()->totalOpenedSessions, 2u);
    ASSERT_TRUE(within([&] { return daemon() != second && alive(daemon()); }));
    EXPECT_TRUE(stopped(daemon()));
    EXPECT_EQ(status().u32(0x100 + St::operState_fx), kTftpdOperDown);

    // A request that cannot ask (the replay's create) is applied at once.
    EXPECT_EQ(ask(cairn::CAIRN_MODIFY, "TftpdConfig", admin(true)).result, 0u);
    EXPECT_EQ(ask(cairn::CAIRN_MODIFY, "TftpdConfig", admin(false)).result, 0u);
    EXPECT_EQ(config()->adminState, 0u);
    stop();
  });
}

TEST_F(TftpdTables, TheSessionListIsKeptFromTheDaemonsHookUpsAndTheSessionsOwnEnds) {
  run([&] {
    start();
    ASSERT_NE(data(), nullptr);
    const ose::PROCESS a = session_process("a"), b = session_process("b"), c = session_process("c");
    // Only the recorded daemon lists sessions.
    EXPECT_FALSE(hook_up(a, 0x0A000005, 7, a)) << "a hook-up from another process is not taken";
    EXPECT_EQ(data()->currentOpenedSessions, 0u);
    ASSERT_TRUE(hook_up(b, 0x0A000005, 9, daemon()));
    ASSERT_TRUE(hook_up(a, 0x0A000005, 7, daemon()));
    ASSERT_TRUE(hook_up(c, 0x09000001, 65535, daemon()));
    EXPECT_EQ(data()->currentOpenedSessions, 3u);
    EXPECT_EQ(data()->totalOpenedSessions, 3u);

    // next walks by address, then port; get finds one; a missing one is 37.
    std::vector<std::pair<uint32_t, uint32_t>> walked;
    uint32_t address = 0, port = 0;
    for (RowAnswer r = session_row(cairn::CAIRN_NEXT, 0, 0); r.result == 0;
         r = session_row(cairn::CAIRN_NEXT, address, port)) {
      address = r.u32(0x100 + S::clientIp_fx);
      port = r.u32(0x100 + S::clientPort_fx);
      walked.emplace_back(address, port);
      EXPECT_EQ(r.u32(0x100 + S::operState_fx), kTftpdSessionDown) << "listed before it runs";
      ASSERT_LE(walked.size(), 3u);
    }
    EXPECT_EQ(walked,
              (std::vector<std::pair<uint32_t, uint32_t>>{{0x09000001, 65535}, {0x0A000005, 7}, {0x0A000005, 9}}));
    EXPECT_EQ(session_row(cairn::CAIRN_GET, 0x0A000005, 9).result, 0u);
    EXPECT_EQ(session_row(cairn::CAIRN_GET, 0x0A000005, 8).result, cairn::CAIRN_NO_ENTRY);

    // A forged end notice (not the listed process's death) changes nothing;
    // the session's own end drops it.
    ose::SIGNAL* forged = utils::kalloc(kTftpdSignalBytes, TFTPD_SESSION_DIED);
    ose::put32(forged, session_died::kAddress, 0x0A000005);
    ose::put16(forged, session_died::kPort, 9);
    ose::send_w_s(&forged, a, pid);
    settle();
    EXPECT_EQ(data()->currentOpenedSessions, 3u);
    EXPECT_EQ(session_row(cairn::CAIRN_GET, 0x0A000005, 9).result, 0u);
    ose::kill_proc(b);
    EXPECT_TRUE(within([&] { return data()->currentOpenedSessions == 2; }));
    EXPECT_EQ(session_row(cairn::CAIRN_GET, 0x0A000005, 9).result, cairn::CAIRN_NO_ENTRY);

    // Room for one: the first listed stays, the other is dropped with its
    // event and its process runs on.
    EXPECT_EQ(ask(cairn::CAIRN_MODIFY, "TftpdConfig", fields({{C::maxSessions_fx, 1}})).result, 0u);
    EXPECT_EQ(data()->sessions->size, 1u);
    EXPECT_EQ(events(0x430018), 1);
    EXPECT_TRUE(alive(a) && alive(c));
    stop();
  });
}

}  // namespace
}  // namespace oselib::tftpd
