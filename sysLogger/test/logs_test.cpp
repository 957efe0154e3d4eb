// The RAM event log and the log file on their own: what they keep, drop and
// write, the dump, the file's rollover and flushing, its names, and the
// shell commands of both.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "module_fixture.h"
#include "ose/bytes.h"
#include "sysLogger/destination.h"
#include "sysLogger/event_log.h"
#include "sysLogger/persistent_log.h"
#include "sysLogger/syslogger.h"
#include "utils/proc.h"

namespace sysLogger {
namespace {

using evtMgr::test::ModuleTest;
using namespace ose::test;

// A line of `body` after an empty heading, of `level`, event id and vSwitch.
SyslogMessage line(const std::string& body, int32_t level = 3, uint32_t event_id = 0x420001, uint8_t vswitch = 255) {
  SyslogMessage m;
  m.add_text(body.c_str(), body.size());
  m.level = level;
  m.event_id = event_id;
  m.subscriber = vswitch;
  // All 64 profile bits are set, so any profile from 0 to 63 lets the line through unless a test
  // narrows the mask.
  m.mask = ~uint64_t{0};
  m.pid = 0x1a;
  m.time = evtMgr::test::kCalendar;
  return m;
}

// Stores `text` as the RAM log is handed a line.
void put(EventLog& log, const std::string& text, int32_t level = 3, uint8_t vswitch = 255) {
  // The message itself has no text; the log stores the text passed beside it.
  SyslogMessage m = line("", level, 0x420001, vswitch);
  log.append(m, level, text.c_str(), text.size());
}

std::vector<uint32_t> held(const EventLog& log) {
  std::vector<uint32_t> numbers;
  // Lists the numbers from oldest to newest. A slot is reused by later numbers, so finding one is
  // not enough: its own number must match. The break at the newest comes before the step, since
  // the numbers wrap and a plain comparison could not tell the end.
  for (uint32_t seq = log.oldest(); seq && log.slot_of(seq) && log.slot_of(seq)->seq == seq; seq = next_seq(seq, 1)) {
    numbers.push_back(seq);
    if (seq == log.newest()) break;
  }
  return numbers;
}

class Logs : public ModuleTest {
 protected:
  // A line is sent through the global list of destinations, so a log left there by an earlier test
  // would receive this test's lines.
  void SetUp() override { loggers.clear(); }
  void TearDown() override {
    loggers.clear();
    persistent_log = nullptr;
    eventLog = nullptr;
  }
  // The shell commands of the module, as its main registers them.
  static void commands() { utils::kos_add_static_commands(); }

