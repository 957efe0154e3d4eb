// The store: the list of persistent tables, the space accounting, the
// restore at start and the dump on a save.

#include "cairn/cdb/smdb_cdb.h"

#include "cairn/broker/events/broker_events.h"
#include "cairn/platform/ppc/cairn_assert.h"
#include "cairn/platform/ppc/platform.h"
#include "cairn/util/refp.h"
#include "cairn/cdb/cdb_files.h"
#include "cairn/cdb/cdb_messages.h"
#include "cairn/cdb/smdb_cdb_dump.h"
#include "cairn/cdb/smdb_cdb_restore.h"
#include "cairn/cdb/smdb_cdb_table.h"
#include "cairn/cdb/smdb_cdb_upgrade.h"
#include "cdb_lock.h"
#include "loadmod/event.h"
#include "ose/kernel.h"
#include "ose/ose.h"
#include "cairn/smdb/cairn_env.h"
#include "cairn/smdb/registry.h"
#include "cairn/smdb/smdb_error.h"
#include "cairn/smdb/smdb_iterator.h"
#include "cairn/smdb/smdb_table.h"
#include "utils/dispatch.h"
#include "utils/ezns.h"

namespace cairn {

namespace {

void no_journal_client(void*, void*) {}

// The store's order among the broker's start-up modules.
constexpr int kStoreModuleOrder = 3;
// What a dump needs beyond its counted records: the trailer and a margin.
constexpr uint32_t kDumpMargin = 1000;
// Below it a failed reservation is worth a recount.
constexpr uint32_t kRecountBelow = 5000;

// Whether the purge of `env` (a vRouter's when its byte is not 0, else its
// vSwitch's) reaches a table of `level`.
bool purged(Virtualization::Level level, const cairn_env& env) {
  switch (level) {
    case Virtualization::any: return true;
    case Virtualization::vRouter: return env.vRouter() != 0;
    case Virtualization::vSwitch: return env.vRouter() == 0;
    case Virtualization::system: break;
  }
  return false;
}

}  // namespace

void (*cdbjClientInit)(void* dispatcher, void* ezns) = no_journal_client;

int32_t smdb_cdb::cdb_flush_done_count = 0;

// --- The store

void smdb_cdb::addTable(smdb_cdb_table& table) {
  if (last_)
    last_->next_ = &table;
  else
    first_ = &table;
  last_ = &table;
  byTable_[&table.getTable()] = &table;
}

smdb_cdb_table* smdb_cdb::lookup(const smdb_table& table) const {
  auto at = byTable_.find(&table);
  return at == byTable_.end() ? nullptr : at->second;
}

void smdb_cdb::eraseMemCdb() {
  for (smdb_cdb_table* t = first_; t; t = t->next_)
    for (const auto& [key, rows] : t->rowSets()) t->eraseAll(key);
  resetCdb();
}

void smdb_cdb::purgeCdb(cairn_env& env) {
  for (smdb_cdb_table* t = first_; t; t = t->next_) {
    smdb_table& table = t->getTable();
    if (!purged(table.level(), env)) continue;
    {
      // Gone before the key's row set, which it may point into.
      refp<smdb_iterator> it = table.makeIterator(&env);
      while (it && it->next()) {
        if (!it->remove()) loadmod::genevent(&cairn_evt_purge_remove_fail, table.getDisplayName());
      }
    }
    const uint32_t key = t->maskedKey(env.subRealm);
    t->eraseAll(key);
    t->rowSets_.erase(key);
  }
}

smdb_cdb* smdb_cdb::default_cdb() { return &smdb_cdb_file::me(); }

smdb_table* (*smdb_cdb::tableBuilder)(const char* name) = nullptr;

smdb_table* smdb_cdb::storedTable(const char* name) {
  if (smdb_table* known = smdb_registry::lookup(name)) return known;
  return tableBuilder ? tableBuilder(name) : nullptr;
}

smdb_cdb_file::smdb_cdb_file() : cairn_module(kStoreModuleOrder) {}

smdb_cdb_file& smdb_cdb_file::me() {
  // Made by the first table that joins it, whichever unit's statics come
  // first.
  static smdb_cdb_file store;
  return store;
}

void smdb_cdb_file::module_init() {
  availStoreSpace = cairn_config::availFileSizeOnStore();
  // A program that lays out its tables before any kernel runs (a test's)
  // has no files to restore.
  if (!ose::in_process()) return;
  cdb_files::chooseNames();
  getSoftwareVersion(cairn_config::software_version);
  if (persistent) restored_cdb_from_file = restoreCdb();
  const ose::PROCESS self = ose::current_process();
  void* dispatcher = reinterpret_cast<void*>(ose::get_envp(self, utils::DISPATCH_HANDLE));
  void* ezns = reinterpret_cast<void*>(ose::get_envp(self, utils::EZNS_HANDLE));
  if (!dispatcher || !ezns) {
    loadmod::genevent(&cairn_evt_unexpected_err,
                      dispatcher ? "Couldn't find ezns handle " : "Couldn't find dispatch handle ",
                      "while initializing CDB Module");
    return;
  }
  cdbjClientInit(dispatcher, ezns);
}

// --- Space

bool smdb_cdb_file::holdsAfterRecount(bool (smdb_cdb_file::*holds)(uint32_t), uint32_t bytes, bool report,
                                      const loadmod::EventRecord& lack) {
  if ((this->*holds)(bytes)) return true;
  computeDumpSize(false);
  if ((this->*holds)(bytes)) return true;
  if (report) loadmod::genevent(&lack);
  return false;
}

bool smdb_cdb_file::reserveDumpSpace(uint32_t bytes, bool report) {
  if (restoring_) return true;
  if (!holdsAfterRecount(&smdb_cdb_file::pagesHold, bytes, report, cairn_evt_cdb_no_memory) ||
      !holdsAfterRecount(&smdb_cdb_file::storeHolds, bytes, report, cairn_evt_cdb_no_space))
    return false;
  reserved_ += bytes;
  return true;
}

void smdb_cdb_file::computeDumpSize(bool force) {
  if (!force && reserved_ >= kRecountBelow && !removalNoted_) return;
  cdb_size_counter counter;
  smdb_cdb_dump<cdb_size_counter> dump(counter);
  CAIRN_ASSERT(dump.dumpAll(*this, cairn_config::software_version));
  estimate_ = uint32_t(std::min<uint64_t>(counter.getSize() + kDumpMargin, UINT32_MAX));
  reserved_ = 0;
  removalNoted_ = false;
}

bool smdb_cdb_file::reduceDumpSpace(uint32_t bytes, bool) {
  reserved_ = bytes < reserved_ ? reserved_ - bytes : 0;
  return true;
}

bool smdb_cdb_file::fitInStore(uint32_t bytes) {
  if (estimate_ == 0) return availStoreSpace > 2 * uint64_t(bytes);
  return uint64_t(availStoreSpace) + backupSize_ > bytes;
}

void smdb_cdb_file::resetCdb() {
  estimate_ = 1000;
  reserved_ = 0;
  removalNoted_ = false;
  restoring_ = false;
}

void smdb_cdb_file::noteOperation(cdb_op op) {
  if (op == cdb_op::remove || op == cdb_op::field_removal) removalNoted_ = true;
}

// --- Restore

namespace {

// Drops the rows of an abandoned restore; when it is abandoned by an
// exception rather than a reported failure, says so.
class restore_guard {
 public:
  explicit restore_guard(smdb_cdb& store) : store_(store) {}
  ~restore_guard() {
    if (!active) return;
    store_.eraseMemCdb();
    if (!reported) loadmod::genevent(&cairn_evt_cdb_memory_exception);
  }
  restore_guard(const restore_guard&) = delete;
  restore_guard& operator=(const restore_guard&) = delete;

