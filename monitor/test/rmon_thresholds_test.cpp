// The evaluation of samples against an alarm's thresholds and the alarm
// events of its checks: the crossings counted with their re-arming, the
// delta types, the factored delta's scaling (also across the owner's
// 32-bit microsecond wrap), the events at each level with their arguments
// cut to their widths, and the command text of a per-vSwitch row.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "monitor/vigil_events.h"
#include "rmon_fixture.h"
#include "vigil_tables.h"

namespace monitor::test {
namespace {

constexpr uint64_t kSecond = 1'000'000;
constexpr uint64_t kWrap = uint64_t(1) << 32;

class RmonThresholds : public ::testing::Test {
 protected:
  // Runs `body` in a fresh kernel whose event manager is the test's process.
  static void in_kernel(const std::function<void()>& body) {
    loadmod::test::in_fresh_kernel_to_the_end([&](const std::string&) {
      loadmod::test::be_the_event_manager();
      body();
    });
  }
  // An alarm on alarmTest's counter32 field.
  refp<RmonAlarm> alarm(int32_t sampleType, const std::string& rising, const std::string& falling,
                        int32_t pollInterval = 60, const char* field = "counter32") {
    refp<cairn::smdb_iterator> table = new cairn::smdb_iterator(smdb_table__alarmTest, nullptr);
    unsigned fx = 0;
    EXPECT_TRUE(table->getFieldIndex(field, fx));
    refp<RmonAlarm> a = new RmonAlarm(table, fx, sampleType);
    a->index = 7;
    a->setPollInterval(pollInterval);
    a->fieldName = "counter32";
    a->baseCommand = "debug rmonTestTable";
    EXPECT_TRUE(
        a->setRisingAndFallingThresholds(a->fromString(rising, sampleType), a->fromString(falling, sampleType)));
    return a;
  }
  // A sample of the alarm's field at `time`.
  static refp<RmonAlarmPollValue> sample(const RmonAlarm& a, uint64_t value, uint64_t time = 0) {
    EXPECT_TRUE(a.table->row().fromString(a.fieldIndex, std::to_string(value)));
    return new RmonAlarmPollValue(*a.table, a.fieldIndex, time);
  }
};

TEST_F(RmonThresholds, AbsoluteValuesCountEachDirectionOnceUntilTheOtherIsCounted) {
  in_kernel([&] {
    struct Step {
      uint32_t value;
      uint32_t rising, falling;  // totals after the sample
    };
    const struct {
      const char* name;
      std::vector<Step> steps;
    } cases[] = {
        {"120, 130, 40, 120", {{120, 1, 0}, {130, 1, 0}, {40, 1, 1}, {120, 2, 1}}},
        // Both directions start armed: a first sample below the falling
        // threshold counts at once.
        {"first 30", {{30, 0, 1}, {40, 0, 1}, {100, 1, 1}}},
        {"in between", {{70, 0, 0}, {50, 0, 1}}},
    };
    for (const auto& c : cases) {
      refp<RmonAlarm> a = alarm(kAbsoluteValue, "100", "50");
      RmonAlarmPoll record(a.get(), "index 1 ", "", "");
      for (const Step& s : c.steps) {
        record.setPolledValue(sample(*a, s.value));
        EXPECT_EQ(record.totalRisingTriggeredCount, s.rising) << c.name << " at " << s.value;
        EXPECT_EQ(record.totalFallingTriggeredCount, s.falling) << c.name << " at " << s.value;
      }
      EXPECT_EQ(record.samples.size(), 1u) << c.name;
    }
  });
}

TEST_F(RmonThresholds, EqualThresholdsCountRisingThenFallingAndStayArmedForRising) {
  in_kernel([&] {
    refp<RmonAlarm> a = alarm(kAbsoluteValue, "100", "100");
    RmonAlarmPoll record(a.get(), "", "", "");
    record.setPolledValue(sample(*a, 100));
    EXPECT_EQ(record.totalRisingTriggeredCount, 1u);
    EXPECT_EQ(record.totalFallingTriggeredCount, 1u);
    EXPECT_TRUE(record.canExceedRising);
    EXPECT_FALSE(record.canExceedFalling);
    EXPECT_EQ(record.lastRisingValue, "100");
  });
}

TEST_F(RmonThresholds, ADeltaComparesTheDifferenceFromTheSecondSampleOn) {
  in_kernel([&] {
    refp<RmonAlarm> a = alarm(kDeltaValue, "100", "10");
    RmonAlarmPoll record(a.get(), "", "", "");
    record.setPolledValue(sample(*a, 5000, 0));
    EXPECT_EQ(record.totalRisingTriggeredCount + record.totalFallingTriggeredCount, 0u);  // the first: nothing
    record.setPolledValue(sample(*a, 5150, 60 * kSecond));
    EXPECT_EQ(record.totalRisingTriggeredCount, 1u);
    EXPECT_EQ(record.lastRisingValue, "150");
    record.setPolledValue(sample(*a, 5155, 120 * kSecond));
    EXPECT_EQ(record.totalFallingTriggeredCount, 1u);
    EXPECT_EQ(record.lastFallingValue, "5");
    EXPECT_EQ(record.samples.size(), 2u);
    // The raw sample stays the newest.
    EXPECT_EQ(record.newest()->toString(), "5155");
  });
}

TEST_F(RmonThresholds, AFactoredDeltaScalesTheThresholdsOutsideOnePercentOfThePollInterval) {
  in_kernel([&] {
    // A difference of 101 against a rising threshold of 100 (falling 0): it
    // rises unless the thresholds were scaled above it.
    const struct {
      const char* name;
      int32_t pollInterval;
      uint64_t first, second;  // the owner's time stamps
      bool rises;
    } cases[] = {
        {"61.2 s apart: thresholds x 1.02", 60, 0, 61'200'000, false},
        {"60.3 s apart: thresholds unchanged", 60, 0, 60'300'000, true},
        {"60 s across the wrap", 60, kWrap - 30 * kSecond, 30 * kSecond, true},
        {"61.2 s across the wrap", 60, kWrap - 30 * kSecond, 31'200'000, false},
        {"5000 s, longer than a wrap, across it", 5000, kWrap - 10 * kSecond, (5000 - 10) * kSecond - kWrap, true},
    };
    for (const auto& c : cases) {
      refp<RmonAlarm> a = alarm(kFactoredDeltaValue, "100", "0", c.pollInterval);
      RmonAlarmPoll record(a.get(), "", "", "");
      record.setPolledValue(sample(*a, 1000, c.first));
      record.setPolledValue(sample(*a, 1101, c.second));
      EXPECT_EQ(record.totalRisingTriggeredCount, c.rises ? 1u : 0u) << c.name;
      // The samples keep the owner's stamps.
      EXPECT_EQ(record.newest()->time, c.second) << c.name;
    }
  });
}

TEST_F(RmonThresholds, AnAlarmCheckRaisesOneEventPerDirectionForTheCrossingsSinceTheLast) {
  in_kernel([&] {
    refp<RmonAlarm> a = alarm(kAbsoluteValue, "100", "50");
    a->risingEventLevel = 4;
    a->fallingEventLevel = 5;
    a->setAlarmInterval(30);
    RmonAlarmPoll record(a.get(), "index 1 ", "", "");
    for (uint32_t v : {120u, 40u, 120u}) record.setPolledValue(sample(*a, v));
    record.checkForAndGenerateAlarm();
    const std::vector<AlarmEvent> events = raisedAlarms();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].level, 4u);
    EXPECT_EQ(events[0].direction, "Rising");
    EXPECT_EQ(events[0].index, 7u);
    EXPECT_EQ(events[0].command, "debug rmonTestTable counter32 index 1 ");
    EXPECT_EQ(events[0].lastValue, "120");
    EXPECT_EQ(events[0].threshold, "100");
    EXPECT_EQ(events[0].exceeded, 2u);
    EXPECT_EQ(events[0].interval, 30u);
    EXPECT_EQ(events[1].level, 5u);
    EXPECT_EQ(events[1].direction, "Falling");
    EXPECT_EQ(events[1].lastValue, "40");
    EXPECT_EQ(events[1].threshold, "50");
    EXPECT_EQ(events[1].exceeded, 1u);
    EXPECT_EQ(record.risingAlarmGeneratedCount, 1u);
    EXPECT_EQ(record.fallingAlarmGeneratedCount, 1u);
    EXPECT_EQ(record.risingTriggeredCountSinceLastAlarm, 0u);
    // Nothing new: nothing raised.
    record.checkForAndGenerateAlarm();
    EXPECT_TRUE(raisedAlarms().empty());
  });
}

