// The NTP service in the running box: bedrock's service disciplines its
// card's calendar from a chronyd of the test, and the services of two cards
// keep time with each other over the link handler. The host's clock is never
// set.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "box_fixture.h"
#include "chronyd_conf.h"
#include "hw/testing/free_port.h"
#include "ose/test_kernel.h"

namespace ntpk::test {
namespace {

using appmgr::test::BoxRun;
using appmgr::test::clock_reader_state;
using appmgr::test::eventually;
using appmgr::test::Output;
using appmgr::test::read_text;
using ose::test::TempDir;

// The host's calendar less its monotonic clock, in seconds: what a setting
// of the host's clock would move.
double host_clock_setting() {
  timespec real, mono;
  clock_gettime(CLOCK_REALTIME, &real);
  clock_gettime(CLOCK_MONOTONIC, &mono);
  return double(real.tv_sec - mono.tv_sec) + double(real.tv_nsec - mono.tv_nsec) / 1e9;
}

// A program of the test, its output in `log`; ended with the test.
class Program {
 public:
  Program(std::vector<std::string> args, const std::string& log) : pid_(spawn_logged(std::move(args), log)) {}
  ~Program() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }

 private:
  pid_t pid_;
};

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

const std::string kModules =
    "module.appMgr.cards = 0\n"
    "module.appMgr.arena = 16M\n"
    "module.bedrock.program = " NTP_BEDROCK_PROGRAM
    "\n"
    "module.bedrock.start = tq_ntp\n"
    "module.box_clock_reader.program = " BOX_CLOCK_READER_PROGRAM "\n";

TEST(NtpBox, TheCardsCalendarFollowsChronydAndTheHostsClockIsNeverSet) {
  if (!installed("/usr/sbin/chronyd")) GTEST_SKIP() << "chronyd is not installed (tools/setup installs chrony)";
  TempDir dir;
  const uint16_t port = hw::testing::test_port();
  Program chronyd({"/usr/sbin/chronyd", "-x", "-d", "-f", write_chronyd_conf(dir.path(), port)},
                  dir.path() + "/chronyd.log");
  ::setenv("NTP_TEST_SERVER_PORT", std::to_string(port).c_str(), 1);  // the box's modules inherit it
  const std::string trace = dir.path() + "/trace";
  const bool traced = installed("/usr/bin/strace");
  std::vector<std::string> launcher;
  // The leak check cannot stop a process that another traces: it is off in
  // the traced box (the box's other tests keep it).
  if (traced) ::setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
  if (traced)
    launcher = {"/usr/bin/strace",
                "-f",
                "--seccomp-bpf",
                "-qq",
                "-e",
                "trace=clock_settime,settimeofday,adjtimex,clock_adjtime,execve",
                "-o",
                trace};
  const double host_before = host_clock_setting();
  {
    BoxRun box(
        "system.name = box\n"
        "card.0.kind = management\n"
        "card.0.calendar_offset = 5\n"
        "module.bedrock.cards = 0\n"
        "module.box_clock_reader.cards = 0\n" +
            kModules +
            "ntp.server = 127.0.0.1 minpoll 4 maxpoll 4\n"
            "ntp.parameters = 1\n"
            "ntp.drift = 0\n",
        {}, Output::files, {}, launcher);
    ::unsetenv("NTP_TEST_SERVER_PORT");
    long long ahead = 0;
    unsigned rate = 0;
    ASSERT_TRUE(eventually([&] { return clock_reader_state(box, 0, &ahead, &rate); }, 30)) << box.stderr_text();
    EXPECT_NEAR(double(ahead), 5000, 100) << "where the card's calendar starts";

    ASSERT_TRUE(eventually(
        [&] {
          const std::string log = box.stderr_text();
          return log.find("NTP_NOTIFY 1 ") != std::string::npos && log.find("NTP_NOTIFY 3") != std::string::npos;
        },
        60))
        << box.stderr_text() << read_text(dir.path() + "/chronyd.log");
    EXPECT_EQ(count(box.stderr_text(), "NTP_NOTIFY 1 "), 1u) << "one step";
    ASSERT_TRUE(
        eventually([&] { return clock_reader_state(box, 0, &ahead, &rate) && std::fabs(double(ahead)) < 50; }, 5))
        << ahead << " ms\n"
        << box.stderr_text();
    EXPECT_EQ(rate, 1'000'000'000u) << "small steps, no rate";
    EXPECT_NEAR(host_clock_setting(), host_before, 0.1) << "the host's clock was not set";

    const pid_t appliance = traced ? box.module_pid("appliance") : box.pid();
    ASSERT_GT(appliance, 0);
    ::kill(appliance, SIGTERM);
    EXPECT_EQ(box.wait(10), 0);
  }
  if (!traced) GTEST_SKIP() << "the box's calls are not traced: strace is not installed (tools/setup installs it)";
  const std::string calls = read_text(trace);
  EXPECT_GE(count(calls, "execve("), 4u) << "the appliance and its modules were traced\n" << calls;
  for (const char* call : {"clock_settime(", "settimeofday(", "adjtimex(", "clock_adjtime("})
    EXPECT_EQ(calls.find(call), std::string::npos) << call << "\n" << calls;
}

TEST(NtpBox, TheServicesOfTwoCardsKeepTimeOverTheLinkHandler) {
  // Card 2's service serves its local clock; card 1's, 5 s ahead, takes it
  // as its server by the path of card 2's service: requests and replies go
  // as NTP_LNH_PACKET signals between the two bedrocks.
  BoxRun box(
      "system.name = box\n"
      "card.0.kind = management\n"
      "card.1.kind = function\n"
      "card.2.kind = function\n"
      "card.1.calendar_offset = 5\n"
      "module.bedrock.cards = 1, 2\n"
      "module.box_clock_reader.cards = 1, 2\n" +
      kModules +
      "card.1.ntp.lnh_server = box_2/tq_ntp minpoll 4 maxpoll 4\n"
      "card.1.ntp.parameters = 1\n"
      "card.2.ntp.local_clock = 3\n");
  ASSERT_TRUE(eventually(
      [&] {
        const std::string log = box.stderr_text();
        return log.find("[NTP 1] NTP_NOTIFY 1 ") != std::string::npos &&
               log.find("[NTP 1] NTP_NOTIFY 5 box_2/tq_ntp") != std::string::npos &&
               log.find("[NTP 1] NTP_NOTIFY 3") != std::string::npos;
      },
      // Several 16 s polls before the sync; more beside a loaded suite.
      180))
      << box.stderr_text();
  const std::string log = box.stderr_text();
  EXPECT_NE(log.find("[NTP 2] NTP_NOTIFY 5 Undisciplined Local Clock"), std::string::npos) << log;
  long long ahead = 0;
  unsigned rate = 0;
  ASSERT_TRUE(eventually([&] { return clock_reader_state(box, 1, &ahead, &rate) && std::fabs(double(ahead)) < 50; }, 5))
      << ahead << " ms\n"
      << log;
  ASSERT_TRUE(eventually([&] { return clock_reader_state(box, 2, &ahead, &rate); }, 5));
  EXPECT_LT(std::fabs(double(ahead)), 50) << "card 2 kept its calendar";
  EXPECT_EQ(box.stop(), 0);
}

}  // namespace
}  // namespace ntpk::test
