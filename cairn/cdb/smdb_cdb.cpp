// The store: the list of persistent tables, the space accounting, and the
// memory pages of the dump.

#include "cairn/cdb/smdb_cdb.h"

#include <algorithm>

#include "cairn/broker/events/broker_events.h"
#include "cairn/platform/ppc/platform.h"
#include "cairn/cdb/smdb_cdb_table.h"
#include "cairn/cdb/smdb_cdb_upgrade.h"
#include "loadmod/event.h"
#include "loadmod/heap/heap.h"

namespace cairn {

namespace {

void no_upgrade_tracking(uint32_t, uint32_t, uint32_t, bool) {}

// The store's order among the broker's start-up modules.
constexpr int kStoreModuleOrder = 3;

}  // namespace

bool restored_cdb_from_file = false;

void (*smdb_cdb_upgrade::realmUpgraded)(uint32_t, uint32_t, uint32_t, bool) = no_upgrade_tracking;

// --- The pages

bool cdb_buffer::addPages(uint32_t bytes) {
  pageMutex_.lock();
  bool added = true;
  while (uint64_t(pages_.size()) * kPageSize < bytes) {
    auto* page = static_cast<unsigned char*>(loadmod::malloc(kPageSize));
    if (!page) {
      added = false;
      break;
    }
    pages_.push_back(page);
  }
  pageMutex_.unlock();
  return added;
}

void cdb_buffer::removePages(uint32_t bytes) {
  pageMutex_.lock();
  const uint64_t keep = std::max(bytes, size_);
  while (!pages_.empty() && uint64_t(pages_.size()) * kPageSize >= keep + kPageSize) {
    loadmod::free(pages_.back());
    pages_.pop_back();
  }
  pageMutex_.unlock();
}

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
