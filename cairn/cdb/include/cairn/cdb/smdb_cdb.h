// The broker's configuration database: the one store of every persistent
// table's rows.
//
// smdb_cdb is the store's interface: the list of persistent tables (each an
// smdb_cdb_table, joined as it is constructed), the count of persistent-row
// changes, the accounting of the space the next dump of the store will
// need, in memory and on flash, so that a row operation that would make the
// configuration unsavable is refused before it happens (the persistent-table
// iterator asks before every create and modify and gives space back after a
// remove), the restore of the stored rows from the file at start and their
// dump into it on a save. smdb_cdb_file is the one implementation, a
// start-up module of the broker (group "cairn0", order 3) that restores the
// file as the broker starts; the default store (default_cdb) is its one
// instance.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "cairn/cairn/cairn_module.h"
#include "cairn/cdb/cdb_buffer.h"

namespace loadmod {
struct EventRecord;
}

namespace cairn {

class cairn_env;
class smdb_cdb_table;
class smdb_iterator;
class smdb_table;

// The operations on stored rows, as the store, the journal and the log
// count them.
enum class cdb_op : uint32_t { modify = 0, create = 1, remove = 2, field_removal = 3 };

class smdb_cdb {
 public:
  // --- Space accounting

  // Grants `bytes` more to the next dump, before a row is created or
  // modified; false when the dump would then no longer fit, with the event
  // of the lack (memory or store space) when `report` is set.
  virtual bool reserveDumpSpace(uint32_t bytes, bool report) = 0;
  // Gives `bytes` back after a row was removed; true.
  virtual bool reduceDumpSpace(uint32_t bytes, bool report) = 0;
  // Whether a dump of `bytes` fits into the space of the store on flash.
  virtual bool fitInStore(uint32_t bytes) = 0;
  // Starts the accounting afresh.
  virtual void resetCdb() = 0;
  // A stored row changed by `op`.
  virtual void noteOperation(cdb_op op) = 0;

  // --- The file

  // Writes every stored row into the file (the save command). The outcome
  // is left in cdb_flush_done_count and in the last-error text ("" after a
  // success), which becomes the message text of `it` when one is given.
  virtual void dumpCdb(smdb_iterator* it) = 0;
  // Nothing: a dump is on flash when dumpCdb returns.
  virtual void syncDumpCdb() = 0;
  // The restore at start: the temporary, the current and the backup file
  // in turn until one restores. Whether one did.
  virtual bool restoreCdb() = 0;
  // Restores the rows of the file at `path` in place of the stored rows;
  // false, with no stored row left, when the file cannot be read, fails its
  // checksum or cannot be decoded.
  virtual bool restoreCdb(const char* path) = 0;
  // Whether the file at `path` has a valid trailer.
  virtual bool validateCdb(const char* path) = 0;

  // --- The tables

  // Appends `table` to the list (every smdb_cdb_table does at its
  // construction).
  void addTable(smdb_cdb_table& table);
  smdb_cdb_table* firstTable() const { return first_; }
  // The row store of `table`; null when the store holds none for it.
  smdb_cdb_table* lookup(const smdb_table& table) const;

  // Drops every stored row (of every key) and starts the accounting afresh.
  void eraseMemCdb();
  // Removes the stored rows of the vSwitch of `env` (its vRouter byte 0:
  // the tables of level vSwitch and Any/All) or of its vRouter (the tables
  // of level vRouter and Any/All), through the tables' own iterators, so
  // that owners and journal hear of each; a remove that fails raises
  // cairn_evt_purge_remove_fail and the walk goes on. The key's row sets
  // go.
  void purgeCdb(cairn_env& env);

  // The store that tables constructed without one join.
  static smdb_cdb* default_cdb();
  // The table that a stored record or a journal entry names: the registry's,
  // else the one `tableBuilder` makes of that name; null when neither has
  // it.
  static smdb_table* storedTable(const char* name);
  // Set by the broker: builds a table of another load module's document
  // from the metadata tables, which the store restores before the rows
  // of those tables; null: the registry's tables only.
  static smdb_table* (*tableBuilder)(const char* name);
  // -1 after a failed dump; otherwise the number of dumps during whose
  // writing no stored row changed.
  static int32_t cdb_flush_done_count;

