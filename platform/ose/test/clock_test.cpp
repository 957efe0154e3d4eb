// The kernel's clock and its heap of deadlines.

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "clock.h"

namespace ose::detail {
namespace {

class Deadlines : public testing::Test {
 protected:
  Timer* timer(const std::string& name) {
    // The heap stores pointers to timers, so they live in a deque, whose emplace_back leaves
    // earlier elements where they are.
    Timer* t = &timers_.emplace_back();
    names_[t] = name;
    return t;
  }

  // The names of the timers due at or before `now`, in the order they fall due.
  std::vector<std::string> due_by(uint64_t now) {
    std::vector<std::string> order;
    // Popping disarms the timer but leaves its `due` readable, which the checks below rely on.
    while (Timer* t = heap.pop_due(now)) {
      EXPECT_FALSE(t->armed());
      EXPECT_LE(t->due, now);
      order.push_back(names_[t]);
    }
    return order;
  }

  TimerHeap heap;

 private:
  std::deque<Timer> timers_;
  std::map<const Timer*, std::string> names_;
};

TEST_F(Deadlines, FallDueEarliestFirstAndEqualOnesInTheOrderArmed) {
  struct Armed {
    const char* name;
    uint64_t due;
  };
  // The three timers due at 100 are armed with others in between, so only the arming number that
  // breaks ties can bring them out as a1, a2, a3.
  const Armed armed[] = {{"c", 300}, {"a1", 100}, {"b", 200}, {"a2", 100}, {"d", 400}, {"a3", 100}, {"zero", 0}};
  for (const Armed& a : armed) heap.arm(*timer(a.name), a.due);
  EXPECT_EQ(heap.next_due(), 0u);
  EXPECT_EQ(due_by(99), (std::vector<std::string>{"zero"}));
  EXPECT_EQ(heap.next_due(), 100u);
  EXPECT_EQ(due_by(250), (std::vector<std::string>{"a1", "a2", "a3", "b"}));
  EXPECT_EQ(due_by(1000), (std::vector<std::string>{"c", "d"}));
  EXPECT_TRUE(heap.empty());
}

TEST_F(Deadlines, DisarmingAnyTimerKeepsTheOthersInOrder) {
  for (size_t gone = 0; gone < 7; ++gone) {
    SCOPED_TRACE(gone);
    std::vector<Timer*> armed;
    for (int i = 0; i < 7; ++i) {
      armed.push_back(timer(std::to_string(i)));
      // Timer 0 is due at 700 and timer 6 at 100, which leaves the heap's array as 6 3 5 0 2 1 4.
      // Removing 4 just drops the last slot; in the other rounds timer 4 fills the hole. For 0 it
      // must then rise above 3 (300 before 400), for 6 it must sink from the root.
      heap.arm(*armed.back(), uint64_t(100) * uint64_t(7 - i));  // armed latest first
    }
    heap.disarm(*armed[gone]);
    EXPECT_FALSE(armed[gone]->armed());
    heap.disarm(*armed[gone]);  // not armed: nothing happens
    std::vector<std::string> left;
    for (int i = 6; i >= 0; --i)
      if (size_t(i) != gone) left.push_back(std::to_string(i));
    EXPECT_EQ(due_by(1000), left);
  }
}

TEST_F(Deadlines, ReArmingMovesATimerBehindItsNewEquals) {
  Timer* early = timer("early");
  Timer* peer = timer("peer");
  Timer* late = timer("late");
  heap.arm(*early, 100);
  heap.arm(*peer, 500);
  heap.arm(*late, 900);
  // Arming an armed timer takes it out first and gives it a new arming number, so it queues behind
  // `peer` at 500 although it was armed before it.
  heap.arm(*early, 500);
  heap.arm(*late, 50);
  EXPECT_EQ(due_by(1000), (std::vector<std::string>{"late", "peer", "early"}));
}

// Many arms, re-arms and disarms in a random order: the timers fall due as a
// sort of the armed ones by deadline and arming order says.
TEST_F(Deadlines, AnyMixFallsDueInSortedOrder) {
  // A fixed seed, so that a failure repeats with the same steps.
  std::mt19937 random(16);
  std::vector<Timer*> all;
  for (int i = 0; i < 64; ++i) all.push_back(timer(std::to_string(i)));
  std::vector<std::pair<uint64_t, uint64_t>> armed_at(all.size());  // (due, arming) of the armed ones
  uint64_t arming = 0;
  for (int step = 0; step < 2000; ++step) {
    size_t i = random() % all.size();
    if (random() % 3 == 0) {
      heap.disarm(*all[i]);
    } else {
      // Fifty possible deadlines for 64 timers make ties frequent, and the largest, 49, is still
      // within the due_by(50) at the end.
      heap.arm(*all[i], random() % 50);
      // `arming` grows with each arm as the heap's own number does, so comparing pairs gives the
      // heap's order: deadline first, then arming. A disarmed timer's pair goes stale, but only
      // armed timers are sorted.
      armed_at[i] = {all[i]->due, ++arming};
    }
  }
  std::vector<size_t> expected;
  for (size_t i = 0; i < all.size(); ++i)
    if (all[i]->armed()) expected.push_back(i);
  std::sort(expected.begin(), expected.end(), [&](size_t a, size_t b) { return armed_at[a] < armed_at[b]; });
  std::vector<std::string> names;
  for (size_t i : expected) names.push_back(std::to_string(i));
  EXPECT_EQ(due_by(50), names);
  EXPECT_TRUE(heap.empty());
}

TEST(Clock, AVirtualClockMovesOnlyWhenMoved) {
  Clock clock(true);
  EXPECT_TRUE(clock.is_virtual());
  EXPECT_EQ(clock.now_us(), 0u);
  clock.move_to(2500);
  EXPECT_EQ(clock.now_us(), 2500u);
  EXPECT_EQ(clock.source_ns(), 2'500'000u) << "a virtual clock is its calendars' source";
  // 7,000,001 ns lies past microsecond 7000. Rounded down, an alarm could fire before its calendar
  // shows its time, and timeout_fired would have to arm it again.
  EXPECT_EQ(clock.at_source(7'000'001), 7001u) << "rounded up";
}

TEST(Clock, ARealClockFollowsLinux) {
  Clock clock(false);
  EXPECT_FALSE(clock.is_virtual());
  uint64_t before = clock.now_us();
  timespec pause{0, 2'000'000};
  nanosleep(&pause, nullptr);
  // Only a lower bound, since a busy machine may sleep for longer than the 2 ms.
  EXPECT_GE(clock.now_us(), before + 2000);
  // The two clocks are read one after the other, hence the tolerance of 1000 us.
  EXPECT_NEAR(double(clock.at_source(monotonic_ns())), double(clock.now_us()), 1000)
      << "its calendars' source is Linux's monotonic clock";
  // Clamped to the clock's start, so an alarm for a moment before it is due at once.
  EXPECT_EQ(clock.at_source(0), 0u) << "before the clock started";
}

}  // namespace
}  // namespace ose::detail
