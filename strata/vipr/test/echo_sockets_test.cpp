// The echo responder process against Linux clients, through the socket
// service's stand-in on Linux sockets, on the real clock.
#include <gtest/gtest.h>

#include <string>

#include "hw/testing/free_port.h"
#include "ksl_fixture.h"
#include "strata/vipr/vipr_echo.h"

namespace strata {
namespace {

using hw::testing::test_port;
using kosInetApi::test::Program;
using kosInetApi::test::SocketTest;

// Waits up to `ms` for `done`; whether it came.
template <class Done>
bool waitFor(ose::OSTIME ms, Done done) {
  // Counts its own delays and not the clock. `done` is asked before the limit is looked at, so
  // with 100 ms it is asked at 0, 50 and 100.
  for (ose::OSTIME waited = 0; !done(); waited += 50) {
    if (waited >= ms) return false;
    ose::delay(50);
  }
  return true;
}

// The script stands in single quotes for the shell, so it must not contain one itself. Errors of
// Python end up in the output and show in a failed comparison.
std::string python(const std::string& script) { return "python3 -c '" + script + "' 2>&1"; }

using EchoResponder = SocketTest;

// A responder on `port`, watching `parent` (0: none), started.
ose::PROCESS startResponder(const char* name, uint16_t port, ose::PROCESS parent) {
  const ose::PROCESS pid =
      ose::create_process(ose::OS_PRI_PROC, name, vipr_EchoResponder_Task, 8192, 20, 0, 0, nullptr, 0, 0);
  // The process does not run before start(), so its whole configuration is in place when it first
  // reads it.
  ose::set_env(pid, kEchoAdminEnv, "1");
  ose::set_env(pid, kEchoPortEnv, std::to_string(port).c_str());
  ose::set_envp(pid, "VAZI_REALM", 0);
  if (parent) ose::set_env(pid, kEchoParentEnv, std::to_string(parent).c_str());
  ose::start(pid);
  return pid;
}

// A hunt without a signal looks once and returns at once: whether a process of that name exists
// now.
bool running(const char* name) {
  ose::PROCESS found = 0;
  return ose::hunt(name, 0, &found, nullptr);
}

TEST_F(EchoResponder, EchoesItsClientsRefusesThe101stAndEndsWhenDisabledOrOrphaned) {
  run([&] {
    const uint16_t port = test_port(), orphanPort = test_port();
    ASSERT_NE(port, 0u);
    // The second one's IP layer, played by a process that only waits.
    const ose::PROCESS layer = ose::test::spawn("ip.7", 16, [] { ose::delay(ose::OS_NO_TIMEOUT); });
    const ose::OSTICK started = ose::get_ticks();
    const ose::PROCESS pid = startResponder("EchoResponder-00abcdef", port, 0);
    startResponder("EchoResponder-00abcdee", orphanPort, layer);
    // Its IP layer ends at once; it sees that after its first wait.
    ose::delay(20);
    ose::kill_proc(layer);
    // The address of the counters is published in the responder's environment. It is null until
    // then, so the first wait tests it before reading.
    const auto counters = [&] { return reinterpret_cast<const EchoCounters*>(ose::get_envp(pid, kEchoCountersEnv)); };
    ASSERT_TRUE(waitFor(15000, [&] { return counters() && counters()->listening == 1; }));
    const ose::OSTICK listening = ose::get_ticks() - started;
    EXPECT_GE(listening, 9500u) << "after the first wait";
    EXPECT_LE(listening, 12000u);

    const std::string at = "(\"127.0.0.1\", " + std::to_string(port) + ")";
    Program echo(python("import socket; s = socket.create_connection(" + at +
                        "); d = bytes(range(256)) + bytes(44); s.sendall(d); r = b\"\"\n"
                        "while len(r) < 300:\n  c = s.recv(1000)\n  if not c: break\n  r += c\n"
                        "print(len(r), r == d)"));
    // 256 + 44 = 300 bytes, each byte value among them. The client collects them over several
    // reads, as TCP may split the echo.
    EXPECT_EQ(echo.output(), "300 True\n");
    // The responder notices the close a little after the client has ended, hence a wait and not a
    // single look.
    ASSERT_TRUE(waitFor(3000, [&] { return counters()->current == 0; })) << "the client's close frees its slot";
    EXPECT_EQ(counters()->accepted, 1u);
    EXPECT_EQ(counters()->bytes, 300u);

    // The list keeps 100 connections open, and the pause lets them be accepted first. The last
    // connect still succeeds; that it was turned away shows only in the empty read.
    Program crowd(python("import socket, time\nheld = [socket.create_connection(" + at +
                         ") for i in range(100)]\ntime.sleep(1)\nlast = socket.create_connection(" + at +
                         ")\nlast.settimeout(5)\nprint(\"closed\" if last.recv(10) == b\"\" else \"open\")"));
    EXPECT_EQ(crowd.output(), "closed\n") << "the 101st is closed at once";
    EXPECT_EQ(counters()->refused, 1u);
    EXPECT_EQ(counters()->misses, 0u);
    ASSERT_TRUE(waitFor(3000, [&] { return counters()->current == 0; }));

    // This client stays connected in the background while the test goes on. Its 15 s timeout is
    // longer than the 11 s allowed for the end below.
    Program waiting(python("import socket\ns = socket.create_connection(" + at +
                           ")\ns.settimeout(15)\nprint(\"ended\" if s.recv(10) == b\"\" else \"data\")"));
    ASSERT_TRUE(waitFor(3000, [&] { return counters()->current == 1; }));
    // The responder sees the new value only at its next check, which can be up to 10 s away.
    ose::set_env(pid, kEchoAdminEnv, "2");
    EXPECT_TRUE(waitFor(11000, [&] { return !running("EchoResponder-00abcdef"); })) << "ended within 10 s";
    EXPECT_EQ(waiting.output(), "ended\n") << "its connections closed";

    // No wait is needed: its IP layer ended at the start of the test, and the first responder's 10
    // s wait has passed since.
    EXPECT_FALSE(running("EchoResponder-00abcdee")) << "the IP layer's end";
  });
}

}  // namespace
}  // namespace strata
