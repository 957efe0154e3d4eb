// The files on flash: their names, a dump's renames and the mode of the new
// file, the failure texts, and the order in which the start tries them.

#include <sys/stat.h>

#include <cstring>

#include "cairn/platform/ppc/platform.h"
#include "cairn/cdb/cdb_files.h"
#include "cairn/cdb/smdb_cdb.h"
#include "cdb_format_test_tables.h"
#include "format_fixture.h"
#include "ose/files.h"
#include "runtime_fixture.h"

namespace cairn::test {
namespace {

// An image of fmtRows with the rows 1 .. n (records only).
Bytes records(int n) {
  RowSet set{&smdb_table__fmtRows, 0, 0, {}};
  for (int i = 1; i <= n; ++i) set.rows.push_back({std::to_string(i)});
  Bytes file = encode({set});
  return Bytes(file.begin(), file.end() - 16);
}

// Dumps the records: the result, the last-error text in *error.
bool dump(const Bytes& image, std::string* error = nullptr) {
  cdb_buffer buffer;
  load(buffer, image);
  std::string lastError;
  const bool done = cdb_files::dumpBufferToStore(buffer, lastError);
  if (error) *error = lastError;
  release(buffer);
  return done;
}

// The rows of the file restored at start; "none" when none was.
struct Restored {
  bool restored;
  std::vector<std::string> lines;
};
Restored restoreAtStart() {
  Restored out{false, {}};
  cdb_buffer buffer;
  out.restored = cdb_files::restoreCdb([&](const char* path) {
    TextConsumer consumer;
    const bool ok = cdb_files::restoreFile(path, buffer, consumer);
    if (ok) out.lines = consumer.lines;
    return ok;
  });
  release(buffer);
  return out;
}

bool exists(const std::string& path) {
  ose::Stat st;
  return ose::stat(path.c_str(), &st) == 0;
}

void putFile(const std::string& path, const Bytes& bytes) {
  const int fd = ose::open(path.c_str(), ose::EFS_O_WRONLY | ose::EFS_O_CREAT | ose::EFS_O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ose::write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
  ASSERT_EQ(ose::close(fd), 0);
}

// The number of rows restored (lines after the table's).
size_t rowsOf(const Restored& r) { return r.lines.empty() ? 0 : r.lines.size() - 1; }

// The next event of the store, past the lines of the message log.
uint32_t nextStoreEvent(loadmod::test::EventSink& events) {
  for (loadmod::test::SeenEvent e = events.next();; e = events.next()) {
    if (e.id >> 16 != 0x3D) return e.id;
  }
}

void withConfigDirectory(const std::function<void()>& body) {
  in_module([&] {
    ASSERT_EQ(ose::mkdir("/ftl0/config", 0755), 0);
    cdb_files::chooseNames();
    body();
  });
}

TEST(CdbFiles, TheNamesLieInTheConfigDirectoryWhenItIsAWritableDirectory) {
  in_module([] {
    cdb_files::chooseNames();
    EXPECT_EQ(cairn_config::cdb_filename, "/ftl0/cdb.dat");
    ASSERT_EQ(ose::mkdir("/ftl0/config", 0555), 0);
    cdb_files::chooseNames();
    EXPECT_EQ(cairn_config::cdb_filename, "/ftl0/cdb.dat");
    ASSERT_EQ(ose::rmdir("/ftl0/config"), 0);
    ASSERT_EQ(ose::mkdir("/ftl0/config", 0755), 0);
    cdb_files::chooseNames();
    EXPECT_EQ(cairn_config::cdb_filename, "/ftl0/config/cdb.dat");
    EXPECT_EQ(cairn_config::cdb_tempfilename, "/ftl0/config/cdb.tmp");
    EXPECT_EQ(cairn_config::cdb_bakfilename, "/ftl0/config/cdb.bak");
  });
}

TEST(CdbFiles, ADumpKeepsThePreviousFileAsBackupAndWritesTheNewOneForTheOwnerOnly) {
  withConfigDirectory([] {
    ASSERT_TRUE(dump(records(1)));
    EXPECT_FALSE(exists("/ftl0/config/cdb.bak"));
    EXPECT_EQ(cdb_files::backupSize(), 0u);
    ASSERT_TRUE(dump(records(2)));
    EXPECT_FALSE(exists("/ftl0/config/cdb.tmp"));
    EXPECT_TRUE(cdb_md5::validCdbFile("/ftl0/config/cdb.dat"));
    EXPECT_TRUE(cdb_md5::validCdbFile("/ftl0/config/cdb.bak"));
    EXPECT_EQ(cdb_files::backupSize(), records(1).size() + 16);
    ose::Stat st;
    ASSERT_EQ(ose::stat("/ftl0/config/cdb.dat", &st), 0);
    EXPECT_EQ(st.mode & 0777, 0600u);
    EXPECT_EQ(rowsOf(restoreAtStart()), 2u);
  });
}

TEST(CdbFiles, AFailedStepOfADumpSaysWhichAndWhy) {
  withConfigDirectory([] {
    ASSERT_TRUE(dump(records(1)));
    // The backup's name taken by a directory that is not empty.
    ASSERT_EQ(ose::mkdir("/ftl0/config/cdb.bak"), 0);
    ASSERT_EQ(ose::mkdir("/ftl0/config/cdb.bak/x"), 0);
    std::string error;
    EXPECT_FALSE(dump(records(2), &error));
    EXPECT_EQ(error.rfind("Failed to rename \"/ftl0/config/cdb.dat\" to \"/ftl0/config/cdb.bak\" : ", 0), 0u) << error;
    EXPECT_TRUE(cdb_md5::validCdbFile("/ftl0/config/cdb.dat"));
    ASSERT_EQ(ose::rmdir("/ftl0/config/cdb.bak/x"), 0);
    ASSERT_EQ(ose::rmdir("/ftl0/config/cdb.bak"), 0);

    // The temporary name taken by a directory: it cannot be created.
    ASSERT_EQ(ose::mkdir("/ftl0/config/cdb.tmp"), 0);
    ASSERT_EQ(ose::mkdir("/ftl0/config/cdb.tmp/x"), 0);
    EXPECT_FALSE(dump(records(2), &error));
    EXPECT_EQ(error.rfind("Failed to create \"/ftl0/config/cdb.tmp\" : ", 0), 0u) << error;
    // The previous file is the backup now: the start restores it.
    EXPECT_EQ(rowsOf(restoreAtStart()), 1u);
  });
}

// The directory moved away just before its sync after the rename.
int g_directorySyncs = 0;
void moveConfigAtItsFirstSync(const char* step, const char* path) {
  if (std::strcmp(step, "fsync_dir") == 0 && std::strcmp(path, "/ftl0/config") == 0 && ++g_directorySyncs == 1)
    ose::rename("/ftl0/config", "/ftl0/moved");
}

TEST(CdbFiles, AFailedDirectorySyncIsNotReportedAsAFailedRename) {
  withConfigDirectory([] {
    ASSERT_TRUE(dump(records(1)));
    g_directorySyncs = 0;
    ose::set_file_step_hook(moveConfigAtItsFirstSync);
    std::string error;
    EXPECT_FALSE(dump(records(2), &error));
    ose::set_file_step_hook(nullptr);
    EXPECT_EQ(error.rfind("Failed to sync \"/ftl0/config\" after renaming \"/ftl0/config/cdb.dat\" to "
                          "\"/ftl0/config/cdb.bak\" : ",
                          0),
              0u)
        << error;
    EXPECT_TRUE(exists("/ftl0/moved/cdb.bak")) << "the rename was done";
  });
}

TEST(CdbFiles, WithoutAnyFileTheStartRestoresNothingAndSaysSo) {
  withConfigDirectory([] {
    loadmod::test::EventSink events;
    const Restored r = restoreAtStart();
    EXPECT_FALSE(r.restored);
    EXPECT_FALSE(bad_cdb_checksums);
    EXPECT_EQ(nextStoreEvent(events), 0x38000Fu);
    EXPECT_FALSE(exists("/ftl0/config/cdb.dat.corrupt"));
  });
}

TEST(CdbFiles, TheStartTriesTheTemporaryTheCurrentAndTheBackupFileInTurn) {
  withConfigDirectory([] {
    const Bytes two = records(2), three = records(3);
    const Bytes partial(two.begin(), two.begin() + 20);
    loadmod::test::EventSink events;

    // A complete temporary file: a dump ended after writing it.
    putFile("/ftl0/config/cdb.tmp", withTrailer(three));
    putFile("/ftl0/config/cdb.dat", withTrailer(two));
    Restored r = restoreAtStart();
    EXPECT_TRUE(r.restored);
    EXPECT_EQ(rowsOf(r), 3u);
    EXPECT_FALSE(exists("/ftl0/config/cdb.tmp"));
    EXPECT_EQ(nextStoreEvent(events), 0u);

    // A partial temporary file goes aside; the current file serves.
    putFile("/ftl0/config/cdb.tmp", partial);
    r = restoreAtStart();
    EXPECT_EQ(rowsOf(r), 3u);
    EXPECT_TRUE(exists("/ftl0/config/cdb.tmp.corrupt"));

    // A dump cut after its first rename: no current file, a partial
    // temporary one; the backup serves and becomes the current file.
    ASSERT_EQ(ose::rename("/ftl0/config/cdb.dat", "/ftl0/config/cdb.bak"), 0);
    putFile("/ftl0/config/cdb.tmp", partial);
    r = restoreAtStart();
    EXPECT_EQ(rowsOf(r), 3u);
    EXPECT_TRUE(exists("/ftl0/config/cdb.dat"));
    EXPECT_FALSE(exists("/ftl0/config/cdb.bak"));
    EXPECT_EQ(nextStoreEvent(events), 0x380011u);

    // Nothing valid: every file goes aside.
    putFile("/ftl0/config/cdb.dat", partial);
    putFile("/ftl0/config/cdb.bak", Bytes(3, 0));
    r = restoreAtStart();
    EXPECT_FALSE(r.restored);
    EXPECT_TRUE(bad_cdb_checksums);
    EXPECT_EQ(nextStoreEvent(events), 0x380010u);
    EXPECT_TRUE(exists("/ftl0/config/cdb.dat.corrupt"));
    EXPECT_TRUE(exists("/ftl0/config/cdb.bak.corrupt"));
    EXPECT_FALSE(exists("/ftl0/config/cdb.dat"));
  });
}

}  // namespace
}  // namespace cairn::test
