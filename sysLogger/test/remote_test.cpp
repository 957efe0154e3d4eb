// Remote syslog hosts for real: Debian's rsyslogd and a socat sink on
// loopback get the logger's datagrams through the socket-service stand-in,
// byte for byte as the logger composes them; nothing before the IP layer
// reports a usable address, then the backlog in order, then live lines.

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "loadmod/event.h"
#include "loadmod/filter.h"
#include "logger_fixture.h"
#include "syslog_peers.h"
#include "utils/fmt.h"

namespace sysLogger::test {
namespace {

using evtMgr::test::kCalendar;
using evtMgr::test::real_wait;
using namespace loadmod;

// What the logger composes for the test's events raised by the test's
// process at the fixed calendar.
std::string probe_line(uint32_t n, const char* text, const char* when = "Dec 27 01:32:00 2025") {
  char line[200];
  utils::snprintf(line, sizeof line, "<134> %s v0 NTP [0/%x] [INFO]: probe %u %s\n", when, ose::current_process(), n,
                  text);
  return line;
}

void at_calendar(uint32_t seconds) {
  ose::TimePair t{seconds, 0};
  ose::rtc_set_time(&t);
}

std::string host_key(int n, const char* address, uint16_t port, const char* profile) {
  return "SYSLOG_HOST_" + std::to_string(n) + " \"-1 0 0: " + address + " " + std::to_string(port) + " 128 " + profile +
         "\"\n";
}

TEST_F(LoggerTest, RsyslogdGetsTheBacklogInOrderThenLiveLinesByteForByte) {
  if (!Rsyslogd::installed()) GTEST_SKIP() << "rsyslogd is not installed (tools/setup installs Debian's rsyslog)";
  Rsyslogd rsyslogd;
  ASSERT_TRUE(rsyslogd.ready());
  configure(host_key(0, "127.0.0.2", rsyslogd.port(), "all 0"));
  LoggerOptions options;
  options.sockets = true;
  options.usable = false;
  in_logger(
      [&] {
        at_calendar(kCalendar);
        genevent(&kProbe, 1, "first");
        genevent(&kProbe, 2, "second");
        genevent_s(&kCheck, 7, "disk");
        EXPECT_FALSE(real_wait([&] { return !rsyslogd.datagrams(" v0 ").empty(); }, 0.5))
            << "nothing before the IP layer reports a usable address";

        ip->second_words = {0, 3};
        ose::delay(1500);
        at_calendar(kCalendar + 60);
        genevent(&kProbe, 3, "live");
        ASSERT_TRUE(real_wait([&] { return !rsyslogd.datagrams("probe 3").empty(); })) << ring();

        std::vector<Datagram> got;
        for (const Datagram& d : rsyslogd.datagrams(" v0 "))
          if (d.raw.find("NTP") != std::string::npos || d.raw.find("HealthChecks") != std::string::npos)
            got.push_back(d);
        ASSERT_EQ(got.size(), 4u);
        char check[200];
        utils::snprintf(check, sizeof check,
                        "<131> Dec 27 01:32:00 2025 v0 HealthChecks.7 [0/%x] [ERROR]: check disk failed\n",
                        ose::current_process());
        EXPECT_EQ(got[0].raw, probe_line(1, "first"));
        EXPECT_EQ(got[1].raw, probe_line(2, "second"));
        EXPECT_EQ(got[2].raw, check);
        EXPECT_EQ(got[3].raw, probe_line(3, "live", "Dec 27 01:33:00 2025"));
        for (size_t i : {0u, 1u, 3u}) {
          EXPECT_EQ(got[i].facility, 16) << i;
          EXPECT_EQ(got[i].severity, 6) << i;
        }
        EXPECT_EQ(got[2].severity, 3);
      },
      options);
}

// A full backlog reaches a host with a filter profile whole, in order, its
// loss report last, after every line kept. The logger runs on the real
// clock, as in the box: the replay's pace (one line a millisecond) is what
// lets a receiver that reads like rsyslogd keep every datagram, where the
// virtual clock would pass those milliseconds at once.
class BacklogTest : public LoggerTest, public ::testing::WithParamInterface<std::string> {
 protected:
  // Starts the receiver the parameter names; false when it is not installed.
  bool start_receiver() {
    if (GetParam() == "socat") {
      sink = std::make_unique<UdpSink>("127.0.0.5");
      address = "127.0.0.5";
      port = sink->port();
      return sink->ready();
    }
    if (!Rsyslogd::installed()) return false;
    rsyslogd = std::make_unique<Rsyslogd>();
    address = "127.0.0.2";
    port = rsyslogd->port();
    return rsyslogd->ready();
  }
  // The lines the receiver took so far, as they came.
  std::string received() const {
    if (sink) return sink->bytes();
    std::string lines;
    for (const Datagram& d : rsyslogd->datagrams(" v0 ")) lines += d.raw;
    return lines;
  }

