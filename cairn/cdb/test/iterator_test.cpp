// The persistent-table iterator: identifiers drawn for keys and values, a
// duplicate that leaves no trace, the one row of a table without keys,
// creates refused when the next dump would not fit, the restore's options,
// alternate-key tables kept with their main table, named indexes given back
// by a failing create, the pending upgrade, the upgrade hook, the notice
// signal and the walks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cairn/cdb/smdb_cdb.h"
#include "cdb_fixture.h"
#include "cairn/embmgt/signals/cairn_signals.h"
#include "ose/bytes.h"
#include "cairn/smdb/smdb_row.h"
#include "cairn/smdb/smdb_table.h"
#include "cairn/types/NamedIndex.h"
#include "cairn/types/index2name_map_store.h"

namespace cairn::test {
namespace {

using StoredRows = StoreTest;

// The number behind a named-index field. The field's text is the name, so comparing row texts
// would not show which index was assigned. Field `fx` must be of the named-index type.
uint32_t index_of(const smdb_iterator& it, unsigned fx = 0) {
  return smdb_type_NamedIndex_class::constValueOf(it.row().value(fx)).index();
}

TEST_F(StoredRows, AnIdentifierKeyThatCollidesDrawsTheNextUntilOneIsFree) {
  run([&] {
    ASSERT_EQ(create(smdb_table__cdbDrawn, 9, {"1", "100"}), CAIRN_SUCCESS);
    ASSERT_EQ(create(smdb_table__cdbDrawn, 9, {"2", "101"}), CAIRN_SUCCESS);
    // Without texts both fields are absent, and that is what makes create draw them. The value 4
    // beside the key 3 shows that each field takes a draw of its own.
    refp<smdb_cdb_iterator> it = rowOf(smdb_table__cdbDrawn, 9, {});
    ASSERT_TRUE(it->create()) << it->getErrorText(false);
    // 1 and 2 are taken; the value field draws from the same counter.
    EXPECT_EQ(row_text(it->row()), "3 4");
    EXPECT_EQ(stored(smdb_table__cdbDrawn, 9), (std::vector<std::string>{"1 100", "2 101", "3 4"}));
  });
}

TEST_F(StoredRows, ACreateOnAnExistingKeyAnswers38AndLeavesNoTrace) {
  run([&] {
    ASSERT_EQ(create(smdb_table__cdbNamed, 0, {"a", "1"}), CAIRN_SUCCESS);
    // The first create has left entries of its own, so the refused one is measured against these
    // counts and not against zero.
    const size_t entries = index2name_map_cdb_table.size(), notes = notices.size(), entriesOfJournal = journal.size();
    const uint32_t changes = smdb_cdb::default_cdb()->changeCounter;
    // The value differs from the stored one, so that the last check can tell the kept row "a 1"
    // from an overwritten "a 2".
    EXPECT_EQ(create(smdb_table__cdbNamed, 0, {"a", "2"}), CAIRN_DUPLICATE_ENTRY);
    EXPECT_EQ(index2name_map_cdb_table.size(), entries) << "no index assigned";
    EXPECT_EQ(notices.size(), notes);
    EXPECT_EQ(journal.size(), entriesOfJournal);
    EXPECT_EQ(smdb_cdb::default_cdb()->changeCounter, changes);
    EXPECT_EQ(stored(smdb_table__cdbNamed, 0), (std::vector<std::string>{"a 1"}));
  });
}

TEST_F(StoredRows, TheOnlyRowOfAKeylessTableIsCreatedWithItsDefaultsByItsFirstModify) {
  run([&] {
    refp<smdb_cdb_iterator> read = rowOf(smdb_table__cdbSingle, 3, {});
    ASSERT_TRUE(read->get());
    EXPECT_EQ(row_text(read->row()), "7 ~") << "a row never written reads as its defaults";
    EXPECT_TRUE(stored(smdb_table__cdbSingle, 3).empty()) << "and is not stored by the read";

    // The empty first text leaves that field absent, so the 7 in the stored row can only be its
    // default.
    ASSERT_EQ(modify(smdb_table__cdbSingle, 3, {"", "hello"}), CAIRN_SUCCESS);
    EXPECT_EQ(stored(smdb_table__cdbSingle, 3), (std::vector<std::string>{"7 hello"}));
    ASSERT_EQ(notices.size(), 1u) << "the owners hear once, of the modify";
    EXPECT_EQ(notices[0].op, smdb_iterator::op_modify);
    EXPECT_EQ(notices[0].row, "7 hello") << "with the whole row";
    // The missing row is first created and then modified. The journal records both steps, while
    // the owners get one notice for the pair.
    ASSERT_EQ(journal.size(), 2u);
    EXPECT_EQ(journal[0].op, cdb_op::create);
    EXPECT_EQ(journal[1].op, cdb_op::modify);
  });
}

TEST_F(StoredRows, WithoutSpaceForTheNextDumpACreateIsRefusedAndARestatingModifyPasses) {
  run([&] {
    ASSERT_EQ(create(smdb_table__cdbSystem, 0, {"1", "5", "n"}), CAIRN_SUCCESS);
    smdb_cdb& store = *smdb_cdb::default_cdb();
    // Set only after the first create, which still needed the space. From here on a change to a
    // dumped table has to be refused.
    store.availStoreSpace = 0;
    const uint32_t changes = store.changeCounter;
    EXPECT_EQ(modify(smdb_table__cdbSystem, 0, {"1", "5", "n"}), CAIRN_SUCCESS);
    EXPECT_EQ(store.changeCounter, changes) << "a modify that keeps the stored row is no change";
    EXPECT_EQ(raised(0x380014), 0);
    // Changing 5 to 6 is a real change, so the space counts here, unlike for the restating modify
    // above.
    EXPECT_EQ(modify(smdb_table__cdbSystem, 0, {"1", "6"}), CAIRN_RESOURCE_LIMIT);
    EXPECT_EQ(create(smdb_table__cdbSystem, 0, {"2"}), CAIRN_RESOURCE_LIMIT);
    // One alarm for the refused modify and one for the refused create; the count was still 0 after
    // the modify that changed nothing.
    EXPECT_EQ(raised(0x380014), 2) << "lack of external storage space";
    EXPECT_EQ(stored(smdb_table__cdbSystem, 0), (std::vector<std::string>{"1 5 n"}));
    EXPECT_EQ(create(smdb_table__cdbAuto, 0, {"1"}), CAIRN_SUCCESS) << "an automatic table is never dumped";
  });
}

TEST_F(StoredRows, TheRestoreTellsNobodyAndWritesNoJournal) {
  run([&] {
    for (int op = 0; op < 3; ++op) {
      // The three rounds create, modify and remove the same row, so each needs the one before it
      // to have worked. Only the modify carries a value, 9, and the table ends up empty again.
      refp<smdb_cdb_iterator> it = rowOf(smdb_table__cdbSystem, 0, {"1", op == 1 ? "9" : ""});
      // The options belong to the iterator and have to be set before the operation runs.
      it->options = smdb_cdb_iterator::kRestoring;
      EXPECT_TRUE(op == 0 ? it->create() : op == 1 ? it->modify() : it->remove()) << op;
    }
    EXPECT_TRUE(notices.empty());
    EXPECT_TRUE(journal.empty());
    refp<smdb_cdb_iterator> told = rowOf(smdb_table__cdbSystem, 0, {"2"});
    // This option holds back the notice alone. The journal was empty after the restoring rounds,
    // so its single entry comes from this create.
    told->options = smdb_cdb_iterator::kNoNotice;
    ASSERT_TRUE(told->create());
    EXPECT_TRUE(notices.empty());
    EXPECT_EQ(journal.size(), 1u) << "no notice, but journalled";
  });
}

TEST_F(StoredRows, AnAlternateKeyTableFollowsItsMainTable) {
  run([&] {
    ASSERT_EQ(create(smdb_table__cdbVlan, 0, {"blue", "10"}), CAIRN_SUCCESS);
    ASSERT_EQ(create(smdb_table__cdbVlan, 0, {"red", "20"}), CAIRN_SUCCESS);
    EXPECT_EQ(stored(smdb_table__cdbVlanId, 0), (std::vector<std::string>{"10 blue", "20 red"}));

    // A modify whose alternate key collides is refused and changes nothing.
    EXPECT_EQ(modify(smdb_table__cdbVlan, 0, {"blue", "20"}), CAIRN_DUPLICATE_ENTRY);
    // Both tables are compared, because a modify stopped halfway could have changed one of them
    // and not the other.
    EXPECT_EQ(stored(smdb_table__cdbVlan, 0), (std::vector<std::string>{"blue 10", "red 20"}));
    EXPECT_EQ(stored(smdb_table__cdbVlanId, 0), (std::vector<std::string>{"10 blue", "20 red"}));
    // 11 is free, so this modify passes. The entry for 10 has to give way to one for 11; an entry
    // merely added would leave three rows.
    ASSERT_EQ(modify(smdb_table__cdbVlan, 0, {"blue", "11"}), CAIRN_SUCCESS);
    EXPECT_EQ(stored(smdb_table__cdbVlanId, 0), (std::vector<std::string>{"11 blue", "20 red"}));

    // The alternate-key table is written only through its main table.
    EXPECT_EQ(create(smdb_table__cdbVlanId, 0, {"30", "green"}), CAIRN_CMD_FAILED);
    EXPECT_EQ(modify(smdb_table__cdbVlanId, 0, {"11", "blue"}), CAIRN_CMD_FAILED);

    // A remove through it removes the main row and, with it, its own.
    notices.clear();
    EXPECT_EQ(remove(smdb_table__cdbVlanId, 0, {"11", "blue"}), CAIRN_SUCCESS);
    EXPECT_EQ(stored(smdb_table__cdbVlan, 0), (std::vector<std::string>{"red 20"}));
    EXPECT_EQ(stored(smdb_table__cdbVlanId, 0), (std::vector<std::string>{"20 red"}));
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].table, &smdb_table__cdbVlan) << "the main table's owners are asked";
  });
}

