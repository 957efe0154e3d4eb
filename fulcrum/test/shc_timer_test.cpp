// Probe timers on the kernel's real-time-clock alarms, on the virtual clock:
// re-configuring, cancelling, one-shot and recurring alarms at whole seconds
// of the calendar, and what the entries hold.
#include <gtest/gtest.h>

#include <vector>

#include "fulcrum/shc_signals.h"
#include "fulcrum/shc_timer.h"
#include "fulcrum/shc_utility.h"
#include "ose/bytes.h"
#include "ose/test_kernel.h"

namespace fulcrum {
namespace {

using namespace ose::test;

// The service groups of the list, head to tail, checking the back links.
std::vector<uint32_t> groups(const ShcTimer& timer) {
  std::vector<uint32_t> out;
  // Starting from null also checks that the head has no back link.
  const ShcAlarmInfo* prev = nullptr;
  for (const ShcAlarmInfo* e = timer.head(); e != nullptr; prev = e, e = e->next) {
    EXPECT_EQ(e->prev, prev);
    out.push_back(e->serviceGroup);
  }
  return out;
}

struct Alarm {
  uint32_t group = 0, interval = 0;
  ose::TimePair at{};
};

// The next alarm within `ms`; group 0 when none came.
Alarm next_alarm(ose::OSTIME ms) {
  Alarm a;
  // Selects the probe timer signal alone, so other signals stay queued. The wait returns null when
  // the time runs out.
  ose::SIGNAL* sig = ose::receive_w_tmo(ms, Sel{SHC_PROBE_TIMER_SIG});
  if (sig == nullptr) return a;
  EXPECT_EQ(ose::sigsize(&sig), kShcProbeTimerSize);
  a.group = ose::get32(sig, kShcProbeTimerGroup);
  a.interval = ose::get32(sig, kShcProbeTimerInterval);
  // Read on receipt, so `at` is the moment the alarm arrived and not a due time carried in the
  // signal.
  ose::rtc_get_time(&a.at);
  // The receiver owns the alarm signal. Keeping it would also upset the tests that compare
  // buffers_in_use().
  ose::free_buf(&sig);
  return a;
}

// Counts the buffers taken from the current process's signal pool. Equal counts before and after a
// step show that it gave back as much as it took.
uint32_t buffers_in_use() { return ose::get_poolcb(ose::get_sig_poolid(ose::current_process()))->buffers_in_use; }

// Starts each test 300 ms past a whole second, so whole-second alarms show.
void off_the_second() { ose::delay(300); }

TEST(ShcTimer, TheSameIntervalChangesNothingWhateverTheType) {
  in_kernel([] {
    off_the_second();
    ShcTimer timer;
    // The last argument chooses the kind of alarm: 0 for a single one, 1 for a recurring one.
    EXPECT_EQ(timer.ConfigureProbeTimer(7, 5, 0), 1u);
    ShcAlarmInfo* entry = timer.LookupProbeTimer(7);
    ASSERT_NE(entry, nullptr);
    const ShcAlarmId id = entry->alarmInfo;
    EXPECT_EQ(id.sigNo, SHC_PROBE_TIMER_SIG);
    EXPECT_NE(id.instance, 0u);
    EXPECT_EQ(id.pointer, shcGetEpochTime() + 5) << "the due second";
    // Only the type differs from the first call. The entry and the alarm instance must stay the
    // same, so the request for a recurring alarm has no effect.
    EXPECT_EQ(timer.ConfigureProbeTimer(7, 5, 1), 1u);
    EXPECT_EQ(timer.LookupProbeTimer(7), entry);
    EXPECT_EQ(entry->alarmInfo.instance, id.instance);
    EXPECT_EQ(groups(timer), (std::vector<uint32_t>{7}));
    Alarm a = next_alarm(6000);
    EXPECT_EQ(a.group, 7u);
    // A recurring alarm would have come again 5 seconds after the first, well within this wait.
    EXPECT_EQ(next_alarm(6000).group, 0u) << "still the one-shot alarm";
  });
}

TEST(ShcTimer, AnotherIntervalCancelsFreesTheSignalAndAppendsAtTheTail) {
  in_kernel([] {
    off_the_second();
    ShcTimer timer;
    timer.ConfigureProbeTimer(7, 5, 1);
    timer.ConfigureProbeTimer(8, 3, 0);
    // Taken with both timers armed. Re-configuring 7 frees one signal and one entry and allocates
    // one of each, so the count must come out the same.
    uint32_t in_use = buffers_in_use();
    timer.ConfigureProbeTimer(7, 2, 1);
    EXPECT_EQ(buffers_in_use(), in_use) << "the old alarm's signal and entry went back";
    EXPECT_EQ(groups(timer), (std::vector<uint32_t>{8, 7}));
    EXPECT_EQ(timer.LookupProbeTimer(7)->probeInterval, 2u);
    std::vector<uint32_t> intervals;
    // Timer 7 falls due after 2 and 4 seconds and timer 8 once after 3, so the alarm of 8 arrives
    // in between and is skipped. The loop ends at the second alarm of 7, or when a wait times out.
    for (Alarm a; (a = next_alarm(4500)).group != 0;) {
      if (a.group == 7) intervals.push_back(a.interval);
      if (intervals.size() == 2) break;
    }
    EXPECT_EQ(intervals, (std::vector<uint32_t>{2, 2})) << "no alarm of interval 5";
    EXPECT_EQ(timer.CancelProbeTimer(7), 1u);
    // Timer 8 was one-shot and has already fired, but its entry stays in the list until it is
    // cancelled, and the cancel still returns 1.
    EXPECT_EQ(timer.CancelProbeTimer(8), 1u);
    EXPECT_EQ(timer.head(), nullptr);
  });
}

TEST(ShcTimer, RecurringAlarmsFallDueEachIntervalAtWholeSeconds) {
  in_kernel([] {
    off_the_second();
    ShcTimer timer;
    uint32_t start = shcGetEpochTime();
    timer.ConfigureProbeTimer(5, 2, 1);
    for (uint32_t n = 1; n <= 3; ++n) {
      Alarm a = next_alarm(3000);
      EXPECT_EQ(a.group, 5u);
      EXPECT_EQ(a.interval, 2u);
      // Due times are counted from the whole second in which the timer was set, not from the 300
      // ms past it: start + 2, + 4 and + 6, without drift.
      EXPECT_EQ(a.at.seconds, start + 2 * n);
      EXPECT_LT(a.at.micros, 100000u) << "at a whole second";
    }
    timer.CancelProbeTimer(5);
    EXPECT_EQ(next_alarm(5000).group, 0u) << "cancelled";
  });
}

TEST(ShcTimer, IntervalZeroGivesOneAlarmThisSecond) {
  in_kernel([] {
    off_the_second();
    ShcTimer timer;
    uint32_t now = shcGetEpochTime();
    // Asks for a recurring alarm, but an interval of 0 can only fire once. It comes in the current
    // second, although that second began 300 ms ago.
    timer.ConfigureProbeTimer(9, 0, 1);
    EXPECT_EQ(timer.LookupProbeTimer(9)->probeInterval, 0u);
    Alarm a = next_alarm(1000);
    EXPECT_EQ(a.group, 9u);
    EXPECT_EQ(a.at.seconds, now);
    EXPECT_EQ(next_alarm(5000).group, 0u) << "not repeated";
  });
}

TEST(ShcTimer, FastConfigureRearmsFromTheReceivedSignal) {
  in_kernel([] {
    off_the_second();
    ShcTimer timer;
    timer.ConfigureProbeTimer(3, 4, 0);
    // Built by hand to look like an alarm that a probe has received, with the group and the
    // interval that the fast path reads from it.
    ose::SIGNAL* alarm = ose::alloc(kShcProbeTimerSize, SHC_PROBE_TIMER_SIG);
    ose::put32(alarm, kShcProbeTimerGroup, 11);
    ose::put32(alarm, kShcProbeTimerInterval, 1);
    uint32_t start = shcGetEpochTime();
    EXPECT_EQ(timer.FastConfigureProbeTimer(&alarm), 1u);
    EXPECT_EQ(alarm, nullptr) << "taken over";
    EXPECT_EQ(groups(timer), (std::vector<uint32_t>{3, 11}));
    // The entry does not record the interval on this path. The 1 second was taken from the signal,
    // as the alarm time below shows.
    EXPECT_EQ(timer.LookupProbeTimer(11)->probeInterval, 0u);
    Alarm a = next_alarm(1500);
    EXPECT_EQ(a.group, 11u);
    EXPECT_EQ(a.at.seconds, start + 1);

    // The way a probe re-arms: the alarm just received goes back.
    alarm = ose::receive(Sel{SHC_PROBE_TIMER_SIG});
    ASSERT_EQ(ose::get32(alarm, kShcProbeTimerGroup), 3u);
    // Group 3 already has an entry, so the list order is unchanged. The signal still carries its
    // interval of 4, which is why the next alarm falls within 4.5 seconds.
    timer.FastConfigureProbeTimer(&alarm);
    EXPECT_EQ(groups(timer), (std::vector<uint32_t>{3, 11})) << "its entry is reused";
    EXPECT_EQ(next_alarm(4500).group, 3u);

    // Too short to carry the interval: freed, nothing armed.
    uint32_t in_use = buffers_in_use();
    // The group is written but the interval does not fit in 51 bytes. The call must still take the
    // signal over, free it and null the caller's pointer.
    ose::SIGNAL* short_alarm = ose::alloc(51, SHC_PROBE_TIMER_SIG);
    ose::put32(short_alarm, kShcProbeTimerGroup, 12);
    timer.FastConfigureProbeTimer(&short_alarm);
    EXPECT_EQ(short_alarm, nullptr);
    EXPECT_EQ(buffers_in_use(), in_use);
    EXPECT_EQ(timer.LookupProbeTimer(12), nullptr);
  });
}

TEST(ShcTimer, AnEntryWithoutAnAlarmIsNotCancelled) {
  in_kernel([] {
    ShcTimer timer;
    // Adds the list entry alone and arms nothing. CancelProbeTimer then returns 0 and leaves the
    // entry, while RemoveProbeTimer unlinks it whether or not it has an alarm.
    timer.AddProbeTimer(12);
    timer.AddProbeTimer(13);
    EXPECT_EQ(timer.CancelProbeTimer(12), 0u);
    EXPECT_EQ(timer.CancelProbeTimer(99), 0u);
    EXPECT_EQ(groups(timer), (std::vector<uint32_t>{12, 13}));
    EXPECT_EQ(timer.RemoveProbeTimer(12), 1u);
    EXPECT_EQ(timer.RemoveProbeTimer(12), 0u);
    EXPECT_EQ(groups(timer), (std::vector<uint32_t>{13}));
    timer.AddProbeTimer(14);
    timer.AddProbeTimer(15);
    EXPECT_EQ(timer.RemoveProbeTimer(14), 1u) << "from the middle";
    EXPECT_EQ(groups(timer), (std::vector<uint32_t>{13, 15}));
    // Removes the tail and then the last entry, after the head and middle cases above, so each way
    // of unlinking is covered.
    EXPECT_EQ(timer.RemoveProbeTimer(15), 1u);
    EXPECT_EQ(timer.RemoveProbeTimer(13), 1u);
    EXPECT_EQ(timer.head(), nullptr);
  });
}

}  // namespace
}  // namespace fulcrum
