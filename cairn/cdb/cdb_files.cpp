// The configuration database's files on flash.

#include "cairn/cdb/cdb_files.h"

#include <sys/stat.h>

#include <cerrno>

#include "cairn/broker/events/broker_events.h"
#include "cairn/platform/ppc/platform.h"
#include "cairn/cdb/cdb_buffer.h"
#include "cairn/cdb/cdb_messages.h"
#include "cairn/cdb/smdb_cdb.h"
#include "cairn/cdb/smdb_cdb_rdump.h"
#include "loadmod/event.h"
#include "ose/files.h"

namespace cairn {

// Keeps the configuration image in three sibling files and moves between them by rename. The
// functions read the names from cairn_config at each call, so chooseNames has to run first for its
// choice to count. A dump shifts the current file to the backup name before it writes, and the
// restore undoes that shift when only the backup can be read. Decoding goes through a callback,
// which leaves the order of attempts and the renames independent of how one file is read.
bool restored_cdb_from_file = false;
// Set after any restore in which every attempt failed, whether at opening, checksum or decoding;
// it stays false when no file exists.
bool bad_cdb_checksums = false;

namespace cdb_files {

namespace {

constexpr const char* kConfigDir = "/ftl0/config";
constexpr const char* kFlash = "/ftl0";

// The directory that holds the files.
std::string directory() {
  const std::string& name = cairn_config::cdb_filename;
  // "/ftl0/config/cdb.dat" gives "/ftl0/config".
  return name.substr(0, name.rfind('/'));
}

bool exists(const std::string& path) {
  ose::Stat st;
  return ose::stat(path.c_str(), &st) == 0;
}

std::string quoted(const std::string& name) { return "\"" + name + "\""; }

// Renames `from` to `to` and syncs the directory that holds both. On
// failure logs `failed` with the error and says in `lastError` which of the
// two failed; false.
bool renameSynced(const std::string& from, const std::string& to, cdb_message failed, std::string& lastError) {
  const std::string renaming = quoted(from) + " to " + quoted(to);
  if (ose::rename(from.c_str(), to.c_str()) != 0) {
    // Saved first, because logging and building the text may overwrite errno.
    const int error = errno;
    cdb_log_errno(failed, error);
    lastError = "Failed to rename " + renaming + " : " + cdb_strerror(error);
    return false;
  }
  // A failure here returns false although the rename itself has already happened.
  if (ose::fsync_dir(directory().c_str()) != 0) {
    const int error = errno;
    cdb_log_errno(failed, error);
    lastError = "Failed to sync " + quoted(directory()) + " after renaming " + renaming + " : " + cdb_strerror(error);
    return false;
  }
  return true;
}

// Writes the image to the open file, syncs and closes it: 0 or the error
// number (the file is closed either way).
int writeSynced(int fd, const cdb_buffer& buffer) {
  int error = 0;
  // A short write can leave errno at 0, which the caller would take for success, so EIO stands in.
  if (!buffer.writeFile(fd) || ose::fsync(fd) != 0) error = errno ? errno : ose::BSD_EIO;
  // An earlier error wins over one from the close.
  if (ose::close(fd) != 0 && !error) error = errno;
  return error;
}

}  // namespace

void chooseNames() {
  ose::Stat st;
  const bool config = ose::stat(kConfigDir, &st) == 0 && S_ISDIR(st.mode) && (st.mode & S_IWUSR);
  const std::string dir = config ? kConfigDir : kFlash;
  cairn_config::cdb_filename = dir + "/cdb.dat";
  cairn_config::cdb_tempfilename = dir + "/cdb.tmp";
  cairn_config::cdb_bakfilename = dir + "/cdb.bak";
}

bool dumpBufferToStore(cdb_buffer& buffer, std::string& lastError) {
  const std::string& current = cairn_config::cdb_filename;
  const std::string& temp = cairn_config::cdb_tempfilename;
  const std::string& backup = cairn_config::cdb_bakfilename;
  // From here to the last rename no file bears the current name. If a step between fails, the
  // previous configuration waits under the backup name, and the next dump, finding no current
  // file, leaves that backup alone.
  if (exists(current) && !renameSynced(current, backup, CDB_RENAME_FAILED, lastError)) return false;
  // The mode given to open applies only to a file it creates, so a leftover must go first.
  ose::unlink(temp.c_str());
  // Owner only: the image holds what the stored password fields save.
  const int fd = ose::open(temp.c_str(), ose::EFS_O_WRONLY | ose::EFS_O_CREAT | ose::EFS_O_TRUNC, 0600);
  if (fd < 0) {
    const int error = errno;
    cdb_log_errno(CDB_CREATE_FAILURE, error);
    lastError = "Failed to create " + quoted(temp) + " : " + cdb_strerror(error);
    return false;
  }
  // The trailer stays in the buffer: 1000 bytes of records become 1016, so the caller has to
  // refill the buffer before another dump.
  if (!buffer.writeMD5()) {
    ose::close(fd);
    cdb_log_errno(CDB_WRITE_FAILURE, ose::BSD_ENOMEM);
    lastError = "Failed to checksum in memory CDB buffer : " + cdb_strerror(ose::BSD_ENOMEM);
    return false;
  }
  if (int error = writeSynced(fd, buffer)) {
    cdb_log_errno(CDB_WRITE_FAILURE, error);
    lastError = "Failed to write CDB to " + quoted(temp) + " : " + cdb_strerror(error);
    return false;
  }
  return renameSynced(temp, current, CDB_DUMP_RENAME_FAILED, lastError);
}

bool restoreFile(const char* path, cdb_buffer& buffer, cdb_consumer& consumer) {
  const int fd = ose::open(path, ose::EFS_O_RDONLY);
  if (fd < 0) {
    cdb_log_errno(CDB_OPEN_FAILURE, errno);
    return false;
  }
  const bool read = buffer.readFile(fd);
  const int error = errno;
  ose::close(fd);
  if (!read) {
    cdb_log_errno(CDB_READ_FAILURE, error);
    return false;
  }
  // On a match this also strips the trailer and rewinds, so the reader meets records only, from
  // offset 0.
  if (!buffer.checkMD5()) {
    cdb_log(CDB_BAD_CHECKSUM);
    return false;
  }
  smdb_cdb_rdump reader;
  if (!reader.restore(buffer, consumer)) {
    cdb_log(CDB_RESTORE_FAILURE,
            "error code " + std::to_string(reader.error()) + " at file offset " + std::to_string(buffer.getPos()));
    return false;
  }
  return true;
}

bool tryRestoreFile(const std::string& path, const char* newName, const restore_fn& restoreOne) {
  std::string unused;
  if (restoreOne(path.c_str())) {
    // The outcome of this rename does not change the result: the configuration is already loaded.
    if (newName) renameSynced(path, newName, CDB_RENAME_FAILED, unused);
    return true;
  }
  // When only the directory sync failed, the file has already moved and the unlink finds nothing
  // at the old name.
  if (!renameSynced(path, path + ".corrupt", CDB_RENAME_FAILED, unused)) ose::unlink(path.c_str());
  return false;
}

bool restoreCdb(const restore_fn& restoreOne) {
  bad_cdb_checksums = false;
  const std::string& current = cairn_config::cdb_filename;
  const std::string& temp = cairn_config::cdb_tempfilename;
  const std::string& backup = cairn_config::cdb_bakfilename;
  if (!exists(temp) && !exists(current) && !exists(backup)) {
    loadmod::genevent(&cairn_evt_cdb_file_not_found);
    return false;
  }
  // A temporary file cut short in writing fails its checksum and falls through to the next
  // candidate; a complete one replaces the current file.
  bool restored = exists(temp) && tryRestoreFile(temp, current.c_str(), restoreOne);
  restored = restored || tryRestoreFile(current, nullptr, restoreOne);
  // The backup becomes the current file, so no backup remains until a later dump makes one.
  if (!restored && tryRestoreFile(backup, current.c_str(), restoreOne)) {
    loadmod::genevent(&cairn_evt_cdb_backup_file_used);
    restored = true;
  }
  if (!restored) {
    loadmod::genevent(&cairn_evt_cdb_file_not_valid);
    bad_cdb_checksums = true;
  }
  return restored;
}

uint32_t backupSize() {
  ose::Stat st;
  if (ose::stat(cairn_config::cdb_bakfilename.c_str(), &st) != 0) return 0;
  // Larger sizes are capped, since a plain cast would wrap 4 GiB to 0.
  return st.size > UINT32_MAX ? UINT32_MAX : uint32_t(st.size);
}

}  // namespace cdb_files

}  // namespace cairn
