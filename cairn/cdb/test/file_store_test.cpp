// The store and its file: a save and the next start's restore, the start's
// fall-backs through the store, the outcome of a dump, the space the next
// dump needs, the purge of a vSwitch or vRouter, and the tracking of keys
// whose rows await an upgrade.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "cairn/platform/ppc/platform.h"
#include "cairn/cdb/cdb_buffer.h"
#include "cairn/cdb/cdb_files.h"
#include "cairn/cdb/smdb_cdb.h"
#include "cairn/cdb/smdb_cdb_dump.h"
#include "cairn/cdb/smdb_cdb_upgrade.h"
#include "cdb_fixture.h"
#include "ose/bytes.h"
#include "ose/files.h"
#include "save_tables.h"
#include "cairn/smdb/smdb_row.h"
#include "cairn/smdb/smdb_table.h"
#include "cairn/cdb/stored_rows.h"

namespace cairn::test {
namespace {

using Bytes = std::vector<unsigned char>;
using StoredFile = StoreTest;

smdb_cdb_file& store() { return smdb_cdb_file::me(); }
// The table must be one the default store holds rows for: the lookup's result is dereferenced
// without a test, where make_upgrading below answers null for such a table.
smdb_cdb_table& rows_of(smdb_table& table) { return *smdb_cdb::default_cdb()->lookup(table); }

// The broker's next start as it meets the files: the rows of the process
// gone, then the store's start-up and the upgrade tracking's.
void restart() {
  // The order matters. The old tracking ends and the rows go first, so that whatever a test sees
  // afterwards came from the file. The scan comes last because it works on the upgrade marks that
  // the restore in module_init leaves on the tables.
  smdb_cdb_upgrade::endScan();
  clear_stored_rows();
  store().module_init();
  smdb_cdb_upgrade::startupScan();
}

// The directory has to exist before the names are chosen: chooseNames picks /ftl0/config only when
// it is a writable directory. Tests that call chooseNames alone therefore work on /ftl0/cdb.dat. A
// failed assertion leaves only this helper; the calling test goes on.
void in_config_directory() {
  ASSERT_EQ(ose::mkdir("/ftl0/config", 0755), 0);
  cdb_files::chooseNames();
}

// A stat that fails for whatever reason counts as absence, and a directory of that name counts as
// present.
bool exists(const char* path) {
  ose::Stat st;
  return ose::stat(path, &st) == 0;
}

// Checks with EXPECT, since a function that returns a value cannot use the ASSERT macros.
Bytes read_file(const char* path) {
  ose::Stat st;
  EXPECT_EQ(ose::stat(path, &st), 0) << path;
  Bytes bytes(st.size);
  const int fd = ose::open(path, ose::EFS_O_RDONLY);
  EXPECT_EQ(ose::read(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
  ose::close(fd);
  return bytes;
}

// Overwrites the file in place, without the renames of a dump, so the backup and temporary files
// stay as the test arranged them.
void write_file(const char* path, const Bytes& bytes) {
  const int fd = ose::open(path, ose::EFS_O_WRONLY | ose::EFS_O_CREAT | ose::EFS_O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ose::write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
  ose::close(fd);
}

// Rewrites the records of the file at `path` by `edit`, with a fresh
// trailer.
void rewrite(const char* path, const std::function<void(Bytes&)>& edit) {
  // The old trailer is cut off before the edit and a new one computed over the edited records. The
  // file thus passes its checksum, and a restore gets as far as the records themselves, which is
  // where these tests want it to succeed or fail.
  Bytes records = read_file(path);
  records.resize(records.size() - cdb_md5::kBytes);
  edit(records);
  cdb_buffer buffer;
  ASSERT_TRUE(buffer.put(records.data(), uint32_t(records.size())));
  ASSERT_TRUE(buffer.writeMD5());
  // The size is taken after writeMD5 and so includes the trailer. The buffer is then rewound,
  // because get reads from the current position.
  Bytes file(buffer.getSize());
  ASSERT_TRUE(buffer.seek(0));
  ASSERT_TRUE(buffer.get(file.data(), uint32_t(file.size())));
  buffer.setSize(0);
  buffer.removePages(0);
  write_file(path, file);
}

// The file's table record of `table` says its rows were written under
// `version`.
void set_stored_version(const char* path, const smdb_table& table, uint32_t version) {
  // Takes the first place where the name's bytes occur, so no earlier record or row in the file
  // may contain the table's name. The version is stored three times in a row, and all three copies
  // are changed alike. With "cdbRequired" (11 characters) found at offset p, the copies lie at p +
  // 19, p + 23 and p + 27.
  rewrite(path, [&](Bytes& records) {
    const std::string name = table.getName();
    auto at = std::search(records.begin(), records.end(), name.begin(), name.end());
    ASSERT_NE(at, records.end()) << name;
    const size_t words = size_t(at - records.begin()) + name.size() + 8;  // past the key and the identifier
    for (size_t copy = 0; copy < 3; ++copy) ose::put32(records.data(), uint32_t(words + 4 * copy), version);
  });
}

TEST_F(StoredFile, SavedRowsComeBackAtTheNextStartWithTheirIdentifiers) {
  run([&] {
    in_config_directory();
    ASSERT_EQ(create(smdb_table__cdbSystem, 0, {"1", "5", "first"}), CAIRN_SUCCESS);
    ASSERT_EQ(create(smdb_table__cdbSystem, 0, {"2"}), CAIRN_SUCCESS);
    // The high byte of a key is the vSwitch and the low byte the vRouter: 0x0102 is vRouter 2 of
    // vSwitch 1, and 0x0900 further down is vSwitch 9 itself.
    ASSERT_EQ(create(smdb_table__cdbDrawn, 0x0102, {}), CAIRN_SUCCESS);
    ASSERT_EQ(create(smdb_table__cdbDrawn, 0x0102, {}), CAIRN_SUCCESS);
    ASSERT_EQ(create(smdb_table__cdbNamed, 0x0001, {"alpha", "3"}), CAIRN_SUCCESS);
    // Serials given, none drawn: the file says that vSwitch 9 drew none.
    ASSERT_EQ(create(smdb_table__cdbVSwitch, 0x0900, {"4", "40"}), CAIRN_SUCCESS);
    const std::vector<std::string> system = stored(smdb_table__cdbSystem, 0);
    const std::vector<std::string> drawn = stored(smdb_table__cdbDrawn, 0x0102);
    // Taken before the dump, so that the comparisons after the restart cover the dump and the
    // restore together.
    const int32_t dumps = smdb_cdb::cdb_flush_done_count;
    const size_t journalled = journal.size(), told = notices.size();

    // This row is never stored. It only carries the message of the dump, and the stale text shows
    // that a successful dump clears what was there before.
    refp<smdb_cdb_iterator> save = rowOf(smdb_table__cdbSystem, 0, {});
    save->setMessageText("stale");
    store().dumpCdb(save.get());
    EXPECT_EQ(smdb_cdb::cdb_flush_done_count, dumps + 1);
    EXPECT_EQ(save->message(), "");
    ose::Stat st;
    ASSERT_EQ(ose::stat("/ftl0/config/cdb.dat", &st), 0);
    EXPECT_EQ(st.mode & 0777, 0600u) << "the file holds the saved forms of passwords";
    // After a dump the estimate is the size of the records without the trailer, plus 1000. A file
    // of 516 bytes with its 16-byte trailer gives 500 + 1000 = 1500.
    EXPECT_EQ(store().dumpSizeEstimate(), st.size - cdb_md5::kBytes + 1000);

    // Called for its effect alone: it uses up the events seen so far, so that the counts below
    // concern the restart.
    raised(0);
    restart();
    EXPECT_TRUE(restored_cdb_from_file);
    EXPECT_EQ(raised(0x38000F) + raised(0x380010), 0);
    EXPECT_EQ(stored(smdb_table__cdbSystem, 0), system);
    EXPECT_EQ(stored(smdb_table__cdbDrawn, 0x0102), drawn);
    EXPECT_EQ(stored(smdb_table__cdbNamed, 0x0001), (std::vector<std::string>{"alpha 3"}));
    // Restored rows are not changes: right after a start nothing is waiting to be saved.
    EXPECT_EQ(store().changeCounter, 0u);
    EXPECT_EQ(journal.size(), journalled) << "the restore journals nothing";
    EXPECT_EQ(notices.size(), told) << "and tells no owner";
    EXPECT_EQ(store().dumpSizeEstimate(), st.size - cdb_md5::kBytes + 1000) << "counted exactly";

    // The identifiers go on where they were (each row drew two).
    ASSERT_EQ(create(smdb_table__cdbDrawn, 0x0102, {}), CAIRN_SUCCESS);
    // The two saved rows took 1 to 4, so the third gets 5 and 6. A counter that began again after
    // the restart would hand out identifiers already in use.
    EXPECT_EQ(stored(smdb_table__cdbDrawn, 0x0102).back(), "5 6");
    ASSERT_EQ(create(smdb_table__cdbVSwitch, 0x0900, {"5"}), CAIRN_SUCCESS);
    // The stored row holds serial 40, yet the next one drawn is 1, not 41: the counter comes from
    // the file and is not worked out from the highest serial among the rows.
    EXPECT_EQ(stored(smdb_table__cdbVSwitch, 0x0900).back(), "5 1") << "the first serial drawn for vSwitch 9";
  });
}

TEST_F(StoredFile, WithoutAnyFileTheStartIsEmptyAndSaysSo) {
  run([&] {
    in_config_directory();
    // This row is never dumped, so it has to be gone after the restart.
    ASSERT_EQ(create(smdb_table__cdbSystem, 0, {"1"}), CAIRN_SUCCESS);
    raised(0);
    restart();
    EXPECT_FALSE(restored_cdb_from_file);
    // Tells the absence of files apart from files that failed; only the latter set this flag.
    EXPECT_FALSE(bad_cdb_checksums);
    EXPECT_EQ(raised(0x38000F), 1);
    EXPECT_TRUE(stored(smdb_table__cdbSystem, 0).empty());
  });
}

TEST_F(StoredFile, TheStartFallsBackToTheBackupAndSetsAsideWhatFails) {
  run([&] {
    in_config_directory();
    ASSERT_EQ(create(smdb_table__cdbSystem, 0, {"1"}), CAIRN_SUCCESS);
    // The first save, with row 1 alone. The second dump below renames it to the backup, and its
    // content is how the test recognises which file was restored.
    store().dumpCdb(nullptr);
    ASSERT_EQ(create(smdb_table__cdbSystem, 0, {"2"}), CAIRN_SUCCESS);
    ASSERT_EQ(create(smdb_table__cdbVSwitch, 0x0100, {"7"}), CAIRN_SUCCESS);
    store().dumpCdb(nullptr);
    // A dump cut after writing its new file, which fails at its end, after
    // its rows of every key were read.
    rewrite("/ftl0/config/cdb.dat", [](Bytes& records) { records.push_back(0x07); });
    // The directory now looks as it does when a dump stops between its two renames: the new file
    // under the temporary name, the first save as backup, and no current file.
    ASSERT_EQ(ose::rename("/ftl0/config/cdb.dat", "/ftl0/config/cdb.tmp"), 0);
    raised(0);
    restart();
    EXPECT_TRUE(restored_cdb_from_file);
    EXPECT_EQ(raised(0x380011), 1);
    // Row 2 was in the failed temporary file only. Its absence shows that rows already read from a
    // file are taken back when that file fails later on.
    EXPECT_EQ(stored(smdb_table__cdbSystem, 0), (std::vector<std::string>{"1 ~ ~"}));
    EXPECT_TRUE(stored(smdb_table__cdbVSwitch, 0x0100).empty()) << "no row of the failed file stays";
    EXPECT_TRUE(exists("/ftl0/config/cdb.tmp.corrupt"));
    EXPECT_TRUE(exists("/ftl0/config/cdb.dat")) << "the backup became the current file";
    EXPECT_FALSE(exists("/ftl0/config/cdb.bak"));

    // A current file that fails alone: no rows, the file set aside.
    rewrite("/ftl0/config/cdb.dat", [](Bytes& records) { records.push_back(0x07); });
    // Only the current file is left by now, the backup having been renamed to it, so there is
    // nothing more to fall back to.
    restart();
    EXPECT_FALSE(restored_cdb_from_file);
    // Set although the trailer matches, since rewrite computed it afresh: the flag also stands for
    // a file whose checksum holds but whose records cannot be read to the end.
    EXPECT_TRUE(bad_cdb_checksums);
    EXPECT_EQ(raised(0x380010), 1);
    EXPECT_TRUE(stored(smdb_table__cdbSystem, 0).empty()) << "no row of the failed file stays";
    EXPECT_TRUE(exists("/ftl0/config/cdb.dat.corrupt"));
  });
}

TEST_F(StoredFile, ARowThatCanNeitherBeCreatedNorModifiedIsLoggedAndTheRestStays) {
  run([&] {
    cdb_files::chooseNames();
    // A row without its required size, as an older schema may have had it.
    cdb_buffer buffer;
    // The file is encoded by hand and handed to dumpBufferToStore directly, because the row
    // without its size could not be created in the store and so would never reach a file through
    // dumpCdb.
    smdb_cdb_dump<cdb_buffer> dump(buffer);
    dump.writeHeader("old");
    smdb_row* lacking = smdb_row::newInstance(smdb_table__cdbRequired);
    smdb_row* whole = smdb_row::newInstance(smdb_table__cdbRequired);
    ASSERT_TRUE(lacking->fromString(0, "1"));
    ASSERT_TRUE(whole->fromString(0, "2") && whole->fromString(1, "20"));
    const smdb_iterator context(smdb_table__cdbRequired, nullptr);
    ASSERT_TRUE(dump.writeTable(smdb_table__cdbRequired, 0, 0, false, context, std::vector<smdb_row*>{lacking, whole}));
    // Writing the table does not take over the rows, so the test deletes what newInstance gave it.
    delete lacking;
    delete whole;
    std::string error;
    ASSERT_TRUE(cdb_files::dumpBufferToStore(buffer, error)) << error;
    buffer.setSize(0);
    buffer.removePages(0);

    logged();
    restart();
    // One row that cannot be replayed does not fail its file. Otherwise the start would set the
    // file aside and lose the good row as well.
    EXPECT_TRUE(restored_cdb_from_file);
    EXPECT_EQ(stored(smdb_table__cdbRequired, 0), (std::vector<std::string>{"2 20 ~"}));
    const std::vector<std::string> lines = logged();
    // The check is for a prefix: rfind from position 0 can match only there. The text has 74
    // characters and so fits within the 76 that are kept.
    ASSERT_FALSE(lines.empty());
    // (The sink keeps the first 76 characters of a line.)
    EXPECT_EQ(lines[0].rfind("(CDB001) Failed to replay record: table \"cdbRequired\": row creation failed", 0), 0u)
        << lines[0];
  });
}

// The upgrade hook of the tests' iterators answers `upgrade_answer`.
cairn_err upgrade_answer = CAIRN_CONTINUE_QUERY;
// The restore makes its iterators through smdb_table::defaultMakeIterator, so setting
// make_upgrading there brings this hook into each replayed row. The answer is a global because the
// restore, not the test, creates the iterators.
class upgrading_iterator : public smdb_cdb_iterator {
 public:
  using smdb_cdb_iterator::smdb_cdb_iterator;
  cairn_err upgrade_imp(op_t, uint32_t) override { return upgrade_answer; }
};
smdb_iterator* make_upgrading(cairn_env* env, smdb_table& table) {
  smdb_cdb_table* rows = smdb_cdb::default_cdb()->lookup(table);
  return rows ? new upgrading_iterator(table, env, rows) : nullptr;
}

TEST_F(StoredFile, TheUpgradeHookDecidesWhetherARowIsRestored) {
  run([&] {
    cdb_files::chooseNames();
    ASSERT_EQ(create(smdb_table__cdbRequired, 0, {"1", "10"}), CAIRN_SUCCESS);
    store().dumpCdb(nullptr);
    // The pointer is shared by the whole program, so it is kept here and put back at the end for
    // the tests that follow.
    auto* saved = smdb_table::defaultMakeIterator;
    smdb_table::defaultMakeIterator = make_upgrading;
    // Both answers drop the row from memory only. The restart does not write the file, so each
    // pass, and the older-version case after the loop, starts from the same saved row. The loop's
    // variable hides the fixture's answer to notices, which stays as it was.
    for (cairn_err answer : {CAIRN_CMD_FAILED, CAIRN_NO_ENTRY}) {
      upgrade_answer = answer;
      logged();
      restart();
      EXPECT_TRUE(stored(smdb_table__cdbRequired, 0).empty()) << answer;
      EXPECT_TRUE(logged().empty()) << "dropped silently";
    }
    // An older version: an upgraded row reports its key as upgraded.
    set_stored_version("/ftl0/cdb.dat", smdb_table__cdbRequired, 1);
    upgrade_answer = CAIRN_SUCCESS;
    restart();
    EXPECT_EQ(stored(smdb_table__cdbRequired, 0), (std::vector<std::string>{"1 10 ~"}));
    // Zero means that the key carries no mark: the hook upgraded its row during the restore, so
    // nothing is left for the owner to do.
    EXPECT_EQ(rows_of(smdb_table__cdbRequired).upgradeRealm(0), 0u);
    EXPECT_FALSE(smdb_cdb_upgrade::needUpgrade());
    smdb_table::defaultMakeIterator = saved;
  });
}

TEST_F(StoredFile, ADumpCountsOnlyWhenNoRowChangedWhileItsFileWasWritten) {
  run([&] {
    cdb_files::chooseNames();
    store().dumpCdb(nullptr);
    // No rows: the header records and the trailer.
    const Bytes empty = read_file("/ftl0/cdb.dat");
    const std::string& version = cairn_config::software_version;
    // The last of the four leading bytes is the length of the version text. A version of 5
    // characters makes a file of 4 + 5 + 16 = 25 bytes.
    ASSERT_EQ(empty.size(), 4 + version.size() + cdb_md5::kBytes);
    EXPECT_EQ(Bytes(empty.begin(), empty.begin() + 4), (Bytes{0x02, 0x02, 0x03, uint8_t(version.size())}));

    // The hook captures nothing, so it reaches the fixture through a static pointer.
    static auto* test = this;
    ose::set_file_step_hook([](const char* step, const char*) {
      // By the first rename the rows are already encoded, so row 9 is missing from the file being
      // written. A dump renames more than once and the key is new only the first time, which is
      // why the result is not checked.
      if (std::string(step) == "rename") test->create(smdb_table__cdbSystem, 0, {"9"});
    });
    const int32_t dumps = smdb_cdb::cdb_flush_done_count;
    store().dumpCdb(nullptr);
    ose::set_file_step_hook(nullptr);
    // Not counted, yet no error either: the file was written, but it no longer matches the rows in
    // memory. The next dump, with nothing changing meanwhile, counts.
    EXPECT_EQ(smdb_cdb::cdb_flush_done_count, dumps);
    EXPECT_EQ(store().lastError(), "");
    store().dumpCdb(nullptr);
    EXPECT_EQ(smdb_cdb::cdb_flush_done_count, dumps + 1);
  });
}

TEST_F(StoredFile, AFailedDumpSaysWhyAndTheNextOneCountsAfresh) {
  run([&] {
    cdb_files::chooseNames();
    // Puts a current file in place. Without one there would be nothing to rename to the backup,
    // and the directory made below would not be in the way.
    store().dumpCdb(nullptr);
    // A directory that is not empty cannot be replaced by a rename, so the dump fails at its first
    // one.
    ASSERT_EQ(ose::mkdir("/ftl0/cdb.bak"), 0);
    ASSERT_EQ(ose::mkdir("/ftl0/cdb.bak/x"), 0);
    refp<smdb_cdb_iterator> save = rowOf(smdb_table__cdbSystem, 0, {});
    store().dumpCdb(save.get());
    EXPECT_EQ(smdb_cdb::cdb_flush_done_count, -1);
    EXPECT_EQ(save->message().rfind("Failed to rename \"/ftl0/cdb.dat\" to \"/ftl0/cdb.bak\" : ", 0), 0u)
        << save->message();
    EXPECT_EQ(store().lastError(), save->message());
    ASSERT_EQ(ose::rmdir("/ftl0/cdb.bak/x"), 0);
    ASSERT_EQ(ose::rmdir("/ftl0/cdb.bak"), 0);
    store().dumpCdb(save.get());
    // Failure sets the count to -1, and the next success sets it to 1 instead of adding to it,
    // which would give 0.
    EXPECT_EQ(smdb_cdb::cdb_flush_done_count, 1);
    EXPECT_EQ(save->message(), "");
  });
}

TEST_F(StoredFile, AReservationRecountsOnceBeforeItIsRefused) {
  run([&] {
    cdb_files::chooseNames();
    for (int i = 1; i <= 40; ++i) {
      const std::string note(100, char('a' + i % 26));
      ASSERT_EQ(create(smdb_table__cdbSystem, 0, {std::to_string(i), "1", note}), CAIRN_SUCCESS);
    }
    store().dumpCdb(nullptr);
    const uint32_t full = store().dumpSizeEstimate();
    for (int i = 1; i <= 30; ++i) ASSERT_EQ(remove(smdb_table__cdbSystem, 0, {std::to_string(i)}), CAIRN_SUCCESS);
    // The estimate still counts the removed rows; a recount does not.
    store().availStoreSpace = full;
    // The old estimate plus 10 exceeds the budget, so only a recount can make this succeed. By the
    // notes alone the rows shrink from 40 * 100 = 4000 bytes to 1000. With the 1000 added to each,
    // that is 2000 against 5000, less than half.
    EXPECT_TRUE(store().reserveDumpSpace(10, true));
    EXPECT_EQ(raised(0x380014), 0);
    EXPECT_LT(store().dumpSizeEstimate(), full / 2);

    // A large reservation is not worth a recount: refused at once, reported
    // once, nothing reserved.
    store().availStoreSpace = 1 << 20;
    ASSERT_TRUE(store().reserveDumpSpace(6000, true));
    const uint32_t estimate = store().dumpSizeEstimate(), reserved = store().reserved();
    // Leaves a budget that the next request would use up exactly: estimate + reserved + 5. It is
    // refused, so the sum has to stay below the budget.
    store().availStoreSpace = estimate + reserved + 5;
    EXPECT_FALSE(store().reserveDumpSpace(5, true));
    EXPECT_EQ(raised(0x380014), 1);
    EXPECT_EQ(store().reserved(), reserved);
    EXPECT_EQ(store().dumpSizeEstimate(), estimate);

    // Before any dump or count the budget must exceed twice the need.
    store().clearEstimate();
    // Gives the earlier reservation back, so that the need is just the figure passed to
    // fitInStore. With a budget of 200, a need of 100 doubles to 200 and is refused, while 99
    // doubles to 198 and fits.
    store().reduceDumpSpace(reserved, false);
    store().availStoreSpace = 200;
    EXPECT_FALSE(store().fitInStore(100));
    EXPECT_TRUE(store().fitInStore(99));
  });
}

TEST_F(StoredFile, APurgeTakesTheTablesOfTheLevelsItReaches) {
  run([&] {
    // The key given here does not matter to a system table: its row is kept under key 0, where the
    // checks below look for it.
    ASSERT_EQ(create(smdb_table__cdbSystem, 0x0500, {"1"}), CAIRN_SUCCESS);
    ASSERT_EQ(create(smdb_table__cdbVSwitch, 0x0500, {"1"}), CAIRN_SUCCESS);
    ASSERT_EQ(create(smdb_table__cdbVRouter, 0x0502, {"1"}), CAIRN_SUCCESS);
    ASSERT_EQ(create(smdb_table__cdbDrawn, 0x0500, {}), CAIRN_SUCCESS);
    ASSERT_EQ(create(smdb_table__cdbDrawn, 0x0502, {}), CAIRN_SUCCESS);
    // Drops the notices of the creations, so that the purge's own can be counted.
    notices.clear();
    // The environment's subRealm alone says what to purge: a low byte of zero means a vSwitch, any
    // other a vRouter.
    auto purge = [&](uint32_t key) {
      refp<cairn_env> env = new cairn_env(false, CAIRN_APP_INTERNAL);
      env->subRealm = key;
      smdb_cdb::default_cdb()->purgeCdb(*env);
    };
    purge(0x0500);  // vSwitch 5
    EXPECT_TRUE(stored(smdb_table__cdbVSwitch, 0x0500).empty());
    EXPECT_TRUE(stored(smdb_table__cdbDrawn, 0x0500).empty());
    // Asked without creating, so null shows that the set itself is gone and not merely empty.
    EXPECT_EQ(rows_of(smdb_table__cdbDrawn).getSet(0x0500, false), nullptr) << "the key's set goes";
    // Purging vSwitch 5 leaves the rows of its vRouter 2, which has a key of its own and needs its
    // own purge.
    EXPECT_EQ(stored(smdb_table__cdbDrawn, 0x0502).size(), 1u);
    EXPECT_EQ(stored(smdb_table__cdbVRouter, 0x0502).size(), 1u);
    EXPECT_EQ(stored(smdb_table__cdbSystem, 0).size(), 1u);
    // One row of cdbVSwitch and one of cdbDrawn, both under 0x0500.
    ASSERT_EQ(notices.size(), 2u) << "the owners hear of each row";
    EXPECT_EQ(notices[0].op, smdb_iterator::op_remove);

    purge(0x0502);  // vRouter 2 of vSwitch 5
    EXPECT_TRUE(stored(smdb_table__cdbVRouter, 0x0502).empty());
    EXPECT_TRUE(stored(smdb_table__cdbDrawn, 0x0502).empty());
    EXPECT_EQ(stored(smdb_table__cdbSystem, 0).size(), 1u) << "system tables are never purged";
  });
}

TEST_F(StoredFile, KeysStoredUnderAnOlderVersionAreTrackedUntilUpgradedAndSaved) {
  run([&] {
    cdb_files::chooseNames();
    const uint32_t id = smdb_table__cdbRequired.id();
    ASSERT_EQ(create(smdb_table__cdbRequired, 0, {"1", "10"}), CAIRN_SUCCESS);
    store().dumpCdb(nullptr);
    restart();
    EXPECT_EQ(raised(0x380016), 0) << "the same version marks nothing";
    EXPECT_FALSE(smdb_cdb_upgrade::needUpgrade());
    EXPECT_TRUE(stored(smdb_table__tablesToUpgrade, 0).empty());

    // The table's current version is 2, so 3 is newer and 1, further down, is older. Only the
    // older one marks the key for an upgrade. No dump comes between, so both edits work on the
    // file saved above.
    set_stored_version("/ftl0/cdb.dat", smdb_table__cdbRequired, 3);
    restart();
    EXPECT_EQ(raised(0x380017), 1) << "newer";
    EXPECT_FALSE(smdb_cdb_upgrade::needUpgrade());

    set_stored_version("/ftl0/cdb.dat", smdb_table__cdbRequired, 1);
    restart();
    EXPECT_EQ(raised(0x380016), 1);
    // The mark is the version the rows were stored under, here 1; zero means none.
    EXPECT_EQ(rows_of(smdb_table__cdbRequired).upgradeRealm(0), 1u);
    EXPECT_TRUE(smdb_cdb_upgrade::needUpgrade());
    // The fields are the table's identifier, the key in hexadecimal, a version, and whether the
    // upgrade is done. After the upgrade the version reads 2 and the last field true.
    EXPECT_EQ(stored(smdb_table__tablesToUpgrade, 0), (std::vector<std::string>{std::to_string(id) + " 0x0 1 false"}));
    EXPECT_TRUE(smdb_cdb_upgrade::upgradeRealm(id, 0));

    // The owner upgrades the key; the save drops the tracking row.
    rows_of(smdb_table__cdbRequired).realmUpgraded(0);
    EXPECT_FALSE(smdb_cdb_upgrade::needUpgrade());
    EXPECT_EQ(stored(smdb_table__tablesToUpgrade, 0), (std::vector<std::string>{std::to_string(id) + " 0x0 2 true"}));
    // Until this save the file still holds rows of the older version, so the tracking row stays
    // after the upgrade and goes only with the dump.
    store().dumpCdb(nullptr);
    EXPECT_TRUE(stored(smdb_table__tablesToUpgrade, 0).empty());
    EXPECT_FALSE(smdb_cdb_upgrade::needUpgrade());
  });
}

TEST_F(StoredFile, ARestartBetweenAnUpgradeAndTheSaveClearsTheMarkAtOnce) {
  run([&] {
    cdb_files::chooseNames();
    const uint32_t id = smdb_table__cdbRequired.id();
    ASSERT_EQ(create(smdb_table__cdbRequired, 0, {"1", "10"}), CAIRN_SUCCESS);
    // The tracking recorded the upgrade to the current version; the rows on
    // flash are still the older ones.
    ASSERT_EQ(create(smdb_table__tablesToUpgrade, 0, {std::to_string(id), "0", "2", "false"}), CAIRN_SUCCESS);
    // Saves the tracking row together with the table's rows. The edit that follows changes the
    // version of cdbRequired only, so the file then says 1 for the rows and 2 in the tracking.
    store().dumpCdb(nullptr);
    set_stored_version("/ftl0/cdb.dat", smdb_table__cdbRequired, 1);
    restart();
    // The restore meets version 1, but the tracking row already names the current version, so the
    // scan leaves no mark and turns the row's last field from false to true.
    EXPECT_EQ(rows_of(smdb_table__cdbRequired).upgradeRealm(0), 0u);
    EXPECT_EQ(stored(smdb_table__tablesToUpgrade, 0), (std::vector<std::string>{std::to_string(id) + " 0x0 2 true"}));
    EXPECT_FALSE(smdb_cdb_upgrade::needUpgrade());
    EXPECT_FALSE(smdb_cdb_upgrade::upgradeRealm(id, 0));
  });
}

// The tracking belongs to the kernel that scanned: a kernel that ends with
// a key pending (in a program that runs kernels one after the other) leaves
// nothing to the next, whose own scan tracks afresh.
TEST_F(StoredFile, AKernelThatEndedLeavesItsTrackingToNoOther) {
  const uint32_t id = smdb_table__cdbRequired.id();
  auto scan_a_pending_key = [&] {
    // Makes the key's set before marking it, as this kernel stored no row that would have made
    // one. The scan follows because it tracks the marks it finds at that moment.
    rows_of(smdb_table__cdbRequired).getSet(0, true);
    rows_of(smdb_table__cdbRequired).markRealmForUpgrade(0, 1);
    smdb_cdb_upgrade::startupScan();
    EXPECT_TRUE(smdb_cdb_upgrade::needUpgrade());
    EXPECT_TRUE(smdb_cdb_upgrade::upgradeRealm(id, 0));
  };
  // With run, the tracking would be released after the body, and nothing would be left over to
  // test the second kernel against.
  runUntracked(scan_a_pending_key);  // the kernel ends with the tracking held
  runUntracked([&] {
    EXPECT_FALSE(smdb_cdb_upgrade::needUpgrade());
    EXPECT_FALSE(smdb_cdb_upgrade::upgradeRealm(id, 0));
    // Neither call may have an effect in a kernel that has not scanned: realmUpgraded in
    // particular must not write a tracking row, which the check below confirms.
    smdb_cdb_upgrade::purgeUpgradedEntries();
    smdb_cdb_upgrade::realmUpgraded(id, 0, smdb_table__cdbRequired.version(), true);
    EXPECT_TRUE(stored(smdb_table__tablesToUpgrade, 0).empty());
    scan_a_pending_key();
    rows_of(smdb_table__cdbRequired).realmUpgraded(0);  // the mark is the table's, which outlives both kernels
    EXPECT_FALSE(smdb_cdb_upgrade::needUpgrade());
    // runUntracked does not release the tracking, so the test does, now that its point is made.
    smdb_cdb_upgrade::endScan();
  });
}

}  // namespace
}  // namespace cairn::test
