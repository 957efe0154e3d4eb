// The TFTP client's main process "tftp" with the agent and a broker: the
// names a row's source and destination give (a table of cases), and rows
// created by a front end that takes the pushed lines, against Debian's
// tftpd-hpa (in.tftpd on a loopback port of the test's own, reached as the
// client's port 69; root only): a get and a put whole, a row without a base
// name refused before any transfer, the quiet output, the user's interrupt,
// and the put service with its handles.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "agent_fixture.h"
#include "hw/testing/free_port.h"
#include "kslsock_standin.h"
#include "ksl_fixture.h"
#include "ose/bytes.h"
#include "oselib/tftp/tftp_client.h"
#include "oselib/tftp/tftp_main.h"
#include "oselib/tftp/tftp_table.h"
#include "tftp_test_files.h"
#include "utils/kalloc.h"

namespace oselib::tftp {
namespace {

namespace fs = std::filesystem;
using namespace cairn::test;
using oselib::tftpd::test::contents;
using oselib::tftpd::test::pattern;
using oselib::tftpd::test::put_file;
using T = TftpBaseTable;
using Fill = std::function<void(cairn::cairn_SignalBuffer&)>;

TEST(TftpClientTableNames, TheNamesOfATransferFollowItsDirectionSourceAndDestination) {
  struct Case {
    uint32_t direction;
    const char* source;
    std::optional<std::string> destination;
    // Chooses where a relative local name goes: below /ftl0/dist/ when true, below /ftl0/ when
    // false. Absolute local names are not changed by it.
    bool dist;
    std::optional<std::string> local, remote;  // none: refused
  };
  // One hundred letters are too many for a source as well as for a destination, so the name is
  // tried in both places.
  const std::string long_name(100, 'a');
  // A destination ending in a slash is a directory and takes the source's base name:
  // "dir/file.bin" to "/ftl0/images/" becomes "/ftl0/images/file.bin". "/x.cfg" counts as having
  // no base name, so it is refused when one is needed, yet accepted when the destination "x.cfg"
  // names the file in full. An empty destination works like an absent one.
  const Case cases[] = {
      {kTftpGet, "dir/file.bin", std::nullopt, true, "/ftl0/dist/file.bin", "dir/file.bin"},
      {kTftpGet, "dir/file.bin", "", true, "/ftl0/dist/file.bin", "dir/file.bin"},
      {kTftpGet, "dir/file.bin", std::nullopt, false, "/ftl0/file.bin", "dir/file.bin"},
      {kTftpGet, "dir/file.bin", "/ftl0/images/", true, "/ftl0/images/file.bin", "dir/file.bin"},
      {kTftpGet, "file.bin", "/ftl0/images/new.bin", true, "/ftl0/images/new.bin", "file.bin"},
      {kTftpGet, "file.bin", "images/new.bin", true, "/ftl0/dist/images/new.bin", "file.bin"},
      {kTftpGet, "file.bin", "images/", false, "/ftl0/images/file.bin", "file.bin"},
      {kTftpGet, "/file.bin", std::nullopt, true, std::nullopt, std::nullopt},
      {kTftpGet, "dir/", "/ftl0/images/", true, std::nullopt, std::nullopt},
      {kTftpPut, "/ftl0/x.cfg", "backup/", true, "/ftl0/x.cfg", "backup/x.cfg"},
      {kTftpPut, "/ftl0/x.cfg", "backup/y.cfg", true, "/ftl0/x.cfg", "backup/y.cfg"},
      {kTftpPut, "/ftl0/x.cfg", std::nullopt, true, "/ftl0/x.cfg", "x.cfg"},
      {kTftpPut, "x.cfg", std::nullopt, true, "/ftl0/dist/x.cfg", "x.cfg"},
      {kTftpPut, "x.cfg", std::nullopt, false, "/ftl0/x.cfg", "x.cfg"},
      {kTftpPut, "/x.cfg", std::nullopt, true, std::nullopt, std::nullopt},
      {kTftpPut, "/x.cfg", "backup/", true, std::nullopt, std::nullopt},
      {kTftpPut, "/x.cfg", "x.cfg", true, "/x.cfg", "x.cfg"},
      {kTftpGet, long_name.c_str(), "/ftl0/a", true, std::nullopt, std::nullopt},
      {kTftpPut, "/ftl0/a", long_name, true, std::nullopt, std::nullopt},
      {3, "a", "b", true, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.source) + " " + c.destination.value_or("(none)"));
    const std::optional<TftpNames> names = tftp_transfer_names(c.direction, c.source, c.destination, c.dist);
    // A refused row gives no names at all. The assertion stops the test on a mismatch, because the
    // lines below would otherwise read an empty optional.
    ASSERT_EQ(names.has_value(), c.local.has_value());
    if (!names) continue;
    EXPECT_EQ(names->local, *c.local);
    EXPECT_EQ(names->remote, *c.remote);
  }
}

// Zero, which is what a fixture holds before its process is spawned, counts as not alive, as does
// a pid whose process has been killed.
bool alive(ose::PROCESS pid) { return pid && !(ose::get_ptype(pid) & (ose::OS_ZOOMBIE | ose::OS_ILLEGAL)); }

// Looks at the condition every 10 ms and gives the other processes time to run in between. The
// condition is tested before the limit, so one that comes true during the last delay still counts.
// The limit adds up the delays, not the time that the condition itself takes.
bool within(const std::function<bool()>& done, ose::OSTIME ms = 20000) {
  for (ose::OSTIME waited = 0; !done(); waited += 10) {
    if (waited >= ms) return false;
    ose::delay(10);
  }
  return true;
}

// Joins the pushes so that a search does not depend on how the text was cut into them.
std::string all_of(const std::vector<std::string>& lines) {
  std::string all;
  for (const std::string& l : lines) all += l;
  return all;
}

// A row's fields in tag order.
Fill row(uint32_t direction, const std::string& source, const std::string& destination = "", bool output = true) {
  // The captures are copies because the function is run after row has returned and its arguments
  // are gone. The destination is left out when empty, and the output field is put in just to
  // switch the output off, so a plain row shows what the table does by default.
  return [=](cairn::cairn_SignalBuffer& b) {
    put_u32(b, 0x100 + T::host_fx, kosInetApi::test::kLoopback);
    put_u32(b, 0x100 + T::direction_fx, direction);
    put_text(b, 0x100 + T::source_fx, source);
    if (!destination.empty()) put_text(b, 0x100 + T::destination_fx, destination);
    if (!output) {
      b.putTag(0x100 + T::output_fx);
      cairn::toSignal(false, b);
    }
  };
}

class TftpClientTable : public AgentTest {
 protected:
  // The dist directory has to exist because a download without a destination is written there, and
  // opening the file does not create its directory.
  TftpClientTable() {
    realClock = true;
    fs::create_directories(volume() / "dist");
    fs::create_directories(served() / "backup");
    fs::create_directories(served() / "dir");
  }
  // The server is started here on a port of its own, outside the simulated system. start() then
  // makes it look like port 69 to the client.
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "in.tftpd serves a directory of its own only as root";
    if (access("/usr/sbin/in.tftpd", X_OK) != 0) GTEST_SKIP() << "no in.tftpd (tools/setup installs tftpd-hpa)";
    port_ = hw::testing::test_port();
    pid_file_ = (fs::path(root.path()) / "tftpd.pid").string();
    const std::string command = "/usr/sbin/in.tftpd -L -a 127.0.0.1:" + std::to_string(port_) + " -c -u root -s " +
                                served().string() + " & echo $! > " + pid_file_;
    ASSERT_EQ(std::system(command.c_str()), 0);
    const std::string bound = "ss -Hlun 'sport = :" + std::to_string(port_) + "' | grep -q .";
    // Waits up to 500 times 10 ms, plus the time the commands take. The loop also ends when the
    // tries run out, so the port is checked once more below.
    for (int i = 0; i < 500 && std::system(bound.c_str()) != 0; ++i) usleep(10000);
    ASSERT_EQ(std::system(bound.c_str()), 0) << "in.tftpd did not bind " << port_;
  }
  void TearDown() override {
    // After a skipped SetUp there is no pid file and so no process to kill.
    if (!pid_file_.empty()) std::system(("kill $(cat " + pid_file_ + ") 2>/dev/null").c_str());
  }