  // A file that does not exist reads as an empty string, so a comparison with "" holds for a
  // missing file as well as for an empty one.
  std::string file(const std::string& path) const {
    std::ifstream in(root.path() + path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  void write_file(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(root.path() + path).parent_path());
    std::ofstream(root.path() + path, std::ios::binary) << text;
  }
};

TEST_F(Logs, ACapacityOfFourKeepsTheLastThreeOfFiveMessages) {
  run([] {
    // Numbers four apart share a slot: 5 takes the place of 1. One slot is kept empty ahead of the
    // newest, which is why 2 is gone as well and only three records remain.
    EventLog log(4, 65536);
    for (int i = 1; i <= 5; ++i) put(log, "message " + std::to_string(i));
    EXPECT_EQ(held(log), (std::vector<uint32_t>{3, 4, 5}));
    EXPECT_EQ(log.slot_of(2), nullptr) << "the slot of number 2 is empty";
    EXPECT_STREQ(log.slot_of(5)->text, "message 5");
  });
}

TEST_F(Logs, TextsReserveUnitsOf256BytesOfTheBudget) {
  run([] {
    // The budget of 1024 bytes is four units of 256. A text of 300 characters takes two of them,
    // so two such texts fill it and the third has to push out the first.
    EventLog log(16, 1024);
    put(log, std::string(300, 'a'));
    EXPECT_EQ(log.free_budget(), 512u) << "300 characters reserve 512 bytes";
    put(log, std::string(300, 'b'));
    put(log, std::string(300, 'c'));
    EXPECT_EQ(held(log), (std::vector<uint32_t>{2, 3})) << "the third drops the first";
    EXPECT_EQ(log.free_budget(), 0u);
    // 1100 characters need five units, or 1280 bytes, more than the budget can give even when
    // empty. The purge drops records 2 and 3, must then stop with nothing left to drop, and no
    // number is used up.
    put(log, std::string(1100, 'd'));
    EXPECT_EQ(log.next_seq(), 4u) << "a text larger than the whole budget is not stored, and the purge ends";
    EXPECT_EQ(log.free_budget(), 1024u);
  });
}

TEST_F(Logs, RecordsAreStoredAsTheLogKeepsThem) {
  run([] {
    EventLog log(8, 65536);
    put(log, "no level\n\n", kNoLevel);
    EXPECT_EQ(log.slot_of(1)->level, 3) << "level -1 is stored as 3";
    EXPECT_STREQ(log.slot_of(1)->text, "no level") << "trailing newlines go";
    // A disabled log ignores the message altogether: the next number stays 2, so no gap appears in
    // the sequence.
    log.enabled = false;
    put(log, "while dumping");
    EXPECT_EQ(log.next_seq(), 2u);
  });
}

TEST_F(Logs, TheCapacityIsAPowerOfTwoOfAtLeastTwo) {
  run([] {
    // Other sizes are rounded down to a power of two, 5 to 4 and 127 to 64, with 2 as the floor
    // and 65536 as the ceiling.
    const std::pair<uint32_t, uint32_t> cases[] = {{4, 4}, {5, 4}, {127, 64}, {1, 2}, {0, 2}, {1u << 20, 65536}};
    for (auto [asked, slots] : cases) EXPECT_EQ(EventLog(asked, 65536).capacity(), slots) << asked;
  });
}

TEST_F(Logs, AfterNumber65536TheNextIsOne) {
  run([] {
    EventLog log(4, 65536);
    // These take the numbers 1 to 65536. Zero is left out of the sequence because it stands for no
    // record, so the next number is 1; 65536 is a multiple of the four slots, and the neighbours
    // stay neighbours across the wrap.
    for (uint32_t i = 0; i < 65536; ++i) put(log, "x");
    EXPECT_EQ(log.newest(), 65536u);
    put(log, "y");
    EXPECT_EQ(log.newest(), 1u);
    EXPECT_EQ(held(log), (std::vector<uint32_t>{65535, 65536, 1}));
  });
}

TEST_F(Logs, TheDumpWritesTheNewestFirstAndStopsWhereTheNumbersBreak) {
  run([this] {
    commands();
    EventLog log(4, 65536);
    eventLog = &log;
    log.register_dump();
    // Odd messages get level 3 and even ones 6, so the dump has to show each record's own level.
    for (int i = 1; i <= 5; ++i) put(log, "message " + std::to_string(i), i % 2 ? 3 : 6);
    int result = -1;
    std::string printed = run_command({"dump_syslog"}, ose::current_process(), &result);
    EXPECT_EQ(printed, "Dumping sysLogger trace...\nsysLogger trace dump complete, status = 0\n");
    EXPECT_EQ(result, 0);
    // The stored text is only "message 5"; the dump builds the heading from the record's level,
    // time and pid. Nothing separates the records, because the stored texts have no newline.
    EXPECT_EQ(file("/dump/section6"),
              "<3> Dec 27 01:32:00 2025 [0/1a] [ERROR]: message 5"
              "<6> Dec 27 01:32:00 2025 [0/1a] [INFO]: message 4"
              "<3> Dec 27 01:32:00 2025 [0/1a] [ERROR]: message 3")
        << "number 2's slot is empty, number 1's holds 5: the walk ends there";
    // The log must be enabled again after the dump, otherwise later messages would be dropped.
    EXPECT_TRUE(log.enabled);
    EXPECT_EQ(eventLog_biosCallHandler(1), 1u);
    eventLog = nullptr;
    EXPECT_EQ(eventLog_biosCallHandler(0), 1u) << "no log";
  });
}

// ---------------------------------------------------------------------------
// The log file

constexpr char kFile[] = "/ftl0/log/events.txt";

class LogFile : public Logs {
 protected:
  // Offers the line as the logger offers it to every destination.
  static void offer(const std::string& body, int32_t level, uint32_t event_id = 0x420001) {
    line(body, level, event_id).send(0, false);
  }
  // A new log has no profile and would let nothing through. Profile 0 matches the full mask that
  // line() sets.
  static void open_profile(PersistentLog& log) { log.filter_profile = 0; }
};

TEST_F(LogFile, OnlyLevelsUpToErrorAndNoneOfTheLoggersOwnEventsReachIt) {
  // An interval of 0 means that lines are written at once, so the file can be read right after an
  // offer.
  configure("SYSLOG_FLUSH_INTERVAL \"0\"\n");
  run([this] {
    PersistentLog log("events.txt", 65536, 3);
    open_profile(log);
    log.initComplete();
    for (int32_t level = 0; level < 8; ++level) offer("level " + std::to_string(level) + "\n", level);
    // The level would pass, so it is the event id, one of the logger's own, that keeps this line
    // out. In the expected text each prefix is 128 plus the level.
    offer("own\n", 3, 0x10000);
    EXPECT_EQ(file(kFile), "<128> level 0\n<129> level 1\n<130> level 2\n<131> level 3\n");
  });
}

TEST_F(LogFile, AnUrgentLineWritesTheQueuedLinesFirst) {
  run([this] {
    PersistentLog log("events.txt", 65536, 3);
    // The timer's handler finds the log through this global, not through the signal.
    persistent_log = &log;
    open_profile(log);
    log.initComplete();
    EXPECT_EQ(log.flush_interval(), 10000) << "without SYSLOG_FLUSH_INTERVAL";
    EXPECT_TRUE(log.timer_running());
    offer("e1\n", 3);
    offer("e2\n", 3);
    EXPECT_EQ(file(kFile), "") << "error lines wait";
    // Level 3 is queued, but level 2 is urgent and forces a write. The queue goes out ahead of it,
    // so the file keeps the order in which the lines came.
    offer("c1\n", 2);
    EXPECT_EQ(file(kFile), "<131> e1\n<131> e2\n<130> c1\n");

    offer("e3\n", 3);
    // The test's process stands in for the logger and receives the timer signal itself. The wait
    // equals the interval of 10000, and the test, not the handler, frees the signal.
    ose::SIGNAL* timer = ose::receive_w_tmo(10000, Sel{SL_FLUSH_TIMER});
    ASSERT_NE(timer, nullptr) << "the flush timer";
    handle_sl_flush_timer_sig(timer, 0);
    ose::free_buf(&timer);
    EXPECT_EQ(file(kFile), "<131> e1\n<131> e2\n<130> c1\n<131> e3\n");
    EXPECT_TRUE(log.timer_running()) << "and started again";
  });
}

// The box raises errors before the logger's tables are registered (they
// wait for the schema parser): those lines wait until the event
// configuration's replay has named the file and its profile.
TEST_F(LogFile, TheLinesOfTheStartWaitForTheReplaysEndAndThoseTheProfilePassesAreWritten) {
  run([this] {
    // The log begins in its starting state, without a name or a profile. The level limit is known
    // already, so the INFO line is dropped at once, while the other three have to wait.
    PersistentLog log("", 65536, 3);
    persistent_log = &log;
    offer("e1\n", 3);
    offer("c1\n", 2);
    offer("info\n", 6);
    SyslogMessage elsewhere = line("another profile's\n", 3);
    // This line belongs to profile 1 only. It is queued because the profile is still unknown, and
    // dropped at the end of the start, when profile 0 turns out to be the one in force.
    elsewhere.mask = uint64_t{1} << 1;
    elsewhere.send(0, false);
    EXPECT_EQ(log.queued(), 3u) << "the lines up to ERROR wait, the urgent one too";
    ASSERT_TRUE(log.set_log_name("events.txt"));
    EXPECT_EQ(log.state(), PersistentLog::kStarting) << "the name alone does not end the start";
    log.write_queue();
    EXPECT_EQ(file(kFile), "") << "nothing is written while starting";
    // The profile has to be set before initComplete, which sorts the waiting lines by it and
    // writes those that pass.
    open_profile(log);
    log.initComplete();
    EXPECT_EQ(log.state(), PersistentLog::kEnabled);
    EXPECT_EQ(file(kFile), "<131> e1\n<130> c1\n");
  });
}

TEST_F(LogFile, AStartWithoutAFileDropsItsLinesAndOnlyTheFirstOnesWait) {
  run([] {
    PersistentLog log("", 65536, 3);
    persistent_log = &log;
    // Offers five lines more than may wait, so the queue must stop at its bound and not grow with
    // the errors of a long start.
    for (size_t i = 0; i < PersistentLog::kStartingLines + 5; ++i) offer("e" + std::to_string(i) + "\n", 3);
    EXPECT_EQ(log.queued(), PersistentLog::kStartingLines);
    // With no name by the end of the start there is no file to write to, so the log turns itself
    // off and gives up the waiting lines.
    log.initComplete();
    EXPECT_EQ(log.state(), PersistentLog::kDisabled);
    EXPECT_EQ(log.queued(), 0u);
  });
}

TEST_F(LogFile, ALineThatWouldPassTheLimitStartsANewFile) {
  configure("SYSLOG_FLUSH_INTERVAL \"0\"\n");
  run([this] {
    write_file(kFile, std::string(65500, 'a'));
    write_file(std::string(kFile) + ".old", "older");
    PersistentLog log("events.txt", 65536, 3);
    open_profile(log);
    log.initComplete();
    // The prefix "<131> " adds 6 to the 93 characters and the newline, which makes 100 bytes.
    // Together with the 65500 already in the file that is 65600, above the limit of 65536, so the
    // file is renamed first.
    offer(std::string(93, 'b') + "\n", 3);
    EXPECT_EQ(file(kFile).size(), 100u) << "the line starts the new file";
    EXPECT_EQ(file(std::string(kFile) + ".old"), std::string(65500, 'a')) << "the old copy replaces the older one";

    // 20000 bytes fit the old limit but not 16384, so setting the new limit has to roll the file
    // over without waiting for a line.
    write_file(kFile, std::string(20000, 'c'));
    log.set_log_size(16384);
    EXPECT_EQ(file(std::string(kFile) + ".old"), std::string(20000, 'c')) << "a lower limit rolls over at once";
    EXPECT_EQ(file(kFile), "");
  });
}

TEST_F(LogFile, NamesAreFilesOfItsOwnDirectory) {
  run([this] {
    write_file("/ftl0/shellAccount", "accounts");
    PersistentLog log("", 65536, 3);
    log.initComplete();
    EXPECT_EQ(log.state(), PersistentLog::kDisabled);
    // A name may have up to 64 characters, may not hold a slash, and may not be "." or "..". The
    // last case must be an accepted one, because the checks after the loop look at the name it
    // leaves in force.
    const std::pair<std::string, bool> cases[] = {
        {"a/b", false}, {std::string(65, 'n'), false}, {".", false},
        {"..", false},  {std::string(64, 'n'), true},  {"shellAccount", true},
    };
    for (const auto& [name, accepted] : cases) EXPECT_EQ(log.set_log_name(name.c_str()), accepted) << name;
    EXPECT_STREQ(log.path(), "/ftl0/log/shellAccount");
    EXPECT_EQ(log.state(), PersistentLog::kEnabled);
    EXPECT_TRUE(log.timer_running());
    open_profile(log);
    // Level 0 is urgent, so the line is written at once even though the flush interval is not 0
    // here.
    offer("urgent\n", 0);
    EXPECT_EQ(file("/ftl0/shellAccount"), "accounts") << "another file of the volume is never written";
    EXPECT_EQ(file("/ftl0/log/shellAccount"), "<128> urgent\n");
    EXPECT_TRUE(log.set_log_name(""));
    EXPECT_EQ(log.state(), PersistentLog::kDisabled);
    EXPECT_FALSE(log.timer_running()) << "an empty name stops the timer";
  });
}

TEST_F(LogFile, TheShellCommandsNeedTheLogger) {
  run([this] {
    commands();
    // A pid of 0 means that no logger runs. The commands check this before sending anything, and
    // report it with result 20.
    syslogger_pid = 0;
    for (const char* command : {"syslog_flush", "syslog_flush_interval"}) {
      int result = 0;
      EXPECT_EQ(run_command({command}, ose::current_process(), &result), "Cannot locate sysLogger process\n");
      EXPECT_EQ(result, 20);
    }
  });
}

TEST_F(LogFile, TheIntervalCommandSetsAndShowsTheInterval) {
  configure("SYSLOG_FLUSH_INTERVAL \"0\"\n");
  run([this] {
    commands();
    PersistentLog log("events.txt", 65536, 3);
    persistent_log = &log;
    // The commands send their requests to this pid, so they arrive in the test's own queue, where
    // they can be inspected and passed to the handler by hand.
    syslogger_pid = ose::current_process();  // the test stands in for the logger
    int result = -1;
    EXPECT_EQ(run_command({"syslog_flush_interval"}, ose::current_process(), &result),
              "Current flush interval is 0 seconds (immediate writes)\n");
    // The command prints the value asked for, but only sends a request; the log changes when the
    // handler takes it. Seconds become milliseconds there, so 1 is stored as 1000.
    EXPECT_EQ(run_command({"syslog_flush_interval", "1"}, ose::current_process(), &result),
              "Current flush interval is 1 second\n");
    ose::SIGNAL* set = ose::receive_w_tmo(0, Sel{SL_SET_FLUSH_INTERVAL});
    ASSERT_NE(set, nullptr);
    handle_syslogger_set_flush_interval_sig(set, 0);
    ose::free_buf(&set);
    EXPECT_EQ(log.flush_interval(), 1000);
    EXPECT_EQ(run_command({"syslog_flush_interval", "-3"}, ose::current_process(), &result),
              "Usage: syslog_flush_interval {interval_in_seconds}\n");
    EXPECT_EQ(result, 20);

    // The command already refuses a negative number, so this request is built by hand to reach the
    // handler's own check. The -5 travels as an unsigned word and has to be read back as signed.
    ose::SIGNAL* negative = ose::alloc(kFlushRequestBytes, SL_SET_FLUSH_INTERVAL);
    ose::put32(negative, kIntervalOffSeconds, uint32_t(-5));
    handle_syslogger_set_flush_interval_sig(negative, 0);
    ose::free_buf(&negative);
    EXPECT_EQ(log.flush_interval(), 1000) << "a negative interval is refused";
    EXPECT_EQ(run_command({"syslog_flush"}, ose::current_process(), &result), "");
    EXPECT_EQ(result, 0);
    ose::SIGNAL* flush = ose::receive_w_tmo(0, Sel{SL_FLUSH_LOG});
    ASSERT_NE(flush, nullptr);
    EXPECT_EQ(ose::sigsize(&flush), kFlushRequestBytes);
    ose::free_buf(&flush);
    // The log is local to this body, so the global is cleared before it goes out of scope.
    persistent_log = nullptr;
    syslogger_pid = 0;
  });
}

}  // namespace
}  // namespace sysLogger
