// The module's table of ids.

#include <gtest/gtest.h>

#include "id_table.h"

namespace ose::detail {
namespace {

constexpr PROCESS kFirst = 0x20000;

TEST(IdTable, HandsOutIdsInOrderAndNamesOnlyThose) {
  IdTable ids(kFirst, 20, 32);
  int a = 0, b = 0;
  EXPECT_EQ(ids.add(Kind::process, &a), kFirst);
  EXPECT_EQ(ids.add(Kind::block, &b), kFirst + 1);
  EXPECT_EQ(ids.find<int>(kFirst, Kind::process), &a);
  EXPECT_EQ(ids.find<int>(kFirst + 1, Kind::block), &b);
  EXPECT_EQ(ids.find<int>(kFirst + 1, Kind::process), nullptr) << "an id of another kind";
  for (PROCESS outside : {PROCESS{0}, kFirst - 1, kFirst + 2, PROCESS{0xFFFFFFFF}})
    EXPECT_EQ(ids.entry(outside), nullptr) << outside;
}

TEST(IdTable, ARetiredIdStaysDeadAndIsNotHandedOutAgain) {
  IdTable ids(kFirst, 20, 32);
  int a = 0;
  PROCESS first = ids.add(Kind::process, &a);
  EXPECT_FALSE(ids.retire(first));
  ASSERT_NE(ids.entry(first), nullptr);
  EXPECT_EQ(ids.entry(first)->kind, Kind::dead);
  EXPECT_EQ(ids.find<int>(first, Kind::process), nullptr);
  EXPECT_EQ(ids.add(Kind::process, &a), first + 1);
  EXPECT_FALSE(ids.retire(kFirst + 7));  // never handed out: nothing happens
  EXPECT_EQ(ids.entry(kFirst + 7), nullptr);
}

// Ranges of 16 ids: a used-up range is followed by the one added; once all
// ids of a range died, only its mark is kept and it can go back.
TEST(IdTable, ARangeThatFinishedKeepsOnlyItsMark) {
  IdTable ids(0x35, 4, 12);  // the first range from its sixth id
  std::vector<PROCESS> first;
  while (!ids.full()) first.push_back(ids.add(Kind::process, nullptr));
  ASSERT_EQ(first.size(), 11u);
  EXPECT_EQ(first.front(), 0x35u);
  EXPECT_EQ(first.back(), 0x3Fu);
  ids.add_range(0x70);
  EXPECT_EQ(ids.add(Kind::process, nullptr), 0x70u);
  for (size_t i = 0; i + 1 < first.size(); ++i) EXPECT_FALSE(ids.retire(first[i]));
  EXPECT_EQ(ids.entries_kept(), 12u);
  EXPECT_TRUE(ids.retire(first.back())) << "the range finished";
  EXPECT_EQ(ids.entries_kept(), 1u);
  EXPECT_EQ(ids.ranges_kept(), 1u);
  EXPECT_TRUE(ids.finished(0x3A));
  EXPECT_EQ(ids.entry(0x3A), nullptr);
  EXPECT_FALSE(ids.finished(0x70));
  EXPECT_FALSE(ids.retire(0x70)) << "the current range goes on";
}

}  // namespace
}  // namespace ose::detail