  fs::path volume() const { return fs::path(root.path()) / "ftl0"; }
  fs::path served() const { return fs::path(root.path()) / "served"; }

  // The socket service, the client's port 69 carried to in.tftpd's, and
  // the main process in a block of its own, once it made its cleanup process.
  void start() {
    // The socket service must run before the port mapping, and both before the main process, whose
    // transfers go to port 69.
    kosInetApi::test::start_kslsock();
    kosInetApi::test::kslsock_map_port(69, 0, port_);
    broker.start();
    settle();
    // The block holds the main process and the processes it makes there, so that transfers() can
    // list them and stop() can end them together.
    block = ose::create_block("tftpB", 0, false, 0, false);
    pid = spawn(
        "tftp", 20, [this] { exitStatus = tftp_main(0, nullptr); }, block);
    // Also stops waiting when the main process has died, so that an early exit is reported by the
    // next assertion at once instead of after the full 20 seconds.
    ASSERT_TRUE(within([&] { return !alive(pid) || (data() && data()->cleanupPid); }));
    ASSERT_TRUE(alive(pid));
  }
  // The main process publishes the address of its data in its own environment. The result is null
  // for a process that has ended, so callers check it before they follow it.
  TftpData* data() const { return alive(pid) ? reinterpret_cast<TftpData*>(ose::get_envp(pid, "TFTP_DATA")) : nullptr; }
  void create(Requester& user, const Fill& fill) {
    // Each request gets a number of its own, starting at 11, and asks for pushed output, without
    // which a transfer's lines would have no way to this user.
    user.send(pid, {cairn::CAIRN_CREATE, broker.table("Tftp")->id, 0, cairn::CAIRN_FLAG_PUSH, cairn::CAIRN_SIG_VERSION,
                    ++requestId_, fill});
  }
  // Whether the user's output ended (its last push came).
  static bool ended(const Requester& user) { return !user.pushed.empty() && user.pushed.back().last; }
  // The transfer processes of the block that still run.
  int transfers() const {
    // A transfer process is known by the TFTP_CONTEXT in its environment. Others in the block, and
    // those that have ended, are passed over.
    int n = 0;
    for (ose::PROCESS p : ose::get_pid_list(block))
      if (alive(p) && ose::get_envp(p, "TFTP_CONTEXT")) ++n;
    return n;
  }
  void stop() {
    if (alive(block)) ose::kill_proc(block);
  }

