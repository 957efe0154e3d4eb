// Lines as the destinations get them: the heading, the priority, the filters
// of profile and card, the collapsing of repeats over time, the console and
// the host maintenance.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "loadmod/event.h"
#include "module_fixture.h"
#include "ose/bytes.h"
#include "sysLogger/defs.h"
#include "sysLogger/destination.h"
#include "sysLogger/message.h"
#include "utils/fmt.h"
#include "utils/fmt_table.h"

namespace sysLogger {
namespace {

using evtMgr::test::kCalendar;
using evtMgr::test::ModuleTest;
using namespace loadmod;

constexpr uint32_t kProbeId = 0x420001;  // NTP, system-wide
constexpr uint32_t kSlot3 = 0x00030000;

// A destination that keeps what it is handed.
class CaptureLogger : public SysLoggerDestination {
 public:
  explicit CaptureLogger(bool by_profile = false) : by_profile_(by_profile) {}
  bool filter_checks(const SyslogMessage& m) override { return !by_profile_ || check_filter_profile(m.mask); }
  bool append(const SyslogMessage&, int32_t, const char* text, size_t length) override {
    ose::TimePair now{};
    ose::rtc_get_time(&now);
    lines.emplace_back(now.seconds - kCalendar, std::string(text, length));
    return true;
  }
  std::vector<std::pair<uint32_t, std::string>> lines;  // seconds after the start, text

 private:
  bool by_profile_;
};

class Lines : public ModuleTest {
 protected:
  // Runs `body` with the formats of the probe events registered.
  void in_logger(const std::function<void()>& body) {
    run([&] {
      sysLoggerUpdateDefs();
      sysLoggerCleanupHosts();
      add_format(kProbeId, 6, "probe %d", {{0, 4}});
      body();
      sysLoggerCleanupHosts();
    });
  }

  void add_format(uint32_t id, uint32_t level, const std::string& text,
                  std::vector<std::pair<uint32_t, uint32_t>> args) {
    std::vector<uint8_t> e(utils::FMT_OFF_TEXT + text.size() + 1, 0);
    ose::put32(e.data(), utils::FMT_OFF_ID, id);
    ose::put32(e.data(), utils::FMT_OFF_LEVEL, level);
    for (size_t i = 0; i < args.size(); ++i) {
      ose::put32(e.data(), utils::FMT_OFF_ARG_OFFSETS + 4 * i, args[i].first);
      ose::put32(e.data(), utils::FMT_OFF_ARG_SIZES + 4 * i, args[i].second);
    }
    ose::put32(e.data(), utils::FMT_OFF_LENGTH, uint32_t(text.size() + 1));
    std::memcpy(e.data() + utils::FMT_OFF_TEXT, text.data(), text.size());
    formats.addFmt(e.data(), e.size());
  }

  // Logs an event raised now of `id` with the number `n`.
  void log(uint32_t n, uint32_t id = kProbeId, uint32_t address = kSlot3, uint64_t mask = ~uint64_t{0}) {
    uint8_t event[EVT_HEADER_BYTES + 4] = {};
    ose::TimePair now{};
    ose::rtc_get_time(&now);
    ose::put32(event, EVT_OFF_ID, id);
    ose::put32(event, EVT_OFF_VERSION, 2);
    ose::put64(event, EVT_OFF_MASK_HI, mask);
    ose::put32(event, EVT_OFF_ADDRESS, address);
    ose::put32(event, EVT_OFF_PID, 0x1a);
    ose::put32(event, EVT_OFF_TIME, now.seconds);
    ose::put32(event, EVT_HEADER_BYTES, n);
    SyslogMessage m;
    sysLoggerFormatMessage(m, formats, {event, sizeof event});
    m.mask = mask;
    m.send(address, false);
  }

  CaptureLogger* capture(LoggerKey key, bool by_profile = false) {
    auto* d = new CaptureLogger(by_profile);
    loggers[key] = d;
    return d;
  }

