// The persistent-table iterator: the row operations over the stored rows,
// their guards and backups, identifiers, named indexes and alternate keys,
// the notice signal and the walks.

#include "cairn/cdb/smdb_cdb_iterator.h"

#include <cstring>
#include <iterator>
#include <memory>

#include "cairn/platform/ppc/cairn_assert.h"
#include "cairn/platform/ppc/mutex.h"
#include "cairn/cdb/smdb_cdb.h"
#include "cdb_lock.h"
#include "cairn/embmgt/signals/cairn_signals.h"
#include "loadmod/heap/heap.h"
#include "ose/bytes.h"
#include "ose/ose.h"
#include "cairn/smdb/cairn_env.h"
#include "cairn/smdb/cairntype.h"
#include "cairn/smdb/smdb_error.h"
#include "cairn/smdb/smdb_list.h"
#include "cairn/smdb/smdb_row.h"
#include "cairn/smdb/smdb_table.h"

namespace cairn {

namespace {

void no_journal(smdb_cdb_iterator&, cdb_op, bool) {}

using row_set = smdb_cdb_table::row_set;

bool named_index_field(const smdb_table& table, unsigned fx) {
  return std::strcmp(table.getBaseType(fx)->name(), "NamedIndex") == 0;
}

bool test_and_incr_field(const smdb_table& table, unsigned fx) {
  return std::strcmp(table.getBaseType(fx)->name(), "TestAndIncr") == 0;
}

// The persistence mutex over changes of a table that is not automatic.
class persistence_lock : public cdb_lock {
 public:
  explicit persistence_lock(bool wanted) : cdb_lock(cairn_persistence_mutex, wanted) {}
};

// The framework's global mutex around the operations that are no hooks.
class global_lock {
 public:
  global_lock() { cairn_global_mutex->lock(); }
  ~global_lock() { cairn_global_mutex->unlock(); }
  global_lock(const global_lock&) = delete;
  global_lock& operator=(const global_lock&) = delete;
};

// A create whose owners are being asked. The broker serves the requests
// that come while it waits for owners, so a second create of the same row
// can come before the first one stores it: the row's named indexes are the
// first one's, and so is the storing. Each process lists its own (its waits
// nest), from a variable of the process, so that the list goes with a
// process that is killed.
struct create_asked {
  const smdb_row* row;
  const row_set* set;
  const create_asked* outer;
};
constexpr char kCreatesAsked[] = "CDB_CREATES_ASKED";

const create_asked* creates_asked() {
  return reinterpret_cast<const create_asked*>(ose::get_envp(ose::current_process(), kCreatesAsked));
}

class asking_owners {
 public:
  asking_owners(const smdb_row& row, const row_set* set) : asked_{&row, set, creates_asked()} { list(&asked_); }
  ~asking_owners() { list(asked_.outer); }
  asking_owners(const asking_owners&) = delete;
  asking_owners& operator=(const asking_owners&) = delete;