  uint16_t port_ = 0;
  std::string pid_file_;
  ose::PROCESS block = 0, pid = 0;
  int exitStatus = -1;
  uint32_t requestId_ = 10;
};

TEST_F(TftpClientTable, AGetAndAPutRunInTransferProcessesAndTellTheirLinesToTheUser) {
  put_file(served() / "dir" / "file.bin", pattern(5000));
  put_file(volume() / "x.cfg", "config\n");
  run([&] {
    ASSERT_NO_FATAL_FAILURE(start());
    Requester get;
    create(get, row(kTftpGet, "dir/file.bin"));
    ASSERT_TRUE(within([&] { return ended(get); })) << all_of(get.pushes);
    // The answer says that messages will follow and comes before the transfer ends. The transfer's
    // own result travels with the last push.
    EXPECT_EQ(get.answers, std::vector<uint32_t>{cairn::CAIRN_APP_MESSAGES}) << "answered at once";
    EXPECT_TRUE(contents(volume() / "dist" / "file.bin") == pattern(5000));
    const std::string said = all_of(get.pushes);
    EXPECT_NE(said.find("Received 5000 bytes in "), std::string::npos) << said;
    EXPECT_NE(said.find("Successfully transferred 'dir/file.bin' from 127.0.0.1 into '/ftl0/dist/file.bin'.\n"),
              std::string::npos)
        << said;
    EXPECT_EQ(get.pushed.back().text, "\n");
    EXPECT_EQ(get.pushed.back().result, 0u);
    // Pushes before the last carry 4, and the last one carries the final result. Writing i + 1 <
    // size avoids subtracting from an unsigned size that may be zero.
    for (size_t i = 0; i + 1 < get.pushed.size(); ++i) EXPECT_EQ(get.pushed[i].result, 4u) << i;

    Requester put;
    create(put, row(kTftpPut, "/ftl0/x.cfg", "backup/"));
    ASSERT_TRUE(within([&] { return ended(put); })) << all_of(put.pushes);
    EXPECT_EQ(put.pushed.back().result, 0u) << all_of(put.pushes);
    EXPECT_EQ(contents(served() / "backup" / "x.cfg"), "config\n");
    // The last push can arrive shortly before the transfer process is gone, so its end is waited
    // for.
    EXPECT_TRUE(within([&] { return transfers() == 0; })) << "each transfer process ended";
    stop();
  });
}

