// The system services' timers: order of expiry and of equal expiries, the
// tick a timer fires at, stops and restarts, callbacks that start and stop
// timers, wake-ups, strangers' time-outs and a full heap.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "aso_fixture.h"
#include "loadmod/heap/heap.h"

namespace hal::test {
namespace {

class AsoTimer : public AsoTest {};

// Timers whose callbacks note their name and the tick.
struct Fired {
  std::string name;
  ose::OSTICK at;
};
struct Clock {
  std::vector<_np_timer_s> timers;
  std::vector<Fired> fired;
  std::vector<std::string> names;
  explicit Clock(size_t n) : timers(n), names(n) {
    for (auto& t : timers) np_ss_mgr_init_timer(&t);
  }
  size_t index(const _np_timer_s* t) const { return size_t(t - timers.data()); }
};

void note(_np_timer_s* timer, void* context) {
  auto* clock = static_cast<Clock*>(context);
  clock->fired.push_back({clock->names[clock->index(timer)], ose::get_ticks()});
}

void start(Clock& clock, size_t i, const std::string& name, uint32_t ms) {
  clock.names[i] = name;
  ASSERT_EQ(np_ss_mgr_start_timer(&clock.timers[i], ms, note, &clock), 0u);
}

std::vector<std::string> order(const Clock& clock) {
  std::vector<std::string> out;
  for (const Fired& f : clock.fired) out.push_back(f.name);
  return out;
}

TEST_F(AsoTimer, TimersFireByExpiryAndEqualOnesInStartOrder) {
  runAso([&] {
    Clock clock(5);
    ose::OSTICK started = 0;
    act([&] {
      started = ose::get_ticks();
      start(clock, 0, "a100", 100);
      start(clock, 1, "b50", 50);
      start(clock, 2, "c100", 100);
      start(clock, 3, "d50", 50);
      start(clock, 4, "e0", 0);
      EXPECT_EQ(np_ss_timers()->count(), 5u);
    });
    ose::delay(500);
    EXPECT_EQ(order(clock), (std::vector<std::string>{"e0", "b50", "d50", "a100", "c100"}));
    ASSERT_EQ(clock.fired.size(), 5u);
    // A timer expiring at the tick of a sweep waits for the next one.
    EXPECT_EQ(clock.fired[0].at - started, 1u) << "duration 0: the sweep after a 1 ms wake-up";
    EXPECT_EQ(clock.fired[1].at - started, 51u);
    EXPECT_EQ(clock.fired[3].at - started, 101u);
    act([&] {
      EXPECT_EQ(np_ss_timers()->count(), 0u);
      for (const auto& t : clock.timers) EXPECT_FALSE(t.running);
    });
  });
}

TEST_F(AsoTimer, StoppedTimersStayQuietAndARestartMovesTheTimer) {
  runAso([&] {
    Clock clock(3);
    ose::OSTICK started = 0;
    act([&] {
      started = ose::get_ticks();
      start(clock, 0, "stopped", 100);
      start(clock, 1, "moved", 100);
      start(clock, 2, "later", 200);
      EXPECT_EQ(np_ss_mgr_stop_timer(&clock.timers[0]), 0u);
      EXPECT_EQ(clock.timers[0].callback, nullptr);
      EXPECT_EQ(np_ss_mgr_stop_timer(&clock.timers[0]), 0u) << "stopping a stopped timer";
      start(clock, 1, "moved", 300);
    });
    ose::delay(1000);
    ASSERT_EQ(order(clock), (std::vector<std::string>{"later", "moved"}));
    EXPECT_EQ(clock.fired[0].at - started, 201u) << "the wake-up for the stopped head finds nothing and asks again";
    EXPECT_EQ(clock.fired[1].at - started, 301u);
  });
}

TEST_F(AsoTimer, AnEarlierTimerIsWokenForAndALaterOneWaits) {
  runAso([&] {
    Clock clock(2);
    ose::OSTICK started = 0;
    act([&] {
      started = ose::get_ticks();
      start(clock, 0, "ten", 10000);
      start(clock, 1, "one", 1000);
    });
    ose::delay(20000);
    ASSERT_EQ(order(clock), (std::vector<std::string>{"one", "ten"}));
    EXPECT_EQ(clock.fired[0].at - started, 1001u);
    EXPECT_EQ(clock.fired[1].at - started, 10001u);
  });
}

// A callback that starts, stops and restarts timers, its own included.
struct Busy {
  Clock clock{4};
  int again = 3;
};
void busy(_np_timer_s* timer, void* context) {
  auto* b = static_cast<Busy*>(context);
  note(timer, &b->clock);
  const size_t i = b->clock.index(timer);
  if (i == 0 && b->again-- > 0) np_ss_mgr_start_timer(timer, 50, busy, b);
  if (i == 1) {
    np_ss_mgr_stop_timer(&b->clock.timers[2]);  // due in the same sweep
    np_ss_mgr_start_timer(&b->clock.timers[3], 10, busy, b);
  }
}

TEST_F(AsoTimer, CallbacksStartAndStopTimersTheirOwnIncluded) {
  runAso([&] {
    Busy b;
    b.clock.names = {"self", "stopper", "victim", "child"};
    act([&] {
      np_ss_mgr_start_timer(&b.clock.timers[0], 50, busy, &b);
      np_ss_mgr_start_timer(&b.clock.timers[1], 100, busy, &b);
      np_ss_mgr_start_timer(&b.clock.timers[2], 100, busy, &b);
    });
    ose::delay(1000);
    EXPECT_EQ(order(b.clock), (std::vector<std::string>{"self", "stopper", "self", "child", "self", "self"}));
  });
}

TEST_F(AsoTimer, ManyTimersFireOnceEachInOrder) {
  runAso([&] {
    constexpr size_t kTimers = 5000;
    Clock clock(kTimers);
    std::vector<std::pair<uint32_t, size_t>> expected;
    act([&] {
      std::mt19937 random(51);
      for (size_t i = 0; i < kTimers; ++i) {
        const uint32_t ms = random() % 3000;
        start(clock, i, std::to_string(i), ms);
        expected.push_back({ms, i});
      }
      // Stop every tenth.
      for (size_t i = 0; i < kTimers; i += 10) np_ss_mgr_stop_timer(&clock.timers[i]);
      EXPECT_EQ(np_ss_timers()->count(), kTimers - kTimers / 10);
    });
    ose::delay(4000);
    std::stable_sort(expected.begin(), expected.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> want;
    for (const auto& [ms, i] : expected)
      if (i % 10) want.push_back(std::to_string(i));
    EXPECT_EQ(order(clock), want);
  });
}

TEST_F(AsoTimer, AStrangersTimeOutIsDroppedAndFiresNothing) {
  runAso([&] {
    Clock clock(1);
    act([&] { start(clock, 0, "mine", 1000); });
    ose::SIGNAL* sig = ose::alloc(4, NP_SS_TIMEOUT);
    ose::send(&sig, process->pid);
    ose::delay(10);
    EXPECT_TRUE(clock.fired.empty());
    EXPECT_EQ(ringCount("time-out signal of process 0x"), 1);
    ose::delay(1000);
    EXPECT_EQ(clock.fired.size(), 1u);
  });
}

TEST_F(AsoTimer, WithoutHeapATimerDoesNotRunAndAnObjectWaitsWithoutOne) {
  runAso([&] {
    Clock clock(1);
    act([&] {
      // The process's timers exist already; a new index node does not fit.
      np_ss_timers();
      loadmod::heap_inject_exhaustion(1);
      EXPECT_EQ(np_ss_mgr_start_timer(&clock.timers[0], 10, note, &clock), NP_SS_NO_TIMER_MEMORY);
      loadmod::heap_inject_exhaustion(0);
      EXPECT_FALSE(clock.timers[0].running);
    });
    ose::delay(100);
    EXPECT_TRUE(clock.fired.empty());

    driver->answer(NpddCall::ams_add_fwd_ucMACEntry, FakeNpdd::quiet());
    act([&] {
      tables->entries.addNp(0x2000);
      TestEntry* e = tables->entries.add(key(1));
      loadmod::heap_inject_exhaustion(1);
      e->add(kAllNps);
      loadmod::heap_inject_exhaustion(0);
      EXPECT_EQ(e->outstanding, 0x2000);
    });
    EXPECT_EQ(ringCount("failed to start timer, TestEntry{0x00000001:0x00000000}"), 1);
    ose::delay(60000);
    EXPECT_EQ(callsOf(NpddCall::ams_add_fwd_ucMACEntry), 1u) << "no retry without a timer";
  });
}

}  // namespace
}  // namespace hal::test
