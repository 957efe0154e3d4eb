// Ticks, delays, the time-out server, alarms, the calendar and the time base.

#include <sys/epoll.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "ose/arena.h"
#include "ose/test_kernel.h"

namespace ose::test {
namespace {

TEST(Time, TicksAndSystemTime) {
  in_kernel([] {
    EXPECT_EQ(system_tick(), 1000u);
    OSTICK t0 = get_ticks();
    clock_advance(1234);
    EXPECT_EQ(get_ticks() - t0, 1234u);
    OSTICK micros = 99;
    get_systime(&micros);
    EXPECT_EQ(micros, 0u);
  });
}

TEST(Time, TicksWrapIn32Bits) {
  in_kernel([] {
    clock_advance(0xFFFFFFF0);
    OSTICK before = get_ticks();
    clock_advance(0x20);
    EXPECT_LT(get_ticks(), before);
    EXPECT_EQ(OSTICK(get_ticks() - before), 0x20u);
  });
}

TEST(Time, DelaysEndInTheirOrder) {
  in_kernel([] {
    std::vector<int> order;
    for (int ms : {30, 10, 20, 10})
      spawn("sleeper", 20, [&order, ms] {
        delay(ms);
        order.push_back(ms);
      });
    delay(100);
    EXPECT_EQ(order, (std::vector<int>{10, 10, 20, 30}));
  });
}

TEST(Time, TheTimeOutServer) {
  in_kernel([] {
    PROCESS me = current_process();
    SIGNAL* sig = alloc(12, 0x1820);
    OSTMOREF ref = request_tmo(1000, &sig);
    EXPECT_EQ(sig, nullptr);
    OSTICK t0 = get_ticks();
    SIGNAL* got = receive(Sel{0x1820});
    EXPECT_EQ(get_ticks() - t0, 1000u);
    EXPECT_EQ(sender(&got), me);
    free_buf(&got);
    (void)ref;

    sig = alloc(12, 0x1821);
    ref = request_tmo(500, &sig);
    delay(100);
    SIGNAL* back = cancel_tmo(&ref);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(number_of(back), 0x1821u);
    EXPECT_EQ(ref, 0u);
    free_buf(&back);
    EXPECT_EQ(receive_w_tmo(1000, kAnySignal), nullptr) << "a cancelled time-out never arrives";

    OSTMOREF gone = 12345;
    EXPECT_EQ(cancel_tmo(&gone), nullptr);
  });
}

TEST(Time, ACancelTakesBackAFiredTimeOutNotYetReceived) {
  in_kernel([] {
    PROCESS me = current_process();
    SIGNAL* sig = alloc(12, 0x1822);
    OSTMOREF ref = request_tmo(100, &sig);
    clock_advance(200);  // it fires while the caller is busy: it waits in the queue
    send_new(0x1823, me);
    SIGNAL* back = cancel_tmo(&ref);
    ASSERT_NE(back, nullptr) << "not received yet";
    EXPECT_EQ(number_of(back), 0x1822u);
    EXPECT_EQ(ref, 0u);
    free_buf(&back);  // the caller owns it again
    SIGNAL* next = receive_w_tmo(0, kAnySignal);
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(number_of(next), 0x1823u) << "what came after it stays";
    free_buf(&next);
    EXPECT_EQ(receive_w_tmo(1000, kAnySignal), nullptr) << "it never arrives";

    sig = alloc(12, 0x1824);
    ref = request_tmo(100, &sig);
    SIGNAL* got = receive(Sel{0x1824});
    EXPECT_EQ(cancel_tmo(&ref), nullptr) << "received: nothing to take back";
    EXPECT_EQ(ref, 0u);
    free_buf(&got);

    // A process that dies with a fired time-out in its queue takes it along,
    // once.
    const uint32_t in_use = get_poolcb(get_sig_poolid(me))->buffers_in_use;
    PROCESS busy = spawn("busy", 20, [] {
      SIGNAL* own = alloc(12, 0x1825);
      request_tmo(10, &own);
      receive(Sel{0x7777});
    });
    clock_advance(50);
    kill_proc(busy);
    delay(1);
    EXPECT_EQ(get_poolcb(get_sig_poolid(me))->buffers_in_use, in_use);
  });
}

TEST(Time, AlarmsFollowTheCalendar) {
  in_kernel([] {
    TimePair now;
    rtc_get_time(&now);
    EXPECT_EQ(now.seconds, 1700000000u);

    TimePair at{now.seconds + 60, 0};
    SIGNAL* sig = alloc(8, 0x900);
    request_rtc_alarm(&at, 0, &sig);
    TimePair moved{now.seconds + 50, 0};
    rtc_set_time(&moved);  // ten seconds before the alarm now
    OSTICK t0 = get_ticks();
    take(0x900);
    EXPECT_EQ(get_ticks() - t0, 10000u);

    rtc_get_time(&now);
    TimePair every{now.seconds + 1, 0};
    sig = alloc(8, 0x901);
    OSTMOREF ref = request_rtc_alarm(&every, 500, &sig);
    t0 = get_ticks();
    for (OSTICK expected : {1000u, 1500u, 2000u}) {
      take(0x901);
      EXPECT_EQ(get_ticks() - t0, expected);
    }
    SIGNAL* back = cancel_rtc_alarm(&ref);
    ASSERT_NE(back, nullptr);
    free_buf(&back);
  });
}

TEST(Time, AnAlarmThatFiredIsNotMovedByTheCalendarWhileItsSignalWaits) {
  in_kernel([] {
    TimePair now;
    rtc_get_time(&now);
    TimePair at{now.seconds + 1, 0};
    SIGNAL* sig = alloc(8, 0x902);
    OSTMOREF ref = request_rtc_alarm(&at, 0, &sig);
    clock_advance(2000);  // it fired; its signal waits in the queue
    TimePair back{now.seconds - 10, 0};
    rtc_set_time(&back);  // before the alarm's time again
    rtc_set_scale(2'000'000'000);
    clock_advance(20000);
    SIGNAL* got = receive_w_tmo(0, Sel{0x902});
    ASSERT_NE(got, nullptr);
    free_buf(&got);
    EXPECT_EQ(receive_w_tmo(0, kAnySignal), nullptr) << "it came once";
    EXPECT_EQ(cancel_rtc_alarm(&ref), nullptr) << "received: nothing to take back";
  });
}

TEST(Time, TheCalendarsRateHoldsFromNowAndAlarmsFollowIt) {
  in_kernel([] {
    EXPECT_EQ(rtc_get_scale(), 1'000'000'000u);
    TimePair start;
    rtc_get_time(&start);
    TimePair at{start.seconds + 30, 0};
    SIGNAL* sig = alloc(8, 0x903);
    request_rtc_alarm(&at, 0, &sig);
    SIGNAL* tmo = alloc(8, 0x904);
    request_tmo(4000, &tmo);
    clock_advance(2000);
    rtc_set_scale(1'500'000'000);
    EXPECT_EQ(rtc_get_scale(), 1'500'000'000u);
    TimePair now;
    rtc_get_time(&now);
    EXPECT_EQ(now.seconds, start.seconds + 2) << "no jump";
    OSTICK t0 = get_ticks();
    take(0x904);
    EXPECT_EQ(get_ticks() - t0, 2000u) << "a time-out keeps to the clock";
    take(0x903);
    EXPECT_EQ(get_ticks() - t0, 18666u) << "28 s of calendar at 1.5";
    rtc_get_time(&now);
    EXPECT_EQ(now.seconds, at.seconds);

    rtc_set_scale(0);
    EXPECT_EQ(rtc_get_scale(), 1'500'000'000u) << "a calendar that stands still is refused";
  });
}

TEST(Time, ATimeOutIsNotMovedBySettingTheCalendar) {
  in_kernel([] {
    SIGNAL* tmo = alloc(8, 0x905);
    request_tmo(1000, &tmo);
    TimePair now;
    rtc_get_time(&now);
    TimePair back{now.seconds - 3600, 0};
    rtc_set_time(&back);
    OSTICK t0 = get_ticks();
    take(0x905);
    EXPECT_EQ(get_ticks() - t0, 1000u);
  });
}

TEST(Time, EachCardOfAKernelReadsItsOwnCalendar) {
  KernelConfig config = virtual_config();
  config.virtual_clock = false;
  in_kernel(
      [] {
        void* area = arena::alloc_pages(arena::kPage);
        use_card_calendar(1, format_calendar(area, kCalendarBytes, 100'000'000));
        EXPECT_EQ(format_calendar(area, kCalendarBytes - 1), 0u) << "too small";
        TimePair mine, theirs;
        rtc_get_time(&mine);
        PROCESS me = current_process();
        PROCESS block = start_card_block("card1", 1, "box");
        spawn(
            "reader", 20,
            [&, me] {
              rtc_get_time(&theirs);
              TimePair moved{theirs.seconds + 1000, 0};
              rtc_set_time(&moved);
              rtc_set_scale(2'000'000'000);
              send_new(0x906, me);
            },
            block);
        take(0x906);
        EXPECT_NEAR(double(theirs.seconds) - double(mine.seconds), 100, 1);
        TimePair after;
        rtc_get_time(&after);
        EXPECT_NEAR(double(after.seconds), double(mine.seconds), 1) << "card 0 keeps its calendar";
        EXPECT_EQ(rtc_get_scale(), 1'000'000'000u);
      },
      config);
}

TEST(Time, AnAlarmTwoYearsAhead) {
  in_kernel([] {
    TimePair now;
    rtc_get_time(&now);
    TimePair at{now.seconds + 2u * 365 * 24 * 3600, 0};
    SIGNAL* sig = alloc(8, 0x902);
    request_rtc_alarm(&at, 0, &sig);
    take(0x902);
    rtc_get_time(&now);
    EXPECT_EQ(now.seconds, at.seconds);
  });
}

TEST(Time, ZoneAndTimeBase) {
  in_kernel([] {
    EXPECT_EQ(get_time_zone(), 0);
    set_time_zone(3600);
    EXPECT_EQ(get_time_zone(), 3600);
    uint64_t base = get_time_base();
    clock_advance(2);
    EXPECT_EQ(get_time_base() - base, 2000u * time_base_rate());
  });
}

TEST(Time, TheRealClockMoves) {
  KernelConfig config = virtual_config();
  config.virtual_clock = false;
  in_kernel(
      [] {
        OSTICK t0 = get_ticks();
        delay(20);
        EXPECT_GE(get_ticks() - t0, 20u);
        TimePair now;
        rtc_get_time(&now);
        EXPECT_GT(now.seconds, 1700000000u);
      },
      config);
}

// A wait on the real clock ends when its timer is due, to the microsecond:
// a scheduler that goes idle 600 us into a 1 ms delay waits the 400 us
// left, not a whole millisecond (nor the thread's default timer slack of
// 50 us) more. The best of twenty delays shows it on a loaded host too.
TEST(Time, ARealDelayEndsWhenDueThoughTheSchedulerWentIdleLate) {
  using Clock = std::chrono::steady_clock;
  KernelConfig config = virtual_config();
  config.virtual_clock = false;
  in_kernel(
      [] {
        auto best_late = Clock::duration::max();
        for (int round = 0; round < 20; ++round) {
          Clock::time_point start, end;
          spawn("pacer", 10, [&] {  // before this process: it starts at once
            start = Clock::now();
            delay(1);
            end = Clock::now();
          });
          const auto busy_until = Clock::now() + std::chrono::microseconds(600);
          while (Clock::now() < busy_until) {
          }
          delay(5);
          ASSERT_NE(end, Clock::time_point{});
          best_late = std::min(best_late, end - start - std::chrono::milliseconds(1));
        }
        EXPECT_LT(best_late, std::chrono::microseconds(300));
      },
      config);
}

// Receives with deadlines on the real clock, each started in the order the
// case lists them: those that time out end at their deadlines, in deadline
// order, never early, however the deadlines came (an earlier one while the
// scheduler sleeps for a later one; the earliest one's wait answered from
// outside while the scheduler slept for it, so that nothing falls due when
// it passes). A guard on a Linux timer of its own ends, with a signal, any
// wait still going after 10 s: a deadline the scheduler missed shows as
// that signal, not as a hang.
struct TimedWait {
  int ms;
  int answered_after_ms = -1;  // an answer comes through a Linux timer after this long; -1: none
  int starts_after_ms = 0;     // it starts after a Linux timer of this long, the scheduler asleep meanwhile
};

struct TimedWaitCase {
  const char* what;
  std::vector<TimedWait> waits;
};

class RealDeadlines : public ::testing::TestWithParam<TimedWaitCase> {};

using SteadyClock = std::chrono::steady_clock;
constexpr SIGSELECT kAnswer = 0x1830, kTooLate = 0x1831, kDone = 0x1832;

// Parks the caller on a Linux timer of `ms`, not on the kernel's own.
void wait_linux_timer(int ms) {
  const int fd = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC);
  itimerspec after{};
  after.it_value.tv_sec = ms / 1000;
  after.it_value.tv_nsec = long(ms % 1000) * 1'000'000;
  timerfd_settime(fd, 0, &after, nullptr);
  wait_fd(fd, EPOLLIN);
  ::close(fd);
}

// What one wait of a case saw.
struct WaitSeen {
  bool timed_out = false;
  std::string wrong;  // empty when it ended as the case says
  SteadyClock::duration took{};
};

// The wait `w`, in the calling process.
WaitSeen timed_wait(const TimedWait& w) {
  if (w.starts_after_ms > 0) wait_linux_timer(w.starts_after_ms);
  const bool answered = w.answered_after_ms >= 0;
  if (answered) {
    const PROCESS waiter = current_process();
    spawn("answerer", 20, [&w, waiter] {
      wait_linux_timer(w.answered_after_ms);
      send_new(kAnswer, waiter);
    });
  }
  const SteadyClock::time_point start = SteadyClock::now();
  SIGNAL* got = receive_w_tmo(OSTIME(w.ms), Sel{kAnswer, kTooLate});
  WaitSeen seen{.timed_out = got == nullptr, .wrong = {}, .took = SteadyClock::now() - start};
  if (got && get32(got, 0) != kAnswer)
    seen.wrong = "ended by signal " + std::to_string(get32(got, 0));
  else if (answered == seen.timed_out)
    seen.wrong = answered ? "timed out" : "answered";
  if (got) free_buf(&got);
  return seen;
}

// The waits that timed out ended in the order of their deadlines, at them.
void expect_ended_at_deadlines(const std::vector<TimedWait>& waits, const std::vector<size_t>& ended,
                               const std::vector<WaitSeen>& seen) {
  int longest = 0;
  for (const TimedWait& w : waits) longest = std::max(longest, w.ms);
  std::vector<size_t> by_deadline;
  for (size_t i = 0; i < waits.size(); ++i)
    if (waits[i].answered_after_ms < 0) by_deadline.push_back(i);
  std::stable_sort(by_deadline.begin(), by_deadline.end(),
                   [&](size_t a, size_t b) { return waits[a].ms < waits[b].ms; });
  EXPECT_EQ(ended, by_deadline);
  for (size_t i : by_deadline) {
    const TimedWait& w = waits[i];
    // The kernel's clock counts whole microseconds.
    EXPECT_GE(seen[i].took, std::chrono::milliseconds(w.ms) - std::chrono::microseconds(1)) << "wait " << i;
    // Halfway to the longest deadline, or seconds late on a loaded host:
    // the scheduler slept past the deadline.
    const int bound = w.ms < longest ? w.ms + (longest - w.starts_after_ms - w.ms) / 2 : w.ms + 5000;
    EXPECT_LT(seen[i].took, std::chrono::milliseconds(bound)) << "wait " << i;
  }
}

TEST_P(RealDeadlines, EndAtTheirDeadlinesInTheirOrder) {
  const std::vector<TimedWait>& waits = GetParam().waits;
  KernelConfig config = virtual_config();
  config.virtual_clock = false;
  in_kernel(
      [&] {
        const PROCESS me = current_process();
        std::vector<size_t> ended;  // the waits that timed out, as they ended
        std::vector<WaitSeen> seen(waits.size());
        std::vector<PROCESS> waiters;
        for (size_t i = 0; i < waits.size(); ++i)
          waiters.push_back(spawn("waiter", 10, [&, i] {  // more urgent: it waits before the next starts
            seen[i] = timed_wait(waits[i]);
            if (seen[i].timed_out) ended.push_back(i);
            send_new(kDone, me);
          }));
        const PROCESS guard = spawn("guard", 20, [&] {
          wait_linux_timer(10'000);
          for (PROCESS w : waiters) send_new(kTooLate, w);
        });
        for (size_t i = 0; i < waits.size(); ++i) take(kDone);
        kill_proc(guard);

        for (size_t i = 0; i < waits.size(); ++i) EXPECT_EQ(seen[i].wrong, "") << "wait " << i;
        expect_ended_at_deadlines(waits, ended, seen);
      },
      config);
}

INSTANTIATE_TEST_SUITE_P(
    Time, RealDeadlines,
    ::testing::Values(TimedWaitCase{"AnEarlierDeadlineWhileTheSchedulerSleepsForALaterOne", {{1000}, {40, -1, 20}}},
                      TimedWaitCase{"ManyOutOfOrder", {{90}, {30}, {60}, {30}, {1000}}},
                      TimedWaitCase{"TheEarliestAnsweredWhileTheSchedulerSleptForIt", {{300, 5}, {600}}}),
    [](const ::testing::TestParamInfo<TimedWaitCase>& info) { return std::string(info.param.what); });

}  // namespace
}  // namespace ose::test
