// The configuration database's files on flash: the current file, the one
// being written and the previous one, how a dump replaces them and in which
// order the broker's start tries them.
//
// A dump moves the current file to the backup name, writes the new image
// to the temporary name, syncs it, and renames it to the current name; the
// directory is synced after each rename, so that a power cut at any point
// leaves the previous configuration or the new one on flash, never an empty
// or partial current file. The restore tries the temporary file first (a
// dump that ended after writing it), then the current file, then the
// backup; a file that fails to restore is renamed with ".corrupt".
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace cairn {

class cdb_buffer;
class cdb_consumer;

namespace cdb_files {

// Chooses the names (cairn_config::cdb_filename, ...): the files of
// "/ftl0/config" when it is a directory with the owner-write bit, else of
// "/ftl0".
void chooseNames();

// Writes the records in `buffer` as the new current file, with the trailer
// appended: true, or false with the reason in `lastError` ("Failed to
// rename \"a\" to \"b\" : <the system's text>", ...) and the message
// logged. An open file is closed on every path.
bool dumpBufferToStore(cdb_buffer& buffer, std::string& lastError);

// Opens, reads, checks and decodes the file at `path` into `consumer`
// through `buffer`; false with the failure logged (unreadable, bad
// checksum, a reader error that ends the read).
bool restoreFile(const char* path, cdb_buffer& buffer, cdb_consumer& consumer);

// Restores one file: true when it was restored.
using restore_fn = std::function<bool(const char* path)>;

// The restore at start: tries the temporary, current and backup files in
// that order through `restoreOne` until one is restored, with the renames
// and events of each outcome; sets bad_cdb_checksums when none was, and
// raises the "not found" event (and tries none) when there is no file at
// all. Whether a file was restored.
bool restoreCdb(const restore_fn& restoreOne);

// Tries `path`; restored, it is renamed to `newName` when one is given;
// failed, it is renamed with ".corrupt" (removed when that fails).
bool tryRestoreFile(const std::string& path, const char* newName, const restore_fn& restoreOne);

// The size of the backup file, 0 when there is none.
uint32_t backupSize();

}  // namespace cdb_files

}  // namespace cairn
