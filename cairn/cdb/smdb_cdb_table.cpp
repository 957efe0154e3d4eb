// The row store of one persistent table.

#include "cairn/cdb/smdb_cdb_table.h"

#include "cairn/platform/ppc/cairn_assert.h"
#include "cairn/cdb/smdb_cdb.h"
#include "cairn/cdb/smdb_cdb_upgrade.h"
#include "cairn/smdb/smdb_row.h"
#include "cairn/smdb/smdb_table.h"

namespace cairn {

// Compares the rows themselves, not their addresses, so two row objects with equal keys count as
// one entry.
bool smdb_cdb_table::row_less::operator()(const smdb_row* a, const smdb_row* b) const { return *a < *b; }

smdb_cdb_table::smdb_cdb_table(smdb_table& table, smdb_cdb* store, const alt_key_tables* altKeys, factory makeIterator)
    : table_(table), store_(store ? store : smdb_cdb::default_cdb()), altKeys_(altKeys), factory_(makeIterator) {
  store_->addTable(*this);
}

// The rows are blocks of the load module's heap, which ends with the module:
// they are not freed when the statics go.
smdb_cdb_table::~smdb_cdb_table() = default;

bool smdb_cdb_table::automatic() const { return (table_.props->props & TABLE_AUTOMATIC) != 0; }

// Keys that mask to the same value share one row set, one upgrade mark and one identifier counter.
uint32_t smdb_cdb_table::maskedKey(uint32_t key) const {
  return smdb_table::getMaskedSubRealm(table_.level(), key & 0xFFFF);
}

smdb_cdb_table::row_set* smdb_cdb_table::getSet(uint32_t key, bool create) {
  const uint32_t masked = maskedKey(key);
  auto at = rowSets_.find(masked);
  if (at != rowSets_.end()) return &at->second;
  return create ? &rowSets_[masked] : nullptr;
}

// When the set already has an equal row, the new one isn't inserted, second is false and the
// caller still has to dispose of it.
std::pair<smdb_cdb_table::row_set::iterator, bool> smdb_cdb_table::insertRow(uint32_t key, smdb_row* row) {
  auto placed = getSet(key, true)->insert(row);
  if (placed.second) rowAdded(maskedKey(key), *row);
  return placed;
}

// at must come from this key's set. The row is fetched before the erase, which invalidates at, and
// then belongs to the caller.
smdb_row* smdb_cdb_table::takeRow(uint32_t key, row_set::iterator at) {
  smdb_row* row = *at;
  getSet(key, true)->erase(at);
  rowRemoved(maskedKey(key), *row);
  return row;
}

void smdb_cdb_table::eraseRow(uint32_t key, row_set::iterator at) { delete takeRow(key, at); }

// Deletes the old row without calling rowRemoved or rowAdded. The new row must compare equal to
// the old one, or the set's order breaks.
smdb_cdb_table::row_set::iterator smdb_cdb_table::replaceRow(uint32_t key, row_set::iterator at, smdb_row* row) {
  smdb_row* old = *at;
  // The key is unchanged, so the row takes the old one's place.
  const row_set::iterator placed = getSet(key, true)->replace(at, row);
  delete old;
  return placed;
}

// The key is looked up as given, so it must already be masked, like the keys of rowSets_. Each row
// leaves the set before it is deleted, so the set never holds a dead pointer. The empty set itself
// stays.
void smdb_cdb_table::eraseAll(uint32_t key) {
  auto at = rowSets_.find(key);
  if (at == rowSets_.end()) return;
  row_set& rows = at->second;
  while (!rows.empty()) {
    smdb_row* row = *rows.begin();
    rows.erase(rows.begin());
    rowRemoved(key, *row);
    delete row;
  }
}

// A deprecated table is dumped only while the key still has an upgrade mark.
bool smdb_cdb_table::dumpTable(uint32_t key) const {
  if (automatic()) return false;
  if (table_.props->props & TABLE_DEPRECATED) return upgradeRealm(key) != 0;
  return true;
}

void smdb_cdb_table::markRealmForUpgrade(uint32_t key, uint32_t version) {
  if (!upgradeMarks_) upgradeMarks_ = std::make_unique<std::map<uint32_t, uint32_t>>();
  // emplace keeps an existing mark: a key marked with version 3 and then with 4 stays at 3.
  upgradeMarks_->emplace(maskedKey(key), version);
}

uint32_t smdb_cdb_table::upgradeRealm(uint32_t key) const {
  if (!upgradeMarks_) return 0;
  auto at = upgradeMarks_->find(maskedKey(key));
  return at == upgradeMarks_->end() ? 0 : at->second;
}

// With the table at version 5 and a mark of 3 this gives 3, and 5 once realmUpgraded has removed
// the mark.
uint32_t smdb_cdb_table::getVersionInCdb(uint32_t key) const {
  const uint32_t marked = upgradeRealm(key);
  return marked ? marked : table_.version();
}

void smdb_cdb_table::realmUpgraded(uint32_t key) {
  const uint32_t masked = maskedKey(key);
  if (upgradeMarks_) {
    upgradeMarks_->erase(masked);
    // Dropping the empty map makes its absence mean that no key is left to upgrade, which is the
    // last argument of the hook below.
    if (upgradeMarks_->empty()) upgradeMarks_.reset();
  }
  smdb_cdb_upgrade::realmUpgraded(table_.id(), masked, table_.version(), !upgradeMarks_);
}

bool smdb_cdb_table::getNextTestAndIncrID(uint32_t key, unsigned field, uint32_t& id) {
  CAIRN_ASSERT(field < table_.nFields() + table_.nDeprecatedFields());
  const bool range = table_.fieldIsRange(field);
  // emplace starts a counter only if the key has none. For a range of 1 to 3 the calls give 1, 2
  // and 3; the counter is then 4, and further calls fail without changing it. A field without a
  // range has no such limit.
  auto [at, fresh] = counters_.emplace(maskedKey(key), range ? uint32_t(table_.fieldRange(field).minimum) : 1);
  uint32_t& counter = at->second;
  if (!fresh && range && counter > uint32_t(table_.fieldRange(field).maximum)) return false;
  id = counter++;
  return true;
}

void smdb_cdb_table::setNextTestAndIncrID(uint32_t key, uint32_t id) { counters_[maskedKey(key)] = id; }

// Gives the next identifier without drawing it, and doesn't start a counter where there is none.
bool smdb_cdb_table::nextTestAndIncrID(uint32_t key, uint32_t& id) const {
  auto at = counters_.find(maskedKey(key));
  if (at == counters_.end()) return false;
  id = at->second;
  return true;
}

}  // namespace cairn