TEST_F(RmonThresholds, EachLevelRaisesItsEventAndNoneRaisesNothing) {
  in_kernel([&] {
    for (uint32_t level = 0; level <= 8; ++level) {
      refp<RmonAlarm> a = alarm(kAbsoluteValue, "100", "50");
      a->risingEventLevel = level;
      RmonAlarmPoll record(a.get(), "", "", "");
      record.setPolledValue(sample(*a, 200));
      record.checkForAndGenerateAlarm();
      const std::vector<AlarmEvent> events = raisedAlarms();
      // Counted and reset either way.
      EXPECT_EQ(record.risingAlarmGeneratedCount, 1u) << level;
      EXPECT_EQ(record.risingTriggeredCountSinceLastAlarm, 0u) << level;
      if (level == kEventLevelNone) {
        EXPECT_TRUE(events.empty());
        continue;
      }
      ASSERT_EQ(events.size(), 1u) << level;
      EXPECT_EQ(events[0].level, level);
    }
  });
}

TEST_F(RmonThresholds, TheEventsTextsAreCutToTheirWidthsAtACharacterBoundary) {
  in_kernel([&] {
    refp<RmonAlarm> a = alarm(kAbsoluteValue, "12345678901234567890", "1", 60, "counter64");
    a->baseCommand = std::string(120, 'c');
    RmonAlarmPoll record(a.get(), "", "", "");
    record.setPolledValue(sample(*a, 18446744073709551615u));
    record.checkForAndGenerateAlarm();
    const std::vector<AlarmEvent> events = raisedAlarms();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].command, std::string(99, 'c'));
    EXPECT_EQ(events[0].lastValue, "18446744073709");
    EXPECT_EQ(events[0].threshold, "12345678901234");
  });
  // Two-byte characters are never split.
  EXPECT_EQ(cut_for_event("ab\xC3\xA9\xC3\xA9", 5), "ab\xC3\xA9");
  EXPECT_EQ(cut_for_event("abc\xC3\xA9", 5), "abc");
  EXPECT_EQ(cut_for_event("abcd", 5), "abcd");
}