 private:
  static void list(const create_asked* first) {
    ose::set_envp(ose::current_process(), kCreatesAsked, reinterpret_cast<ose::OSADDRESS>(first));
  }
  create_asked asked_;
};

// The row of a create of `set` whose owners this process is asking and
// whose keys equal `row`'s; null when there is none.
const smdb_row* create_being_asked(const smdb_row& row, const row_set* set) {
  for (const create_asked* asked = creates_asked(); asked; asked = asked->outer)
    if (asked->set == set && !(row < *asked->row) && !(*asked->row < row)) return asked->row;
  return nullptr;
}

// Field `from` of `src` into field fx of `dst` (fields of one value type, or
// types of one name); `dst`'s field cleared when `src` lacks it.
void copy_between(smdb_row& dst, unsigned fx, const smdb_row& src, unsigned from) {
  if (src.haveField(from))
    dst.copyfield(fx, src, from);
  else
    dst.clearField(fx);
}

// The field of `table` with the display name of field fx of `other`; false
// when it has none.
bool same_named(const smdb_table& table, const smdb_table& other, unsigned fx, unsigned& found) {
  const char* name = other.getFieldDisplayName(fx);
  for (unsigned f = 0; f < table.nFields(); ++f) {
    if (std::strcmp(table.getFieldDisplayName(f), name) != 0) continue;
    found = f;
    return true;
  }
  return false;
}

// The fields of an alternate-key row that a main row gives it (its keys
// and its last field, the main row's key), or the key fields of a main row
// that an alternate-key row gives it: each from the same-named field of
// `src`.
void fill_related(smdb_row& dst, const smdb_row& src) {
  const smdb_table& table = dst.table();
  const unsigned last = table.nFields() - 1;
  for (unsigned fx = 0; fx < table.nFields(); ++fx) {
    if (!table.fieldIsKey(fx) && fx != last) continue;
    unsigned from;
    if (same_named(src.table(), table, fx, from)) copy_between(dst, fx, src, from);
  }
}

// A new row of `table` whose related fields `src` gives; null when the heap
// has no room.
smdb_row* related_row(smdb_table& table, const smdb_row& src) {
  smdb_row* row = smdb_row::newInstance(table);
  if (row) fill_related(*row, src);
  return row;
}

// The row store of an alternate-key or main table of `rows`.
smdb_cdb_table& related_store(const smdb_cdb_table& rows, smdb_table& table) {
  smdb_cdb_table* store = rows.store()->lookup(table);
  CAIRN_ASSERT(store != nullptr);
  return *store;
}

}  // namespace

void (*cdbjClientLogJournalEntry)(smdb_cdb_iterator&, cdb_op, bool) = no_journal;

// ---------------------------------------------------------------------------
// Guards and backups

// New rows held until the operation commits: a guard that still holds its
// row when it goes takes the row out of its set (when it went in) and
// deletes it.
class smdb_cdb_iterator::guards {
 public:
  static constexpr unsigned MaxGuards = 4;

  guards() = default;
  ~guards() {
    while (count_) {
      guard& g = held_[--count_];
      if (g.inserted) g.table->takeRow(g.key, g.at);
      delete g.row;
    }
  }
  guards(const guards&) = delete;
  guards& operator=(const guards&) = delete;

  // Puts `row` (the guard's from now on) into the set of `key` of `table`;
  // false when a row of its key is there.
  bool insert(smdb_cdb_table& table, uint32_t key, smdb_row* row) {
    CAIRN_ASSERT(count_ < MaxGuards);
    auto [at, inserted] = table.insertRow(key, row);
    held_[count_++] = {&table, key, row, inserted, at};
    return inserted;
  }
  // Commits: the rows stay where they are.
  void dropAll() { count_ = 0; }

 private:
  struct guard {
    smdb_cdb_table* table;
    uint32_t key;
    smdb_row* row;
    bool inserted;
    row_set::iterator at;
  };
  guard held_[MaxGuards];
  unsigned count_ = 0;
};

// The rows of alternate-key tables that a modify replaces, kept until it
// commits (the old rows are deleted) or rolls back (the new rows go, the
// old ones come back).
class smdb_cdb_iterator::alt_key_backups {
 public:
  static constexpr unsigned MaxAltKeysSpecifications = 3;

  alt_key_backups() = default;
  ~alt_key_backups() {
    for (unsigned i = count_; i-- > 0;) {
      backup& b = held_[i];
      if (committed_) {
        delete b.old;
        continue;
      }
      if (b.inserted) b.table->takeRow(b.key, b.at);
      delete b.fresh;
      CAIRN_ASSERT(b.table->insertRow(b.key, b.old).second);
    }
  }
  alt_key_backups(const alt_key_backups&) = delete;
  alt_key_backups& operator=(const alt_key_backups&) = delete;

