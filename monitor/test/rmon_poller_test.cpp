// The poller's walks of the watched tables at each level, with and without
// vSwitch and vRouter selections and a row filter, the record keys they
// make and the vSwitch/vRouter word of each walk; and the poller's loop,
// which reports the operational status and keeps the queues while the
// monitor is disabled.

#include <string>
#include <vector>

#include "monitor/rmon_main.h"
#include "rmon_fixture.h"
#include "vigil_tables.h"

namespace monitor::test {
namespace {

class RmonPoller : public MonitorTest {
 protected:
  // The names are chosen for the patterns of the cases: "s*" takes s1 and s2 but not t3, and "r*"
  // leaves out x9, which shares vSwitch 1 with r1.
  void provision() override {
    store.vSwitch("s1", 1);
    store.vSwitch("s2", 2);
    store.vSwitch("t3", 3);
    store.vRouter(1, "r1", 1);
    store.vRouter(1, "x9", 9);
    store.vRouter(2, "r2", 2);
    store.vRouter(3, "r3", 3);
  }
  // The alarm of a create of an absoluteValue alarm on `table`.`field`.
  RmonAlarm* alarm(const std::string& table, const std::map<std::string, std::string>& extra = {},
                   const std::string& field = "counter32") {
    // No falling threshold and no intervals are given. The falling threshold then becomes 2500 as
    // well, and the tests call poll() themselves instead of waiting for ticks.
    std::map<std::string, std::string> f = {{"index", "1"},
                                            {"tableName", table},
                                            {"fieldName", field},
                                            {"sampleType", "absoluteValue"},
                                            {"risingThreshold", "2500"}};
    for (const auto& [name, text] : extra) f[name] = text;
    const Answer a = create(f);
    EXPECT_EQ(a.code, cairn::CAIRN_SUCCESS) << a.field;
    // The database owns the alarm, so the pointer is good only within the run that made it, and it
    // is null when the create was refused.
    return database->find(1);
  }
  static std::vector<std::string> keys(const RmonAlarm& a) {
    std::vector<std::string> out;
    for (const auto& [key, record] : a.polls) out.push_back(key);
    return out;
  }
};

// Text 5 of each row is the counter32 sampled here. Row 1 has 2600, above the threshold of 2500,
// and raises one alarm, while row 2 with 100 gets a record only.
TEST_F(RmonPoller, ASystemTableIsWalkedOnceWithItsKeysAndNoNames) {
  run([&] {
    store.put(smdb_table__alarmTest, 0, 0, {"1", "", "", "", "", "2600"});
    store.put(smdb_table__alarmTest, 0, 0, {"2", "", "", "", "", "100"});
    RmonAlarm* a = alarm("alarmTest");
    a->poll();
    EXPECT_EQ(keys(*a), (std::vector<std::string>{"index 1 ", "index 2 "}));
    const RmonAlarmPoll& first = *a->polls.at("index 1 ");
    EXPECT_EQ(first.keyInfo, "index 1 ");
    EXPECT_EQ(first.vSwitchName, "");
    EXPECT_EQ(first.vRouterName, "");
    EXPECT_EQ(first.newest()->toString(), "2600");
    EXPECT_EQ(first.totalRisingTriggeredCount, 1u);
    EXPECT_EQ(a->currentResultCount, 2u);
    // The next poll starts again at the first row.
    a->poll();
    // resultCount adds up over the polls, 2 + 2, while currentResultCount starts afresh with each
    // one.
    EXPECT_EQ(a->resultCount, 4u);
    EXPECT_EQ(a->currentResultCount, 2u);
    EXPECT_EQ(a->pollCheckCount, 2u);
    EXPECT_EQ(store.walkedIn, (std::vector<uint32_t>{0, 0}));
  });
}

// A selection alone doesn't choose the places walked; the table's level counts too. A vRouter
// table given just a vSwitch selection is walked once, in word 0. The names of the place are
// joined to the row's key, so the same row seen in two vSwitches has two records.
TEST_F(RmonPoller, TheLevelAndTheSelectionsDecideWhereTheTableIsWalked) {
  const struct {
    const char* name;
    const char* table;
    std::map<std::string, std::string> selections;
    std::vector<std::string> keys;
    std::vector<uint32_t> words;
  } cases[] = {
      {"per vSwitch without selection: once as system", "vSwitchAlarmTest", {}, {"index 1 system"}, {0}},
      {"per vSwitch with a selection",
       "vSwitchAlarmTest",
       {{"vSwitch", "s*"}},
       {"index 1 s1", "index 1 s2"},
       {0x100, 0x200}},
      {"per vRouter without both selections",
       "vRouterAlarmTest",
       {{"vSwitch", "s*"}},
       {"index 1 systemmanagement"},
       {0}},
      {"per vRouter with both selections",
       "vRouterAlarmTest",
       {{"vSwitch", "s*"}, {"vRouter", "r*"}},
       {"index 1 s1r1", "index 1 s2r2"},
       {0x101, 0x202}},
      {"a selection that matches nothing", "vSwitchAlarmTest", {{"vSwitch", "none"}}, {}, {}},
      {"a scalar per vSwitch", "vSwitchScalarAlarmTest", {{"vSwitch", "t3"}}, {"t3"}, {0x300}},
      {"Any/All with a vSwitch selection: per vSwitch",
       "anyAlarmTest",
       {{"vSwitch", "s*"}},
       {"index 1 s1", "index 1 s2"},
       {0x100, 0x200}},
      {"Any/All with both selections: per vRouter",
       "anyAlarmTest",
       {{"vSwitch", "s1"}, {"vRouter", "r1"}},
       {"index 1 s1r1"},
       {0x101}},
      {"Any/All without selections: once as system and management",
       "anyAlarmTest",
       {},
       {"index 1 systemmanagement"},
       {0}},
  };
  for (const auto& c : cases) {
    run([&] {
      // Rows stand in every vSwitch and vRouter, also where no walk should go, so a walk in a
      // wrong place would find something and show in the keys.
      for (uint8_t vs : {0, 1, 2, 3}) {
        const bool scalar = std::string(c.table).find("Scalar") != std::string::npos;
        cairn::smdb_table& table = *cairn::smdb_table::lookupTableByName(c.table);
        // A scalar table has no key field to fill.
        const std::vector<std::string> row = scalar ? std::vector<std::string>{} : std::vector<std::string>{"1"};
        // For a table per vSwitch these puts all land in one list, as rows with the same key. The
        // walk steps to strictly greater keys, so they count as a single result.
        store.put(table, vs, 0, row);
        for (uint8_t vr : {1, 2, 3, 9}) store.put(table, vs, vr, row);
      }
      RmonAlarm* a = alarm(c.table, c.selections);
      a->poll();
      EXPECT_EQ(keys(*a), c.keys) << c.name;
      EXPECT_EQ(a->currentResultCount, c.keys.size()) << c.name;
      // The words also show the order of the walks and that none was repeated. For the selection
      // that matches nothing, no walk may begin at all.
      EXPECT_EQ(store.walkedIn, c.words) << c.name;
    });
  }
}

// Text 4 is the integer32 sampled. Row 1 has a value but lies outside 2..3, and row 2 passes the
// filter without a value, so its sample is the least 32-bit integer, -2147483648.
TEST_F(RmonPoller, TheFilterChoosesTheRowsAndAMissingFieldSamplesTheMinimum) {
  run([&] {
    store.put(smdb_table__alarmTest, 0, 0, {"1", "", "", "", "7"});
    store.put(smdb_table__alarmTest, 0, 0, {"2"});
    store.put(smdb_table__alarmTest, 0, 0, {"3", "", "", "", "9"});
    RmonAlarm* a = alarm("alarmTest", {{"filterFieldAndValues", "index 2..3"}}, "integer32");
    a->poll();
    EXPECT_EQ(keys(*a), (std::vector<std::string>{"index 2 ", "index 3 "}));
    EXPECT_EQ(a->polls.at("index 2 ")->newest()->toString(), "-2147483648");
    EXPECT_EQ(a->polls.at("index 3 ")->newest()->toString(), "9");
  });
}

TEST_F(RmonPoller, ARowsSampleCarriesTheOwnersTimeStamp) {
  run([&] {
    store.put(smdb_table__alarmTest, 0, 0, {"1"});
    RmonAlarm* a = alarm("alarmTest", {{"sampleType", "deltaValue"}});
    // The clock wraps between the polls. The samples must keep the stamps as read, because
    // unsigned subtraction then still gives the true distance: 0x10 - 0xFFFFFFF0 is 0x20, 32
    // microseconds.
    store.clock = 0xFFFFFFF0;
    a->poll();
    store.clock = 0x10;
    a->poll();
    const RmonAlarmPoll& record = *a->polls.at("index 1 ");
    ASSERT_EQ(record.samples.size(), 2u);
    EXPECT_EQ(record.samples[0]->time, 0xFFFFFFF0u);
    EXPECT_EQ(record.samples[1]->time, 0x10u);
  });
}

TEST_F(RmonPoller, TheLoopReportsTheStatusAndKeepsTheQueuesWhileDisabled) {
  run([&] {
    store.put(smdb_table__alarmTest, 0, 0, {"1"});
    RmonAlarm* a = alarm("alarmTest");
    // No tick runs in this test, so the alarm is queued by hand.
    database->insertIntoReadyToBePolled(a);
    const ose::PROCESS poller =
        ose::create_process(ose::OS_PRI_PROC, "rmonAlarmPoll", poll_loop_main, 8192, 20, 0, 0, nullptr, 0, 0);
    ose::start(poller);
    ose::delay(100);
    EXPECT_EQ(database->status, kStatusDown);
    // A long wait with the monitor disabled shows that the loop neither polls the alarm nor drops
    // it.
    ose::delay(10000);
    EXPECT_EQ(database->readyToPoll.size(), 1u);
    EXPECT_EQ(a->pollCheckCount, 0u);
    database->enabled = true;
    // The disabled pass under way ends first (5 s in all).
    ose::delay(kPollDisabledMs + kPollPassMs + 100);
    EXPECT_EQ(database->status, kStatusUp);
    EXPECT_TRUE(database->readyToPoll.empty());
    EXPECT_EQ(a->pollCheckCount, 1u);
    EXPECT_FALSE(a->queuedForPoll);
    // The run reloads the countdown, so the next poll is due a full interval later.
    EXPECT_EQ(a->pollCountdown, a->pollInterval);
    // Disabled again: down within one pass.
    database->enabled = false;
    // An enabled loop passes more often than a disabled one, so waiting for one pass is enough
    // here, without kPollDisabledMs.
    ose::delay(kPollPassMs + 10);
    EXPECT_EQ(database->status, kStatusDown);
    // The loop doesn't end by itself and works on the database, which run() destroys once this
    // body returns, so the process must be gone before that.
    ose::kill_proc(poller);
  });
}

}  // namespace
}  // namespace monitor::test