  static std::vector<std::string> texts(const CaptureLogger* d) {
    std::vector<std::string> t;
    for (const auto& [at, text] : d->lines) t.push_back(text);
    return t;
  }

  utils::FormatTable formats;
};

TEST_F(Lines, TheHeadingAndThePriorityAreExact) {
  in_logger([this] {
    CaptureLogger* d = capture({0x0A000001, 514});
    log(5);
    log(6, kProbeId, 0x00030102);
    log(7, 0x420009);
    ose::set_time_zone(3600);
    log(8);
    EXPECT_EQ(texts(d), (std::vector<std::string>{
                            "<134> Dec 27 01:32:00 2025 v0 NTP [3/1a] [INFO]: probe 5\n",
                            "<134> Dec 27 01:32:00 2025 v0 NTP [030102/1a] [INFO]: probe 6\n",
                            "<131> Dec 27 01:32:00 2025 v0 NTP [3/1a]:                  NTP:0:2 [420009]\n",
                            "<134> Dec 27 02:32:00 2025 v0 NTP [3/1a] [INFO]: probe 8\n",
                        }));
  });
}

TEST_F(Lines, ThreeIdenticalLinesWithinThirtySecondsAreWrittenOnceThenCounted) {
  in_logger([this] {
    CaptureLogger* d = capture({0x0A000001, 514});
    log(1);
    ose::delay(1000);
    log(1);
    ose::delay(1000);
    log(1);
    ose::delay(1000);
    log(2);
    EXPECT_EQ(texts(d), (std::vector<std::string>{
                            "<134> Dec 27 01:32:00 2025 v0 NTP [3/1a] [INFO]: probe 1\n",
                            "<134> Dec 27 01:32:03 2025 v0 NTP [3/1a] [INFO]: Last message repeated 2 times\n",
                            "<134> Dec 27 01:32:03 2025 v0 NTP [3/1a] [INFO]: probe 2\n",
                        }));
  });
}

TEST_F(Lines, OneRepeatIsWrittenAgainAndTheReportIsInUtc) {
  in_logger([this] {
    ose::set_time_zone(-7200);
    CaptureLogger* d = capture({0x0A000001, 514});
    log(1);
    log(1);
    log(2);
    log(2);
    log(2);
    ose::delay(2000);
    log(3);
    EXPECT_EQ(texts(d), (std::vector<std::string>{
                            "<134> Dec 26 23:32:00 2025 v0 NTP [3/1a] [INFO]: probe 1\n",
                            "<134> Dec 26 23:32:00 2025 v0 NTP [3/1a] [INFO]: probe 1\n",
                            "<134> Dec 26 23:32:00 2025 v0 NTP [3/1a] [INFO]: probe 2\n",
                            "<134> Dec 27 01:32:02 2025 v0 NTP [3/1a] [INFO]: Last message repeated 2 times\n",
                            "<134> Dec 26 23:32:02 2025 v0 NTP [3/1a] [INFO]: probe 3\n",
                        }));
  });
}

TEST_F(Lines, EndlessRepeatsAreReportedAfterThirtyThenOneHundredTwentyThenEverySixHundredSeconds) {
  in_logger([this] {
    CaptureLogger* d = capture({0x0A000001, 514});
    log(1);
    for (int i = 0; i < 140; ++i) {
      ose::delay(10000);
      log(1);
    }
    log(2);
    for (int i = 0; i < 4; ++i) {
      ose::delay(10000);
      log(2);
    }
    std::vector<std::pair<uint32_t, std::string>> reports;
    for (const auto& [at, text] : d->lines) reports.emplace_back(at, text.substr(text.find("]: ") + 3));
    EXPECT_EQ(reports, (std::vector<std::pair<uint32_t, std::string>>{
                           {0, "probe 1\n"},
                           {40, "Last message repeated 4 times\n"},
                           {170, "Last message repeated 13 times\n"},
                           {780, "Last message repeated 61 times\n"},
                           {1390, "Last message repeated 61 times\n"},
                           {1400, "probe 1\n"},  // one repeat: the line itself
                           {1400, "probe 2\n"},
                           {1440, "Last message repeated 4 times\n"},
                       }))
        << "a different line starts again at 30 s";
  });
}

TEST_F(Lines, AHostRestrictedToSlotThreeGetsOnlyLinesOfThatCard) {
  in_logger([this] {
    CaptureLogger* slot3 = capture({0x0A000001, 514});
    slot3->address_filter = kSlot3;
    CaptureLogger* every = capture({0x0A000002, 514});
    uint32_t n = 0;
    for (uint32_t address : {0x00030000u, 0x00030001u, 0x00040000u, 0x00030100u, 0x7F030000u})
      log(++n, kProbeId, address);
    std::vector<std::string> got;
    for (const std::string& t : texts(slot3)) got.push_back(t.substr(t.find("probe")));
    EXPECT_EQ(got, (std::vector<std::string>{"probe 1\n", "probe 5\n"}));
    EXPECT_EQ(every->lines.size(), 5u);
  });
}

TEST_F(Lines, AProfileOfMinusOneLetsNothingThroughAndTheConsoleIsNotFiltered) {
  in_logger([this] {
    CaptureLogger* none = capture({0x0A000001, 514}, true);
    CaptureLogger* forty = capture({0x0A000002, 514}, true);
    forty->filter_profile = 40;
    sysLoggerUpdateLoghost(kConsoleAddress, 0, 128, kEveryCard, "", -1);
    log(1, kProbeId, kSlot3, uint64_t{1} << 40);
    log(2, kProbeId, kSlot3, uint64_t{1} << 41);
    EXPECT_TRUE(none->lines.empty());
    ASSERT_EQ(forty->lines.size(), 1u);
    EXPECT_NE(forty->lines[0].second.find("probe 1"), std::string::npos);
    std::string ring_text = ring();
    EXPECT_NE(ring_text.find("<134> Dec 27 01:32:00 2025 v0 NTP [3/1a] [INFO]: probe 1\n"
                             "<134> Dec 27 01:32:00 2025 v0 NTP [3/1a] [INFO]: probe 2\n"),
              std::string::npos)
        << ring_text;
  });
}

std::string listed;
int capture_print(const char* format, ...) {
  char line[200];
  va_list args;
  va_start(args, format);
  utils::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  listed += line;
  return 0;
}

TEST_F(Lines, HostsAreMadeFoundDeletedAndListed) {
  in_logger([] {
    sysLoggerUpdateLoghost(0x0A000001, 0x10202, 16, 0x00030000, "p1", 1);
    sysLoggerUpdateLoghost(kConsoleAddress, 99, 8, kEveryCard, "p2", 2);
    sysLoggerUpdateLoghost(0x0A000001, 0x202, 24, kEveryCard, std::string(80, 'n').c_str(), 3);
    ASSERT_EQ(loggers.size(), 2u) << "the port counts with its low 16 bits; the console has a key of its own";
    SysLoggerDestination* host = loggers.at({0x0A000001, 0x202});
    EXPECT_EQ(host->facility, 24u) << "configured again";
    EXPECT_EQ(std::string(host->filter_profile_name), std::string(64, 'n'));
    EXPECT_TRUE(host->needsNetworkUp());
    EXPECT_FALSE(loggers.at({0, kConsoleKey})->needsNetworkUp());
    listed.clear();
    listSysLoggers(capture_print);
    EXPECT_EQ(listed,
              "0: [* * *] logs to 0.0.0.0 port 65536\n"
              "1: [* * *] logs to 10.0.0.1 port 514\n");
    sysLoggerDeleteLoghost(kConsoleAddress, 1);
    EXPECT_EQ(loggers.size(), 2u) << "the console's row key is not its key";
    sysLoggerDeleteLoghost(0, kConsoleKey);
    sysLoggerDeleteLoghost(0x0A000001, 0x30202);
    EXPECT_TRUE(loggers.empty());
  });
}

}  // namespace
}  // namespace sysLogger
