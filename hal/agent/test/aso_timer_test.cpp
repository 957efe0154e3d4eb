// The system services' timers: order of expiry and of equal expiries, the
// tick a timer fires at, stops and restarts, callbacks that start and stop
// timers, wake-ups, strangers' time-outs and a full heap.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "aso_fixture.h"
#include "hal/agent/support/np4gsx/aso/ss/ose/np_ss.h"
#include "loadmod/heap/heap.h"

namespace hal::test {
namespace {

class NpssTimer : public AsoTest {};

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

TEST_F(NpssTimer, TimersFireByExpiryAndEqualOnesInStartOrder) {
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

TEST_F(NpssTimer, StoppedTimersStayQuietAndARestartMovesTheTimer) {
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

TEST_F(NpssTimer, AnEarlierTimerIsWokenForAndALaterOneWaits) {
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

TEST_F(NpssTimer, CallbacksStartAndStopTimersTheirOwnIncluded) {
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

TEST_F(NpssTimer, ManyTimersFireOnceEachInOrder) {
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

TEST_F(NpssTimer, AStrangersTimeOutIsDroppedAndFiresNothing) {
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

TEST_F(NpssTimer, WithoutHeapATimerDoesNotRunAndAnObjectWaitsWithoutOne) {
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

TEST_F(NpssTimer, EarlierTimerOrdersTicksAcrossTheWrap) {
  struct Case {
    uint32_t a, b;
    bool earlier;
  };
  const Case cases[] = {
      {0xFFFFFFF0u, 16, true},
      {5, 5, false},
      {16, 0x80000020u, false},
      {16, 0xFFFFFFF0u, false},
      {4, 5, true},
      {5, 4, false},
      {0x80000020u, 16, true},
      {0x7FFFFFFFu, 0x80000000u, true},
      {0x80000000u, 0x7FFFFFFFu, false},
  };
  for (const Case& c : cases) EXPECT_EQ(EARLIER_TIMER(c.a, c.b), c.earlier) << std::hex << c.a << " " << c.b;
}

TEST_F(NpssTimer, ALongerTickRoundsTheExpiryDownAndTheWakeUpIsInMilliseconds) {
  runAso([&] {
    Clock clock(1);
    ose::OSTICK started = 0;
    act([&] {
      start_system_services(process->dispatcher);
      np_ss_mgr_set_tick_length(4000);
      started = ose::get_ticks();
      start(clock, 0, "ten", 10);
      EXPECT_EQ(clock.timers[0].expiry, started + 2);
      EXPECT_EQ(np_ss_timer_is_active(&clock.timers[0]), 1);
    });
    const std::string wake =
        "OS wakeup request: dur (8) tnow (" + std::to_string(started) + ") twake (" + std::to_string(started + 2) + ")";
    EXPECT_EQ(ringCount(wake), 1) << ring();
    EXPECT_EQ(ringCount("dur=10, wake-time=" + std::to_string(started + 2)), 1);
    ose::delay(100);
    ASSERT_EQ(clock.fired.size(), 1u);
    EXPECT_EQ(clock.fired[0].at - started, 8u) << "the first sweep after the tick count passed";
    act([&] { EXPECT_EQ(np_ss_timer_is_active(&clock.timers[0]), 0) << "after expiry"; });
    EXPECT_EQ(ringCount("expired (time " + std::to_string(started + 8) + ")"), 1);
  });
}

TEST_F(NpssTimer, AWakeUpThatFiresNothingAsksForTheNext) {
  runAso([&] {
    Clock clock(2);
    ose::OSTICK started = 0;
    act([&] {
      started = ose::get_ticks();
      start(clock, 0, "head", 100);
      np_ss_stop_timer(&clock.timers[0]);
      EXPECT_EQ(np_ss_timer_is_active(&clock.timers[0]), 0) << "after stop";
      // Later than the outstanding wake-up: waits for it.
      start(clock, 1, "later", 300);
    });
    ose::delay(1000);
    ASSERT_EQ(order(clock), (std::vector<std::string>{"later"}));
    EXPECT_EQ(clock.fired[0].at - started, 301u);
  });
}

// Services' timers whose callbacks delete timers, their own included.
struct Deleting {
  _np_timer_s* self = nullptr;
  _np_timer_s* other = nullptr;
  int fired = 0;
};
void delete_both(_np_timer_s* timer, void* context) {
  auto* d = static_cast<Deleting*>(context);
  ++d->fired;
  EXPECT_EQ(timer, d->self);
  EXPECT_EQ(np_ss_delete_timer(d->other), 0u);
  EXPECT_EQ(np_ss_delete_timer(timer), 0u);
}

TEST_F(NpssTimer, ACallbackDeletesTimersItsOwnIncluded) {
  runAso([&] {
    Deleting d;
    act([&] {
      start_system_services(process->dispatcher);
      ASSERT_EQ(np_ss_create_timer(&d.self), 0u);
      ASSERT_EQ(np_ss_create_timer(&d.other), 0u);
      EXPECT_EQ(np_ss_timer_is_active(d.self), 0);
      np_ss_start_timer(d.self, 10, delete_both, &d);
      np_ss_start_timer(d.other, 10, delete_both, &d);
      loadmod::heap_inject_exhaustion(1);
      _np_timer_s* none = nullptr;
      EXPECT_EQ(np_ss_create_timer(&none), NP_SS_NO_TIMER_MEMORY);
      loadmod::heap_inject_exhaustion(0);
    });
    ose::delay(100);
    EXPECT_EQ(d.fired, 1) << "the other was deleted before its turn in the same sweep";
    EXPECT_EQ(ringCount("Create timer (Mgr: 0x"), 2) << ring();
    EXPECT_EQ(ringCount("Delete timer (Mgr: 0x"), 2);
    EXPECT_EQ(ringCount("Stop timer 0x"), 1) << "the other was running";
    act([&] { EXPECT_EQ(np_ss_timers()->count(), 0u); });
  });
}

}  // namespace
}  // namespace hal::test
