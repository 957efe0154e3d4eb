// The broker's row store of index2name_map and its iterator.

#include "cairn/types/index2name_map_store.h"

#include <iterator>
#include <limits>
#include <new>
#include <vector>

#include "cairn/smdb/cairn_env.h"
#include "cairn/smdb/smdb_row.h"
#include "cairn/smdb/smdb_table.h"
#include "cairn/types/NamedIndex.h"
#include "cairn/types/index2name_map.h"

namespace cairn {

index2name_map_store index2name_map_cdb_table;

// --- The runs of taken indexes

bool index_runs::insert(uint32_t context, uint32_t tableId, uint32_t i) {
  Runs& runs = taken_[{context, tableId}];
  auto next = runs.upper_bound(i);
  auto prev = next == runs.begin() ? runs.end() : std::prev(next);
  if (prev != runs.end() && prev->second >= i) return false;
  const bool joinsPrev = prev != runs.end() && prev->second + 1 == i;
  const bool joinsNext = next != runs.end() && i != std::numeric_limits<uint32_t>::max() && next->first == i + 1;
  if (joinsPrev && joinsNext) {
    prev->second = next->second;
    runs.erase(next);
  } else if (joinsPrev) {
    prev->second = i;
  } else if (joinsNext) {
    const uint32_t last = next->second;
    runs.erase(next);
    runs.emplace(i, last);
  } else {
    runs.emplace(i, i);
  }
  return true;
}

bool index_runs::erase(uint32_t context, uint32_t tableId, uint32_t i) {
  auto table = taken_.find({context, tableId});
  if (table == taken_.end()) return false;
  Runs& runs = table->second;
  auto next = runs.upper_bound(i);
  if (next == runs.begin()) return false;
  auto run = std::prev(next);
  const uint32_t first = run->first, last = run->second;
  if (last < i) return false;
  if (first == i)
    runs.erase(run);
  else
    run->second = i - 1;
  if (last != i) runs.emplace(i + 1, last);
  if (runs.empty()) taken_.erase(table);
  return true;
}

bool index_runs::lowestFree(uint32_t context, uint32_t tableId, uint32_t low, uint32_t high, uint32_t& index) const {
  uint32_t candidate = low;
  auto table = taken_.find({context, tableId});
  if (table != taken_.end()) {
    const Runs& runs = table->second;
    auto next = runs.upper_bound(low);
    if (next != runs.begin()) {
      const uint32_t last = std::prev(next)->second;
      if (last >= low) {
        if (last == std::numeric_limits<uint32_t>::max()) return false;
        candidate = last + 1;
      }
    }
  }
  if (candidate > high) return false;
  index = candidate;
  return true;
}

// --- The row store

index2name_map_store::index2name_map_store() : smdb_cdb_table(smdb_table__index2name_map, nullptr) {}

size_t index2name_map_store::size() const {
  size_t n = 0;
  for (const auto& [key, rows] : rowSets()) n += rows.size();
  return n;
}

void index2name_map_store::renumberTables(const std::map<uint32_t, uint32_t>& ids) {
  // Taken out first and put back after: an old id may be another table's new
  // one.
  std::vector<std::pair<uint32_t, smdb_row*>> moved;
  for (const auto& [key, rows] : rowSets()) {
    row_set* set = getSet(key, false);
    for (auto at = set->begin(); at != set->end();) {
      auto renumbered = ids.find(fieldNumber(**at, I2N_TABLEID));
      if (renumbered == ids.end()) {
        ++at;
        continue;
      }
      smdb_row* row = takeRow(key, at++);
      smdb_type& number = *row->table().getFieldType(I2N_TABLEID);
      number.fromBytes(row->value(I2N_TABLEID), smdb_bytes::number(renumbered->second));
      moved.emplace_back(key, row);
    }
  }
  for (auto& [key, row] : moved)
    if (!insertRow(key, row).second) delete row;
}

void index2name_map_store::rowAdded(uint32_t key, const smdb_row& row) {
  runs_.insert(key, fieldNumber(row, I2N_TABLEID), fieldNumber(row, I2N_INDEX));
}

void index2name_map_store::rowRemoved(uint32_t key, const smdb_row& row) {
  runs_.erase(key, fieldNumber(row, I2N_TABLEID), fieldNumber(row, I2N_INDEX));
}

// --- The iterator

index2name_map_base_iterator::index2name_map_base_iterator(cairn_env* env)
    : smdb_cdb_iterator(smdb_table__index2name_map, env, &index2name_map_cdb_table) {}

smdb_iterator* index2name_map_base_iterator::makeIterator(cairn_env* env) {
  return new (std::nothrow) index2name_map_base_iterator(env);
}

bool index2name_map_base_iterator::lowestFreeIndex(uint32_t tableId, uint32_t low, uint32_t high,
                                                   uint32_t& index) const {
  return index2name_map_cdb_table.lowestFree(index2name_map_cdb_table.maskedKey(requestKey()), tableId, low, high,
                                             index);
}

}  // namespace cairn
