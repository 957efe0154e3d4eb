// smdb_cdb_iterator: the row operations of persistent tables in the broker.
//
// An smdb_iterator whose get, next, create, modify and remove work on the
// rows that the broker keeps in memory (smdb_cdb_table) instead of asking an
// owning process. It keeps the stored rows consistent with what hangs on
// them: the space reserved for the next dump (smdb_cdb), test-and-increment
// identifiers, named indexes (names the broker numbers,
// cairn/types/NamedIndex.h), alternate-key tables, the journal of changes
// and the notice to the processes that own or observe the table
// (notify_imp, which the broker's iterators supply). Every change completes
// or leaves the stored rows as they were: new rows are held by guards until
// the operation commits, and rows replaced in alternate-key tables stay as
// backups until then.
//
// Changes of tables that are not automatic hold the persistence mutex
// (cairn/smdb/smdb_error.h) against the dump; modify and remove let it go
// while owners are asked, and look their row up again when the table
// changed meanwhile. An iterator lives for one request, one restored record, one
// journal entry or one replay.
//
// The management applications have their own build of this class
// (cairn_broker_mgmtapp), which forwards every row operation to the broker.
#pragma once

#include <cstdint>

#include "cairn/cdb/smdb_cdb.h"
#include "cairn/cdb/smdb_cdb_table.h"
#include "cairn/embmgt/regkey.h"
#include "cairn/embmgt/transport.h"
#include "cairn/smdb/smdb_iterator.h"

namespace cairn {

class smdb_cdb_iterator : public smdb_iterator {
 public:
  // Bits of `options`.
  static constexpr uint32_t kNoNotice = 0x01;   // owners and observers are not told
  static constexpr uint32_t kNoJournal = 0x08;  // the change is not journalled
  // The options of the restore and of the journal's recovery.
  static constexpr uint32_t kRestoring = 15;

  // An iterator of `table` for `env` (null: the system's own) over `rows`,
  // the table's row store.
  smdb_cdb_iterator(smdb_table& table, cairn_env* env, smdb_cdb_table* rows);
  // A fresh iterator on the same table, environment and store, with the
  // same options.
  smdb_cdb_iterator(const smdb_cdb_iterator& other);
  ~smdb_cdb_iterator() override;

  // --- Row operations (smdb_iterator's hooks), each answering a result
  // code: 0, 1 (a confirmation is needed), 35 (a field's value or named
  // index is refused; the field is the invalid one), 36 (not on an
  // alternate-key table), 37, 38, 41 (no identifier left, or the next dump
  // would not fit), or the code of a notice that was refused.

  // The stored row of the keys; a table without keys has its one row, with
  // the defaults while it was never written.
  cairn_err get_imp() override;
  // The first stored row after the keys. A table without keys: the base's.
  cairn_err next_imp() override;
  // The row after the one found last.
  cairn_err nextseq_imp() override;
  // A create of a row whose create (by the same process) is still asking
  // the owners takes that one's keys and named indexes and is asked of the
  // owners in turn: when they agree, 38, as the first one stores the row.
  cairn_err create_imp() override;
  // A table without keys has its row created (with its defaults) first.
  cairn_err modify_imp() override;
  cairn_err remove_imp() override;

  // The notice of a change to the table's owners and observers, before it
  // is stored: 0 here; the broker's iterators tell whom they serve.
  cairn_err notify_imp(op_t op) override;
  // The key fields of this table that have a field of the same display
  // name in `other`'s table (key or value), copied from it.
  void copyKeyFields(const smdb_row& other) override;
  void copyKeyFields(const smdb_iterator& other) { copyKeyFields(other.row()); }
  // The upgrade hook of a stored row of an older version (`versionInCdb`):
  // every required key or value field the row lacks gets its type's
  // minimum. 46 ("not handled here, go on").
  virtual cairn_err upgrade_imp(op_t op, uint32_t versionInCdb);
  // 46.
  virtual cairn_err downgrade_imp(op_t op, uint32_t version);

  // --- More of the stored rows

