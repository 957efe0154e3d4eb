// The agent's tables' shared row helpers.

#include "row_fields.h"

#include <memory>
#include <new>

#include "cairn/smdb/cairn_env.h"
#include "cairn/smdb/smdb_table.h"
#include "cairn/util/refp.h"

namespace cairn {

void default_permanent(smdb_row& row, unsigned storageField) {
  if (!row.haveField(storageField)) put(row, storageField, kPermanentStorage);
}

bool refuses_storage(smdb_iterator& it, unsigned storageField) {
  uint32_t storage = 0;
  if (!given(it.row(), storageField, storage) || storage == kPermanentStorage) return false;
  it.setInvalidField(storageField);
  return true;
}

namespace {

std::unique_ptr<smdb_iterator> internal_iterator(smdb_table& table, refp<cairn_env>& env) {
  env = new (std::nothrow) cairn_env(false, CAIRN_APP_INTERNAL);
  if (!env || !smdb_table::defaultMakeIterator) return nullptr;
  return std::unique_ptr<smdb_iterator>(smdb_table::defaultMakeIterator(env.get(), table));
}

}  // namespace

unsigned count_stored_rows(smdb_table& table, unsigned limit, const std::function<bool(const smdb_row&)>& counted) {
  refp<cairn_env> env;
  std::unique_ptr<smdb_iterator> walker = internal_iterator(table, env);
  unsigned count = 0;
  while (walker && count <= limit && walker->next())
    if (!counted || counted(walker->row())) ++count;
  return count;
}

bool test_and_increment(uint32_t stored, uint32_t requested, uint32_t& next) {
  constexpr uint32_t kLargest = 2147483647;
  if (requested != stored) return false;
  next = stored >= kLargest ? 0 : stored + 1;
  return true;
}

cairn_err spin_lock_change(smdb_iterator& it, unsigned fx) {
  refp<cairn_env> env;
  std::unique_ptr<smdb_iterator> stored = internal_iterator(it.table(), env);
  uint32_t held = 0, requested = 0, next = 0;
  if (stored) stored_number(*stored, fx, held);
  if (!stored || !given(it.row(), fx, requested) || !test_and_increment(held, requested, next)) {
    it.setInvalidField(fx);
    return CAIRN_INVALID_FIELD;
  }
  put(it.row(), fx, next);
  return CAIRN_SUCCESS;
}

bool stored_number(smdb_iterator& stored, unsigned fx, uint32_t& out) {
  return stored.get() && given(stored.row(), fx, out);
}

}  // namespace cairn
