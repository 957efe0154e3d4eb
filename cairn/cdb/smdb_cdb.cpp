// The store: the list of persistent tables, the space accounting, and the
// memory pages of the dump.

#include "cdb/smdb_cdb.h"

#include <algorithm>

#include "broker/broker_events.h"
#include "cairn/platform.h"
#include "cdb/smdb_cdb_table.h"
#include "cdb/smdb_cdb_upgrade.h"
#include "loadmod/event.h"
#include "loadmod/heap.h"

namespace cairn {

namespace {

void no_upgrade_tracking(uint32_t, uint32_t, uint32_t, bool) {}

// The store's order among the broker's start-up modules.
constexpr int kStoreModuleOrder = 3;

}  // namespace

void (*smdb_cdb_upgrade::realmUpgraded)(uint32_t, uint32_t, uint32_t, bool) = no_upgrade_tracking;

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

smdb_cdb* smdb_cdb::default_cdb() { return &smdb_cdb_file::me(); }

smdb_cdb_file::smdb_cdb_file() : cairn_module(kStoreModuleOrder) {}

smdb_cdb_file& smdb_cdb_file::me() {
  // Made by the first table that joins it, whichever unit's statics come
  // first.
  static smdb_cdb_file store;
  return store;
}

void smdb_cdb_file::module_init() { availStoreSpace = cairn_config::availFileSizeOnStore(); }

bool smdb_cdb_file::reserveDumpSpace(uint32_t bytes, bool report) {
  if (restoring_) return true;
  if (!buffer_.addPages(need(bytes))) {
    if (report) loadmod::genevent(&cairn_evt_cdb_no_memory);
    return false;
  }
  if (!fitInStore(need(bytes))) {
    if (report) loadmod::genevent(&cairn_evt_cdb_no_space);
    return false;
  }
  reserved_ += bytes;
  return true;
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

}  // namespace cairn
