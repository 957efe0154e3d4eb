// The box's allocator of id ranges, on a clock the test sets.

#include "ose/id_ranges.h"

#include <gtest/gtest.h>

#include <deque>
#include <set>

namespace ose {
namespace {

constexpr uint64_t kMinute = 60ull * 1000 * 1000;

bool holds_reserved(const IdRanges& ids, uint32_t range) {
  for (PROCESS fixed : {PROCESS{0}, PROCESS{0x10001}, PROCESS{0x10008}})
    if (ids.range_of(fixed) == range) return true;
  return false;
}

// Ranges of 2^12 ids in a space of 2^16: 16 ranges, of which 0 (ids 0) and
// 16 (0x10001, 0x10008) lie outside; only range 0 is reserved in it.
TEST(IdRanges, HandsEachRangeOutOnceWhileTheSpaceLasts) {
  IdRanges ids(12, 16);
  std::set<uint32_t> seen;
  while (std::optional<uint32_t> r = ids.take(0)) {
    EXPECT_TRUE(seen.insert(*r).second) << *r;
    EXPECT_FALSE(holds_reserved(ids, *r)) << *r;
  }
  EXPECT_EQ(seen.size(), 15u);
  EXPECT_EQ(ids.held(), 15u);
}

// Once every range was handed out, a range returns only when all its ids
// have been dead 10 minutes, the one dead longest first.
TEST(IdRanges, ARangeReturnsOnlyAfterTenMinutesDeadOldestFirst) {
  IdRanges ids(16, 18);  // ranges 0 (0, 0x10001, 0x10008 all in 1), 1 reserved
  uint32_t a = *ids.take(0), b = *ids.take(0);
  EXPECT_EQ(a, 2u);
  EXPECT_EQ(b, 3u);
  EXPECT_EQ(ids.take(0), std::nullopt) << "range 0 and 1 hold fixed ids";
  ids.release(b, 1 * kMinute);
  ids.release(a, 2 * kMinute);
  ids.release(a, 3 * kMinute);  // released twice: nothing more happens
  EXPECT_EQ(ids.waiting(), 2u);
  EXPECT_EQ(ids.take(10 * kMinute), std::nullopt) << "b died 9 minutes ago";
  EXPECT_EQ(ids.take(11 * kMinute), b);
  EXPECT_EQ(ids.take(11 * kMinute), std::nullopt);
  EXPECT_EQ(ids.take(12 * kMinute), a);
}

// Module incarnations, each holding a range for a while then dying, far more
// than the space holds: never a live or reserved id twice, and the
// allocator keeps no more than one record per range.
TEST(IdRanges, FiveThousandIncarnationsNeverShareARange) {
  struct Case {
    uint32_t range_bits, space_bits;
    size_t live;  // incarnations at a time
  };
  const Case cases[] = {{4, 10, 8}, {8, 12, 3}, {20, 32, 20}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.range_bits);
    IdRanges ids(c.range_bits, c.space_bits);
    std::deque<uint32_t> live;
    std::set<uint32_t> held;
    std::set<uint32_t> ever;
    size_t reused = 0;
    uint64_t now = 0;
    for (int incarnation = 0; incarnation < 5000; ++incarnation) {
      now += kMinute / 2;
      if (live.size() == c.live) {
        held.erase(live.front());
        ids.release(live.front(), now);
        live.pop_front();
      }
      std::optional<uint32_t> r = ids.take(now);
      while (!r) {  // the space is used up: the next range is out of quarantine a minute on
        now += kMinute;
        r = ids.take(now);
      }
      ASSERT_TRUE(held.insert(*r).second) << "range " << *r << " handed out twice";
      ASSERT_FALSE(holds_reserved(ids, *r)) << *r;
      reused += !ever.insert(*r).second;
      live.push_back(*r);
      ASSERT_LE(ids.held() + ids.waiting(), ids.ranges());
    }
    EXPECT_EQ(ids.held(), c.live);
    EXPECT_GT(reused, 0u) << "the space was used up, and ranges came back";
  }
}

}  // namespace
}  // namespace ose
