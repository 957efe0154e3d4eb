// The tests' in-memory store.
#include "memory_store.h"

#include <algorithm>
#include <cstring>

#include "cairn/smdb/cairn_env.h"
#include "cairn/smdb/cairntype.h"
#include "cairn/smdb/named_index_value.h"
#include "cairn/smdb/smdb_table.h"

namespace cairn::test {

namespace {

// Serves table rows from memory to the iterators that tests use. A registry maps a table's address
// to its store, and the factory the store installs looks the table up there to build a
// memory_iterator. A hook goes through called() first, which counts the call and may answer in its
// place; only then does it touch the rows, which are kept in key order. Served writes end in
// written(), which fills both the store's own list and the journal shared by the stores.
std::map<const smdb_table*, memory_store*>& stores() {
  // Built on first use, so a store constructed during static initialisation finds the map ready.
  static std::map<const smdb_table*, memory_store*> all;
  return all;
}

smdb_iterator* make_memory_iterator(cairn_env* env, smdb_table& table) {
  memory_store* store = memory_store::of(table);
  return store ? new memory_iterator(table, env, *store) : nullptr;
}

// The same keys; a named index whose index is not known yet names the row
// of its name, as the broker resolves it.
bool same_keys(const smdb_row& a, const smdb_row& b) {
  // Neither row sorts before the other, so the keys are equal and no field needs a look.
  if (!(a < b) && !(b < a)) return true;
  const smdb_table& t = a.table();
  bool unresolved = false;
  for (unsigned k = 0; k < t.nKeys(); ++k) {
    if (std::strcmp(t.getBaseType(k)->name(), "NamedIndex") == 0 && a.haveField(k) && b.haveField(k)) {
      const auto& x = *static_cast<const NamedIndex*>(a.value(k));
      const auto& y = *static_cast<const NamedIndex*>(b.value(k));
      if (std::strcmp(x.name(), y.name()) != 0) return false;
      // One side without an index is enough: name "a" with kNoIndex matches a stored "a" with
      // index 7, while "a" with 3 and "a" with 7 stay different.
      unresolved = unresolved || x.index() == NamedIndex::kNoIndex || y.index() == NamedIndex::kNoIndex;
    } else if (a.toString(k) != b.toString(k)) {
      return false;
    }
  }
  // The order has already told the rows apart, so only an unresolved index can still make them the
  // same.
  return unresolved;
}

}  // namespace

std::vector<std::string> memory_store::journal;

memory_store::memory_store(smdb_table& t) : table(t) {
  // The map has one entry per table and the destructor erases it by table, so keep one store per
  // table at a time.
  stores()[&t] = this;
  // The factory stays installed after the store is gone; it then returns null for that table.
  smdb_table::defaultMakeIterator = make_memory_iterator;
}

memory_store::~memory_store() { stores().erase(&table); }

memory_store* memory_store::of(const smdb_table& table) {
  auto at = stores().find(&table);
  return at == stores().end() ? nullptr : at->second;
}

void memory_store::put(const std::vector<std::string>& fields, const std::function<void(smdb_row&)>& adjust) {
  std::unique_ptr<smdb_row> row(smdb_row::newInstance(table));
  for (unsigned fx = 0; fx < fields.size(); ++fx)
    if (!fields[fx].empty()) row->fromString(fx, fields[fx]);
  // Runs before the position is sought, so that keys set here count for the order.
  if (adjust) adjust(*row);
  auto at = std::lower_bound(rows_.begin(), rows_.end(), row, [](const auto& a, const auto& b) { return *a < *b; });
  rows_.insert(at, std::move(row));
}

// Scans from the front instead of searching by order, because a key with an unresolved index can
// match a row that sorts elsewhere.
smdb_row* memory_store::find(const smdb_row& key) const {
  for (const auto& row : rows_)
    if (same_keys(*row, key)) return row.get();
  return nullptr;
}

memory_iterator::memory_iterator(smdb_table& table, cairn_env* env, memory_store& store)
    : smdb_iterator(table, env), store_(store) {}

cairn_err memory_iterator::called(const char* hook) {
  const int call = ++store_.calls[hook];
  store_.lastContext = env() ? env()->subRealm : 0;
  store_.lastKeys = getSimpleQueryString(true);
  // The order of precedence is answer, failWith, confirmations, failures. The call is counted and
  // the keys noted before them, so refused calls show up too.
  if (store_.answer)
    if (cairn_err r = store_.answer(hook, call)) return refused(r);
  // Returned bare, without the refusal text.
  if (store_.failWith) return store_.failWith;
  if (auto question = store_.confirmations.find(hook); question != store_.confirmations.end())
    if (!confirm(question->second)) return CAIRN_CONFIRM_NEEDED;
  auto failure = store_.failures.find(hook);
  if (failure == store_.failures.end()) return CAIRN_SUCCESS;
  if (failure->second == CAIRN_INVALID_FIELD) setInvalidField(store_.invalidField);
  return refused(failure->second);
}

cairn_err memory_iterator::refused(cairn_err code) {
  if (!store_.refusal.empty()) setMessageText(store_.refusal);
  return code;
}

void memory_iterator::written(const char* hook) {
  setMessageText(store_.warning);
  std::string line = hook;
  for (unsigned fx = 0; fx < table().nFields(); ++fx)
    if (row().haveField(fx)) line += " " + std::string(table().getFieldName(fx)) + "=" + row().toString(fx);
  store_.writes.push_back(line);
  memory_store::journal.push_back(table().getName() + (" " + line));
}

cairn_err memory_iterator::get_imp() {
  if (cairn_err r = called("get_imp")) return r;
  const smdb_row* found = store_.find(row());
  if (!found) return CAIRN_NO_ENTRY;
  row() = *found;
  return CAIRN_SUCCESS;
}

cairn_err memory_iterator::stepFrom(const char* hook) {
  if (cairn_err r = called(hook)) return r;
  // The rows are kept in key order: the next is the first above the keys.
  auto& rows = store_.rows_;
  // The row need not be stored: with keys 1, 3 and 5, both 3 and 4 lead to 5, and 5 ends the walk.
  const auto at = !row().haveAllKeys() ? rows.begin()
                                       : std::upper_bound(rows.begin(), rows.end(), row(),
                                                          [](const smdb_row& key, const auto& r) { return key < *r; });
  if (at == rows.end()) return CAIRN_NO_ENTRY;
  row() = **at;
  return CAIRN_SUCCESS;
}

cairn_err memory_iterator::next_imp() { return stepFrom("next_imp"); }
cairn_err memory_iterator::nextseq_imp() { return stepFrom("nextseq_imp"); }

cairn_err memory_iterator::create_imp() {
  if (cairn_err r = called("create_imp")) return r;
  if (store_.find(row())) return CAIRN_DUPLICATE_ENTRY;
  // Changes the iterator's own row before the copy is made, so the caller sees the same answer
  // fields as the store.
  if (store_.onCreate) store_.onCreate(row());
  std::unique_ptr<smdb_row> copy(smdb_row::newInstance(row()));
  auto at = std::lower_bound(store_.rows_.begin(), store_.rows_.end(), copy,
                             [](const auto& a, const auto& b) { return *a < *b; });
  store_.rows_.insert(at, std::move(copy));
  written("create_imp");
  return CAIRN_SUCCESS;
}

cairn_err memory_iterator::modify_imp() {
  if (cairn_err r = called("modify_imp")) return r;
  smdb_row* stored = store_.find(row());
  if (!stored) return CAIRN_NO_ENTRY;
  // Changes the stored row in place without moving it in rows_, so its keys must keep their order.
  row().copyOutMarkedValues(*stored);
  written("modify_imp");
  return CAIRN_SUCCESS;
}

cairn_err memory_iterator::remove_imp() {
  if (cairn_err r = called("remove_imp")) return r;
  auto at = std::find_if(store_.rows_.begin(), store_.rows_.end(), [&](const auto& r) { return same_keys(*r, row()); });
  if (at == store_.rows_.end()) return CAIRN_NO_ENTRY;
  store_.rows_.erase(at);
  // Logs the fields of the request's row, not those of the erased one.
  written("remove_imp");
  return CAIRN_SUCCESS;
}

}  // namespace cairn::test