  std::unique_ptr<Rsyslogd> rsyslogd;
  std::unique_ptr<UdpSink> sink;
  std::string address;
  uint16_t port = 0;
};

TEST_P(BacklogTest, AHostGetsTheWholeBacklogThenItsLossReport) {
  if (!start_receiver()) GTEST_SKIP() << GetParam() << " is not installed or does not start (tools/setup installs it)";
  configure(host_key(0, address.c_str(), port, "all 0"));
  LoggerOptions options;
  options.virtual_clock = false;
  options.sockets = true;
  options.usable = false;
  options.platform = 3;  // a backlog of 2048 slots
  constexpr uint32_t kSlots = 2048, kRaised = 2100;
  in_logger(
      [&] {
        at_calendar(kCalendar);
        for (uint32_t n = 1; n <= kRaised; ++n) {
          genevent(&kProbe, n, "kept");
          if (n % 64 == 0) ose::delay(10);
        }
        ose::delay(100);
        ip->second_words = {3};
        ASSERT_TRUE(real_wait([&] { return received().find("messages dropped.") != std::string::npos; }, 60))
            << "the loss report arrives\n"
            << ring();
        std::vector<std::string> probes;
        std::string last;
        std::istringstream text(received());
        for (std::string line; std::getline(text, line);) {
          last = line + "\n";
          if (line.find("probe") != std::string::npos) probes.push_back(last);
        }
        // The module's start-up events take the first slots; the report
        // counts what did not fit, so a line lost on the way shows in it.
        ASSERT_GT(probes.size(), kSlots - 64);
        for (uint32_t n = 1; n <= probes.size(); ++n) ASSERT_EQ(probes[n - 1], probe_line(n, "kept")) << "in order";
        char pid[16];
        utils::snprintf(pid, sizeof pid, "%x", logger);
        EXPECT_EQ(last, "<132> Dec 27 01:32:00 2025 v0 EventMgr [0/" + std::string(pid) +
                            "] [WARNING]: Memory limit hit. " + std::to_string(kRaised - probes.size()) +
                            " messages dropped.\n")
            << "last, with what did not fit";
      },
      options);
}

INSTANTIATE_TEST_SUITE_P(Receivers, BacklogTest, ::testing::Values("rsyslogd", "socat"),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

// Profile 9 passes the test's NTP events only.
void ntp_profile() {
  master_profile_list = std::make_unique<FilterProfileMap>();
  auto& profile = (*master_profile_list)[NamedIndex(9, "ntp")];
  profile = std::make_unique<FilterProfile>(9, "ntp");
  auto rule = std::make_unique<FilterRule>(10, FILTER_SEND);
  rule->conditions = FILTER_COND_MODULES;
  rule->modules.push_back(NamedIndex(int32_t(kProbe.id & 0xFFFF0000), "NTP"));
  profile->add_rule(std::move(rule));
}

TEST_F(LoggerTest, ASinkGetsTheExactBytesAndRepeatsAreCountedInTheOrderTheLinesGoOut) {
  UdpSink sink("127.0.0.3"), unfiltered("127.0.0.4");
  ASSERT_TRUE(sink.ready() && unfiltered.ready());
  configure(host_key(0, "127.0.0.3", sink.port(), "ntp 9") + host_key(1, "127.0.0.4", unfiltered.port(), ""));
  LoggerOptions options;
  options.sockets = true;
  options.usable = false;
  options.before_start = [](ose::PROCESS) { ntp_profile(); };
  in_logger(
      [&] {
        at_calendar(kCalendar);
        for (int i = 0; i < 3; ++i) genevent(&kProbe, 1, "same");
        ip->second_words = {3};
        ose::delay(1500);
        at_calendar(kCalendar + 60);
        genevent(&kProbe, 2, "other");
        std::string expected = probe_line(1, "same") + "<134> Dec 27 01:33:00 2025 v0 NTP [0/" +
                               [] {
                                 char pid[16];
                                 utils::snprintf(pid, sizeof pid, "%x", ose::current_process());
                                 return std::string(pid);
                               }() +
                               "] [INFO]: Last message repeated 2 times\n" +
                               probe_line(2, "other", "Dec 27 01:33:00 2025");
        EXPECT_TRUE(real_wait([&] { return sink.bytes().size() >= expected.size(); }));
        EXPECT_EQ(sink.bytes(), expected) << "the first line of the backlog is sent, its repeats counted";
        EXPECT_EQ(unfiltered.bytes(), "") << "a host without a filter profile gets nothing";
        master_profile_list.reset();
      },
      options);
}

}  // namespace
}  // namespace sysLogger::test