TEST_F(TftpClientTable, ARowWithoutABaseNameIsRefusedAndFailuresEndWithCommandFailed) {
  run([&] {
    ASSERT_NO_FATAL_FAILURE(start());
    Requester none;
    // This source has no base name and the row no destination to replace it, so the refusal is the
    // answer itself and no push follows.
    create(none, row(kTftpPut, "/x.cfg"));
    ASSERT_TRUE(within([&] { return !none.answers.empty(); }));
    EXPECT_EQ(none.answers, std::vector<uint32_t>{cairn::CAIRN_CMD_FAILED});
    EXPECT_TRUE(none.pushes.empty());
    EXPECT_EQ(transfers(), 0) << "nothing started";

    // A missing file: the server's error, then the smaller blocks tried.
    Requester missing;
    // The transfer code treats the server's error like other failed attempts, so the file is asked
    // for again with smaller blocks before the command fails.
    create(missing, row(kTftpGet, "missing.bin"));
    ASSERT_TRUE(within([&] { return ended(missing); })) << all_of(missing.pushes);
    const std::string said = all_of(missing.pushes);
    EXPECT_NE(said.find("Server error 1: 'File not found'.\n"), std::string::npos) << said;
    EXPECT_NE(said.find("Dropping block size down to 1268 and retrying.\n"), std::string::npos) << said;
    EXPECT_EQ(missing.pushed.back().text, "\n");
    EXPECT_EQ(missing.pushed.back().result, uint32_t(cairn::CAIRN_CMD_FAILED));
    EXPECT_FALSE(fs::exists(volume() / "dist" / "missing.bin"));

    // Quiet: only the retries' lines and the last one.
    Requester quiet;
    create(quiet, row(kTftpGet, "missing.bin", "", false));
    ASSERT_TRUE(within([&] { return ended(quiet); })) << all_of(quiet.pushes);
    // Four attempts are made, at 1432, 1268, 1000 and 750 bytes, so there are three lines between
    // them. These are announced whatever the verbosity, while the server's errors are told in
    // verbose mode and are missing here.
    EXPECT_EQ(quiet.pushes, (std::vector<std::string>{"Dropping block size down to 1268 and retrying.\n",
                                                      "Dropping block size down to 1000 and retrying.\n",
                                                      "Dropping block size down to 750 and retrying.\n", "\n"}));
    stop();
  });
}

TEST_F(TftpClientTable, TheUsersInterruptEndsTheTransferAndLeavesNoPartOfTheFile) {
  // Long enough to tell its progress once a second before it ends, also
  // in an optimised build on an idle machine.
  const std::string big = pattern(256 << 20);
  // 256 << 20 is 268435456 bytes. The interrupt has to land in the middle of the download, so a
  // file that finishes within a second would not test it.
  put_file(served() / "big.bin", big);
  run([&] {
    ASSERT_NO_FATAL_FAILURE(start());
    Requester user;
    user.interruptAt = 0;
    create(user, row(kTftpGet, "big.bin"));
    ASSERT_TRUE(within([&] { return ended(user); }, 120000)) << all_of(user.pushes);
    // This is checked without waiting: the transfer process must already be gone when the last
    // push arrives.
    EXPECT_EQ(transfers(), 0) << "the transfer is killed before the user hears the interrupt's result";
    EXPECT_EQ(user.pushed.back().result, uint32_t(cairn::CAIRN_CONTROL_C)) << all_of(user.pushes);
    EXPECT_EQ(user.pushed.back().text, "\n") << "the prompt comes on a line of its own";
    EXPECT_NE(all_of(user.pushes).find("bytes received "), std::string::npos) << all_of(user.pushes);
    EXPECT_EQ(all_of(user.pushes).find("Successfully"), std::string::npos) << all_of(user.pushes);
    // A killed transfer does not get to remove its own file, so this shows that the partial file
    // is removed from outside it.
    EXPECT_FALSE(fs::exists(volume() / "dist" / "big.bin"));
    stop();
  });
}

