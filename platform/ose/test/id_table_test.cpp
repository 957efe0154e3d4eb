// The module's table of ids.

#include <gtest/gtest.h>

#include "id_table.h"

namespace ose::detail {
namespace {

constexpr PROCESS kFirst = 0x20000;

TEST(IdTable, HandsOutIdsInOrderAndNamesOnlyThose) {
  IdTable ids(kFirst, 0);
  int a = 0, b = 0;
  EXPECT_EQ(ids.add(Kind::process, &a), kFirst);
  EXPECT_EQ(ids.add(Kind::block, &b), kFirst + 1);
  EXPECT_EQ(ids.find<int>(kFirst, Kind::process), &a);
  EXPECT_EQ(ids.find<int>(kFirst + 1, Kind::block), &b);
  EXPECT_EQ(ids.find<int>(kFirst + 1, Kind::process), nullptr) << "an id of another kind";
  for (PROCESS outside : {PROCESS{0}, kFirst - 1, kFirst + 2}) EXPECT_EQ(ids.entry(outside), nullptr) << outside;
}

TEST(IdTable, ARetiredIdStaysDeadAndIsNotHandedOutAgain) {
  IdTable ids(kFirst, 0);
  int a = 0;
  PROCESS first = ids.add(Kind::process, &a);
  ids.retire(first);
  ASSERT_NE(ids.entry(first), nullptr);
  EXPECT_EQ(ids.entry(first)->kind, Kind::dead);
  EXPECT_EQ(ids.find<int>(first, Kind::process), nullptr);
  EXPECT_EQ(ids.add(Kind::process, &a), first + 1);
  ids.retire(kFirst + 7);  // never handed out: nothing happens
  EXPECT_EQ(ids.entry(kFirst + 7), nullptr);
}

TEST(IdTable, IsFullAtItsLimit) {
  IdTable limited(kFirst, 2), unlimited(kFirst, 0);
  for (int i = 0; i < 2; ++i) {
    EXPECT_FALSE(limited.full());
    limited.add(Kind::pool, nullptr);
    unlimited.add(Kind::pool, nullptr);
  }
  EXPECT_TRUE(limited.full());
  EXPECT_FALSE(unlimited.full());
  EXPECT_EQ(limited.entries().size(), 2u);
}

}  // namespace
}  // namespace ose::detail
