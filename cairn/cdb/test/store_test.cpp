// The row store of a persistent table: its sets by masked key, the
// identifier counters, the upgrade marks and what the dump writes; the
// store's accounting of the dump's space.
#include <gtest/gtest.h>

#include <tuple>
#include <vector>

#include "cairn/cdb/smdb_cdb.h"
#include "cairn/cdb/smdb_cdb_upgrade.h"
#include "cdb_fixture.h"
#include "cairn/smdb/smdb_table.h"

namespace cairn::test {
namespace {

using RowStore = StoreTest;

// The lookup's result is dereferenced unchecked, so `table` must be one the default store holds.
smdb_cdb_table& rows_of(smdb_table& table) { return *smdb_cdb::default_cdb()->lookup(table); }

TEST_F(RowStore, ASystemTableKeepsOneSetUnderKeyZero) {
  run([&] {
    ASSERT_EQ(create(smdb_table__cdbSystem, 0x0102, {"1", "5"}), CAIRN_SUCCESS);
    ASSERT_EQ(create(smdb_table__cdbSystem, 0x0307, {"2"}), CAIRN_SUCCESS);
    smdb_cdb_table& rows = rows_of(smdb_table__cdbSystem);
    // The rows created under 0x0102 and 0x0307 both lie in set 0; "~" stands for a field that was
    // not given.
    EXPECT_EQ(stored(smdb_table__cdbSystem, 0), (std::vector<std::string>{"1 5 ~", "2 ~ ~"}));
    EXPECT_EQ(rows.getSet(0xFE01, false), rows.getSet(0, false));
    EXPECT_EQ(rows.rowSets().size(), 1u);
    EXPECT_EQ(rows.rowSets().begin()->first, 0u);
  });
}

TEST_F(RowStore, AnAbsentSetIsMadeBySizeButNotByALookup) {
  run([&] {
    smdb_cdb_table& rows = rows_of(smdb_table__cdbVSwitch);
    // Sets outlive a test, so the count is compared with its value at the start and not with a
    // fixed number.
    const size_t sets = rows.rowSets().size();
    EXPECT_EQ(rows.getSet(0x0500, false), nullptr);
    EXPECT_EQ(rows.rowSets().size(), sets);
    // Asking a row for its size makes the missing set. The key 0x0507 is masked to 0x0500, so the
    // lookup below finds it.
    EXPECT_EQ(rowOf(smdb_table__cdbVSwitch, 0x0507, {})->getSize(), 0u);
    ASSERT_NE(rows.getSet(0x0500, false), nullptr) << "vRouter 7 of vSwitch 5 is vSwitch 5's set";
    EXPECT_EQ(rows.rowSets().size(), sets + 1);
  });
}

TEST_F(RowStore, ARangeIdentifierStopsAfterItsMaximumAndTheCounterStays) {
  run([&] {
    smdb_cdb_table& rows = rows_of(smdb_table__cdbCounted);
    std::vector<uint32_t> drawn;
    uint32_t id = 0;
    while (rows.getNextTestAndIncrID(0x0707, 0, id)) drawn.push_back(id);
    EXPECT_EQ(drawn, (std::vector<uint32_t>{10, 11, 12}));
    // This call knows no maximum. It yields 13, which shows that the refused draw in the loop did
    // not advance the counter.
    ASSERT_TRUE(rows.nextTestAndIncrID(0x0707, id));
    EXPECT_EQ(id, 13u);
    // Creates draw the same way and are refused when none is left.
    for (const char* expected : {"10 ~", "10 ~,11 ~", "10 ~,11 ~,12 ~"}) {
      // Key 0x0708 starts again at 10, so this table counts separately for 0x0707 and 0x0708.
      ASSERT_EQ(create(smdb_table__cdbCounted, 0x0708, {}), CAIRN_SUCCESS);
      std::string joined;
      for (const std::string& r : stored(smdb_table__cdbCounted, 0x0708)) joined += (joined.empty() ? "" : ",") + r;
      EXPECT_EQ(joined, expected);
    }
    EXPECT_EQ(create(smdb_table__cdbCounted, 0x0708, {}), CAIRN_RESOURCE_LIMIT);
  });
}

TEST_F(RowStore, IdentifiersOfAVSwitchTableAreCountedPerVSwitch) {
  run([&] {
    // vRouters 2 and 5 of vSwitch 3 share the vSwitch's counter, which is
    // the one the dump writes with the vSwitch's rows.
    for (uint32_t key : {0x0302u, 0x0305u}) ASSERT_EQ(create(smdb_table__cdbVSwitch, key, {std::to_string(key)}), 0);
    ASSERT_EQ(create(smdb_table__cdbVSwitch, 0x0402, {"1"}), CAIRN_SUCCESS);
    // 770 and 773 are 0x0302 and 0x0305, the keys written as values; the second column is the
    // identifier drawn, 1 and then 2 from one counter.
    EXPECT_EQ(stored(smdb_table__cdbVSwitch, 0x0300), (std::vector<std::string>{"770 1", "773 2"}));
    EXPECT_EQ(stored(smdb_table__cdbVSwitch, 0x0400), (std::vector<std::string>{"1 1"}));
    uint32_t next = 0;
    ASSERT_TRUE(rows_of(smdb_table__cdbVSwitch).nextTestAndIncrID(0x0300, next));
    EXPECT_EQ(next, 3u);
  });
}

TEST_F(RowStore, AKeyMarkedTwiceKeepsItsFirstVersionAndEveryUpgradeIsReported) {
  // Static because a lambda that converts to a function pointer cannot capture.
  static std::vector<std::tuple<uint32_t, uint32_t, uint32_t, bool>> reports;
  reports.clear();
  // The callback is global: it is put back after the run so that later tests do not report into
  // this vector.
  auto* saved = smdb_cdb_upgrade::realmUpgraded;
  smdb_cdb_upgrade::realmUpgraded = [](uint32_t table, uint32_t key, uint32_t version, bool all) {
    reports.emplace_back(table, key, version, all);
  };
  run([&] {
    smdb_cdb_table& rows = rows_of(smdb_table__cdbVSwitch);
    rows.markRealmForUpgrade(0x0201, 3);
    rows.markRealmForUpgrade(0x0200, 5);
    rows.markRealmForUpgrade(0x0900, 4);
    // 0x0201 and 0x0200 are one masked key, so the mark with version 5 came second and 3 stays.
    EXPECT_EQ(rows.upgradeRealm(0x0207), 3u) << "the masked key";
    EXPECT_EQ(rows.getVersionInCdb(0x0200), 3u);
    // A key without a mark answers with the table's current version.
    EXPECT_EQ(rows.getVersionInCdb(0x0100), smdb_table__cdbVSwitch.version());
    rows.realmUpgraded(0x0203);
    EXPECT_EQ(rows.upgradeRealm(0x0200), 0u);
    rows.realmUpgraded(0x0100);  // never marked
    rows.realmUpgraded(0x0900);
    const uint32_t id = smdb_table__cdbVSwitch.id(), version = smdb_table__cdbVSwitch.version();
    // Each report holds the masked key and the table's current version, not the marked one. The
    // last value is true only when no mark is left: 0x0900 is still marked during the first two
    // reports, and the third clears it.
    EXPECT_EQ(reports, (std::vector<std::tuple<uint32_t, uint32_t, uint32_t, bool>>{
                           {id, 0x0200, version, false}, {id, 0x0100, version, false}, {id, 0x0900, version, true}}));
  });
  smdb_cdb_upgrade::realmUpgraded = saved;
}

TEST_F(RowStore, ADeprecatedTableIsDumpedOnlyWhileItsKeyIsMarked) {
  run([&] {
    smdb_cdb_table& old = rows_of(smdb_table__cdbOld);
    EXPECT_FALSE(old.dumpTable(0x0101));
    old.markRealmForUpgrade(0x0101, 1);
    EXPECT_TRUE(old.dumpTable(0x0101));
    // The mark counts for the exact key here: 0x0102 is not covered by 0x0101.
    EXPECT_FALSE(old.dumpTable(0x0102));
    old.realmUpgraded(0x0101);
    EXPECT_FALSE(old.dumpTable(0x0101));
    EXPECT_FALSE(rows_of(smdb_table__cdbAuto).dumpTable(0)) << "automatic";
    EXPECT_TRUE(rows_of(smdb_table__cdbSystem).dumpTable(0));
  });
}

TEST_F(RowStore, TheStoreCountsChangesOfTablesThatAreNotAutomatic) {
  run([&] {
    smdb_cdb& store = *smdb_cdb::default_cdb();
    const uint32_t before = store.changeCounter;
    ASSERT_EQ(create(smdb_table__cdbSystem, 0, {"1"}), CAIRN_SUCCESS);
    ASSERT_EQ(modify(smdb_table__cdbSystem, 0, {"1", "2"}), CAIRN_SUCCESS);
    ASSERT_EQ(create(smdb_table__cdbAuto, 0, {"1"}), CAIRN_SUCCESS);
    // Neither creates nor a modify note a removal; only the remove below does.
    EXPECT_FALSE(smdb_cdb_file::me().removalNoted());
    ASSERT_EQ(remove(smdb_table__cdbSystem, 0, {"1"}), CAIRN_SUCCESS);
    // The create, the modify and the remove on cdbSystem make three; the create on cdbAuto is not
    // counted.
    EXPECT_EQ(store.changeCounter, before + 3);
    EXPECT_TRUE(smdb_cdb_file::me().removalNoted());
  });
}

TEST_F(RowStore, TheBudgetGrowsWithTheReservationsAndARemovalGivesBack) {
  run([&] {
    smdb_cdb_file& store = smdb_cdb_file::me();
    // Reservations of 5000 bytes or more are not worth a recount.
    store.availStoreSpace = 7010;
    // 1000 + 6009 = 7009 stays below 7010. One byte more would equal the budget, and that is
    // already refused.
    EXPECT_TRUE(store.reserveDumpSpace(6009, true));
    EXPECT_EQ(store.reserved(), 6009u);
    EXPECT_GE(store.buffer().pageCount(), 2u) << "the memory of the next dump is held";
    EXPECT_FALSE(store.reserveDumpSpace(1, true)) << "1000 + 6009 + 1 does not fit in 7010";
    EXPECT_EQ(raised(0x380014), 1);
    EXPECT_FALSE(store.reserveDumpSpace(1, false));
    // Reading the count also resets it, so 0 here means nothing was raised since the line that
    // read 1.
    EXPECT_EQ(raised(0x380014), 0) << "unless asked, the lack is not reported";
    // A refused reservation leaves the total as it was.
    EXPECT_EQ(store.reserved(), 6009u);
    // Giving back 7000 of 6009 stops at 0; the unsigned total does not wrap around.
    store.reduceDumpSpace(7000, false);
    EXPECT_EQ(store.reserved(), 0u);
    EXPECT_TRUE(store.reserveDumpSpace(9, true));
  });
}

}  // namespace
}  // namespace cairn::test
