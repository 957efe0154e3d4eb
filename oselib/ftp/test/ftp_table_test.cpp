// The FTP client's main process "ftp" with the agent and a broker: rows of
// its action tables created by front ends that take the pushed lines,
// against Debian's pyftpdlib (a user with write rights in a directory of
// the test's own): sessions opened, worked on and ended, the answers and
// table messages without a session and with one already open, a refused
// login, the operator's interrupt and the operator's end during a
// transfer, the start-up's events, and the service for other processes
// with its handles.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "agent_fixture.h"
#include "ksl_fixture.h"
#include "kslsock_standin.h"
#include "ose/bytes.h"
#include "oselib/ftp/ftp_main.h"
#include "oselib/ftp/ftp_tables.h"
#include "ftp_servers.h"
#include "utils/kalloc.h"

namespace oselib::ftp {
namespace {

namespace fs = std::filesystem;
using namespace cairn::test;
using Fill = std::function<void(cairn::cairn_SignalBuffer&)>;

bool alive(ose::PROCESS pid) { return pid && !(ose::get_ptype(pid) & (ose::OS_ZOOMBIE | ose::OS_ILLEGAL)); }

bool within(const std::function<bool()>& done, ose::OSTIME ms = 20000) {
  for (ose::OSTIME waited = 0; !done(); waited += 10) {
    if (waited >= ms) return false;
    ose::delay(10);
  }
  return true;
}

std::string all_of(const std::vector<std::string>& lines) {
  std::string all;
  for (const std::string& l : lines) all += l;
  return all;
}

std::string contents(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = char('a' + i * 7 % 26);
  return s;
}

// The row's texts by field, in tag order; none: not given.
Fill texts(const std::vector<std::optional<std::string>>& values) {
  return [=](cairn::cairn_SignalBuffer& b) {
    for (size_t i = 0; i < values.size(); ++i)
      if (values[i]) put_text(b, uint32_t(0x100 + i), *values[i]);
  };
}

class FtpTables : public AgentTest {
 protected:
  FtpTables() {
    realClock = true;
    fs::create_directories(volume() / "dist");
    fs::create_directories(served());
  }
  void SetUp() override {
    if (!test::have_pyftpdlib()) GTEST_SKIP() << "no pyftpdlib (tools/setup installs python3-pyftpdlib)";
  }

  fs::path volume() const { return fs::path(root.path()) / "ftl0"; }
  fs::path served() const { return fs::path(root.path()) / "served"; }

  // The socket service and the main process in a block of its own, once it
  // made its cleanup process.
  void start() {
    kosInetApi::test::start_kslsock();
    broker.start();
    settle();
    block = ose::create_block("ftpB", 0, false, 0, false);
    pid = spawn(
        "ftp", 20, [this] { exitStatus = ftp_main(0, nullptr); }, block);
    ASSERT_TRUE(within([&] { return !alive(pid) || (data() && data()->cleanupPid); }));
    ASSERT_TRUE(alive(pid));
  }
  FtpData* data() const { return alive(pid) ? reinterpret_cast<FtpData*>(ose::get_envp(pid, "FTP_DATA")) : nullptr; }

  // A create of `table` by `user`; its answer and, with 4, the pushed lines
  // to the last one.
  void create(Requester& user, const char* table, const Fill& fill = {}) {
    const size_t before = user.pushed.size(), answered = user.answers.size();
    user.send(pid, {cairn::CAIRN_CREATE, broker.table(table)->id, 0, cairn::CAIRN_FLAG_PUSH, cairn::CAIRN_SIG_VERSION,
                    ++requestId_, fill ? fill : Fill([](cairn::cairn_SignalBuffer&) {})});
    ASSERT_TRUE(within([&] { return user.answers.size() > answered; })) << table;
    if (user.answers.back() != cairn::CAIRN_APP_MESSAGES) return;
    ASSERT_TRUE(within([&] { return user.pushed.size() > before && user.pushed.back().last; }, 30000))
        << table << ": " << all_of(user.pushes);
  }
  void open(Requester& user, const std::string& password = "op-secret-1") {
    create(user, "FtpOpen", texts({"127.0.0.1", "op", password, std::to_string(server_->port())}));
  }
  // The texts pushed since `from`.
  static std::string said(const Requester& user, size_t from = 0) {
    std::string all;
    for (size_t i = from; i < user.pushed.size(); ++i) all += user.pushed[i].text;
    return all;
  }
  // The session processes of the block that still run.
  int sessions() const {
    int n = 0;
    for (ose::PROCESS p : ose::get_pid_list(block))
      if (alive(p) && ose::get_envp(p, "FTP_ENV")) ++n;
    return n;
  }
  void serve() { server_ = std::make_unique<test::PyFtpd>(served()); }
  void stop() {
    if (alive(block)) ose::kill_proc(block);
  }

