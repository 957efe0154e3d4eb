// Time-outs on the virtual clock: the task that runs them, order among equal
// due times, periodic time-outs without drift, cancelling (also from inside a
// callback), a new earliest entry, a killed task, and the direct runner.
#include <string>
#include <vector>

#include "cairn/system/timeout.h"
#include "loadmod/heap/heap.h"
#include "ose/test_kernel.h"
#include "runtime_fixture.h"

namespace cairn {
namespace {

using namespace ose::test;
using Calls = std::vector<std::string>;

// Schedules time-outs whose callbacks note a name and a tick in a Recorder, then either delays the
// test process so that the time-out task runs them, or advances the clock and calls timeout_run
// itself. The names show the order and the ticks show the moment of each call. Recorders and Tags
// live on the stack of the test body while the list keeps bare pointers to them, so an entry that
// would outlast the body is cancelled before it ends.
struct Recorder {
  Calls calls;
  std::vector<ose::OSTICK> at;
};

// The argument of a callback: who it is and where it records.
struct Tag {
  Recorder* recorder;
  std::string name;
};

// Takes the tick inside the callback, so `at` holds when the call was made, not when it was due.
void record(timeout_struct*, void* argument) {
  auto* tag = static_cast<Tag*>(argument);
  tag->recorder->calls.push_back(tag->name);
  tag->recorder->at.push_back(ose::get_ticks());
}

timeval at(int64_t seconds, int64_t micros) { return {time_t(seconds), suseconds_t(micros)}; }
bool same(const timeval& a, const timeval& b) { return a.tv_sec == b.tv_sec && a.tv_usec == b.tv_usec; }

TEST(Timeout, TheTaskRunsThemInDueOrderAndEqualOnesAsScheduled) {
  in_kernel([] {
    Recorder r;
    Tag a{&r, "a"}, b{&r, "b"}, c{&r, "c"}, early{&r, "early"};
    ose::OSTICK start = ose::get_ticks();
    // Equal due times are linked behind the entry added last, which keeps a, b, c; `early` then
    // walks back from c and goes in before a.
    for (Tag* t : {&a, &b, &c}) ASSERT_EQ(timeout_Schedule(record, t, 100, false), 0);
    ASSERT_EQ(timeout_Schedule(record, &early, 40, false), 0);
    ose::delay(200);
    EXPECT_EQ(r.calls, (Calls{"early", "a", "b", "c"}));
    ASSERT_EQ(r.at.size(), 4u);
    EXPECT_EQ(r.at[0] - start, 40u);
    EXPECT_EQ(r.at[3] - start, 100u);
    EXPECT_EQ(timeout_run(), 0);
  });
}

TEST(Timeout, ANewEarliestEntryWakesTheTask) {
  in_kernel([] {
    Recorder r;
    Tag late{&r, "late"}, soon{&r, "soon"};
    timeout_struct* h = nullptr;
    ASSERT_EQ(timeout_Schedule(record, &late, 10000, false, &h), 0);
    ose::delay(10);  // the task now waits for the late one
    // This entry becomes the head, so the task is sent TIMEOUT_WAKE; without it the task would
    // sleep on towards the late entry and miss the 200 ms window.
    ASSERT_EQ(timeout_Schedule(record, &soon, 100, false), 0);
    ose::delay(200);
    EXPECT_EQ(r.calls, (Calls{"soon"}));
    timeout_Cancel(h);
  });
}

TEST(Timeout, PeriodicDueTimesDoNotDrift) {
  in_kernel([] {
    // Starting at 10.4 s makes the re-arm carry into the seconds: 10.4 + 1.5 gives 11.9, and 11.9
    // + 1.5 gives 13.4.
    ose::delay(10400 - ose::get_ticks());  // due times count from the kernel's start
    Recorder r;
    Tag tick{&r, "tick"};
    timeout_struct* h = nullptr;
    ASSERT_EQ(timeout_Schedule(record, &tick, 1500, true, &h), 0);
    EXPECT_TRUE(same(h->due, at(11, 900000)));
    // Run it late, here and now: the next due time follows the last one.
    ose::clock_advance(2000);
    // The clock is now at 12.4 s. Counting from the late call would give 13.9; counting from the
    // due time gives 13.4. The preset of -1 shows that `next` was really written.
    timeval next = at(-1, -1);
    EXPECT_EQ(timeout_run(&next), 1);
    EXPECT_EQ(r.calls.size(), 1u);
    EXPECT_TRUE(same(next, at(13, 400000)));
    EXPECT_TRUE(same(h->due, at(13, 400000)));
    // The task keeps the period on the virtual clock.
    r.at.clear();
    ose::delay(1000 + 4 * 1500);  // to 18.4 s: calls at 13.4, 14.9, 16.4 and 17.9
    ASSERT_EQ(r.at.size(), 4u);
    for (size_t i = 1; i < r.at.size(); ++i) EXPECT_EQ(r.at[i] - r.at[i - 1], 1500u);
    EXPECT_TRUE(same(h->due, at(19, 400000)));
    timeout_Cancel(h);
  });
}

// Due times follow the monotonic clock: setting the calendar moves none of
// them, and a periodic entry keeps its period.
TEST(Timeout, ACalendarChangeMovesNoDueTime) {
  struct Case {
    const char* what;
    int64_t seconds;
  };
  // One change in each direction: calendar-based due times would come an hour late after the first
  // and all at once after the second.
  const Case cases[] = {{"set back an hour", -3600}, {"set forward a day", 86400}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    in_kernel([&] {
      Recorder r;
      Tag tick{&r, "tick"}, once{&r, "once"};
      timeout_struct* h = nullptr;
      ose::OSTICK start = ose::get_ticks();
      ASSERT_EQ(timeout_Schedule(record, &tick, 1000, true, &h), 0);
      ASSERT_EQ(timeout_Schedule(record, &once, 2500, false), 0);
      // Lets the task start and wait for its first due time, so the calendar changes in the middle
      // of a wait.
      ose::delay(10);
      ose::TimePair now;
      ose::rtc_get_time(&now);
      // The sum is made in 64 bits with a sign, so that the negative offset subtracts.
      now.seconds = uint32_t(int64_t(now.seconds) + c.seconds);
      ose::rtc_set_time(&now);
      // Stops one tick after 3000, late enough for the third periodic call and well before the
      // fourth.
      ose::delay(3001 - 10);
      EXPECT_EQ(r.calls, (Calls{"tick", "tick", "once", "tick"}));
      std::vector<ose::OSTICK> expected{1000, 2000, 2500, 3000};
      for (ose::OSTICK& t : r.at) t -= start;
      EXPECT_EQ(r.at, expected);
      timeout_Cancel(h);
    });
  }
}

struct SelfCancel {
  int calls = 0;
  bool cancelled_seen = false;
  timeout_struct* handle = nullptr;
};

// Cancelling here only sets t_cancelled and clears periodic, because t_executing is set.
// timeout_run frees the entry after the return, which is why the handle can still be read after
// the cancel.
void cancel_self(timeout_struct* t, void* argument) {
  auto* s = static_cast<SelfCancel*>(argument);
  ++s->calls;
  EXPECT_FALSE(timeout_Cancelled(t));
  timeout_Cancel(t);
  s->cancelled_seen = timeout_Cancelled(t);
}

TEST(Timeout, CancelledInsideItsOwnCallbackItIsNotRearmed) {
  in_kernel([] {
    SelfCancel s;
    // The counters are never reset, so the test compares differences.
    uint32_t cancels = timeout_cancel_count, runs = timeout_exp_count;
    // Periodic, so that a missing cancel would show: 500 ms leave room for about ten calls at this
    // interval.
    ASSERT_EQ(timeout_Schedule(cancel_self, &s, 50, true, &s.handle), 0);
    ose::delay(500);
    EXPECT_EQ(s.calls, 1);
    EXPECT_TRUE(s.cancelled_seen);
    EXPECT_EQ(timeout_cancel_count - cancels, 1u);
    EXPECT_EQ(timeout_exp_count - runs, 1u);
    EXPECT_EQ(timeout_run(), 0);
  });
}

// Follows the search start of the insertion, lastTimeout, through cancels of the entry it points
// at and of the tail.
TEST(Timeout, CancellingTheLastScheduledKeepsTheListOrdered) {
  in_kernel([] {
    Recorder r;
    Tag t300{&r, "300"}, t100{&r, "100"}, t200{&r, "200"}, t250{&r, "250"}, t50{&r, "50"};
    timeout_struct *h300, *h100, *h200, *h250, *h50;
    timeout_Schedule(record, &t300, 300, false, &h300);
    timeout_Schedule(record, &t100, 100, false, &h100);
    timeout_Schedule(record, &t200, 200, false, &h200);
    // 200 was added last, so lastTimeout moves on to its successor, 300, before the entry is
    // freed. The insertion of 250 then steps back from 300 and links behind 100.
    EXPECT_EQ(timeout_Cancel(h200), 0);
    timeout_Schedule(record, &t250, 250, false, &h250);
    timeout_Cancel(h300);  // the tail
    // Starts at 250, steps back to 100 and becomes the new head, so its t_prev must be null.
    timeout_Schedule(record, &t50, 50, false, &h50);
    EXPECT_EQ(h50->t_prev, nullptr);
    EXPECT_EQ(h50->t_next, h100);
    EXPECT_EQ(h100->t_next, h250);
    EXPECT_EQ(h250->t_next, nullptr);
    EXPECT_EQ(h250->t_prev, h100);
    ose::delay(400);
    EXPECT_EQ(r.calls, (Calls{"50", "100", "250"}));
  });
}

TEST(Timeout, RunOnAnEmptyListLeavesTheTimeUntouched) {
  in_kernel([] {
    // An arbitrary time that must survive the call: `next` is written only when an entry remains.
    timeval next = at(77, 7);
    EXPECT_EQ(timeout_run(&next), 0);
    EXPECT_TRUE(same(next, at(77, 7)));
    timeout_initialize();
  });
}

TEST(Timeout, OutOfMemoryGivesMinusOneANullHandleAndAnError) {
  loadmod::test::in_module([] {
    loadmod::test::EventSink log;
    // A non-null junk value, so that the null stored on failure can be told from an untouched
    // handle.
    timeout_struct* h = reinterpret_cast<timeout_struct*>(&h);
    uint32_t scheduled = timeout_reg_count;
    loadmod::heap_inject_exhaustion(1);
    // The allocation comes before any change of the list, so a failure leaves the count as it was
    // and starts no task.
    EXPECT_EQ(timeout_Schedule(record, nullptr, 10, false, &h), -1);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(timeout_reg_count, scheduled);
    loadmod::test::SeenEvent error = log.next();
    EXPECT_EQ(error.id, 0x003D0003u);
    EXPECT_EQ(error.first_text, "Out of memory to allocate new timeout.");
  });
}

TEST(Timeout, AKilledTaskIsStartedAgain) {
  in_kernel([] {
    Recorder r;
    Tag first{&r, "first"}, second{&r, "second"};
    timeout_Schedule(record, &first, 10, false);
    // The one-shot has run and the list is empty, so the task is killed while it waits for a wake
    // signal.
    ose::delay(20);
    ose::PROCESS task = 0;
    ASSERT_TRUE(ose::hunt("timeout_task", 0, &task, nullptr));
    ose::kill_proc(task);
    // The scheduling finds the stored task no longer alive and creates a new one under the same
    // name.
    timeout_Schedule(record, &second, 10, false);
    ose::delay(20);
    EXPECT_EQ(r.calls, (Calls{"first", "second"}));
    ose::PROCESS again = 0;
    ASSERT_TRUE(ose::hunt("timeout_task", 0, &again, nullptr));
    EXPECT_NE(again, task);
  });
}

// The first call flags the running entry; the second finds t_cancelled set and fails the
// assertion.
void cancel_twice(timeout_struct* t, void*) {
  timeout_Cancel(t);
  timeout_Cancel(t);
}

TEST(Timeout, MisuseEndsTheProcess) {
  in_kernel([] {
    // Run by a more urgent process than the task, which then never sees it.
    timeout_Schedule(cancel_twice, nullptr, 10, false);
    ose::clock_advance(10);
    // The unary plus turns both lambdas into plain function pointers, giving the list one element
    // type. The first body fails on the double cancel, the second on the null handle.
    for (auto body : {+[] { timeout_run(); }, +[] { timeout_Cancel(nullptr); }}) EXPECT_FALSE(returns(body, 10));
    // The entry was unlinked before its callback ran, so the list is empty although that callback
    // never returned.
    EXPECT_EQ(timeout_run(), 0);
  });
}

}  // namespace
}  // namespace cairn
