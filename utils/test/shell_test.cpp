// Shell commands registered with the card's shell daemon and run by the
// module's proxies.

#include "utils/shell.h"

#include <cstring>
#include <string>
#include <vector>

#include "appmgr/shell_daemon.h"
#include "appmgr/signals/shell_signals.h"
#include "box_fixture.h"
#include "ose/arena_taken.h"
#include "ose/files.h"
#include "ose/services.h"

namespace utils::test {
namespace {

using namespace appmgr;
using ShellCommands = BoxTest;

// What the last command saw.
struct Seen {
  std::vector<std::string> argv;
  std::string cwd, argv_variable, parent;
  int runs = 0;
};
// Written by the command's process and read by the test, so a test first waits for that process to
// end. Tests that look at the run count clear it at their start.
Seen g_seen;

// The text comes in a buffer that the caller must free, so it is copied first. A variable that is
// not set reads as "", the same as an empty one.
std::string variable(const char* name) {
  char* text = ose::get_env(ose::current_process(), name);
  std::string value = text ? text : "";
  if (text) ose::free_buf(&text);
  return value;
}

int record(int argc, char** argv) {
  g_seen.argv.assign(argv, argv + argc);
  g_seen.cwd = ose::getcwd();
  g_seen.argv_variable = variable("ARGV");
  g_seen.parent = variable("PARENT");
  ++g_seen.runs;
  // Not zero on purpose of the checks: the status in the daemon's reply is still 0, so it tells
  // whether the command was started and not what it returned.
  return 7;
}

// Asks the daemon to run `line` in `cwd`: the status and the command's
// process.
std::pair<uint32_t, ose::PROCESS> execute(ose::PROCESS daemon, const char* line, const char* cwd = "") {
  ose::SIGNAL* reply = ask(daemon, SHELLD_EXECUTE, kShelldExecuteBytes, SHELLD_EXECUTE_REPLY, [&](ose::SIGNAL* s) {
    ose::put_text(s, kShelldLine, kShelldPathBytes, line);
    ose::put_text(s, kShelldDirectory, kShelldPathBytes, cwd);
  });
  // No reply gives ~0u, which matches neither success nor the error codes the tests expect.
  if (!reply) return {~0u, 0};
  std::pair<uint32_t, ose::PROCESS> result{ose::get32(reply, kShelldStatus), ose::get32(reply, kShelldProcess)};
  ose::free_buf(&reply);
  return result;
}

TEST_F(ShellCommands, ARegisteredCommandRunsInAProcessOfItsModule) {
  run([&] {
    g_seen = {};
    ose::PROCESS daemon = start_shell_daemon();
    EXPECT_EQ(shell_add_cmd_bindProxy("probe", "probe <x>", "records its words", record, "pid", 0, 0, 0), 1);
    auto [status, command] = execute(daemon, "probe one  two", "/ram");
    EXPECT_EQ(status, 0u);
    ASSERT_NE(command, 0u);
    // The attached signal comes back when the command's process ends. Waiting for it makes sure
    // that `record` has finished before g_seen is read.
    ose::SIGNAL* watch = ose::alloc(4, 0x7100);
    ose::attach(&watch, command);
    take(0x7100);
    // The two blanks between the words separate arguments here, while ARGV below keeps the line as
    // it was typed.
    EXPECT_EQ(g_seen.argv, (std::vector<std::string>{"probe", "one", "two"}));
    EXPECT_EQ(g_seen.cwd, "/ram");
    EXPECT_EQ(g_seen.argv_variable, "probe one  two");
    char expected_parent[16];
    std::snprintf(expected_parent, sizeof expected_parent, "0x%lx", static_cast<unsigned long>(daemon));
    EXPECT_EQ(g_seen.parent, expected_parent);
    // The command lives in this module's registry, under its handle.
    uint32_t handle = ose::shell_find_cmd("probe");
    ASSERT_NE(handle, 0u);
    // The zeros passed at registration are stored as 242 and 255.
    EXPECT_EQ(ose::shell_cmd(handle)->options[0], 242u);
    EXPECT_EQ(ose::shell_cmd(handle)->options[1], 255u);
    EXPECT_EQ(execute(daemon, "unknown").first, uint32_t(ose::BSD_ENOENT));
  });
}

int say_hello(int, char**) { return ose::write(1, "hello\n", 6) == 6 ? 0 : 1; }

TEST_F(ShellCommands, ACommandPrintsWhereItsRegistrantDoes) {
  run([&] {
    ose::PROCESS daemon = start_shell_daemon();
    spawn_here("registrar", [] {
      int fd = ose::open("/ram/said", ose::EFS_O_WRONLY | ose::EFS_O_CREAT | ose::EFS_O_TRUNC);
      // Descriptor 1 must be the file before the command is registered, as the command is expected
      // to print where its registrant does at that point. The copy stays open when fd is closed.
      ose::dup2(fd, 1);
      ose::close(fd);
      shell_add_cmd_bindProxy("hello", "hello", "says hello", say_hello, "pid", 0, 0, 0);
      // Keeps the registrant and its open file in place while the command runs.
      ose::delay(1000000);
    });
    // Gives the registrar time to finish its registration before the daemon is asked for the
    // command.
    ose::delay(10);
    auto [status, command] = execute(daemon, "hello");
    ASSERT_EQ(status, 0u);
    ose::SIGNAL* watch = ose::alloc(4, 0x7100);
    ose::attach(&watch, command);
    take(0x7100);
    char said[16] = {};
    int fd = ose::open("/ram/said", ose::EFS_O_RDONLY);
    // The read asks for 16 bytes and gets the file's 6. The zeroed array then ends the string for
    // the comparison.
    EXPECT_EQ(ose::read(fd, said, sizeof said), 6);
    ose::close(fd);
    EXPECT_STREQ(said, "hello\n");
  });
}

TEST_F(ShellCommands, RegistrationChecksItsArgumentsAndNeedsTheDaemon) {
  run([&] {
    // This has to come before the daemon is started: it waits for one and gives up with 0, whereas
    // bad arguments give -1.
    EXPECT_EQ(shell_add_cmd_bindProxy("c", "u", "h", record, "pid", 0, 0, 0), 0);  // no daemon after 5 s
    start_shell_daemon();
    struct Case {
      const char* name;
      const char* bind;
      ShellCommandFunction function;
      int result;
    };
    const Case cases[] = {
        {"c", "task", record, -1}, {nullptr, "pid", record, -1}, {"c", nullptr, record, -1},
        {"c", "pid", nullptr, -1}, {"c", "bid", record, 1},
    };
    for (const Case& c : cases)
      EXPECT_EQ(shell_add_cmd_bindProxy(c.name, "u", "h", c.function, c.bind, 0, 0, 0), c.result) << c.bind;
  });
}

TEST_F(ShellCommands, AProxyServesItsCallerOrBlockAndEndsWithAWatchedCaller) {
  run([&] {
    start_shell_daemon();
    char per_process[32], per_block[32];
    ose::PROCESS caller = 0;
    ose::PROCESS registrar = spawn_here("registrar", [&] {
      caller = ose::current_process();
      shell_add_cmd_bindProxy("c", "u", "h", record, "bid", 0, 0, 0);
      // Registered before "b", so the proxy that both share is made by the call that attaches. "c"
      // is bound to the block and gets a proxy of its own.
      shell_add_cmd_bindProxyWithAttach("a", "u", "h", record, "pid", 0, 0, 0);
      shell_add_cmd_bindProxy("b", "u", "h", record, "pid", 0, 0, 0);  // the same proxy
      ose::delay(1000000);
    });
    ose::delay(10);
    // A proxy's name ends in the id it serves, eight hex digits: the process for "pid", the block
    // for "bid". `caller` is set by the registrar, so the names can be built only after the delay.
    std::snprintf(per_process, sizeof per_process, "ose_cmd_proxy:%08x", caller);
    std::snprintf(per_block, sizeof per_block, "ose_cmd_proxy:%08x", ose::get_bid(caller));
    ose::PROCESS proxy = 0, block_proxy = 0;
    ASSERT_TRUE(ose::hunt(per_process, 0, &proxy, nullptr));
    ASSERT_TRUE(ose::hunt(per_block, 0, &block_proxy, nullptr));
    EXPECT_NE(proxy, block_proxy);
    ose::kill_proc(registrar);
    ose::delay(10);
    EXPECT_EQ(ose::get_ptype(proxy), ose::OS_ZOOMBIE);  // it watched its caller
    EXPECT_NE(ose::get_ptype(block_proxy), ose::OS_ZOOMBIE);
  });
}

// A command run while the OS heap has no room for its process's stack: the
// shell is told it could not run, and the proxy serves the next run.
TEST_F(ShellCommands, ACommandTheOSHeapCannotMakeFailsAndItsProxyServesOn) {
  run([&] {
    g_seen = {};
    ose::PROCESS daemon = start_shell_daemon();
    ASSERT_EQ(shell_add_cmd_bindProxy("probe", "probe <x>", "records its words", record, "pid", 0, 0, 0), 1);
    char name[32];
    std::snprintf(name, sizeof name, "ose_cmd_proxy:%08x", ose::current_process());
    ose::PROCESS proxy = 0;
    ASSERT_TRUE(ose::hunt(name, 0, &proxy, nullptr));
    ose::delay(10);  // the proxy stands, with its error handler
    {
      // Holds the OS heap until the end of this scope. The second run comes after it, when there
      // is room again for a process.
      ose::test::ArenaTaken arena(0);
      auto [status, command] = execute(daemon, "probe one");
      EXPECT_EQ(status, uint32_t(ose::BSD_EIO));
      EXPECT_EQ(command, 0u);
    }
    EXPECT_NE(ose::get_ptype(proxy), ose::OS_ZOOMBIE);
    EXPECT_EQ(g_seen.runs, 0);
    auto [status, command] = execute(daemon, "probe two");
    EXPECT_EQ(status, 0u);
    ASSERT_NE(command, 0u);
    ose::SIGNAL* watch = ose::alloc(4, 0x7100);
    ose::attach(&watch, command);
    take(0x7100);
    EXPECT_EQ(g_seen.argv, (std::vector<std::string>{"probe", "two"}));
  });
}

// A daemon of the test's own: what it was sent.
struct FakeDaemon {
  std::vector<std::vector<uint8_t>> registrations;
  std::vector<ose::PROCESS> started;
  // Starts a process under the daemon's name that works on this object through `this`. The vectors
  // are declared first so that they exist before the process can add to them, and the object must
  // stay where it is.
  ose::PROCESS pid = spawn_here(kShellDaemonName, [this] {
    for (;;) {
      ose::SIGNAL* sig = ose::receive(ose::kAnySignal);
      const uint8_t* b = reinterpret_cast<const uint8_t*>(sig);
      // Copies the whole signal, its number included, so offsets into a registration count from
      // the start of the signal.
      if (ose::get32(sig, 0) == SHELLD_ADD_CMD) registrations.emplace_back(b, b + ose::sigsize(&sig));
      if (ose::get32(sig, 0) == SHELLD_RUN_REPLY) started.push_back(ose::get32(sig, 4));
      ose::free_buf(&sig);
    }
  });
};

// Builds the request a daemon sends to a proxy. The texts are "probe", "probe x" and an empty
// directory, each with its null: they start at 0, 6 and 14, which are the offsets stored for the
// arguments and the directory.
ose::SIGNAL* run_request(uint32_t handle) {
  std::string texts = std::string("probe") + '\0' + "probe x" + '\0' + '\0';
  ose::SIGNAL* run = ose::alloc(uint32_t(kShelldRunTexts + texts.size()), SHELLD_RUN);
  // Clears the fields after the signal number, so those not set below are zero and not leftovers
  // of the buffer.
  std::memset(reinterpret_cast<uint8_t*>(run) + 4, 0, kShelldRunTexts - 4);
  ose::put8(run, kShelldRunPriority, 20);
  ose::put32(run, kShelldRunStack, 4096);
  ose::put32(run, kShelldRunHandle, handle);
  ose::put32(run, kShelldRunArgs, 6);
  ose::put32(run, kShelldRunCwd, 14);
  std::memcpy(reinterpret_cast<uint8_t*>(run) + kShelldRunTexts, texts.data(), texts.size());
  return run;
}

// Reports the error as handled just when the kernel raised it for lack of kernel space. Other
// errors are left unhandled, so they are not hidden from the test.
ose::OSADDRESS lives_without_os_heap(bool user_called, ose::OSERRCODE ecode, ose::OSERRCODE) {
  return !user_called && ecode == ose::OSE_ENO_KERN_SPACE;
}

// A registrant whose proxy the OS heap has no room for is told so, and the
// daemon learns no command that names no process.
TEST_F(ShellCommands, ARegistrationWithoutRoomForItsProxyIsRefused) {
  run([&] {
    FakeDaemon daemon;
    // 2 is no result that the other tests see from a registration, so the 0 checked below shows
    // that the call returned.
    int result = 2;
    spawn_here("registrar", [&] {
      ose::create_error_handler(ose::current_process(), lives_without_os_heap, 0);
      ose::test::ArenaTaken arena(0);
      result = shell_add_cmd_bindProxy("c", "u", "h", record, "pid", 0, 0, 0);
    });
    ose::delay(10);
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(daemon.registrations.empty());
  });
}

TEST_F(ShellCommands, TheRegistrationNamesAHandleAndTheProxyRunsOnlyTheDaemonsRequests) {
  run([&] {
    g_seen = {};
    FakeDaemon daemon;
    ose::PROCESS self = ose::current_process();
    ASSERT_EQ(shell_add_cmd_bindProxy("probe", "use", "help!", record, "pid", 0, 0, 9), 1);
    ose::delay(1);
    ASSERT_EQ(daemon.registrations.size(), 1u);
    const std::vector<uint8_t>& r = daemon.registrations[0];
    // Nine words take 36 bytes. The three texts with their nulls take 6 + 4 + 6, and one more null
    // follows: 53 in all, the same as 40 + 5 + 3 + 5.
    ASSERT_EQ(r.size(), 40u + 5 + 3 + 5);
    uint32_t handle = ose::shell_find_cmd("probe");
    char proxy_name[32];
    std::snprintf(proxy_name, sizeof proxy_name, "ose_cmd_proxy:%08x", self);
    ose::PROCESS proxy = 0;
    ASSERT_TRUE(ose::hunt(proxy_name, 0, &proxy, nullptr));
    // The text offsets count from byte 24, where the three options begin. "probe" is at 12, which
    // is byte 36; "use" is at 18 and "help!" at 22.
    const uint32_t words[] = {SHELLD_ADD_CMD, 12, 5 + 13, 5 + 3 + 14, proxy, handle, 242, 255, 9};
    for (size_t i = 0; i < 9; ++i) EXPECT_EQ(ose::get32(r.data(), 4 * i), words[i]) << i;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.data()) + 36, r.size() - 36),
              std::string("probe\0use\0help!\0\0", 17));

    ose::SIGNAL* forged = run_request(handle);  // not from the daemon: dropped, unanswered
    ose::send(&forged, proxy);
    ose::SIGNAL* unknown = run_request(handle + 100);  // the daemon's, but no command of this module
    // Sends in the daemon's name, so the proxy accepts the request and its reply goes to the fake
    // daemon.
    ose::send_w_s(&unknown, daemon.pid, proxy);
    ose::SIGNAL* good = run_request(handle);
    ose::send_w_s(&good, daemon.pid, proxy);
    ose::delay(10);
    // Three requests give two replies: the forged one gets none, the unknown handle gets process
    // 0, and the good one gets a real process.
    ASSERT_EQ(daemon.started.size(), 2u);
    EXPECT_EQ(daemon.started[0], 0u);
    EXPECT_NE(daemon.started[1], 0u);
    EXPECT_EQ(g_seen.runs, 1);
    EXPECT_EQ(g_seen.argv, (std::vector<std::string>{"probe", "x"}));
  });
}

}  // namespace
}  // namespace utils::test
