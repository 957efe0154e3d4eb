// The kernel's tables of names, pending hunts and attaches.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "supervision_tables.h"

namespace ose::detail {
namespace {

// "Oldest" comes down to the lowest process id, not the first one added: 0x20009 goes in first,
// yet find returns 0x20003. A key without a process gives 0.
TEST(NameTable, FindsTheOldestOfANameOnItsCard) {
  NameTable names;
  names.add(0, "ns", 0x20009);
  names.add(0, "ns", 0x20003);
  names.add(0, "ns", 0x20005);
  names.add(1, "ns", 0x20001);
  EXPECT_EQ(names.find(name_key(0, "ns")), 0x20003u);
  EXPECT_EQ(names.find(name_key(1, "ns")), 0x20001u) << "another card's process of that name";
  EXPECT_EQ(names.find(name_key(2, "ns")), 0u);
  // "n" is only the start of "ns"; the whole name has to match.
  EXPECT_EQ(names.find(name_key(0, "n")), 0u);

  names.remove(0, "ns", 0x20003);
  EXPECT_EQ(names.find(name_key(0, "ns")), 0x20005u);
  names.remove(0, "ns", 0x20001);  // not of that card: nothing happens
  EXPECT_EQ(names.find(name_key(1, "ns")), 0x20001u);
  names.remove(0, "ns", 0x20005);
  names.remove(0, "ns", 0x20009);
  EXPECT_EQ(names.find(name_key(0, "ns")), 0u);
}

TEST(HuntTable, FinishesTheHuntsItIsToldOldestFirst) {
  HuntTable hunts;
  for (PROCESS hunter : {PROCESS{1}, PROCESS{2}, PROCESS{3}, PROCESS{4}}) hunts.add({"0/x", hunter, nullptr, 0});
  std::vector<PROCESS> offered;
  hunts.finish([&](Hunt& h) {
    offered.push_back(h.hunter);
    // True takes the hunt out of the table, false keeps it for the next call: 2 and 4 go, so the
    // second pass is offered 1 and 3.
    return h.hunter % 2 == 0;
  });
  EXPECT_EQ(offered, (std::vector<PROCESS>{1, 2, 3, 4}));
  offered.clear();
  hunts.finish([&](Hunt& h) {
    offered.push_back(h.hunter);
    return false;
  });
  EXPECT_EQ(offered, (std::vector<PROCESS>{1, 3}));
}

TEST(HuntTable, TakesAHuntByItsHubToken) {
  HuntTable hunts;
  hunts.add({"0/a", 1, nullptr, 7});
  hunts.add({"0/b", 2, nullptr, 9});
  std::optional<Hunt> taken = hunts.take(9);
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->name, "0/b");
  EXPECT_FALSE(hunts.take(9)) << "taken once";
  // 8 lies between the two tokens held, and only an exact match counts.
  EXPECT_FALSE(hunts.take(8));
  EXPECT_TRUE(hunts.take(7));
}

TEST(AttachTable, ReferencesCountUpAndAreNotReused) {
  AttachTable attaches;
  OSATTREF first = attaches.add(0x20001, 0x20002, nullptr);
  EXPECT_EQ(first, 1u);
  attaches.erase(first);
  EXPECT_EQ(attaches.find(first), nullptr);
  // The count goes on past the erased entry, so a reference kept from the first attach can't reach
  // the second.
  OSATTREF second = attaches.add(0x20001, 0x20003, nullptr);
  EXPECT_EQ(second, 2u);
  ASSERT_NE(attaches.find(second), nullptr);
  EXPECT_EQ(attaches.find(second)->target, 0x20003u);
  EXPECT_FALSE(attaches.find(second)->queued);
}

TEST(AttachTable, TheUndeliveredOnesOnARangeOfIdsOldestFirst) {
  AttachTable attaches;
  std::vector<PROCESS> targets = {0x30005, 0x20001, 0x30000, 0x30010, 0x3000F, 0x30002};
  for (PROCESS target : targets) attaches.add(0x20000, target, nullptr);
  // References count from 1 in the order of adding, so 6 is the last target, 0x30002.
  attaches.find(6)->queued = true;  // delivered already: it no longer fires
  using Fired = std::vector<std::pair<OSATTREF, PROCESS>>;
  // The arguments are a first id and a length: 0x3000F is the last id inside, 0x30010 the first
  // outside. The result goes by reference, not by id, so 0x30005 comes before 0x30000.
  EXPECT_EQ(attaches.on_range(0x30000, 0x10), (Fired{{1, 0x30005}, {3, 0x30000}, {5, 0x3000F}}));
  EXPECT_EQ(attaches.on_range(0x40000, 0x10), Fired{});
}

}  // namespace
}  // namespace ose::detail
