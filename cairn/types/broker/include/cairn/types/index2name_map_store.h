// The broker's index2name_map: its row store in the configuration database
// and the iterator over it (the broker's build only).
//
// The entries are rows of a table of the configuration database like any
// other's, one set per vSwitch/vRouter context (the table's level is
// Any/All). Beside the rows the store keeps the runs of indexes that each
// table has taken in each context, so that the lowest free index of a range
// is found in logarithmic time instead of by a walk over the entries below
// it.
#pragma once

#include <compare>
#include <cstdint>
#include <map>
#include <utility>

#include "cairn/cdb/smdb_cdb_iterator.h"
#include "cairn/cdb/smdb_cdb_table.h"

namespace cairn {

// The indexes taken, as runs of consecutive indexes per (context, table
// id).
class index_runs {
 public:
  // Takes `index`; false when it is taken already.
  bool insert(uint32_t context, uint32_t tableId, uint32_t index);
  // Frees `index`; false when it was not taken.
  bool erase(uint32_t context, uint32_t tableId, uint32_t index);
  // The lowest index of [low, high] that `tableId` has not taken in
  // `context`, into `index`; false when every one is taken.
  bool lowestFree(uint32_t context, uint32_t tableId, uint32_t low, uint32_t high, uint32_t& index) const;

 private:
  // First index of a run -> its last index.
  using Runs = std::map<uint32_t, uint32_t>;
  std::map<std::pair<uint32_t, uint32_t>, Runs> taken_;
};

class index2name_map_store final : public smdb_cdb_table {
 public:
  // The row store of index2name_map in the default store.
  index2name_map_store();

  // The lowest index of [low, high] free for `tableId` in `context` (a
  // masked vSwitch/vRouter word); false when the range is full.
  bool lowestFree(uint32_t context, uint32_t tableId, uint32_t low, uint32_t high, uint32_t& index) const {
    return runs_.lowestFree(context, tableId, low, high, index);
  }
  // The entries of every context.
  size_t size() const;
  // The entries of the tables whose ids change (old id -> new id) take the
  // new ones.
  void renumberTables(const std::map<uint32_t, uint32_t>& ids);

 protected:
  void rowAdded(uint32_t key, const smdb_row& row) override;
  void rowRemoved(uint32_t key, const smdb_row& row) override;

 private:
  index_runs runs_;
};

// The row store of the broker's index2name_map.
extern index2name_map_store index2name_map_cdb_table;

// An iterator of index2name_map over its row store, in the context of its
// environment's vSwitch/vRouter word (the system context without one).
class index2name_map_base_iterator : public smdb_cdb_iterator {
 public:
  explicit index2name_map_base_iterator(cairn_env* env);

  // An iterator on the table in `env` over the broker's store.
  static smdb_iterator* makeIterator(cairn_env* env);

  // The lowest index of [low, high] free for `tableId` in the iterator's
  // context; false when the range is full.
  bool lowestFreeIndex(uint32_t tableId, uint32_t low, uint32_t high, uint32_t& index) const;
};

}  // namespace cairn