  // Takes the row at `at` out of the set of `key` of `table`, keeping it.
  void takeOut(smdb_cdb_table& table, uint32_t key, row_set::iterator at) {
    CAIRN_ASSERT(count_ < MaxAltKeysSpecifications);
    smdb_row* old = table.takeRow(key, at);
    held_[count_++] = {&table, key, old, nullptr, false, {}};
  }
  // Puts the new row of the last backup in; false when its key is taken.
  bool putIn(smdb_row* fresh) {
    backup& b = held_[count_ - 1];
    b.fresh = fresh;
    auto [at, inserted] = b.table->insertRow(b.key, fresh);
    b.inserted = inserted;
    b.at = at;
    return inserted;
  }
  void rollBack() { committed_ = false; }

 private:
  struct backup {
    smdb_cdb_table* table;
    uint32_t key;
    smdb_row* old;
    smdb_row* fresh;
    bool inserted;
    row_set::iterator at;
  };
  backup held_[MaxAltKeysSpecifications];
  unsigned count_ = 0;
  bool committed_ = true;
};

// ---------------------------------------------------------------------------
// The iterator

smdb_cdb_iterator::smdb_cdb_iterator(smdb_table& table, cairn_env* env, smdb_cdb_table* rows)
    : smdb_iterator(table, env), rows_(rows) {}

smdb_cdb_iterator::smdb_cdb_iterator(const smdb_cdb_iterator& other)
    : smdb_iterator(other), options(other.options), rows_(other.rows_) {}

smdb_cdb_iterator::~smdb_cdb_iterator() = default;

uint32_t smdb_cdb_iterator::requestKey() const { return env() ? env()->subRealm & 0xFFFF : 0; }

bool smdb_cdb_iterator::automatic() const { return rows_->automatic(); }

bool smdb_cdb_iterator::isAltKeyTable() const { return rows_->altKeys() && rows_->altKeys()->main; }

row_set::iterator smdb_cdb_iterator::findStored(bool create) {
  set_ = rows_->getSet(requestKey(), create);
  if (!set_) return {};
  position_ = set_->find(&row());
  return position_;
}

bool smdb_cdb_iterator::found(row_set::iterator at) const { return set_ && at != set_->end(); }

cairn_err smdb_cdb_iterator::load(row_set::iterator at) {
  if (!found(at)) return CAIRN_NO_ENTRY;
  row() = **at;
  clearPositioned();
  return CAIRN_SUCCESS;
}

cairn_err smdb_cdb_iterator::get_imp() {
  lookupNamedIndex();
  const row_set::iterator at = findStored(false);
  if (found(at)) return load(at);
  if (nKeys()) return CAIRN_NO_ENTRY;
  row().clearAllFields();
  default_imp();
  return CAIRN_SUCCESS;
}

cairn_err smdb_cdb_iterator::next_imp() {
  if (!nKeys()) return smdb_iterator::next_imp();
  lookupNamedIndex();
  set_ = rows_->getSet(requestKey(), false);
  if (!set_) return CAIRN_NO_ENTRY;
  position_ = set_->upper_bound(&row());
  return load(position_);
}

cairn_err smdb_cdb_iterator::nextseq_imp() {
  if (!nKeys()) return smdb_iterator::next_imp();
  if (!found(position_)) return CAIRN_NO_ENTRY;
  return load(++position_);
}

bool smdb_cdb_iterator::pendingUpgradeConfirmed(const char* question) {
  return !rows_->upgradeRealm(requestKey()) || confirm(question);
}

cairn_err smdb_cdb_iterator::drawFreeKey(uint32_t key) {
  unsigned drawn = 0;
  bool assigned = false;
  for (unsigned fx = 0; fx < nKeys(); ++fx) {
    if (row().haveField(fx) || !test_and_incr_field(table(), fx)) continue;
    drawn = fx;
    break;
  }
  if (cairn_err r = assignTestAndIncrValue(key, assigned, true)) return r;
  while (found(findStored(true))) {
    if (!assigned) return CAIRN_DUPLICATE_ENTRY;
    row().clearField(drawn);
    if (cairn_err r = assignTestAndIncrValue(key, assigned, true)) return r;
  }
  return CAIRN_SUCCESS;
}

cairn_err smdb_cdb_iterator::create_imp() {
  if (isAltKeyTable()) return CAIRN_CMD_FAILED;
  if (!pendingUpgradeConfirmed(
          "This table is pending an upgrade. Creating a new entry in this table might effect the upgrade process."))
    return CAIRN_CONFIRM_NEEDED;
  persistence_lock lock(!automatic());
  const uint32_t key = requestKey();
  const row_set* set = rows_->getSet(key, true);
  if (cairn_err r = drawFreeKey(key)) return r;
  // The same row's create before this one, still asking its owners: its
  // keys, with the indexes its names were given, are this one's.
  if (const smdb_row* first = create_being_asked(row(), set)) copyKeyFields(*first);
  bool assigned = false;
  if (cairn_err r = assignTestAndIncrValue(key, assigned, false)) return r;
  if (!automatic() && !rows_->store()->reserveDumpSpace(estimateRecordSize(row()), true)) return CAIRN_RESOURCE_LIMIT;

  const bool named = !lookupNamedIndex();
  if (named && !assignNamedIndex()) {
    // What the fields before the refused one were given goes back.
    const uint32_t invalid = getInvalidField();
    unassignNamedIndex();
    setInvalidField(invalid);
    return CAIRN_INVALID_FIELD;
  }
  // Every way out below but the commit gives the indexes back.
  auto undoNames = [&](cairn_err r) {
    if (named) unassignNamedIndex();
    return r;
  };
  if (!(options & kNoNotice)) {
    asking_owners asking(row(), set);
    if (cairn_err r = notify_imp(op_create)) return undoNames(r);
  }
  // The owners agreed to the row that the create before this one stores.
  if (create_being_asked(row(), set)) return undoNames(CAIRN_DUPLICATE_ENTRY);

  guards held;
  smdb_row* copy = smdb_row::newInstance(row());
  if (!copy) return undoNames(CAIRN_RESOURCE_LIMIT);
  if (!held.insert(*rows_, key, copy)) return undoNames(CAIRN_DUPLICATE_ENTRY);
  if (cairn_err r = insertAltKeyRows(held)) return undoNames(r);
  journal(cdb_op::create);
  held.dropAll();
  countChange(cdb_op::create);
  return CAIRN_SUCCESS;
}

cairn_err smdb_cdb_iterator::insertAltKeyRows(guards& held) {
  const smdb_cdb_table::alt_key_tables* keys = rows_->altKeys();
  if (!keys || !keys->alternates) return CAIRN_SUCCESS;
  for (smdb_table* const* alt = keys->alternates; *alt; ++alt) {
    smdb_row* row = related_row(**alt, this->row());
    if (!row) return CAIRN_RESOURCE_LIMIT;
    ++(*alt)->changeCounter;
    if (!held.insert(related_store(*rows_, **alt), requestKey(), row)) return CAIRN_DUPLICATE_ENTRY;
  }
  return CAIRN_SUCCESS;
}

cairn_err smdb_cdb_iterator::createKeylessRow() {
  std::unique_ptr<smdb_row> request(smdb_row::newInstance(row()));
  if (!request) return CAIRN_RESOURCE_LIMIT;
  row().clearAllFields();
  const uint32_t saved = options;
  options |= kNoNotice;
  const bool created = create();
  options = saved;
  const cairn_err r = result();
  row() = *request;
  return created ? CAIRN_SUCCESS : r;
}

bool smdb_cdb_iterator::restatesStored(const smdb_row& stored) const {
  for (unsigned fx = nKeys(); fx < table().nFields(); ++fx) {
    if (!row().haveField(fx)) continue;
    if (!stored.haveField(fx) || !table().getFieldType(fx)->equal(row().value(fx), stored.value(fx))) return false;
  }
  return true;
}

cairn_err smdb_cdb_iterator::reserveModifySpace(const smdb_row& stored, bool& counts) {
  counts = true;
  if (automatic() || rows_->store()->reserveDumpSpace(estimateRecordSize(row()), false)) return CAIRN_SUCCESS;
  // Without space the row may only keep what it holds, which is no change.
  if (restatesStored(stored)) {
    counts = false;
    return CAIRN_SUCCESS;
  }
  return rows_->store()->reserveDumpSpace(estimateRecordSize(row()), true) ? CAIRN_SUCCESS : CAIRN_RESOURCE_LIMIT;
}

cairn_err smdb_cdb_iterator::modify_imp() {
  if (isAltKeyTable()) return CAIRN_CMD_FAILED;
  if (!pendingUpgradeConfirmed(
          "This table is pending an upgrade. Modifying this table might effect the table upgrade process"))
    return CAIRN_CONFIRM_NEEDED;
  persistence_lock lock(!automatic());
  const uint32_t operations = table().changeCounter;
  const uint32_t key = requestKey();
  row_set::iterator at = findStored(true);
  if (!found(at)) {
    if (nKeys()) return CAIRN_NO_ENTRY;
    if (cairn_err r = createKeylessRow()) return r;
    at = findStored(true);
    if (!found(at)) return CAIRN_NO_ENTRY;
  }
  bool counts = true;
  if (cairn_err r = reserveModifySpace(**at, counts)) return r;
  std::unique_ptr<smdb_row> fresh(smdb_row::newInstance(**at));
  if (!fresh) return CAIRN_RESOURCE_LIMIT;
  lock.release();

  if (!(options & kNoNotice)) {
    // The owners see the whole row.
    const smdb_row& stored = **at;
    for (unsigned fx = nKeys(); fx < table().nFields(); ++fx)
      if (!row().haveField(fx) && stored.haveField(fx)) row().copy(stored, fx);
    if (cairn_err r = notify_imp(op_modify)) return r;
  }

  lock.take();
  if (table().changeCounter != operations) {
    at = findStored(true);
    if (!found(at)) return CAIRN_NO_ENTRY;
  }
  row().copyOutMarkedValues(*fresh);
  alt_key_backups backups;
  if (cairn_err r = modifyAltKeyTables(backups, **at, *fresh)) {
    backups.rollBack();
    return r;
  }
  position_ = rows_->replaceRow(key, at, fresh.release());
  journal(cdb_op::modify);
  if (counts) countChange(cdb_op::modify);
  return CAIRN_SUCCESS;
}

cairn_err smdb_cdb_iterator::modifyAltKeyTables(alt_key_backups& backups, const smdb_row& oldRow,
                                                const smdb_row& newRow) {
  const smdb_cdb_table::alt_key_tables* keys = rows_->altKeys();
  if (!keys || !keys->alternates) return CAIRN_SUCCESS;
  for (smdb_table* const* alt = keys->alternates; *alt; ++alt) {
    smdb_cdb_table& store = related_store(*rows_, **alt);
    std::unique_ptr<smdb_row> oldKey(related_row(**alt, oldRow));
    smdb_row* fresh = related_row(**alt, newRow);
    if (!oldKey || !fresh) {
      delete fresh;
      return CAIRN_RESOURCE_LIMIT;
    }
    row_set* rows = store.getSet(requestKey(), true);
    const row_set::iterator stored = rows->find(oldKey.get());
    if (stored == rows->end()) {
      delete fresh;
      return CAIRN_RESOURCE_LIMIT;
    }
    ++(*alt)->changeCounter;
    backups.takeOut(store, requestKey(), stored);
    if (!backups.putIn(fresh)) return CAIRN_DUPLICATE_ENTRY;
  }
  return CAIRN_SUCCESS;
}

cairn_err smdb_cdb_iterator::remove_imp() {
  persistence_lock lock(!automatic());
  const uint32_t operations = table().changeCounter;
  const uint32_t key = requestKey();
  row_set::iterator at = findStored(true);
  if (!found(at)) return CAIRN_NO_ENTRY;
  if (isAltKeyTable()) return removeThroughMainTable();

  lock.release();
  if (!(options & kNoNotice)) {
    load(at);
    if (cairn_err r = notify_imp(op_remove)) return r;
  }
  lock.take();
  if (table().changeCounter != operations) {
    at = findStored(true);
    if (!found(at)) return CAIRN_SUCCESS;
  }
  // The stored row holds the indexes its names were given.
  load(at);
  unassignNamedIndex();
  removeAltKeyRows(**at);
  journal(cdb_op::remove);
  if (!automatic()) rows_->store()->reduceDumpSpace(estimateRecordSize(**at), false);
  rows_->eraseRow(key, at);
  countChange(cdb_op::remove);
  return CAIRN_SUCCESS;
}

cairn_err smdb_cdb_iterator::removeThroughMainTable() {
  load(position_);
  smdb_table& mainTable = *rows_->altKeys()->main;
  refp<smdb_iterator> main = mainTable.makeIterator(env());
  if (!main) return CAIRN_RESOURCE_LIMIT;
  auto* stored = dynamic_cast<smdb_cdb_iterator*>(main.get());
  if (!stored) return CAIRN_CMD_FAILED;
  stored->options = options;
  stored->copySameNamedFields(*this);
  const cairn_err r = stored->remove_imp();
  setMessageText(stored->message());
  return r;
}

void smdb_cdb_iterator::removeAltKeyRows(const smdb_row& stored) {
  const smdb_cdb_table::alt_key_tables* keys = rows_->altKeys();
  if (!keys || !keys->alternates) return;
  for (smdb_table* const* alt = keys->alternates; *alt; ++alt) {
    std::unique_ptr<smdb_row> altKey(related_row(**alt, stored));
    smdb_cdb_table& store = related_store(*rows_, **alt);
    row_set* rows = store.getSet(requestKey(), true);
    const row_set::iterator at = altKey ? rows->find(altKey.get()) : rows->end();
    if (at == rows->end()) continue;
    ++(*alt)->changeCounter;
    store.eraseRow(requestKey(), at);
  }
}

void smdb_cdb_iterator::journal(cdb_op op) {
  if (!(options & kNoJournal)) cdbjClientLogJournalEntry(*this, op, true);
}

void smdb_cdb_iterator::countChange(cdb_op op) {
  if (automatic()) return;
  smdb_cdb& store = *rows_->store();
  ++store.changeCounter;
  store.noteOperation(op);
}

// ---------------------------------------------------------------------------
// Hooks

cairn_err smdb_cdb_iterator::notify_imp(op_t) { return CAIRN_SUCCESS; }

void smdb_cdb_iterator::copyKeyFields(const smdb_row& other) {
  for (unsigned fx = 0; fx < nKeys(); ++fx) {
    unsigned from;
    if (same_named(other.table(), table(), fx, from) && other.haveField(from)) row().copyfield(fx, other, from);
  }
  clearPositioned();
}

cairn_err smdb_cdb_iterator::upgrade_imp(op_t, uint32_t versionInCdb) {
  if (versionInCdb >= table().version() || row().haveAllRequiredFields()) return CAIRN_CONTINUE_QUERY;
  for (unsigned fx = 0; fx < table().nFields(); ++fx) {
    if (row().haveField(fx) || !table().fieldIsRequired(fx)) continue;
    table().getFieldType(fx)->setMinimum(row().value(fx));
    row().markField(fx);
  }
  return CAIRN_CONTINUE_QUERY;
}

cairn_err smdb_cdb_iterator::downgrade_imp(op_t, uint32_t) { return CAIRN_CONTINUE_QUERY; }

// ---------------------------------------------------------------------------
// More of the stored rows

unsigned smdb_cdb_iterator::copySameNamedFields(const smdb_iterator& other) {
  const auto* stored = dynamic_cast<const smdb_cdb_iterator*>(&other);
  if (!stored || !stored->isAltKeyTable()) return smdb_iterator::copySameNamedFields(other.row());
  // The main row that the alternate-key row names.
  smdb_cdb_table& main = related_store(*stored->rows_, *stored->rows_->altKeys()->main);
  std::unique_ptr<smdb_row> mainKey(related_row(main.getTable(), other.row()));
  row_set* rows = main.getSet(stored->requestKey(), false);
  if (!mainKey || !rows) return smdb_iterator::copySameNamedFields(other.row());
  const row_set::iterator at = rows->find(mainKey.get());
  return smdb_iterator::copySameNamedFields(at != rows->end() ? **at : other.row());
}

bool smdb_cdb_iterator::removeFields(bool& nowEmpty) {
  global_lock global;
  persistence_lock lock(!automatic());
  const bool keyed = row().haveAllKeys();
  const row_set::iterator at = keyed ? findStored(false) : row_set::iterator{};
  if (!keyed || !found(at)) {
    setResult(CAIRN_NO_ENTRY);
    return false;
  }
  smdb_row& stored = **at;
  for (unsigned fx = nKeys(); fx < table().nFields(); ++fx)
    if (row().haveField(fx)) stored.clearField(fx);
  countChange(cdb_op::field_removal);
  nowEmpty = stored.haveNoValues();
  setResult(CAIRN_SUCCESS);
  return true;
}

uint32_t smdb_cdb_iterator::getSize() {
  global_lock global;
  return uint32_t(rows_->getSet(requestKey(), true)->size());
}

bool smdb_cdb_iterator::getLast() {
  row().clearAllValues();
  global_lock global;
  set_ = rows_->getSet(requestKey(), true);
  if (set_->empty()) {
    setResult(CAIRN_NO_ENTRY);
  } else {
    position_ = std::prev(set_->end());
    setResult(load(position_));
  }
  return true;
}

bool smdb_cdb_iterator::previous() {
  if (!row().haveAllKeys()) {
    bool anyKey = false;
    for (unsigned fx = 0; fx < nKeys(); ++fx) anyKey = anyKey || row().haveField(fx);
    if (!anyKey) return getLast();
    minimizeKeys();
  }
  global_lock global;
  set_ = rows_->getSet(requestKey(), true);
  const row_set::iterator at = set_->lower_bound(&row());
  if (at == set_->begin()) {
    setResult(CAIRN_NO_ENTRY);
    return true;
  }
  position_ = std::prev(at);
  setResult(load(position_));
  return true;
}

cairn_err smdb_cdb_iterator::replay() {
  global_lock global;
  while (next()) notify_imp(op_create);
  return result();
}

uint32_t smdb_cdb_iterator::estimateRecordSize(const smdb_row& row) const {
  uint32_t size = 1;
  for (unsigned fx = 0; fx < table().nFields(); ++fx) {
    if (!row.haveField(fx)) continue;
    const smdb_bytes saved = row.toCDB(fx, *this);
    size += saved.length == 4 ? 1 : uint32_t(saved.length) + 1;
  }
  return size;
}

cairn_Signal_t* smdb_cdb_iterator::makeNotifySignal(op_t op, em_RegType_t type, uint32_t requestId) {
  ose::SIGSELECT number;
  switch (op) {
    case op_create: number = nKeys() ? CAIRN_CREATE : CAIRN_MODIFY; break;
    case op_modify: number = CAIRN_MODIFY; break;
    case op_remove: number = CAIRN_DELETE; break;
    default: return nullptr;
  }
  unsigned char* payload = nullptr;
  uint32_t length = 0;
  if (!toSignal(payload, length)) return nullptr;
  cairn_Signal_t* sig = cairn_kalloc(length + 80, number);
  if (!sig) {
    loadmod::free(payload);
    return nullptr;
  }
  auto* s = reinterpret_cast<uint8_t*>(sig);
  CairnHeader header;
  cairn_env::setupCairnHeader(header, env());
  std::memcpy(s + kSubRealm, header.bytes, CairnHeader::kBytes);
  ose::put32(s, kSigVersion, CAIRN_SIG_VERSION);
  ose::put32(s, kEnvWord, env() ? env()->originProcess : 0);
  ose::put32(s, kReplyCookie, this->requestId);
  ose::put32(s, kTableId, table().id());
  ose::put32(s, kTableVersion, table().version());
  ose::put32(s, kRequestId, requestId);
  ose::put32(s, kResult, CAIRN_SUCCESS);
  const uint16_t flags = ose::get16(s, kFlags);
  ose::put16(s, kFlags, type == OBSERVER ? flags | CAIRN_FLAG_OBSERVER : flags & ~CAIRN_FLAG_OBSERVER);
  ose::put32(s, kAreaLength, length);
  if (length) std::memcpy(s + kArea, payload, length);
  ose::put32(s, kArea + length, 0);
  loadmod::free(payload);
  return sig;
}

// ---------------------------------------------------------------------------
// Identifiers and named indexes

cairn_err smdb_cdb_iterator::assignTestAndIncrValue(uint32_t key, bool& assigned, bool keys) {
  assigned = false;
  const unsigned first = keys ? 0 : nKeys(), end = keys ? nKeys() : table().nFields();
  for (unsigned fx = first; fx < end; ++fx) {
    if (row().haveField(fx) || !test_and_incr_field(table(), fx)) continue;
    uint32_t id = 0;
    if (!rows_->getNextTestAndIncrID(key, fx, id)) return CAIRN_RESOURCE_LIMIT;
    table().getFieldType(fx)->fromBytes(row().value(fx), smdb_bytes::number(id));
    row().markField(fx);
    clearPositioned();
    assigned = true;
    return CAIRN_SUCCESS;
  }
  return CAIRN_SUCCESS;
}

namespace {

enum class named_op { lookup, assign, unassign };

// The operation on field fx of `it`'s row: through its list for a list
// field; true for a type without named indexes.
bool run_named(smdb_iterator& it, unsigned fx, named_op op) {
  const smdb_table& table = it.table();
  const void* v = it.row().value(fx);
  if (table.fieldIsList(fx)) {
    switch (op) {
      case named_op::lookup: return smdb_type_list_instance.lookupName(v, it);
      case named_op::assign: return smdb_type_list_instance.assignIndex(v, it);
      case named_op::unassign: return smdb_type_list_instance.unassignIndex(v, it);
    }
  }
  const auto* ops = dynamic_cast<const named_index_ops*>(table.getBaseType(fx));
  if (!ops) return true;
  switch (op) {
    case named_op::lookup: return ops->lookupName(v, it);
    case named_op::assign: return ops->assignIndex(v, it);
    case named_op::unassign: return ops->unassignIndex(v, it);
  }
  return true;
}

}  // namespace

bool smdb_cdb_iterator::lookupNamedIndex() {
  for (unsigned fx = 0; fx < nKeys(); ++fx)
    if (row().haveField(fx) && named_index_field(table(), fx) && !run_named(*this, fx, named_op::lookup)) return false;
  return true;
}

bool smdb_cdb_iterator::assignNamedIndex() {
  for (unsigned fx = 0; fx < table().nFields(); ++fx) {
    if (!row().haveField(fx) || !named_index_field(table(), fx) || run_named(*this, fx, named_op::assign)) continue;
    setInvalidField(fx);
    return false;
  }
  return true;
}

bool smdb_cdb_iterator::unassignNamedIndex() {
  for (unsigned fx = 0; fx < table().nFields(); ++fx)
    if (named_index_field(table(), fx) && !run_named(*this, fx, named_op::unassign)) return false;
  return true;
}

}  // namespace cairn