  // Writes of dumps and the restore happen only while it is on.
  bool persistent = true;
  // Persistent-row changes (create, modify, remove, field removal on tables
  // that are not automatic) since the last dump started.
  uint32_t changeCounter = 0;
  // The space budget of the store on flash.
  uint32_t availStoreSpace = 0;

 protected:
  smdb_cdb() = default;
  ~smdb_cdb() = default;

 private:
  smdb_cdb_table* first_ = nullptr;
  smdb_cdb_table* last_ = nullptr;
  std::map<const smdb_table*, smdb_cdb_table*> byTable_;
};

// Whether the start-up restored the stored rows from the configuration
// file (the file's restore sets it); the broker tells each owner at its first
// registration.
extern bool restored_cdb_from_file;
// No file could be restored at start.
extern bool bad_cdb_checksums;

// Starts the journal client with the broker's dispatcher and name-service
// handles (the store's start-up). Nothing until the journal client installs
// its own.
extern void (*cdbjClientInit)(void* dispatcher, void* ezns);

class smdb_cdb_file final : public smdb_cdb, public cairn_module {
 public:
  smdb_cdb_file();

  // Spend the budget: need(n) = estimate + reserved + n must fit in the
  // buffer's pages and in the store (fitInStore); while a file is restored
  // everything is granted.
  bool reserveDumpSpace(uint32_t bytes, bool report) override;
  bool reduceDumpSpace(uint32_t bytes, bool report) override;
  // With no estimate yet (a start without a file) the budget must exceed
  // twice the need; otherwise the budget and the backup file's size
  // together must exceed it.
  bool fitInStore(uint32_t bytes) override;
  void resetCdb() override;
  // A removal (a row's or a field's) makes the next recount worth it.
  void noteOperation(cdb_op op) override;

  void dumpCdb(smdb_iterator* it) override;
  void syncDumpCdb() override {}
  bool restoreCdb() override;
  bool restoreCdb(const char* path) override;
  bool validateCdb(const char* path) override;

  // Start-up: chooses the file names, reads the software version, restores
  // the file, reads the space budget and starts the journal client.
  void module_init() override;
  void module_finalize() override { syncDumpCdb(); }

  // Counts the exact size of the next dump (when `force`, or when the
  // reservation is small or rows were removed since the last count):
  // estimate = the count + 1000, nothing reserved.
  void computeDumpSize(bool force);

  // The one store.
  static smdb_cdb_file& me();

  // For the tests and the developer command.
  uint32_t dumpSizeEstimate() const { return estimate_; }
  uint32_t reserved() const { return reserved_; }
  bool removalNoted() const { return removalNoted_; }
  uint32_t backupSize() const { return backupSize_; }
  // As the store starts: no estimate until the first dump or recount.
  void clearEstimate() { estimate_ = 0; }
  const cdb_buffer& buffer() const { return buffer_; }
  // Gives the image's pages back to the heap. A test's kernel ends with its
  // heap, and the store outlives it: the next kernel's dump would write into
  // pages that are no longer the store's.
  void releaseImage() {
    buffer_.setSize(0);
    buffer_.removePages(0);
  }
  const std::string& lastError() const { return lastError_; }

 private:
  uint32_t need(uint32_t bytes) const { return estimate_ + reserved_ + bytes; }
  // The pages hold need(bytes); or fitInStore(need(bytes)).
  bool pagesHold(uint32_t bytes) { return buffer_.addPages(need(bytes)); }
  bool storeHolds(uint32_t bytes) { return fitInStore(need(bytes)); }
  // `holds`, or after a recount; else the event `lack` when `report`.
  bool holdsAfterRecount(bool (smdb_cdb_file::*holds)(uint32_t), uint32_t bytes, bool report,
                         const loadmod::EventRecord& lack);
  // Writes the encoded buffer into the files and counts the dump.
  void writeDump();

  // The file image; its pages also hold the memory reserved for the next
  // dump.
  cdb_buffer buffer_;
  // The size of the next dump: the exact size of the last dump or count
  // plus 1000 bytes; 0 until the first.
  uint32_t estimate_ = 0;
  // The size of the backup file, 0 when there is none.
  uint32_t backupSize_ = 0;
  // Granted to row operations since the estimate was made.
  uint32_t reserved_ = 0;
  bool removalNoted_ = false;
  // A file is being restored: no accounting meanwhile.
  bool restoring_ = false;
  // Why the last dump failed; "" after a success.
  std::string lastError_;
};

}  // namespace cairn