  bool active = true;
  bool reported = false;

 private:
  smdb_cdb& store_;
};

}  // namespace

bool smdb_cdb_file::restoreCdb(const char* path) {
  restore_guard guard(*this);
  eraseMemCdb();
  restoring_ = true;
  smdb_cdb_restore restorer;
  const bool restored = cdb_files::restoreFile(path, buffer_, restorer);
  restoring_ = false;
  if (!restored) {
    guard.reported = true;
    return false;
  }
  computeDumpSize(true);
  guard.active = false;
  return true;
}

bool smdb_cdb_file::restoreCdb() {
  const bool restored = cdb_files::restoreCdb([this](const char* path) { return restoreCdb(path); });
  // Without any file there was nothing to try: the estimate stays 0.
  if (restored || bad_cdb_checksums) {
    backupSize_ = cdb_files::backupSize();
    changeCounter = 0;
  }
  return restored;
}

bool smdb_cdb_file::validateCdb(const char* path) { return cdb_md5::validCdbFile(path); }

// --- Dump

void smdb_cdb_file::dumpCdb(smdb_iterator* it) {
  cdb_lock device(cairn_cdb_device_mutex, true);
  lastError_.clear();
  if (cdb_flush_done_count == -1) cdb_flush_done_count = 0;
  if (persistent) {
    buffer_.setSize(0);
    buffer_.clearFailed();
    cdb_lock persistence(cairn_persistence_mutex, true);
    smdb_cdb_dump<cdb_buffer> dump(buffer_);
    if (!dump.dumpAll(*this, cairn_config::software_version)) {
      cdb_log(CDB_DUMP_FAILED);
      lastError_ = cdb_text(CDB_DUMP_FAILED);
      cdb_flush_done_count = -1;
    } else {
      // Rows may change again while the file is written.
      changeCounter = 0;
      persistence.release();
      writeDump();
    }
  }
  if (it) it->setMessageText(lastError_);
}

void smdb_cdb_file::writeDump() {
  estimate_ = buffer_.getSize() + kDumpMargin;
  reserved_ = 0;
  removalNoted_ = false;
  buffer_.removePages(estimate_ + reserved_);
  if (!cdb_files::dumpBufferToStore(buffer_, lastError_)) {
    cdb_flush_done_count = -1;
    return;
  }
  availStoreSpace = cairn_config::availFileSizeOnStore();
  backupSize_ = cdb_files::backupSize();
  if (cdb_flush_done_count != -1 && changeCounter == 0) ++cdb_flush_done_count;
  smdb_cdb_upgrade::purgeUpgradedEntries();
}

}  // namespace cairn