// A put request of the service, answered by the main process.
struct PutAnswer {
  uint32_t result, handle;
};
// Builds one request signal, sends it and waits for the answer. The payload is the remote name for
// an open, the file's bytes for data, and is not used for a close.
PutAnswer ask_put(ose::PROCESS to, ose::SIGSELECT number, uint32_t handle, const std::string& payload) {
  // Room for the fixed fields, the payload and 16 spare bytes. All but the signal number is zeroed
  // below, so a remote name copied without its terminator still ends in a zero.
  const auto size = ose::OSBUFSIZE(put_request::kBytes + payload.size() + 16);
  ose::SIGNAL* sig = utils::kalloc(size, number);
  auto* bytes = reinterpret_cast<uint8_t*>(sig);
  std::memset(bytes + 4, 0, size - 4);
  ose::put32(sig, put_request::kHandle, handle);
  if (number == TFTP_PUT_OPEN) {
    std::strcpy(reinterpret_cast<char*>(bytes + put_request::kHost), "127.0.0.1");
    std::memcpy(bytes + put_request::kRemote, payload.data(), payload.size());
  } else if (number == TFTP_PUT_DATA) {
    ose::put32(sig, put_request::kCount, uint32_t(payload.size()));
    std::memcpy(bytes + put_request::kBytes, payload.data(), payload.size());
  }
  ose::send(&sig, to);
  // The filter holds a count and the one number awaited. An answer carries its request's number,
  // and signals of other kinds stay in the queue.
  const ose::SIGSELECT answers[] = {1, number};
  ose::SIGNAL* answer = ose::receive_w_tmo(20000, answers);
  // No answer within 20 seconds gives a result with all bits set, which matches none of the
  // expected ones, so the test fails instead of hanging.
  if (!answer) return {~0u, 0};
  // Both fields are copied out before the buffer is freed, as the answer belongs to this process
  // from its receipt.
  const PutAnswer a{ose::get32(answer, put_request::kResult), ose::get32(answer, put_request::kHandle)};
  ose::free_buf(&answer);
  return a;
}

TEST_F(TftpClientTable, ThePutServiceStreamsAFileAndTakesAHandleOnlyFromItsOpener) {
  run([&] {
    ASSERT_NO_FATAL_FAILURE(start());
    const std::string file = pattern(3000);
    const PutAnswer opened = ask_put(pid, TFTP_PUT_OPEN, 0, "streamed.bin");
    ASSERT_EQ(opened.result, 0u);
    ASSERT_NE(opened.handle, 0u);
    // Another process's requests with that handle, and an unknown handle.
    PutAnswer stranger{};
    // The second process waits in receive after its request, so that it is still there to be
    // killed below. It writes its answer into the test's own variable.
    ose::PROCESS other = spawn("other", 20, [&] {
      stranger = ask_put(pid, TFTP_PUT_DATA, opened.handle, "x");
      ose::receive(ose::kAnySignal);
    });
    // A refusal is a result other than 0, so waiting for one also tells when the answer has come.
    // If the request were accepted, this wait would run out.
    ASSERT_TRUE(within([&] { return stranger.result != 0; }));
    ose::kill_proc(other);
    EXPECT_EQ(stranger.result, kTftpSocketError + EBADF);
    EXPECT_EQ(ask_put(pid, TFTP_PUT_CLOSE, opened.handle + 1, "").result, kTftpSocketError + EBADF);

    EXPECT_EQ(ask_put(pid, TFTP_PUT_DATA, opened.handle, file.substr(0, 2000)).result, 0u);
    EXPECT_EQ(ask_put(pid, TFTP_PUT_DATA, opened.handle, file.substr(2000)).result, 0u);
    EXPECT_EQ(ask_put(pid, TFTP_PUT_CLOSE, opened.handle, "").result, 0u);
    // The exact comparison also proves that the stranger's "x" did not get into the stream.
    EXPECT_TRUE(contents(served() / "streamed.bin") == file);
    // Closing gives the handle up, so a second close is refused in the same way as an unknown
    // handle.
    EXPECT_EQ(ask_put(pid, TFTP_PUT_CLOSE, opened.handle, "").result, kTftpSocketError + EBADF)
        << "a closed handle is gone";
    stop();
  });
}

}  // namespace
}  // namespace oselib::tftp
