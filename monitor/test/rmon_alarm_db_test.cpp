// Alarm rows through alarmConfig's change hook: the creates refused at
// their offending field, the defaults of the falling threshold, taken
// indexes, the modifies of intervals and thresholds, removes while queued,
// the administrative flag and the countdowns of the tick.

#include <map>
#include <string>

#include "rmon_fixture.h"

namespace monitor::test {
namespace {

using Fields = std::map<std::string, std::string>;

// A valid absoluteValue alarm on alarmTest.counter32, `extra` replacing or
// adding fields (an empty text removes one).
Fields alarm_row(const Fields& extra = {}) {
  // The two intervals are both 5, so a test that changes neither sees the alarm due for its poll
  // and for its check on the same fifth tick. The thresholds 2500 and 1500 leave room for a case
  // to move one past the other by giving a single field.
  Fields f = {{"index", "1"},
              {"tableName", "alarmTest"},
              {"fieldName", "counter32"},
              {"sampleType", "absoluteValue"},
              {"risingThreshold", "2500"},
              {"fallingThreshold", "1500"},
              {"pollInterval", "5"},
              {"alarmInterval", "5"}};
  // An empty text takes the field out of the request instead of sending an empty value, which is
  // how the cases below ask for an alarm without a table, a field or a threshold.
  for (const auto& [name, text] : extra) {
    if (text.empty())
      f.erase(name);
    else
      f[name] = text;
  }
  return f;
}

class RmonAlarmDb : public MonitorTest {
 protected:
  // The selections of the cases name s1 and r1, so both must be in the store before a create is
  // tried. The vRouter is put inside vSwitch 1 and carries number 3.
  void provision() override {
    store.vSwitch("s1", 1);
    store.vRouter(1, "r1", 3);
  }
};

// Each case spoils one aspect of the valid row, so the field answered can only be the one the case
// is about. For thresholds out of order, 10 under 20, that is the rising one, although both were
// given.
TEST_F(RmonAlarmDb, ACreateIsRefusedAtItsOffendingFieldAndLeavesNoAlarm) {
  run([&] {
    const struct {
      const char* name;
      Fields extra;
      const char* field;
    } cases[] = {
        {"rising below falling", {{"risingThreshold", "10"}, {"fallingThreshold", "20"}}, "risingThreshold"},
        {"a counter's threshold that is no number", {{"risingThreshold", "abc"}}, "risingThreshold"},
        {"a falling threshold that is no number", {{"fallingThreshold", "x1"}}, "fallingThreshold"},
        {"an unknown table", {{"tableName", "noSuchTable"}}, "tableName"},
        {"a view", {{"tableName", "alarm"}}, "tableName"},
        {"an unknown field", {{"fieldName", "noSuchField"}}, "fieldName"},
        {"a field whose type does not subtract", {{"tableName", "alarmConfig"}, {"fieldName", "owner"}}, "fieldName"},
        {"no table", {{"tableName", ""}}, "tableName"},
        {"no field", {{"fieldName", ""}}, "fieldName"},
        {"no rising threshold", {{"risingThreshold", ""}}, "risingThreshold"},
        {"a bad filter", {{"filterFieldAndValues", "noSuchField 3"}}, "filterFieldAndValues"},
        {"a bad vSwitch query", {{"vSwitch", "subscriberName"}}, "vSwitch"},
        {"a bad vRouter query", {{"vRouter", "realmName"}}, "vRouter"},
    };
    // The cases share one database and all use index 1. An alarm left behind by one refusal would
    // still be there for the next case, so emptiness is checked inside the loop.
    for (const auto& c : cases) {
      const Answer a = create(alarm_row(c.extra));
      EXPECT_EQ(a.code, cairn::CAIRN_INVALID_FIELD) << c.name;
      // The name is filled in by change() for CAIRN_INVALID_FIELD alone. Any other answer leaves
      // it empty and fails here as well as on the code.
      EXPECT_EQ(a.field, c.field) << c.name;
      EXPECT_TRUE(database->alarms.empty()) << c.name;
    }
  });
}

TEST_F(RmonAlarmDb, ACreateIsTakenWithTheRowsSettings) {
  run([&] {
    const struct {
      const char* name;
      Fields extra;
      const char* rising;
      const char* falling;
    } cases[] = {
        {"both thresholds", {}, "2500", "1500"},
        {"equal thresholds", {{"fallingThreshold", "2500"}}, "2500", "2500"},
        // The answer carries falling = rising.
        {"no falling threshold", {{"fallingThreshold", ""}}, "2500", "2500"},
        {"a delta's decimal threshold",
         {{"sampleType", "deltaValue"}, {"risingThreshold", "1.5"}, {"fallingThreshold", "0.5"}},
         "1.5",
         "0.5"},
        {"with selections and a filter",
         {{"vSwitch", "s1"}, {"vRouter", "r1"}, {"filterFieldAndValues", "index 3"}},
         "2500",
         "1500"},
    };
    for (const auto& c : cases) {
      // Each case makes alarm 1 again, which would be answered as a duplicate if the alarm of the
      // case before were still held.
      database->alarms.clear();
      const Answer a = create(alarm_row(c.extra));
      ASSERT_EQ(a.code, cairn::CAIRN_SUCCESS) << c.name << " " << a.field;
      RmonAlarm* alarm = database->find(1);
      ASSERT_NE(alarm, nullptr) << c.name;
      EXPECT_EQ(alarm->risingThreshold->toString(), c.rising) << c.name;
      EXPECT_EQ(alarm->fallingThreshold->toString(), c.falling) << c.name;
      // Field 6 is read from the request's own row after the hook has run. In the case without a
      // falling threshold nothing was put there by the test, so the 2500 found must have been
      // written by the create.
      EXPECT_EQ(a.row->row().toString(6), c.falling) << c.name;  // fallingThreshold as answered
      EXPECT_EQ(alarm->pollInterval, 5) << c.name;
      EXPECT_EQ(alarm->pollCountdown, 5) << c.name;
      EXPECT_EQ(alarm->fieldName, "counter32") << c.name;
    }
    // The loop leaves the alarm of its last case in the database, the one with both selections and
    // a filter. These three checks are therefore about that case alone.
    EXPECT_TRUE(database->find(1)->vSwitchWalk);
    EXPECT_TRUE(database->find(1)->vRouterWalk);
    EXPECT_TRUE(database->find(1)->table->query());
  });
}

// The second create differs in its rising threshold, so a replaced or altered alarm would show
// 9000 instead of 2500.
TEST_F(RmonAlarmDb, ATakenIndexAnswers38AndLeavesTheFirstAlarm) {
  run([&] {
    ASSERT_EQ(create(alarm_row()).code, cairn::CAIRN_SUCCESS);
    EXPECT_EQ(create(alarm_row({{"risingThreshold", "9000"}})).code, cairn::CAIRN_DUPLICATE_ENTRY);
    EXPECT_EQ(database->find(1)->risingThreshold->toString(), "2500");
    EXPECT_EQ(database->alarms.size(), 1u);
  });
}

TEST_F(RmonAlarmDb, AModifyChangesWhatItGivesAndRefusesThresholdsOutOfOrder) {
  run([&] {
    // With 60 as the first interval the alarm is far from due, so a poll queued within the next
    // few ticks can come only from the modify.
    ASSERT_EQ(create(alarm_row({{"pollInterval", "60"}})).code, cairn::CAIRN_SUCCESS);
    RmonAlarm* alarm = database->find(1);
    database->enabled = true;
    // A poll interval of 5 alone: due five ticks later.
    database->tick();
    ASSERT_EQ(modify({{"index", "1"}, {"pollInterval", "5"}}).code, cairn::CAIRN_SUCCESS);
    // The queue is looked at before each tick, so it must be empty after four ticks and hold the
    // alarm after the fifth. A countdown carried on from the old interval would still have more
    // than fifty ticks to go.
    for (int tick = 1; tick <= 5; ++tick) {
      EXPECT_TRUE(database->readyToPoll.empty()) << tick;
      database->tick();
    }
    EXPECT_EQ(database->readyToPoll.size(), 1u);
    // A rising threshold below the falling one: refused, nothing changed but
    // the re-arming.
    refp<RmonAlarmPoll>& record = alarm->polls["k"];
    // No poll has run, so a record is put in by hand and marked as one that has already raised its
    // rising alarm. The refused modify must set the flag again even though it changes no
    // threshold.
    record = new RmonAlarmPoll(alarm, "k", "", "");
    record->canExceedRising = false;
    // Only the rising threshold is given, so 1000 is measured against the falling threshold
    // already held, 1500.
    const Answer refused = modify({{"index", "1"}, {"risingThreshold", "1000"}});
    EXPECT_EQ(refused.code, cairn::CAIRN_INVALID_FIELD);
    EXPECT_EQ(refused.field, "risingThreshold");
    EXPECT_EQ(alarm->risingThreshold->toString(), "2500");
    EXPECT_TRUE(record->canExceedRising);
    // A new pair, the falling one kept when not given.
    ASSERT_EQ(modify({{"index", "1"}, {"risingThreshold", "3000"}}).code, cairn::CAIRN_SUCCESS);
    EXPECT_EQ(alarm->risingThreshold->toString(), "3000");
    EXPECT_EQ(alarm->fallingThreshold->toString(), "1500");
    EXPECT_EQ(modify({{"index", "9"}, {"pollInterval", "5"}}).code, cairn::CAIRN_NO_ENTRY);
  });
}

// The queue holds a counted reference to the alarm. Taking the alarm out of the database therefore
// doesn't end its life while a run of it is still waiting.
TEST_F(RmonAlarmDb, ARemoveWhileQueuedLetsTheQueuedRunHappenOnce) {
  run([&] {
    ASSERT_EQ(create(alarm_row()).code, cairn::CAIRN_SUCCESS);
    database->enabled = true;
    // Both intervals are 5, so the fifth tick puts the alarm in both queues.
    for (int tick = 0; tick < 5; ++tick) database->tick();
    ASSERT_EQ(database->readyToPoll.size(), 1u);
    ASSERT_EQ(database->readyToAlarm.size(), 1u);
    EXPECT_EQ(change(cairn::smdb_iterator::op_remove, {{"index", "1"}}).code, cairn::CAIRN_SUCCESS);
    EXPECT_EQ(database->find(1), nullptr);
    refp<RmonAlarm> queued = database->getNextReadyToBePolled();
    ASSERT_TRUE(queued);
    EXPECT_EQ(queued->index, 1u);
    // The alarm can be polled after its removal. The store has no rows for its table, yet the poll
    // is counted.
    queued->poll();
    EXPECT_EQ(queued->pollCheckCount, 1u);
    EXPECT_FALSE(database->getNextReadyToBePolled());
    // A second remove looks in the database, not in the queues, and finds nothing.
    EXPECT_EQ(change(cairn::smdb_iterator::op_remove, {{"index", "1"}}).code, cairn::CAIRN_NO_ENTRY);
  });
}

TEST_F(RmonAlarmDb, TheAdministrativeStateStopsTheCountdownsAndKeepsTheAlarms) {
  run([&] {
    ASSERT_EQ(create(alarm_row()).code, cairn::CAIRN_SUCCESS);
    cairn::smdb_table& config = *cairn::smdb_table::lookupTableByName("rmonConfig");
    std::unique_ptr<cairn::smdb_iterator> row(config.makeIterator(env.get()));
    // The hook is called directly on a row whose field 0 was set from text, without a request
    // through the agent or the CLI.
    ASSERT_TRUE(row->row().fromString(0, "enabled"));
    EXPECT_EQ(row->notify_imp(cairn::smdb_iterator::op_modify), cairn::CAIRN_SUCCESS);
    EXPECT_TRUE(database->enabled);
    ASSERT_TRUE(row->row().fromString(0, "disabled"));
    EXPECT_EQ(row->notify_imp(cairn::smdb_iterator::op_modify), cairn::CAIRN_SUCCESS);
    EXPECT_FALSE(database->enabled);
    // The row still says disabled, and a create with it is taken just as the modify was. A get is
    // not an operation this hook serves, so it answers a failure.
    EXPECT_EQ(row->notify_imp(cairn::smdb_iterator::op_create), cairn::CAIRN_SUCCESS);
    EXPECT_EQ(row->notify_imp(cairn::smdb_iterator::op_get), cairn::CAIRN_CMD_FAILED);
    EXPECT_EQ(database->alarms.size(), 1u);
  });
}

// Twenty ticks cover four poll intervals of 5 and two alarm intervals of 10, and nothing empties
// the queues meanwhile. An alarm that is already waiting must not be added again, or a slow poller
// would find a growing backlog.
TEST_F(RmonAlarmDb, TheTickQueuesEachDueAlarmOnce) {
  run([&] {
    ASSERT_EQ(create(alarm_row({{"alarmInterval", "10"}})).code, cairn::CAIRN_SUCCESS);
    for (int tick = 0; tick < 20; ++tick) database->tick();
    EXPECT_EQ(database->readyToPoll.size(), 1u);
    EXPECT_EQ(database->readyToAlarm.size(), 1u);
    EXPECT_TRUE(database->find(1)->queuedForPoll);
  });
}

}  // namespace
}  // namespace monitor::test