TEST_F(RmonThresholds, TheCommandNamesTheRowsVSwitchAndVRouterInPlaceOfTheWords) {
  in_kernel([&] {
    refp<RmonAlarm> a = alarm(kAbsoluteValue, "100", "50");
    const struct {
      const char* base;
      const char* vSwitch;
      const char* vRouter;
      const char* description;
    } cases[] = {
        {"vSwitch debug rmonTestTable", "s1", "", "vSwitch s1 debug rmonTestTable counter32 index 1 "},
        {"vSwitch vRouter debug rmonTestTable", "s1", "r2",
         "vSwitch s1 vRouter r2 debug rmonTestTable counter32 index 1 "},
        {"debug rmonTestTable", "", "", "debug rmonTestTable counter32 index 1 "},
        {"vSw", "s1", "", "vSwitch s1  counter32 index 1 "},
    };
    for (const auto& c : cases) {
      a->baseCommand = c.base;
      RmonAlarmPoll record(a.get(), "index 1 ", c.vSwitch, c.vRouter);
      EXPECT_EQ(record.description(), c.description) << c.base;
    }
  });
}

TEST_F(RmonThresholds, SettingTheThresholdsRearmsEveryRecordAndRefusesFallingAboveRising) {
  in_kernel([&] {
    refp<RmonAlarm> a = alarm(kAbsoluteValue, "100", "50");
    refp<RmonAlarmPoll>& record = a->polls["k"];
    record = new RmonAlarmPoll(a.get(), "k", "", "");
    record->setPolledValue(sample(*a, 200));
    EXPECT_FALSE(record->canExceedRising);
    EXPECT_FALSE(
        a->setRisingAndFallingThresholds(a->fromString("10", kAbsoluteValue), a->fromString("20", kAbsoluteValue)));
    EXPECT_EQ(a->risingThreshold->toString(), "100");
    EXPECT_TRUE(record->canExceedRising);
    EXPECT_TRUE(record->canExceedFalling);
  });
}

}  // namespace
}  // namespace monitor::test
