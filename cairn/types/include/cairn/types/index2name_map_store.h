// The broker's store of index2name_map and the iterator over it (the
// broker's build only).
//
// The store keeps the entries of every vSwitch/vRouter context in the
// order of their keys (table id, index), in the broker's memory only, and
// beside them the runs of indexes that each table has taken in each
// context, so that the lowest free index of a range is found in
// logarithmic time instead of by a walk over the entries below it.
#pragma once

#include <compare>
#include <cstdint>
#include <map>
#include <string>
#include <utility>

#include "cairn/smdb/smdb_iterator.h"

namespace cairn {

class index2name_map_store {
 public:
  struct Key {
    uint32_t context;  // the low 16 bits of a vSwitch/vRouter word
    uint32_t tableId;
    uint32_t index;
    auto operator<=>(const Key&) const = default;
  };
  using Entries = std::map<Key, std::string>;

  // The first entry of `k`'s context whose key is above `k`, or at `k`
  // when `inclusive`; end() when none.
  Entries::const_iterator from(const Key& k, bool inclusive) const;
  Entries::const_iterator end() const { return entries_.end(); }
  // Adds the entry; false when its key is taken.
  bool insert(const Key& k, const std::string& name);
  // Drops the entry; false when there is none.
  bool erase(const Key& k);
  // The lowest index of [low, high] that `tableId` has not taken in
  // `context`, into `index`; false when every one is taken.
  bool lowestFree(uint32_t context, uint32_t tableId, uint32_t low, uint32_t high, uint32_t& index) const;

  size_t size() const { return entries_.size(); }
  void clear();

 private:
  // First index of a run -> its last index, per (context, table id).
  using Runs = std::map<uint32_t, uint32_t>;

  Entries entries_;
  std::map<std::pair<uint32_t, uint32_t>, Runs> taken_;
};

// The store of the broker's index2name_map.
extern index2name_map_store index2name_map_cdb_table;

// An iterator of index2name_map over the store, in the context of its
// environment's vSwitch/vRouter word (the system context without one).
class index2name_map_base_iterator : public smdb_iterator {
 public:
  index2name_map_base_iterator(cairn_env* env, index2name_map_store& store);

  // An iterator on the table in `env` over the broker's store.
  static smdb_iterator* makeIterator(cairn_env* env);

  // The lowest index of [low, high] free for `tableId` in the iterator's
  // context; false when the range is full.
  bool lowestFreeIndex(uint32_t tableId, uint32_t low, uint32_t high, uint32_t& index) const;

 protected:
  // The entry of the row's keys.
  cairn_err get_imp() override;
  // The entry after the row's keys; the first one when a key is missing.
  cairn_err next_imp() override;
  cairn_err nextseq_imp() override;
  // Adds the row's entry: 38 when the keys are taken.
  cairn_err create_imp() override;
  // Drops the row's entry: 37 when there is none.
  cairn_err remove_imp() override;

 private:
  uint32_t context() const;
  index2name_map_store::Key key() const;
  // The row becomes the entry at `at`; 37 at the end of the context.
  cairn_err show(index2name_map_store::Entries::const_iterator at);

  index2name_map_store& store_;
};

}  // namespace cairn