TEST_F(StoredRows, ACreateThatFailsGivesBackTheIndexesItAssigned) {
  run([&] {
    // `answer` is the owners' reply to the changes that follow. The refusal makes the create fail,
    // and the map must then hold no entry for "b".
    answer = CAIRN_RESOURCE_IN_USE;
    EXPECT_EQ(create(smdb_table__cdbNamed, 0, {"b"}), CAIRN_RESOURCE_IN_USE) << "the owners' refusal";
    EXPECT_EQ(index2name_map_cdb_table.size(), 0u);
    // Without this reset the creates below would be refused as well.
    answer = CAIRN_SUCCESS;
    for (const char* name : {"c", "d", "e"}) {
      refp<smdb_cdb_iterator> it = rowOf(smdb_table__cdbNamed, 0, {name});
      ASSERT_TRUE(it->create()) << name;
      // The names count up with the indexes: "c" expects 1, "d" 2 and "e" 3.
      EXPECT_EQ(index_of(*it), uint32_t(name[0] - 'c' + 1)) << "the lowest free index, from 1";
    }
    // All three indexes are in use, so the fourth name finds none. The map still has three entries
    // afterwards, so the failed create has added nothing.
    refp<smdb_cdb_iterator> full = rowOf(smdb_table__cdbNamed, 0, {"f"});
    EXPECT_FALSE(full->create());
    EXPECT_EQ(full->result(), CAIRN_INVALID_FIELD);
    EXPECT_EQ(full->message(), "Maximum number of entries (3) reached");
    EXPECT_EQ(index2name_map_cdb_table.size(), 3u);
    ASSERT_EQ(remove(smdb_table__cdbNamed, 0, {"d"}), CAIRN_SUCCESS);
    // "d" held index 2 while 1 and 3 stay taken, so "g" must get 2.
    refp<smdb_cdb_iterator> again = rowOf(smdb_table__cdbNamed, 0, {"g"});
    ASSERT_TRUE(again->create());
    EXPECT_EQ(index_of(*again), 2u) << "the removed row's index is free again";
  });
}

