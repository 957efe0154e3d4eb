// The agent's tables' shared row helpers.

#include "row_fields.h"

#include <memory>
#include <new>

#include "cairn/smdb/smdb_table.h"

namespace cairn {

void default_permanent(smdb_row& row, unsigned storageField) {
  // put also marks the field as given, so refuses_storage run later on the same row finds 4 and
  // lets it pass.
  if (!row.haveField(storageField)) put(row, storageField, kPermanentStorage);
}

bool refuses_storage(smdb_iterator& it, unsigned storageField) {
  uint32_t storage = 0;
  // A row that does not give the field passes, so a modify that leaves the storage type alone is
  // not refused.
  if (!given(it.row(), storageField, storage) || storage == kPermanentStorage) return false;
  it.setInvalidField(storageField);
  return true;
}

std::unique_ptr<smdb_iterator> fresh_iterator(smdb_table& table) {
  if (!smdb_table::defaultMakeIterator) return nullptr;
  return std::unique_ptr<smdb_iterator>(smdb_table::defaultMakeIterator(nullptr, table));
}

unsigned count_stored_rows(smdb_table& table, unsigned limit, const std::function<bool(const smdb_row&)>& counted) {
  std::unique_ptr<smdb_iterator> walker = fresh_iterator(table);
  unsigned count = 0;
  // The walk ends at limit + 1: with a limit of 20 and 50 rows it returns 21, enough to tell "more
  // than 20" but not a total. Without an iterator the count is 0.
  while (walker && count <= limit && walker->next())
    if (!counted || counted(walker->row())) ++count;
  return count;
}

bool test_and_increment(uint32_t stored, uint32_t requested, uint32_t& next) {
  constexpr uint32_t kLargest = 2147483647;
  if (requested != stored) return false;
  // 7 becomes 8, and 2147483646 becomes 2147483647, whose successor is 0.
  next = stored >= kLargest ? 0 : stored + 1;
  return true;
}

cairn_err spin_lock_change(smdb_iterator& it, unsigned fx) {
  std::unique_ptr<smdb_iterator> stored = fresh_iterator(it.table());
  uint32_t held = 0, requested = 0, next = 0;
  if (stored) stored_number(*stored, fx, held);
  if (!stored || !given(it.row(), fx, requested) || !test_and_increment(held, requested, next)) {
    it.setInvalidField(fx);
    return CAIRN_INVALID_FIELD;
  }
  // This replaces the requested value in the caller's row: a modify giving 7 while 7 is held goes
  // on with 8.
  put(it.row(), fx, next);
  return CAIRN_SUCCESS;
}

bool stored_number(smdb_iterator& stored, unsigned fx, uint32_t& out) {
  // The read comes first; when it fails, `out` keeps the caller's value.
  return stored.get() && given(stored.row(), fx, out);
}

}  // namespace cairn
