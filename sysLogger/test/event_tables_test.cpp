// The tables of events, counts and names on their own (table objects of an
// owner process, their operations called directly), and through the fake
// broker with the logger at work: the subsystems after the replay, the
// configuration's refusal, and the filter profiles it follows.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "agent_fixture.h"
#include "appmgr/signals/parser_signals.h"
#include "cairn/embmgt/signals/cairn_signals.h"
#include "cairn/embmgt/signal_buffer.h"
#include "loadmod/event.h"
#include "loadmod/vazi/vazi.h"
#include "logger_fixture.h"
#include "ose/bytes.h"
#include "sysLogger/defs.h"
#include "sysLogger/event_counter.h"
#include "sysLogger/event_log.h"
#include "sysLogger/event_tables.h"
#include "sysLogger/persistent_log.h"
#include "sysLogger/roster_ifc.h"

namespace sysLogger::test {
namespace {

using cairn::cairn_NamedIndex_t;
using cairn::CAIRN_NO_ENTRY;
using cairn::cairn_SignalBuffer;
using cairn::test::Owner;

// A table whose operations the test calls.
template <class T>
class Open : public T {
 public:
  using T::create_imp;
  using T::get_imp;
  using T::modify_imp;
  using T::next_imp;
  using T::remove_imp;
  using T::T;
};

// The vSwitch number sits in the second byte of this id, so 0x0100 selects the records whose
// subscriber is 1.
constexpr uint32_t kVSwitch1 = 0x0100;

// Hands the log a finished line, heading included, because the tables are expected to cut the
// heading off and show only the raiser and the body. The leading 131 is 128 plus level 3, and the
// pid 0x1a appears in a row as "1a".
void put(EventLog& log, uint8_t vswitch, const std::string& body) {
  SyslogMessage m;
  m.subscriber = vswitch;
  m.pid = 0x1a;
  m.event_id = 0x420001;
  std::string text = "<131> Dec 27 01:32:00 2025 v0 NTP [0/1a] [ERROR]: " + body;
  log.append(m, 3, text.c_str(), text.size());
}

// The ids a walk of `next` from id 0 gives, until it answers 37.
template <class Table>
std::vector<uint32_t> walk(Table& t) {
  // next_imp takes its starting point from the table's id and leaves the row it found there, so
  // the id must be reset before each walk. The bound of ten rows keeps a next that fails to end
  // from hanging the test.
  std::vector<uint32_t> ids;
  t.id = 0;
  while (t.next_imp() == cairn::CAIRN_SUCCESS && ids.size() < 10) ids.push_back(t.id);
  return ids;
}

class Tables : public evtMgr::test::ModuleTest {
 protected:
  // Tests point these globals at tables and logs local to the body of a run. They are cleared here
  // so that the next test does not follow a pointer to an object that is gone.
  void TearDown() override {
    loggers.clear();
    subscribers = nullptr;
    realms = nullptr;
    persistent_log = nullptr;
    eventLog = nullptr;
  }
};

TEST_F(Tables, TheListsWalkTheRamLogInTheirOrdersAndScopes) {
  run([] {
    sysLoggerUpdateDefs();
    Owner o("tables");
    o.act([&] {
      // Four slots hold three records, so five puts leave ids 3, 4 and 5. The order of the
      // vSwitches in the list matters: the fourth put is the only one for vSwitch 2, which the
      // scoped tables further down rely on.
      EventLog log(4, 65536);
      for (uint8_t vs : {1, 1, 1, 2, 1}) put(log, vs, "body of " + std::to_string(vs));
      Open<eventListTable> down(&o.agent(), log);
      Open<lexEventListTable> up(&o.agent(), log);
      EXPECT_EQ(walk(down), (std::vector<uint32_t>{5, 4, 3}));
      EXPECT_EQ(walk(up), (std::vector<uint32_t>{3, 4, 5}));
      up.id = 2;
      EXPECT_EQ(up.get_imp(), CAIRN_NO_ENTRY) << "older than the oldest";
      up.id = 4;
      ASSERT_EQ(up.get_imp(), cairn::CAIRN_SUCCESS);
      EXPECT_EQ(up.message, "1a: body of 2") << "the raiser and the text after the heading";
      EXPECT_EQ(up.pid, "1a");
      EXPECT_STREQ(up.subsystem.name(), "NTP");
      EXPECT_EQ(up.level, 3);
    });
    Owner vs1("vs1", kVSwitch1);
    vs1.act([&] {
      EventLog log(4, 65536);
      for (uint8_t vs : {1, 1, 1, 2, 1}) put(log, vs, "x");
      // These tables take the id of the vSwitch they show. A foreign record in the middle is
      // stepped over and does not end the walk: down gives 5 then 3, up gives 3 then 5, and asking
      // for 4 directly finds no entry.
      Open<vsEventListTable> vs_down(&vs1.agent(), log, kVSwitch1);
      Open<lexVsEventListTable> vs_up(&vs1.agent(), log, kVSwitch1);
      EXPECT_EQ(walk(vs_down), (std::vector<uint32_t>{5, 3})) << "record 4 is vSwitch 2's";
      EXPECT_EQ(walk(vs_up), (std::vector<uint32_t>{3, 5}));
      vs_down.id = 4;
      EXPECT_EQ(vs_down.get_imp(), CAIRN_NO_ENTRY);
    });
  });
}

TEST_F(Tables, StatisticsSubsystemsAndTheFilterTest) {
  run([] {
    sysLoggerUpdateDefs();
    Owner o("tables");
    o.act([&] {
      EventLog log(4, 65536);
      // Levels -1 and 9 lie outside 0 to 7 and add to no count, so five calls give two errors, one
      // informational event and a total of 3.
      for (int32_t level : {3, 3, 6, -1, 9}) log.count_event(level);
      Open<eventStatisticsTable> stats(&o.agent(), log);
      ASSERT_EQ(stats.get_imp(), cairn::CAIRN_SUCCESS);
      EXPECT_EQ(stats.currentLogSize, 200u);
      EXPECT_EQ(stats.errorEventCount, 2u);
      EXPECT_EQ(stats.informationalEventCount, 1u);
      EXPECT_EQ(stats.totalEventCount, 3u);

      Open<eventModuleTable> modules(&o.agent());
      // The key is set first; get_imp then fills in the description that belongs to it.
      modules.set_name(cairn_NamedIndex_t(0x640007, "RND"));
      ASSERT_EQ(modules.get_imp(), cairn::CAIRN_SUCCESS);
      EXPECT_EQ(modules.description, "Random Manager");
      EXPECT_EQ(sl_defs_count, 73u);
    });
    // The mask holds one bit for each profile number. With only bit 40 set, profile 40 passes and
    // 39 does not, while -1, which means no profile, is refused and not used as a shift count. The
    // one must be 64 bits wide, since shifting an int by 40 is undefined.
    EXPECT_TRUE(event_filter_profile_set(uint64_t{1} << 40, 40));
    EXPECT_FALSE(event_filter_profile_set(uint64_t{1} << 40, -1));
    EXPECT_FALSE(event_filter_profile_set(uint64_t{1} << 40, 39));
  });
}

TEST_F(Tables, TheConfigurationAppliesWhatItCanAndTheProfilesNameTheirNumbers) {
  run([] {
    Owner o("tables");
    o.act([&] {
      EventLog log(4, 65536);
      // The configuration table is not handed a log; it reaches this one through the global, so
      // the pointer has to be set before the fields below are applied.
      eventLog = &log;
      Open<eventConfigTable> config(&o.agent());
      ASSERT_NE(persistent_log, nullptr) << "the configuration makes the log file";
      // Three fields change in one request, and only the name is unacceptable, because it holds a
      // slash. modify_imp does not stop there: it applies the size and the filter, flags the name
      // as the field at fault and returns the error.
      config.set_persistentLogName("a/b");
      config.set_persistentLogSize(20000);
      config.set_logFilter(cairn_NamedIndex_t(6, "sixth"));
      EXPECT_EQ(config.modify_imp(), cairn::CAIRN_INVALID_FIELD);
      EXPECT_TRUE(config.fieldFlagged(eventConfigBaseTable::persistentLogName_fx));
      EXPECT_EQ(persistent_log->size_limit(), 20000u) << "the size is applied all the same";
      EXPECT_EQ(log.filter_profile, 6);
      EXPECT_STREQ(log.filter_profile_name, "sixth");

      // The log now knows its profile by name only, with -1 as the number. Creating the row
      // "defaultLog" supplies the number 4, and removing the row takes it back to -1. The log file
      // waits for a different name, so the same row leaves it alone.
      log.configure(128, kEveryCard, "defaultLog", -1);
      Open<filterTable> profiles(&o.agent());
      profiles.set_name(cairn_NamedIndex_t(4, "defaultLog"));
      profiles.create_imp();
      EXPECT_EQ(log.filter_profile, 4);
      EXPECT_EQ(persistent_log->filter_profile, -1) << "the file follows \"defaultFile\"";
      profiles.remove_imp();
      EXPECT_EQ(log.filter_profile, -1);
      // Frees the log file object that building the configuration table made; TearDown only clears
      // the pointer.
      delete persistent_log;
    });
  });
}

TEST_F(Tables, CountsAreKeyedByTheVirtualizationOfTheirSubsystem) {
  run([] {
    sysLoggerUpdateDefs();
    Owner o("tables");
    o.act([&] {
      EventCounter counter;
      EventSummary summary;
      // The vSwitch table is given the summary so that removing a vSwitch can drop its totals,
      // which the end of this test checks.
      Open<subscriberConfigTable> vswitches(&o.agent(), summary);
      Open<realmConfigTable> vrouters(&o.agent());
      // The count tables are not handed the two name tables. They find the names of vSwitches and
      // vRouters through these globals, so both must be set before rows are read.
      subscribers = &vswitches;
      realms = &vrouters;
      vswitches.set_subscriberName(cairn_NamedIndex_t(1, "alpha"));
      vswitches.create_imp();
      vswitches.set_subscriberName(cairn_NamedIndex_t(2, "beta"));
      vswitches.create_imp();
      vrouters.set_realmName(cairn_NamedIndex_t(2, "red"));
      vrouters.create_imp();
      vrouters.set_realmName(cairn_NamedIndex_t(0, "zero"));
      vrouters.create_imp();
      // The first argument is the vSwitch, the second the vRouter. Under a vSwitch, vRouter 0
      // means none and gives an empty name even though a row with index 0 exists; without a
      // vSwitch the same number gives that row's name.
      EXPECT_STREQ(vrouters.find(3, 0), "") << "vRouter 0 of a vSwitch";
      EXPECT_STREQ(vrouters.find(0, 0), "zero");

      // The upper 16 bits of an event id are its subsystem, and the subsystem decides the key of a
      // count: vSwitch alone for 0x2B, vSwitch and vRouter for 0x36, neither for 0x42.
      constexpr uint32_t kPerVSwitchId = 0x2B0001, kPerVRouterId = 0x360001, kSystemId = 0x420001, kNeverId = 0x420002;
      // Only ids added here can be counted. kNeverId is added but not raised, so that it shows up
      // later as a row with count 0.
      for (uint32_t id : {kPerVSwitchId, kPerVRouterId, kSystemId, kNeverId}) counter.addEvent(id);
      // The vRouter differs between the calls but is no part of this key, so all three land in one
      // entry with count 3. The next id keeps vRouters 0 and 2 apart in two entries, and the
      // system-wide one merges vSwitches 1 and 2 into a count of 2.
      for (uint8_t vr : {0, 2, 0}) counter.countEvent(kPerVSwitchId, 1, vr);
      counter.countEvent(kPerVRouterId, 1, 0);
      counter.countEvent(kPerVRouterId, 1, 2);
      counter.countEvent(kSystemId, 1, 0);
      counter.countEvent(kSystemId, 2, 0);
      counter.countEvent(0x420003, 1, 0);
      EXPECT_EQ(counter.entries(kPerVSwitchId)->size(), 1u);
      EXPECT_EQ(counter.entries(kPerVSwitchId)->front().count, 3u);
      EXPECT_EQ(counter.entries(kPerVRouterId)->size(), 2u);
      EXPECT_EQ(counter.entries(kSystemId)->front().count, 2u);
      EXPECT_EQ(counter.entries(0x420003), nullptr) << "an id without a format is not counted";

      Open<eventCountTable> counts(&o.agent(), counter);
      // Walks the table from before its first row, which is an id of 0 with blank indexes, and
      // writes each row as id, vSwitch, vRouter and count. A null name prints as "-", an empty one
      // as nothing, hence the double space in "2b0001 alpha  3".
      auto rows = [&] {
        std::vector<std::string> seen;
        counts.clearValues();
        counts.eventId = 0;
        counts.vSwitch = cairn_NamedIndex_t();
        counts.vRouter = cairn_NamedIndex_t();
        while (counts.next_imp() == cairn::CAIRN_SUCCESS && seen.size() < 10) {
          // A 32-bit id takes at most eight hex digits and the terminator, so twelve bytes are
          // enough.
          char id[12];
          std::snprintf(id, sizeof id, "%x", counts.eventId);
          seen.push_back(std::string(id) + " " + (counts.vSwitch.name() ? counts.vSwitch.name() : "-") + " " +
                         (counts.vRouter.name() ? counts.vRouter.name() : "-") + " " + std::to_string(counts.count));
        }
        return seen;
      };
      EXPECT_EQ(rows(), (std::vector<std::string>{"2b0001 alpha  3", "360001 alpha  1", "360001 alpha red 1",
                                                  "420001   2", "420002   0"}));
      // The index is the key and the name is data: setting index 1 with a new name and modifying
      // renames the vSwitch in place, and the count rows look the name up afresh.
      vswitches.set_subscriberName(cairn_NamedIndex_t(1, "gamma"));
      vswitches.modify_imp();
      EXPECT_EQ(rows().front(), "2b0001 gamma  3") << "a renamed vSwitch renames its rows";

      // The summary is separate from the counter above. It adds up by vSwitch and level, not by
      // event id, so the events counted earlier do not appear in these totals.
      for (int32_t level : {3, 3, 6, -1}) summary.count(1, level);
      Open<vsEventCountSummaryTable> totals(&o.agent(), summary, kVSwitch1);
      ASSERT_EQ(totals.get_imp(), cairn::CAIRN_SUCCESS);
      EXPECT_EQ(totals.errorCount, 2u);
      EXPECT_EQ(totals.informationalCount, 1u);
      EXPECT_EQ(totals.totalCount, 3u) << "level -1 is counted by id, not summed";
      Open<vsEventCountTable> own(&o.agent(), counter, kVSwitch1);
      // This event has one entry for each vRouter, so the vRouter must be part of the key here;
      // index 2 picks the entry that was counted once.
      own.eventId = kPerVRouterId;
      own.vRouter = cairn_NamedIndex_t(2, "red");
      ASSERT_EQ(own.get_imp(), cairn::CAIRN_SUCCESS);
      EXPECT_EQ(own.count, 1u);
      own.eventId = kSystemId;
      EXPECT_EQ(own.get_imp(), CAIRN_NO_ENTRY) << "a system-wide event is no vSwitch's";
      vswitches.set_subscriberName(cairn_NamedIndex_t(1, "gamma"));
      vswitches.remove_imp();
      ASSERT_EQ(totals.get_imp(), cairn::CAIRN_SUCCESS);
      EXPECT_EQ(totals.totalCount, 0u) << "removing the vSwitch drops its summary";
      EXPECT_EQ(rows().front(), "2b0001   0") << "its counts stay, without a name to show";
    });
  });
}

// ---------------------------------------------------------------------------
// Through the broker

uint32_t answer_of(cairn::cairn_Signal_t* sig, uint32_t* message) {
  // The signal is freed before returning, so the caller must not touch it afterwards. The message
  // is written only if the answer carries field 2, which is why callers set their variable
  // beforehand.
  uint32_t result = ose::get32(sig, cairn::kResult);
  cairn_SignalBuffer b(sig, false);
  if (b.seek(2)) b.get32(message);
  cairn::cairn_free_buf(&sig);
  return result;
}

void put_named(cairn_SignalBuffer& b, uint32_t tag, uint32_t index, const std::string& name) {
  // A named index is one field: four bytes of index, then the name with its terminating zero. For
  // "defaultLog" that makes 4 + 11 = 15 bytes.
  uint8_t word[4];
  ose::put32(word, 0, index);
  b.putTag(tag);
  b.put(4, word, uint32_t(name.size() + 1), name.c_str());
}

// The row of the event configuration, as a replay brings it.
std::vector<uint8_t> event_config_row(const std::string& file, uint32_t profile) {
  cairn_SignalBuffer b;
  put_named(b, 257, profile, "defaultFile");
  cairn::test::put_text(b, 259, file);
  cairn::cairn_Signal_t* sig = b.signalBuffer();
  auto* bytes = reinterpret_cast<const uint8_t*>(sig);
  // A stored row is the signal's area alone, without the header in front of it, and it is copied
  // out before the signal is freed.
  std::vector<uint8_t> area(bytes + cairn::kArea, bytes + cairn::kArea + ose::get32(sig, cairn::kAreaLength));
  cairn::cairn_free_buf(&sig);
  return area;
}

// The schema parser as the logger meets it on a loaded box: it answers the
// logger's two waits for its tables' rows only when the test sends it
// kParserGo.
constexpr ose::SIGSELECT kParserGo = 0x7E72;
void parser_holding_its_answers() {
  std::vector<std::pair<ose::PROCESS, uint32_t>> waits;
  // The first element of a selection counts the signal numbers after it. Signals that are not
  // selected stay queued, so a go that came before both waits would not be lost.
  static const ose::SIGSELECT kWait[] = {1, appmgr::KTC_ROWS_WAIT};
  static const ose::SIGSELECT kGo[] = {1, kParserGo};
  for (int i = 0; i < 2; ++i) {
    ose::SIGNAL* wait = ose::receive(kWait);
    // Sender and tag are read before the wait is freed, since both are needed later: each answer
    // goes back to its own sender with the tag that sender used.
    waits.emplace_back(ose::sender(&wait), ose::get32(wait, appmgr::KTC_ROWS_OFF_TAG));
    ose::free_buf(&wait);
  }
  ose::SIGNAL* go = ose::receive(kGo);
  ose::free_buf(&go);
  for (const auto& [to, tag] : waits) {
    ose::SIGNAL* ready = ose::alloc(appmgr::KTC_ROWS_READY_BYTES, appmgr::KTC_ROWS_READY);
    ose::put32(ready, appmgr::KTC_ROWS_OFF_TAG, tag);
    ose::send(&ready, to);
  }
  // A prioritized process must not return from its entry, so it stays here and frees whatever else
  // is sent to it.
  for (;;) {
    ose::SIGNAL* any = ose::receive(ose::kAnySignal);
    ose::free_buf(&any);
  }
}

// The single argument is a four-byte integer right behind the event header, so the record's length
// is the header plus 4. Its level is 3, which the file shows as [ERROR].
const loadmod::EventArg kStartErrorArgs[] = {loadmod::evt_arg(loadmod::EVT_KIND_INT, loadmod::EVT_HEADER_BYTES, 4)};
const loadmod::EventRecord kStartError = {0x420004,       loadmod::EVT_HEADER_BYTES + 4, 0, 3, "start error %d", 1,
                                          kStartErrorArgs};

// The logger's tables wait for the parser (up to 20 s), and a loaded box
// raises its first errors meanwhile: the log file takes them once the
// event configuration's replay has named it.
TEST_F(LoggerTest, AnErrorRaisedWhileItsTablesWaitForTheParserReachesTheLogFile) {
  LoggerOptions options;
  ose::PROCESS parser = 0;
  // Runs while the logger exists but is still held, so the stored configuration row, its
  // environment and the parser process are all in place before its first instruction.
  options.before_start = [&](ose::PROCESS logger) {
    broker.declare("eventConfig", 0, true);
    broker.store("eventConfig", event_config_row("events.txt", 3));
    ose::set_env(ose::get_bid(logger), "ARGV", "bedrock");  // the module, as its control process names it
    parser = ose::create_process(ose::OS_PRI_PROC, appmgr::kKtcParserProcess, parser_holding_its_answers, 0, 20, 0, 0,
                                 nullptr, 0, 0);
    ose::start(parser);
  };
  const auto registered = [&](const std::string& table) {
    return std::find(broker.registered.begin(), broker.registered.end(), table) != broker.registered.end();
  };
  in_logger(
      [&] {
        loadmod::vazi_register_event(logger, &kStartError);
        loadmod::genevent(&kStartError, 7);
        ose::delay(100);
        EXPECT_FALSE(registered("eventConfig")) << "the tables wait for the parser";
        ose::SIGNAL* go = ose::alloc(4, kParserGo);
        ose::send(&go, parser);
        const std::string path = root.path() + "/ftl0/log/events.txt";
        std::string text;
        // An error line may sit in the queue until the next flush, so the file is read again after
        // each delay of 100, up to 100 times, and the loop ends as soon as the text is there.
        for (int i = 0; i < 100 && text.find("start error 7") == std::string::npos; ++i) {
          ose::delay(100);
          std::ifstream in(path, std::ios::binary);
          text.assign(std::istreambuf_iterator<char>(in), {});
        }
        EXPECT_TRUE(registered("eventConfig"));
        EXPECT_NE(text.find("[ERROR]: start error 7"), std::string::npos) << "the file: " << text;
      },
      options);
}

TEST_F(LoggerTest, TheSubsystemsConfigurationAndProfilesThroughTheBroker) {
  LoggerOptions options;
  options.before_start = [&](ose::PROCESS) {
    // The broker keeps what comes to these tables as it keeps stored rows.
    broker.declare("eventModule", 1, true).byName = true;
    broker.declare("eventConfig", 0, true);
    broker.declare("filterProfile", 1, true).byName = true;
  };
  in_logger(
      [&] {
        std::set<std::string> expected, created;
        // The broker keeps the keys of this table as names with their terminating zero, so the
        // zero is added here to make the two sets comparable.
        for (size_t i = 0; i < sl_defs_count; ++i) expected.insert(std::string(sl_defs[i].name) + '\0');
        for (const auto& [key, row] : broker.table("eventModule")->rows)
          created.insert(std::string(key.begin(), key.end()));
        EXPECT_EQ(created, expected) << "every subsystem is created after the replay";
        // The sets would hide a subsystem created twice; the number of create requests does not.
        EXPECT_EQ(broker.received[cairn::CAIRN_CREATE], int(sl_defs_count));

        cairn::test::Request modify{};
        modify.number = cairn::CAIRN_MODIFY;
        modify.table = broker.table("eventConfig")->id;
        // Field 256 is the size and 259 the file name. The name is refused, yet the size must
        // still reach the log file, as it does when the table is called directly.
        modify.fill = [](cairn_SignalBuffer& b) {
          b.putTag(256);
          cairn::toSignal(uint32_t{20000}, b);
          cairn::test::put_text(b, 259, "a/b");
        };
        uint32_t message = 0;
        cairn::cairn_Signal_t* answer = cairn::test::ask_rows(broker.pid(), modify);
        ASSERT_NE(answer, nullptr);
        EXPECT_EQ(answer_of(answer, &message), uint32_t(cairn::CAIRN_INVALID_FIELD));
        EXPECT_EQ(message, 1u);
        EXPECT_EQ(persistent_log->size_limit(), 20000u);

        // The order counts: the create gives the log profile 9, and the delete of the same row
        // must bring it back to -1. The log follows "defaultLog" here without having been
        // configured to.
        for (ose::SIGSELECT op : {cairn::CAIRN_CREATE, cairn::CAIRN_DELETE}) {
          cairn::test::Request profile{};
          profile.number = op;
          profile.table = broker.table("filterProfile")->id;
          profile.fill = [](cairn_SignalBuffer& b) { put_named(b, 256, 9, "defaultLog"); };
          cairn::cairn_Signal_t* done = cairn::test::ask_rows(broker.pid(), profile);
          ASSERT_NE(done, nullptr);
          cairn::cairn_free_buf(&done);
          // The broker's answer does not show that the logger has already taken the change, so the
          // logger gets a moment to run.
          ose::delay(5);
          EXPECT_EQ(eventLog->filter_profile, op == cairn::CAIRN_CREATE ? 9 : -1) << op;
        }
      },
      options);
}

}  // namespace
}  // namespace sysLogger::test
