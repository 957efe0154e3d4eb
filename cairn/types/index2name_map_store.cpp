// The broker's store of index2name_map and its iterator.

#include "cairn/types/index2name_map_store.h"

#include <iterator>
#include <limits>
#include <new>

#include "cairn/smdb/cairn_env.h"
#include "cairn/smdb/smdb_row.h"
#include "cairn/smdb/smdb_table.h"
#include "cairn/types/NamedIndex.h"
#include "cairn/types/index2name_map.h"

namespace cairn {

// Keeps index2name_map in memory and lets rows be looked up, walked, added and removed through an
// iterator. The store holds two views that must change together: the ordered entries, and for a
// context and table the taken indexes as inclusive runs that neither overlap nor touch. insert and
// erase update both, so lowestFree can answer from the runs without scanning entries. The iterator
// builds its key from the context and the row's key fields, calls the store, and copies what it
// finds back into the row.
index2name_map_store index2name_map_cdb_table;

// --- The store

index2name_map_store::Entries::const_iterator index2name_map_store::from(const Key& k, bool inclusive) const {
  auto at = inclusive ? entries_.lower_bound(k) : entries_.upper_bound(k);
  // The bound may land on an entry of a later context; treating that as the end keeps a walk
  // inside its own context.
  return at != entries_.end() && at->first.context == k.context ? at : entries_.end();
}

bool index2name_map_store::insert(const Key& k, const std::string& name) {
  // A duplicate key returns before the runs are touched, so the old name and both views stay as
  // they were.
  if (!entries_.emplace(k, name).second) return false;
  Runs& runs = taken_[{k.context, k.tableId}];
  const uint32_t i = k.index;
  auto next = runs.upper_bound(i);
  auto prev = next == runs.begin() ? runs.end() : std::prev(next);
  // The index was free, so a preceding run ends below it and adding 1 cannot overflow. With runs
  // 1-3 and 5-6, inserting 4 joins both sides and leaves 1-6.
  const bool joinsPrev = prev != runs.end() && prev->second + 1 == i;
  const bool joinsNext = next != runs.end() && i != std::numeric_limits<uint32_t>::max() && next->first == i + 1;
  if (joinsPrev && joinsNext) {
    prev->second = next->second;
    runs.erase(next);
  } else if (joinsPrev) {
    prev->second = i;
  } else if (joinsNext) {
    // A run is keyed by its first index, so growing it downwards means replacing the node; its end
    // must be read before the erase.
    const uint32_t last = next->second;
    runs.erase(next);
    runs.emplace(i, last);
  } else {
    runs.emplace(i, i);
  }
  return true;
}

bool index2name_map_store::erase(const Key& k) {
  if (entries_.erase(k) == 0) return false;
  auto table = taken_.find({k.context, k.tableId});
  Runs& runs = table->second;
  const uint32_t i = k.index;
  // The entry existed, so the last run starting at or below the index contains it. Erasing 4 from
  // 1-6 shortens that run to 1-3 and adds 5-6.
  auto run = std::prev(runs.upper_bound(i));
  const uint32_t first = run->first, last = run->second;
  if (first == i)
    runs.erase(run);
  else
    run->second = i - 1;
  if (last != i) runs.emplace(i + 1, last);
  // A table without taken indexes keeps no empty run map.
  if (runs.empty()) taken_.erase(table);
  return true;
}

bool index2name_map_store::lowestFree(uint32_t context, uint32_t tableId, uint32_t low, uint32_t high,
                                      uint32_t& index) const {
  uint32_t candidate = low;
  auto table = taken_.find({context, tableId});
  if (table != taken_.end()) {
    const Runs& runs = table->second;
    auto next = runs.upper_bound(low);
    if (next != runs.begin()) {
      // If a run covers `low`, the index after its end is free, because touching runs are merged.
      // With 1-3 and 5-6, low 2 gives 4.
      const uint32_t last = std::prev(next)->second;
      if (last >= low) {
        if (last == std::numeric_limits<uint32_t>::max()) return false;
        candidate = last + 1;
      }
    }
  }
  // On failure `index` is left unset.
  if (candidate > high) return false;
  index = candidate;
  return true;
}

void index2name_map_store::clear() {
  entries_.clear();
  taken_.clear();
}

// --- The iterator

index2name_map_base_iterator::index2name_map_base_iterator(cairn_env* env, index2name_map_store& store)
    : smdb_iterator(smdb_table__index2name_map, env), store_(store) {}

smdb_iterator* index2name_map_base_iterator::makeIterator(cairn_env* env) {
  return new (std::nothrow) index2name_map_base_iterator(env, index2name_map_cdb_table);
}

uint32_t index2name_map_base_iterator::context() const {
  return env() ? smdb_table::getMaskedSubRealm(table().level(), env()->subRealm) : 0;
}

index2name_map_store::Key index2name_map_base_iterator::key() const {
  return {context(), fieldNumber(row(), I2N_TABLEID), fieldNumber(row(), I2N_INDEX)};
}

bool index2name_map_base_iterator::lowestFreeIndex(uint32_t tableId, uint32_t low, uint32_t high,
                                                   uint32_t& index) const {
  return store_.lowestFree(context(), tableId, low, high, index);
}

cairn_err index2name_map_base_iterator::show(index2name_map_store::Entries::const_iterator at) {
  if (at == store_.end()) return CAIRN_NO_ENTRY;
  setIndex2NameKeys(*this, at->first.tableId, at->first.index);
  const std::string& name = at->second;
  row().fromCDB(I2N_NAME, smdb_bytes(reinterpret_cast<const unsigned char*>(name.data()), int(name.size()), false),
                *this);
  return CAIRN_SUCCESS;
}

cairn_err index2name_map_base_iterator::get_imp() {
  const index2name_map_store::Key k = key();
  auto at = store_.from(k, true);
  // The search yields the next larger entry when the key is absent, hence the equality test.
  return at != store_.end() && at->first == k ? show(at) : CAIRN_NO_ENTRY;
}

cairn_err index2name_map_base_iterator::next_imp() {
  // Without a complete key the walk starts at the context's first entry; otherwise it continues
  // strictly after the row's key, which need not exist any more.
  if (!row().haveAllKeys()) return show(store_.from({context(), 0, 0}, true));
  return show(store_.from(key(), false));
}

cairn_err index2name_map_base_iterator::nextseq_imp() { return next_imp(); }

cairn_err index2name_map_base_iterator::create_imp() {
  const smdb_bytes name = row().toCDB(I2N_NAME, *this);
  const std::string text(reinterpret_cast<const char*>(name.data), name.length);
  return store_.insert(key(), text) ? CAIRN_SUCCESS : CAIRN_DUPLICATE_ENTRY;
}

cairn_err index2name_map_base_iterator::remove_imp() { return store_.erase(key()) ? CAIRN_SUCCESS : CAIRN_NO_ENTRY; }

}  // namespace cairn
