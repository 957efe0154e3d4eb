// smdb_cdb_table: the rows of one persistent table in the broker's
// configuration database.
//
// One ordered row set per sub-realm key (the low 16 bits of a request's
// vSwitch/vRouter word masked to the table's virtualization level), the
// next test-and-increment identifier per key, the keys whose stored rows
// still await a schema upgrade, and the table's place in an alternate-key
// relation. The broker's generated units make one object per persistent
// table, named after the table with the suffix _cdb_table, joined to the
// default store as they are constructed; the row operations of
// smdb_cdb_iterator (cairn/cdb/smdb_cdb_iterator.h) work on it, the dump and
// the restore walk it.
//
// Rows in a set are owned by the set, in key order (smdb_row::operator<),
// no two with equal keys. Every row that enters or leaves a set goes
// through insertRow, eraseRow or takeRow, so that a table derived from this
// one may keep an index of its rows beside the sets (rowAdded, rowRemoved).
//
// The broker's processes use it one at a time: the persistence mutex
// (cairn/smdb/smdb_error.h) orders changes against the dump.
#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include "cairn/cdb/stable_flat_set.h"

namespace cairn {

class cairn_env;
class smdb_cdb;
class smdb_iterator;
class smdb_row;
class smdb_table;

class smdb_cdb_table {
 public:
  struct row_less {
    bool operator()(const smdb_row* a, const smdb_row* b) const;
  };
  // Its iterators stay valid while other rows come and go, as a std::set's.
  using row_set = stable_flat_set<smdb_row*, row_less>;

  // An alternate-key relation. An alternate-key table holds one row per row
  // of its main table, keyed by other fields of the main row; its last
  // field holds the main row's key of the same name, which is how an
  // alternate row names its main row. `main` names the main table of an
  // alternate-key table (null for any other), `alternates` the
  // null-terminated list of a main table's alternate-key tables (null when
  // it has none).
  struct alt_key_tables {
    smdb_table* main;
    smdb_table* const* alternates;
  };

  // The factory of the broker's iterators of a table that has its own (null:
  // the broker's iterator of persistent tables serves it).
  using factory = smdb_iterator* (*)(cairn_env* env);

  // The row store of `table` in `store` (null: the default store), joined to
  // the store's list. The table's descriptor is only referred to: it may be
  // constructed after this object.
  smdb_cdb_table(smdb_table& table, smdb_cdb* store, const alt_key_tables* altKeys = nullptr,
                 factory makeIterator = nullptr);
  // Leaves the rows to the load module's heap, which they live in.
  virtual ~smdb_cdb_table();
  smdb_cdb_table(const smdb_cdb_table&) = delete;
  smdb_cdb_table& operator=(const smdb_cdb_table&) = delete;

  smdb_table& getTable() const { return table_; }
  smdb_cdb* store() const { return store_; }
  smdb_cdb_table* next() const { return next_; }
  const alt_key_tables* altKeys() const { return altKeys_; }
  factory iteratorFactory() const { return factory_; }
  // The table is marked automatic: its rows are never dumped and its
  // changes are not accounted.
  bool automatic() const;

  // `key` (a vSwitch/vRouter word) masked to the table's level.
  uint32_t maskedKey(uint32_t key) const;

  // The row set of the masked key; when there is none, a new empty one
  // with `create`, else null.
  row_set* getSet(uint32_t key, bool create);
  // The row sets by masked key, for the walks of the dump and the tests.
  const std::map<uint32_t, row_set>& rowSets() const { return rowSets_; }

  // Puts `row` into the set of the masked key (made when missing); the
  // position and whether it went in (not when a row of the same key is
  // there: the caller still owns `row` then).
  std::pair<row_set::iterator, bool> insertRow(uint32_t key, smdb_row* row);
  // Takes the row at `at` out of the set of the masked key and hands it to
  // the caller.
  smdb_row* takeRow(uint32_t key, row_set::iterator at);
  // Takes the row at `at` out and deletes it.
  void eraseRow(uint32_t key, row_set::iterator at);
  // Puts `row` in place of the row at `at` in the set of the masked key,
  // whose key it has, and deletes the old one; the new row's position.
  row_set::iterator replaceRow(uint32_t key, row_set::iterator at, smdb_row* row);
  // Deletes every row stored under exactly `key` (not masked); the set
  // stays, empty.
  void eraseAll(uint32_t key);

  // Whether the dump writes the rows of `key`: never for an automatic
  // table; for a deprecated table only while the key is marked for
  // upgrade.
  bool dumpTable(uint32_t key) const;

  // --- Upgrade marks, by masked key

  // Marks the key's stored rows as written under `version`; a key marked
  // already keeps its first version.
  void markRealmForUpgrade(uint32_t key, uint32_t version);
  // The version marked for the key, 0 when it is not marked.
  uint32_t upgradeRealm(uint32_t key) const;
  // The version marked for the key, else the table's current version.
  uint32_t getVersionInCdb(uint32_t key) const;
  // Removes the key's mark (when there is one) and reports the key as
  // upgraded to the upgrade tracking (smdb_cdb_upgrade::realmUpgraded),
  // saying whether every key of the table is done.
  void realmUpgraded(uint32_t key);

  // --- Test-and-increment identifiers: one counter per masked key, shared
  // by every test-and-increment field of the table.

  // Draws the next identifier of field `field` for the key into `id`: the
  // counter (starting at the range's minimum for a range field, else at 1),
  // which then moves on. False, the counter unchanged, when a range field's
  // counter is past the range's maximum. A field beyond the table is a
  // fatal assertion.
  bool getNextTestAndIncrID(uint32_t key, unsigned field, uint32_t& id);
  // Sets the key's counter (made when missing) to `id`.
  void setNextTestAndIncrID(uint32_t key, uint32_t id);
  // The key's counter; false when it has none.
  bool nextTestAndIncrID(uint32_t key, uint32_t& id) const;

 protected:
  // A row entered or left the set of the masked `key`; nothing by default.
  virtual void rowAdded(uint32_t /*key*/, const smdb_row& /*row*/) {}
  virtual void rowRemoved(uint32_t /*key*/, const smdb_row& /*row*/) {}

 private:
  std::map<uint32_t, row_set> rowSets_;
  std::map<uint32_t, uint32_t> counters_;
  smdb_table& table_;
  smdb_cdb* store_;
  smdb_cdb_table* next_ = nullptr;
  std::unique_ptr<std::map<uint32_t, uint32_t>> upgradeMarks_;
  const alt_key_tables* altKeys_;
  factory factory_;

  friend class smdb_cdb;
};

}  // namespace cairn