  // The same-named fields of `other`'s row, or, when `other` works on an
  // alternate-key table, of the main row its row names.
  unsigned copySameNamedFields(const smdb_iterator& other);
  // Clears in the stored row of the keys every value field that the
  // iterator's row holds; `nowEmpty` tells whether the stored row has no
  // value left. False (result 37) when a key is missing or there is no
  // stored row.
  bool removeFields(bool& nowEmpty);
  // The number of stored rows of the request's key (its set is made).
  uint32_t getSize();
  // The last stored row of the request's key (result 0), or result 37.
  bool getLast();
  // The stored row before the row's keys (missing keys take their
  // minimum; none at all: the last row), or result 37.
  bool previous();
  // Every stored row offered to notify_imp as a create, in key order: the
  // last next's result (37 after the last row).
  cairn_err replay();

  // The management message that tells the processes of registration
  // `type` of the change `op` (create, modify or remove) of the row: the
  // row's fields behind a header from the environment, the origin process,
  // the iterator's request as reply cookie, the table's id and version and
  // `requestId`; a create of a table without keys travels as a modify. Null
  // when the row cannot be encoded, no signal can be had or `op` is no
  // change.
  cairn_Signal_t* makeNotifySignal(op_t op, em_RegType_t type, uint32_t requestId);

  // The space a row is reckoned to take in a dump: 1, plus per field it
  // holds 1 for a 4-byte saved form, else the form's length plus 1.
  uint32_t estimateRecordSize(const smdb_row& row) const;

  // --- Named indexes (fields whose base type is "NamedIndex") and
  // test-and-increment identifiers of the row

  // The names of the key fields the row holds, from their indexes; false
  // at the first that does not resolve.
  bool lookupNamedIndex();
  // Indexes for the names of every field the row holds; false at the first
  // that gets none, which becomes the invalid field.
  bool assignNamedIndex();
  // Releases the index of every named-index field; false at the first
  // failure.
  bool unassignNamedIndex();
  // Gives the first key field (`keys`) or value field that the row lacks
  // and whose type is "TestAndIncr" the next identifier of the request's
  // key; `assigned` tells whether one was. 41 when none is left.
  cairn_err assignTestAndIncrValue(uint32_t key, bool& assigned, bool keys);

  smdb_cdb_table* cdbTable() const { return rows_; }
  // The request's key: the low 16 bits of the environment's vSwitch/vRouter
  // word (0 without an environment).
  uint32_t requestKey() const;

  // kNoNotice, kNoJournal.
  uint32_t options = 0;

 private:
  class guards;
  class alt_key_backups;

  bool automatic() const;
  bool isAltKeyTable() const;
  // The stored row with the keys of the iterator's row in the request's
  // set (made with `create`); the position stays for nextseq.
  smdb_cdb_table::row_set::iterator findStored(bool create);
  bool found(smdb_cdb_table::row_set::iterator at) const;
  // Loads the stored row at `at` into the iterator's row: 0, or 37 at the
  // set's end.
  cairn_err load(smdb_cdb_table::row_set::iterator at);
  // Asks the user to go on while the request's key awaits an upgrade.
  bool pendingUpgradeConfirmed(const char* question);
  // Draws identifiers for missing keys until the key is free.
  cairn_err drawFreeKey(uint32_t key);
  // The value fields the iterator's row holds equal the stored row's.
  bool restatesStored(const smdb_row& stored) const;
  // Reserves the next dump's space for a modify of `stored`: 0, or 41 with
  // the lack's event. A modify that only restates the stored values passes
  // without space, and `counts` then tells that it is no change.
  cairn_err reserveModifySpace(const smdb_row& stored, bool& counts);
  // A modify of the only row of a table without keys that was never written:
  // the row is created first, with its defaults and without notice.
  cairn_err createKeylessRow();
  cairn_err insertAltKeyRows(guards& held);
  cairn_err modifyAltKeyTables(alt_key_backups& backups, const smdb_row& oldRow, const smdb_row& newRow);
  void removeAltKeyRows(const smdb_row& stored);
  cairn_err removeThroughMainTable();
  void journal(cdb_op op);
  void countChange(cdb_op op);

  smdb_cdb_table* rows_;
  smdb_cdb_table::row_set* set_ = nullptr;
  smdb_cdb_table::row_set::iterator position_;
};

// The journal client's entry for a change of a stored row that is not to be
// kept out of the journal, made after the change (`committed`). Nothing
// until the journal client installs its own.
extern void (*cdbjClientLogJournalEntry)(smdb_cdb_iterator& it, cdb_op op, bool committed);

}  // namespace cairn