TEST_F(StoredRows, APendingUpgradeAsksTheUserBeforeAChange) {
  run([&] {
    smdb_cdb_table& rows = *smdb_cdb::default_cdb()->lookup(smdb_table__cdbSystem);
    rows.markRealmForUpgrade(0, 1);
    // The last argument makes this a user's request. The create stops with a question, which is
    // left in the request's environment for the user to confirm.
    refp<smdb_cdb_iterator> user = rowOf(smdb_table__cdbSystem, 0, {"1"}, true);
    EXPECT_FALSE(user->create());
    EXPECT_EQ(user->result(), CAIRN_CONFIRM_NEEDED);
    EXPECT_TRUE(user->env()->find(
        "This table is pending an upgrade. Creating a new entry in this table might effect the upgrade process.", 0,
        0));
    // The same row goes through while the upgrade is still pending. It would be a duplicate if the
    // unconfirmed create had stored it.
    EXPECT_EQ(create(smdb_table__cdbSystem, 0, {"1"}), CAIRN_SUCCESS) << "the system asks nobody";
    // Ends the pending state that markRealmForUpgrade began for sub-realm 0.
    rows.realmUpgraded(0);
  });
}

TEST_F(StoredRows, TheUpgradeHookGivesAnOldRowItsRequiredFields) {
  run([&] {
    refp<smdb_cdb_iterator> it = rowOf(smdb_table__cdbRequired, 0, {"1"});
    // Both calls answer CAIRN_CONTINUE_QUERY, whether or not they change the row, so the row's
    // text has to be compared after each.
    EXPECT_EQ(it->upgrade_imp(smdb_iterator::op_create, 2), CAIRN_CONTINUE_QUERY);
    EXPECT_EQ(row_text(it->row()), "1 ~ ~") << "a row of the current version is left";
    // Version 1 is older than the current 2. Only the required field is filled, with 0; the other
    // absent field stays "~".
    EXPECT_EQ(it->upgrade_imp(smdb_iterator::op_create, 1), CAIRN_CONTINUE_QUERY);
    EXPECT_EQ(row_text(it->row()), "1 0 ~") << "the required size takes its minimum";
  });
}