  std::unique_ptr<test::PyFtpd> server_;
  ose::PROCESS block = 0, pid = 0;
  int exitStatus = -1;
  uint32_t requestId_ = 10;
};

TEST_F(FtpTables, AnOperatorOpensASessionMovesFilesAndEndsIt) {
  serve();
  std::ofstream(served() / "a.txt") << "alpha\n";
  const std::string bin = pattern(300000);
  std::ofstream(served() / "b.bin", std::ios::binary) << bin;
  std::ofstream(volume() / "dist" / "up.cfg") << "config\n";
  run([&] {
    ASSERT_NO_FATAL_FAILURE(start());
    Requester op;
    // Before any open: 36 with message 2, no session made.
    ASSERT_NO_FATAL_FAILURE(create(op, "FtpGet", texts({"a.txt"})));
    EXPECT_EQ(op.answers.back(), uint32_t(cairn::CAIRN_CMD_FAILED));
    EXPECT_EQ(op.rows.back().message, 2u);
    EXPECT_TRUE(op.pushes.empty());
    EXPECT_EQ(sessions(), 0);

    ASSERT_NO_FATAL_FAILURE(open(op));
    EXPECT_EQ(op.answers.back(), uint32_t(cairn::CAIRN_APP_MESSAGES));
    EXPECT_NE(said(op).find("Connected to 127.0.0.1.\n"), std::string::npos) << said(op);
    EXPECT_EQ(said(op).find("op-secret-1"), std::string::npos) << "the password is never shown";
    for (size_t i = 0; i + 1 < op.pushed.size(); ++i) EXPECT_EQ(op.pushed[i].result, 4u) << i;
    EXPECT_EQ(op.pushed.back().text, "\n");
    EXPECT_EQ(op.pushed.back().result, 0u);
    EXPECT_EQ(sessions(), 1);

    // A second open of the same operator: 36 with message 3, the session
    // untouched; another operator gets a session of its own.
    ASSERT_NO_FATAL_FAILURE(open(op));
    EXPECT_EQ(op.answers.back(), uint32_t(cairn::CAIRN_CMD_FAILED));
    EXPECT_EQ(op.rows.back().message, 3u);
    Requester other;
    ASSERT_NO_FATAL_FAILURE(open(other));
    EXPECT_EQ(other.answers.back(), uint32_t(cairn::CAIRN_APP_MESSAGES));
    EXPECT_EQ(sessions(), 2);
    char name[32];
    std::snprintf(name, sizeof name, "ftpSession:0x%x", unsigned(other.pid));
    ose::PROCESS found = 0;
    EXPECT_TRUE(ose::hunt(name, 0, &found, nullptr)) << name;

    // A get by the remote name only lands in "/ftl0/dist" (in ascii, the
    // server's line ends: no carriage-return stripping); with two names
    // under the local one; both modes, compared.
    size_t from = op.pushed.size();
    ASSERT_NO_FATAL_FAILURE(create(op, "FtpAscii"));
    ASSERT_NO_FATAL_FAILURE(create(op, "FtpGet", texts({"a.txt"})));
    EXPECT_EQ(contents(volume() / "dist" / "a.txt"), "alpha\r\n") << said(op, from);
    ASSERT_NO_FATAL_FAILURE(create(op, "FtpBinary"));
    ASSERT_NO_FATAL_FAILURE(create(op, "FtpPassive"));
    from = op.pushed.size();
    ASSERT_NO_FATAL_FAILURE(create(op, "FtpGet", texts({"b.bin", "/ftl0/copy.bin"})));
    EXPECT_TRUE(contents(volume() / "copy.bin") == bin) << said(op, from);
    EXPECT_NE(said(op, from).find("Received 300000 bytes in "), std::string::npos) << said(op, from);
    // A put by the local name only goes by its base name.
    ASSERT_NO_FATAL_FAILURE(create(op, "FtpPut", texts({"/ftl0/dist/up.cfg"})));
    EXPECT_EQ(contents(served() / "up.cfg"), "config\n") << said(op);
    // A listing; "-" shows the file.
    from = op.pushed.size();
    ASSERT_NO_FATAL_FAILURE(create(op, "FtpLs"));
    EXPECT_NE(said(op, from).find("up.cfg"), std::string::npos) << said(op, from);
    from = op.pushed.size();
    ASSERT_NO_FATAL_FAILURE(create(op, "FtpGet", texts({"a.txt", "-"})));
    EXPECT_NE(said(op, from).find("alpha"), std::string::npos) << said(op, from);
    // lcd without a directory tells the session's own.
    from = op.pushed.size();
    ASSERT_NO_FATAL_FAILURE(create(op, "FtpLcd"));
    EXPECT_NE(said(op, from).find("Local directory now /ftl0/dist\n"), std::string::npos) << said(op, from);
    // A rename with one name runs nothing: the closing line alone, code 0.
    from = op.pushed.size();
    ASSERT_NO_FATAL_FAILURE(create(op, "FtpRename", texts({"a.txt"})));
    EXPECT_EQ(said(op, from), "\n");
    EXPECT_EQ(op.pushed.back().result, 0u);
    EXPECT_TRUE(fs::exists(served() / "a.txt"));

    // Fields of 5,000 characters: the server's refusal, nothing else.
    const std::string huge(5000, 'z');
    ASSERT_NO_FATAL_FAILURE(create(op, "FtpGet", texts({huge, huge})));
    EXPECT_EQ(op.pushed.back().result, 0u);
    ASSERT_NO_FATAL_FAILURE(create(op, "FtpRename", texts({huge, huge})));
    ASSERT_NO_FATAL_FAILURE(create(op, "FtpQuote", texts({huge})));
    // An open of 20,000 bytes of fields, while the session is open: refused
    // (by the agent or with message 3), the session untouched.
    ASSERT_NO_FATAL_FAILURE(create(other, "FtpOpen", texts({huge, huge, huge, huge})));
    EXPECT_NE(other.answers.back(), uint32_t(cairn::CAIRN_APP_MESSAGES)) << other.answers.back();
    EXPECT_EQ(sessions(), 2);

    // bye ends the session: a get is refused again until the next open.
    ASSERT_NO_FATAL_FAILURE(create(op, "FtpBye"));
    EXPECT_EQ(op.pushed.back().result, 0u);
    EXPECT_TRUE(within([&] { return sessions() == 1; }));
    ASSERT_NO_FATAL_FAILURE(create(op, "FtpGet", texts({"a.txt"})));
    EXPECT_EQ(op.rows.back().message, 2u);
    // The other operator's session closes by disconnect, also when not
    // connected any more.
    ASSERT_NO_FATAL_FAILURE(create(other, "FtpClose"));
    EXPECT_TRUE(within([&] { return sessions() == 0; }));
    stop();
  });
}

TEST_F(FtpTables, ARefusedLoginKeepsTheSessionAndAnUnreachableServerEndsIt) {
  serve();
  run([&] {
    ASSERT_NO_FATAL_FAILURE(start());
    Requester op;
    ASSERT_NO_FATAL_FAILURE(open(op, "wrong"));
    EXPECT_NE(said(op).find("530"), std::string::npos) << said(op);
    EXPECT_EQ(sessions(), 1);
    ASSERT_NO_FATAL_FAILURE(open(op));
    EXPECT_EQ(op.rows.back().message, 3u) << "the refused session stays";
    ASSERT_NO_FATAL_FAILURE(create(op, "FtpQuit"));
    EXPECT_TRUE(within([&] { return sessions() == 0; }));
    ASSERT_NO_FATAL_FAILURE(open(op));
    EXPECT_EQ(op.answers.back(), uint32_t(cairn::CAIRN_APP_MESSAGES));
    ASSERT_NO_FATAL_FAILURE(create(op, "FtpDisconnect"));

    // Nobody listens: the lines, code 0, and no session left.
    const uint16_t closed = hw::testing::test_port();
    size_t from = op.pushed.size();
    ASSERT_NO_FATAL_FAILURE(create(op, "FtpOpen", texts({"127.0.0.1", "op", "x", std::to_string(closed)})));
    EXPECT_NE(said(op, from).find("Failed to connect to server.\n"), std::string::npos) << said(op, from);
    EXPECT_EQ(op.pushed.back().result, 0u);
    EXPECT_TRUE(within([&] { return sessions() == 0; }));
    // A host by name; and an open whose port is not given at all connects
    // to the process's port (OSE_FTP_PORT) and logs in with nobody: the
    // session stays, not logged in.
    ASSERT_NO_FATAL_FAILURE(
        create(op, "FtpOpen", texts({"localhost", "op", "op-secret-1", std::to_string(server_->port())})));
    EXPECT_NE(said(op).find("Connected to localhost.\n"), std::string::npos) << said(op);
    ASSERT_NO_FATAL_FAILURE(create(op, "FtpPwd"));
    EXPECT_NE(said(op).find("257 "), std::string::npos) << said(op);
    ASSERT_NO_FATAL_FAILURE(create(op, "FtpClose"));
    ose::set_env(pid, "OSE_FTP_PORT", std::to_string(server_->port()).c_str());
    from = op.pushed.size();
    ASSERT_NO_FATAL_FAILURE(create(op, "FtpOpen", texts({"127.0.0.1"})));
    EXPECT_NE(said(op, from).find("Connected to 127.0.0.1.\n"), std::string::npos) << said(op, from);
    EXPECT_EQ(sessions(), 1);
    from = op.pushed.size();
    ASSERT_NO_FATAL_FAILURE(create(op, "FtpPwd"));
    EXPECT_NE(said(op, from).find("530 "), std::string::npos) << "not logged in: " << said(op, from);
    ASSERT_NO_FATAL_FAILURE(create(op, "FtpBye"));
    // A name nobody knows: no session.
    ASSERT_NO_FATAL_FAILURE(create(op, "FtpOpen", texts({"no.such.host.invalid", "op", "x", "21"})));
    EXPECT_EQ(op.pushed.back().result, 0u);
    EXPECT_TRUE(within([&] { return sessions() == 0; }));
    stop();
  });
}

TEST_F(FtpTables, TheInterruptEndsATransferAndTheOperatorsEndEndsTheSession) {
  // 8 MiB a second: the transfers still run when the interrupt and the end
  // come.
  server_ = std::make_unique<test::PyFtpd>(served(),
                                           "from pyftpdlib.handlers import ThrottledDTPHandler\n"
                                           "d = ThrottledDTPHandler\n"
                                           "d.read_limit = d.write_limit = 8 << 20\n"
                                           "h.dtp_handler = d\n");
  std::ofstream(served() / "big.bin", std::ios::binary) << pattern(64 << 20);
  run([&] {
    ASSERT_NO_FATAL_FAILURE(start());
    Requester op;
    ASSERT_NO_FATAL_FAILURE(open(op));
    op.interruptAt = int(op.pushed.size()) + 1;
    size_t from = op.pushed.size();
    ASSERT_NO_FATAL_FAILURE(create(op, "FtpGet", texts({"big.bin"})));
    EXPECT_EQ(said(op, from).find("Received 67108864 bytes"), std::string::npos) << "cut short: " << said(op, from);
    EXPECT_EQ(sessions(), 1) << "the session stays";
    op.interruptAt = -1;
    from = op.pushed.size();
    ASSERT_NO_FATAL_FAILURE(create(op, "FtpPwd"));
    EXPECT_NE(said(op, from).find("257"), std::string::npos) << said(op, from);

    // The operator goes during a get: the session's processes with it,
    // nothing pushed.
    auto gone = std::make_unique<Requester>();
    ASSERT_NO_FATAL_FAILURE(open(*gone));
    gone->send(pid, {cairn::CAIRN_CREATE, broker.table("FtpGet")->id, 0, cairn::CAIRN_FLAG_PUSH,
                     cairn::CAIRN_SIG_VERSION, ++requestId_, texts({"big.bin", "/ftl0/gone.bin"})});
    ASSERT_TRUE(within([&] { return fs::exists(volume() / "gone.bin") && fs::file_size(volume() / "gone.bin") > 0; }));
    EXPECT_EQ(sessions(), 3) << "two sessions, one with its data process";
    gone.reset();
    EXPECT_TRUE(within([&] { return sessions() == 1; }));
    stop();
  });
}

// A request of the service, answered by the main process: its result.
uint32_t ask(ose::PROCESS to, ose::SIGSELECT number, uint32_t handle, const std::function<void(uint8_t*)>& fill = {}) {
  constexpr ose::OSBUFSIZE kSize = 200;
  ose::SIGNAL* sig = utils::kalloc(kSize, number);
  auto* bytes = reinterpret_cast<uint8_t*>(sig);
  std::memset(bytes + 4, 0, kSize - 4);
  ose::put32(sig, service::kHandle, handle);
  if (fill) fill(bytes);
  ose::send(&sig, to);
  const ose::SIGSELECT answers[] = {1, number};
  ose::SIGNAL* answer = ose::receive_w_tmo(30000, answers);
  if (!answer) return ~0u;
  const uint32_t result = ose::get32(answer, service::kResult);
  ose::free_buf(&answer);
  return result;
}

TEST_F(FtpTables, AnotherProcessWritesARemoteFileThroughTheServiceWithAHandleOfItsOwn) {
  serve();
  run([&] {
    ASSERT_NO_FATAL_FAILURE(start());
    const auto texts_at = [](uint8_t* b, size_t at, const char* text) { std::memcpy(b + at, text, std::strlen(text)); };
    const uint32_t handle = ask(pid, FTP_OPEN_REQ, 0, [&](uint8_t* b) {
      texts_at(b, service::kHost, "127.0.0.1");
      texts_at(b, service::kPort, std::to_string(server_->port()).c_str());
      texts_at(b, service::kUser, "op");
      texts_at(b, service::kPassword, "op-secret-1");
    });
    ASSERT_NE(handle, 0u);
    ASSERT_NE(handle, ~0u);
    // Another process, and an unknown handle: 0, nothing done.
    uint32_t stranger = ~0u;
    const ose::PROCESS other = spawn("other", 20, [&] {
      stranger = ask(pid, FTP_QUOTE_REQ, handle, [&](uint8_t* b) { texts_at(b, service::kCommand, "MKD x"); });
      ose::receive(ose::kAnySignal);
    });
    ASSERT_TRUE(within([&] { return stranger != ~0u; }));
    ose::kill_proc(other);
    EXPECT_EQ(stranger, 0u);
    EXPECT_FALSE(fs::exists(served() / "x"));
    EXPECT_EQ(ask(pid, FTP_CLOSE_FILE_REQ, handle + 1), 0u);

    EXPECT_EQ(ask(pid, FTP_QUOTE_REQ, handle, [&](uint8_t* b) { texts_at(b, service::kCommand, "MKD dir"); }), 257u);
    const uint32_t opened = ask(pid, FTP_OPEN_FILE_REQ, handle, [&](uint8_t* b) {
      texts_at(b, service::kName, "dir/w.txt");
      b[service::kMode] = 'w';
    });
    EXPECT_TRUE(opened == 150u || opened == 125u) << opened;
    EXPECT_EQ(ask(pid, FTP_WRITE_REQ, handle,
                  [&](uint8_t* b) {
                    ose::put32(reinterpret_cast<ose::SIGNAL*>(b), service::kCount, 6);
                    texts_at(b, service::kBytes, "hello\n");
                  }),
              6u);
    EXPECT_EQ(ask(pid, FTP_CLOSE_FILE_REQ, handle), 1u);
    EXPECT_EQ(contents(served() / "dir" / "w.txt"), "hello\n");
    EXPECT_EQ(ask(pid, FTP_CLOSE_REQ, handle), 221u);
    EXPECT_EQ(ask(pid, FTP_CLOSE_REQ, handle), 0u) << "a closed handle is gone";
    // An unreachable server: 0.
    const uint16_t closed = hw::testing::test_port();
    EXPECT_EQ(ask(pid, FTP_OPEN_REQ, 0,
                  [&](uint8_t* b) {
                    texts_at(b, service::kHost, "127.0.0.1");
                    texts_at(b, service::kPort, std::to_string(closed).c_str());
                  }),
              0u);
    stop();
  });
}

TEST_F(FtpTables, ATableTheBrokerRefusesEndsTheStartWithItsEvent) {
  run([&] {
    broker.refuse("FtpOpen", cairn::CAIRN_NO_TABLE, 1);
    kosInetApi::test::start_kslsock();
    broker.start();
    settle();
    pid = spawn("ftp", 20, [this] { exitStatus = ftp_main(0, nullptr); });
    ASSERT_TRUE(within([&] { return !alive(pid); }));
    EXPECT_EQ(exitStatus, 1);
    const auto failed =
        std::find_if(seenEvents.begin(), seenEvents.end(), [](const SeenEvent& e) { return e.id == 0x5d0001; });
    ASSERT_NE(failed, seenEvents.end());
    EXPECT_EQ(failed->text, "FtpOpenTable");
    // The broker's answers come after the replay: every table it took
    // leaves it again.
    EXPECT_TRUE(within([&] { return broker.received[cairn::CAIRN_DEREGISTER] == 34; }))
        << broker.received[cairn::CAIRN_DEREGISTER];
    ose::PROCESS cleanup = 0;
    EXPECT_FALSE(ose::hunt("ftpCleanup:0.0", 0, &cleanup, nullptr));
  });
}

TEST_F(FtpTables, TheProcessStartsWithItsEventsAndKeepsItsCleanupProcess) {
  run([&] {
    ASSERT_NO_FATAL_FAILURE(start());
    EXPECT_EQ(events(0x5d0002), 1);
    EXPECT_EQ(events(0x5d0003), 1);
    ose::PROCESS cleanup = 0;
    ASSERT_TRUE(ose::hunt("ftpCleanup:0.0", 0, &cleanup, nullptr));
    EXPECT_EQ(cleanup, ose::PROCESS(data()->cleanupPid));
    ose::kill_proc(cleanup);
    ASSERT_TRUE(within([&] { return data() && data()->cleanupPid && data()->cleanupPid != cleanup; }));
    ose::PROCESS again = 0;
    EXPECT_TRUE(ose::hunt("ftpCleanup:0.0", 0, &again, nullptr));
    EXPECT_EQ(again, ose::PROCESS(data()->cleanupPid));
    // A line from a process of no session is freed, not pushed.
    ose::SIGNAL* line = utils::kalloc(kFtpSignalBytes, FTP_PUSH_MESSAGE_SIG);
    std::memset(reinterpret_cast<uint8_t*>(line) + 4, 0, kFtpSignalBytes - 4);
    ose::send(&line, pid);
    ASSERT_TRUE(within([&] { return events(0x5d0000) >= 1; }));
    // The main process ends: the block with it.
    ose::kill_proc(pid);
    EXPECT_TRUE(within([&] { return !alive(again); }));
  });
}

}  // namespace
}  // namespace oselib::ftp
