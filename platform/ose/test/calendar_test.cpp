// A card's calendar: its arithmetic, and its record when a module dies
// holding it.

#include "calendar.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

namespace ose::detail {
namespace {

constexpr uint64_t kSecond = 1'000'000'000;

// A record in memory that a forked child shares.
class SharedRecord {
 public:
  SharedRecord() {
    void* m = mmap(nullptr, sizeof(CalendarRecord), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    record_ = static_cast<CalendarRecord*>(m);
    Calendar::format(record_, 10 * kSecond, 1000 * kSecond);
  }
  ~SharedRecord() { munmap(record_, sizeof(CalendarRecord)); }
  CalendarRecord* get() const { return record_; }

 private:
  CalendarRecord* record_;
};

// Runs `work` in a forked child, which then dies; whether it ran to its end.
bool in_dying_child(const std::function<void()>& work) {
  pid_t child = fork();
  if (child == 0) {
    work();
    _exit(7);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 7;
}

TEST(Calendar, ARateChangeHoldsFromNowWithoutAJump) {
  SharedRecord r;
  Calendar c(r.get(), true);
  EXPECT_EQ(c.read_ns(11 * kSecond), 1001 * kSecond);
  EXPECT_EQ(c.rate(), kNominalRate);
  c.set_rate(12 * kSecond, 1'010'000'000);
  EXPECT_EQ(c.read_ns(12 * kSecond), 1002 * kSecond);
  EXPECT_EQ(c.read_ns(112 * kSecond), 1103 * kSecond) << "100 s at 1.01";
  c.set(112 * kSecond, 5 * kSecond);
  EXPECT_EQ(c.read_ns(113 * kSecond), 5 * kSecond + 1'010'000'000) << "a set keeps the rate";
  EXPECT_EQ(c.read_ns(0), 0u) << "before 1970 reads as 1970";
}

TEST(Calendar, TheSourceTimeOfACalendarTimeIsTheFirstThatShowsIt) {
  for (uint32_t rate : {kNominalRate, 999'999'999u, 1'010'000'000u, 990'000'000u, 3u}) {
    SharedRecord r;
    Calendar c(r.get(), false);
    c.set_rate(10 * kSecond, rate);
    for (uint64_t ahead : {uint64_t(1), uint64_t(999), 7 * kSecond + 13}) {
      const uint64_t wanted = 1000 * kSecond + ahead;
      const uint64_t at = c.source_at(wanted);
      EXPECT_GE(c.read_ns(at), wanted) << rate << " " << ahead;
      EXPECT_LT(c.read_ns(at - 1), wanted) << rate << " " << ahead;
    }
  }
  SharedRecord r;
  Calendar c(r.get(), false);
  EXPECT_EQ(c.source_at(1 * kSecond), 0u) << "shown before the source started";
  EXPECT_EQ(c.source_at(999 * kSecond), 9 * kSecond) << "in the past";
}

TEST(Calendar, AModuleThatDiesHoldingTheLockLeavesTheLastCompleteState) {
  SharedRecord r;
  Calendar c(r.get(), true);
  c.set(10 * kSecond, 2000 * kSecond);
  // It dies halfway through a change: the other state half written, the
  // lock held.
  ASSERT_TRUE(in_dying_child([&] {
    pthread_mutex_lock(&r.get()->lock);
    CalendarState& other = r.get()->state[r.get()->current ^ 1];
    other.base_calendar_ns = 1;
    other.rate = 7;
  }));
  EXPECT_EQ(c.read_ns(11 * kSecond), 2001 * kSecond);
  EXPECT_EQ(c.rate(), kNominalRate);
  c.set_rate(11 * kSecond, 2 * kNominalRate);
  EXPECT_EQ(c.read_ns(12 * kSecond), 2003 * kSecond) << "the lock works on";

  // One that dies after its change is complete.
  ASSERT_TRUE(in_dying_child([&] {
    Calendar theirs(r.get(), true);
    theirs.set(12 * kSecond, 3000 * kSecond);
    pthread_mutex_lock(&r.get()->lock);
  }));
  EXPECT_EQ(c.read_ns(13 * kSecond), 3002 * kSecond);
}

}  // namespace
}  // namespace ose::detail