TEST_F(StoredRows, TheNoticeSignalCarriesTheRowBehindTheRequestsHeader) {
  run([&] {
    refp<smdb_cdb_iterator> it = rowOf(smdb_table__cdbSystem, 0x0102, {"4", "5"});
    // The origin, the iterator's own request number and the number passed to makeNotifySignal all
    // differ, so a value put in the wrong place of the header would show. The passed 9 becomes the
    // signal's request id, while the iterator's 77 travels as the reply cookie.
    it->env()->originProcess = 0x1234;
    it->requestId = 77;
    cairn_Signal_t* owners = it->makeNotifySignal(smdb_iterator::op_create, OWNER, 9);
    ASSERT_NE(owners, nullptr);
    EXPECT_EQ(ose::get32(owners, kSigNo), CAIRN_CREATE);
    EXPECT_EQ(ose::get32(owners, kSigVersion), 6u);
    EXPECT_EQ(ose::get32(owners, kSubRealm), 0x0102u);
    EXPECT_EQ(ose::get32(owners, kRequestId), 9u);
    EXPECT_EQ(ose::get32(owners, kEnvWord), 0x1234u);
    EXPECT_EQ(ose::get32(owners, kReplyCookie), 77u);
    EXPECT_EQ(ose::get32(owners, kTableId), smdb_table__cdbSystem.id());
    EXPECT_EQ(ose::get32(owners, kTableVersion), 1u);
    EXPECT_EQ(ose::get16(owners, kFlags) & CAIRN_FLAG_OBSERVER, 0);
    EXPECT_GE(ose::get32(owners, kAreaLength), 24u) << "two fields of four bytes, then the reserved items";
    // Field identifiers count from 256. An item takes 12 bytes, with its identifier at 0 and its
    // value at 8, so the second field starts at 12 and the two together fill the 24 bytes checked
    // above.
    EXPECT_EQ(ose::get32(owners, kArea), 256u);
    EXPECT_EQ(ose::get32(owners, kArea + 8), 4u);
    EXPECT_EQ(ose::get32(owners, kArea + 12), 257u);
    // The signal belongs to the caller, so each one made here is freed before the next is asked
    // for.
    cairn_free_buf(&owners);
    cairn_Signal_t* observers = it->makeNotifySignal(smdb_iterator::op_remove, OBSERVER, 10);
    ASSERT_NE(observers, nullptr);
    EXPECT_EQ(ose::get32(observers, kSigNo), CAIRN_DELETE);
    EXPECT_EQ(ose::get16(observers, kFlags) & CAIRN_FLAG_OBSERVER, CAIRN_FLAG_OBSERVER);
    cairn_free_buf(&observers);
    // A get changes nothing that anyone would have to be told of, so there is no signal, and
    // nothing to free either.
    EXPECT_EQ(it->makeNotifySignal(smdb_iterator::op_get, OWNER, 11), nullptr);
    refp<smdb_cdb_iterator> single = rowOf(smdb_table__cdbSingle, 0, {"3"});
    cairn_Signal_t* keyless = single->makeNotifySignal(smdb_iterator::op_create, OWNER, 12);
    ASSERT_NE(keyless, nullptr);
    EXPECT_EQ(ose::get32(keyless, kSigNo), CAIRN_MODIFY) << "the one row of a table without keys is modified";
    cairn_free_buf(&keyless);
  });
}

