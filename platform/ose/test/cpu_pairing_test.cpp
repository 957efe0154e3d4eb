// When modules in lock-step come to share a processor, which one stays
// where it runs and which one joins it, and when they leave it again.

#include <gtest/gtest.h>
#include <sched.h>

#include <thread>

#include "cpu_pairing.h"

namespace ose::detail {
namespace {

using box::ModuleControl;

constexpr uint32_t kOwnSlot = 5;
constexpr uint32_t kHigherSlot = 7, kLowerSlot = 2;
constexpr uint64_t kStep = 10'000;  // 10 us between exchanges

enum class Leader { none, pinned, leaves };
enum class Expect { free, here, leaders };
enum class Break { pause, other_records };

struct Case {
  const char* what;
  uint32_t peer;
  Leader leader;
  uint32_t exchanges;
  uint32_t break_after;  // the row broken after this many exchanges; 0: never
  uint64_t review_ns;    // a take-in this long after the last exchange; 0: none
  Expect expect;
  Break how = Break::pause;         // a pause longer than kGapNs, or records that answer nothing
  bool woken_from_outside = false;  // input on a host descriptor woke it just before each exchange
};

// A processor the thread may run on other than the one it runs on (the
// same one on a host of one).
int other_cpu(const cpu_set_t& allowed) {
  const int here = sched_getcpu();
  for (int c = 0; c < CPU_SETSIZE; ++c)
    if (c != here && CPU_ISSET(c, &allowed)) return c;
  return here;
}

bool mask_is(const cpu_set_t& expected) {
  cpu_set_t now;
  CPU_ZERO(&now);
  return sched_getaffinity(0, sizeof now, &now) == 0 && CPU_EQUAL(&now, &expected);
}

// On a thread of its own: the affinity it changes is that thread's.
void play(const Case& c) {
  cpu_set_t allowed;
  ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
  const int policy = sched_getscheduler(0);
  ModuleControl own{0, 0, 0, -1}, peer{0, 0, 0, -1};
  const int leader_cpu = other_cpu(allowed);
  if (c.leader != Leader::none) peer.pinned_cpu.store(leader_cpu);
  CpuPairing pairing(kOwnSlot);
  pairing.attach(&own);
  uint64_t now = 1'000'000'000;
  for (uint32_t i = 1; i <= c.exchanges; ++i) {
    const bool broken = c.break_after && i == c.break_after + 1;
    now += broken && c.how == Break::pause ? CpuPairing::kGapNs + 1 : kStep;
    if (broken && c.how == Break::other_records) pairing.other_records();
    pairing.exchanged(c.peer, peer, now, c.woken_from_outside ? now - kStep : 0);
  }
  const int stayed_on = sched_getcpu();
  if (c.leader == Leader::leaves) peer.pinned_cpu.store(-1);
  if (c.review_ns) pairing.review(now + c.review_ns, pairing.leader() == c.peer ? &peer : nullptr);

  const int expected = c.expect == Expect::free ? -1 : c.expect == Expect::here ? stayed_on : leader_cpu;
  EXPECT_EQ(own.pinned_cpu.load(), expected) << "published";
  EXPECT_EQ(pairing.pinned(), expected >= 0);
  cpu_set_t mask = allowed;  // free: the mask as it was
  if (expected >= 0) {
    CPU_ZERO(&mask);
    CPU_SET(expected, &mask);
  }
  EXPECT_TRUE(mask_is(mask));
  // Paired, a module the network wakes serves its peer only once the peer
  // sleeps; the others keep their policy, so that an answer runs at once.
  EXPECT_EQ(sched_getscheduler(0), expected >= 0 && c.woken_from_outside ? SCHED_BATCH : policy);
  EXPECT_EQ(pairing.shares_cpu(peer), c.expect == Expect::leaders);
  if (c.expect == Expect::leaders) {
    EXPECT_EQ(pairing.leader(), c.peer);
  }
}

TEST(CpuPairing, TheLowerSlotStaysWhereItRunsTheOtherJoinsItAndBothLeaveWhenTheExchangesEnd) {
  constexpr uint32_t kStreak = CpuPairing::kStreak;
  constexpr uint64_t kRest = CpuPairing::kRestNs;
  const Case cases[] = {
      {"a streak one short pins nothing", kHigherSlot, Leader::none, kStreak - 1, 0, 0, Expect::free},
      {"the lower slot stays where it runs", kHigherSlot, Leader::none, kStreak, 0, 0, Expect::here},
      {"a pause longer than the gap starts the streak again", kHigherSlot, Leader::none, kStreak + 10, 20, 0,
       Expect::free},
      {"the higher slot waits for its leader to stay", kLowerSlot, Leader::none, 2 * kStreak, 0, 0, Expect::free},
      {"the higher slot joins its leader's processor", kLowerSlot, Leader::pinned, kStreak, 0, 0, Expect::leaders},
      {"a take-in within the rest keeps the leader there", kHigherSlot, Leader::none, kStreak, 0, kRest, Expect::here},
      {"after the rest without exchanges the leader leaves", kHigherSlot, Leader::none, kStreak, 0, kRest + 1,
       Expect::free},
      {"a take-in within the rest keeps the follower there", kLowerSlot, Leader::pinned, kStreak, 0, kRest,
       Expect::leaders},
      {"after the rest the follower leaves", kLowerSlot, Leader::pinned, kStreak, 0, kRest + 1, Expect::free},
      {"a follower leaves once its leader left", kLowerSlot, Leader::leaves, kStreak, 0, 1, Expect::free},
      {"records that answer nothing start the streak again", kHigherSlot, Leader::none, kStreak + 10, 20, 0,
       Expect::free, Break::other_records},
      {"a leader the network wakes stays where it runs as a batch thread", kHigherSlot, Leader::none, kStreak, 0, 0,
       Expect::here, Break::pause, true},
      {"a follower the network wakes joins its leader as a batch thread", kLowerSlot, Leader::pinned, kStreak, 0, 0,
       Expect::leaders, Break::pause, true},
      {"a module the network wakes leaves after the rest as it was scheduled", kHigherSlot, Leader::none, kStreak, 0,
       kRest + 1, Expect::free, Break::pause, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::thread([&] { play(c); }).join();
  }
}

}  // namespace
}  // namespace ose::detail