TEST_F(StoredRows, WalksBackwardsAndFieldsCleared) {
  run([&] {
    for (const char* id : {"1", "2", "3"}) ASSERT_EQ(create(smdb_table__cdbSystem, 0, {id, "5", "x"}), 0);
    refp<smdb_cdb_iterator> it = rowOf(smdb_table__cdbSystem, 0, {});
    ASSERT_TRUE(it->getLast());
    EXPECT_EQ(it->row().toString(0), "3");
    ASSERT_TRUE(it->previous());
    EXPECT_EQ(it->row().toString(0), "2");
    // The walk goes on from the key in the row, not from a remembered place. Writing 1 there moves
    // it to the first row, and previous then finds no entry before it.
    it->row().fromString(0, "1");
    it->previous();
    EXPECT_EQ(it->result(), CAIRN_NO_ENTRY);

    // The fields present in the row name what to clear, and their values do not matter: 0 clears
    // the stored 5, as "y" clears the stored "x" further down.
    refp<smdb_cdb_iterator> clear = rowOf(smdb_table__cdbSystem, 0, {"2", "0"});
    bool empty = false;
    ASSERT_TRUE(clear->removeFields(empty));
    EXPECT_FALSE(empty) << "the note stays";
    clear->row().fromString(2, "y");
    ASSERT_TRUE(clear->removeFields(empty));
    // `empty` tells that no field besides the key is left. The row itself stays stored, as "2 ~
    // ~".
    EXPECT_TRUE(empty);
    EXPECT_EQ(stored(smdb_table__cdbSystem, 0), (std::vector<std::string>{"1 5 x", "2 ~ ~", "3 5 x"}));
    EXPECT_TRUE(smdb_cdb_file::me().removalNoted());

    // Emptied so that the notices counted below are those of the replay alone, one for each of the
    // three rows.
    notices.clear();
    rowOf(smdb_table__cdbSystem, 0, {})->replay();
    ASSERT_EQ(notices.size(), 3u) << "every row is offered as a create";
    EXPECT_EQ(notices[2].op, smdb_iterator::op_create);
  });
}

}  // namespace
}  // namespace cairn::test
