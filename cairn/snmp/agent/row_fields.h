// Reading and writing a row's fields by index, shared by the agent's
// tables, and the walks and locks their change hooks use.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "cairn/smdb/smdb_iterator.h"
#include "cairn/smdb/smdb_row.h"

namespace cairn {

template <class T>
void put(smdb_row& row, unsigned fx, const T& value) {
  *static_cast<T*>(row.value(fx)) = value;
  row.markField(fx);
}

template <class T>
const T& field(const smdb_row& row, unsigned fx) {
  return *static_cast<const T*>(row.value(fx));
}

// The field's number when the row gives it.
inline bool given(const smdb_row& row, unsigned fx, uint32_t& out) {
  if (!row.haveField(fx)) return false;
  out = field<uint32_t>(row, fx);
  return true;
}

// The storage type (RFC 2579) every row of the agent's stored tables has.
inline constexpr uint32_t kPermanentStorage = 4;

// A create that does not give the storage type gets permanent; true when
// the row gives any other, which the change hooks refuse with 35 on it.
void default_permanent(smdb_row& row, unsigned storageField);
bool refuses_storage(smdb_iterator& it, unsigned storageField);

// A fresh iterator of `table` from the load module's default factory (the
// broker's client: the stored rows), without a request environment; null
// when it cannot be made.
std::unique_ptr<smdb_iterator> fresh_iterator(smdb_table& table);

// The rows of `table` stored now, walked with a fresh iterator (next after
// next from the first), counting those `counted` accepts (every row without
// it) and stopping once the count is above `limit`.
unsigned count_stored_rows(smdb_table& table, unsigned limit,
                           const std::function<bool(const smdb_row&)>& counted = nullptr);

// An advisory lock of RFC 3413 and 3414 (TestAndIncr): the value a set of
// `requested` leaves when `stored` is held, or false when the two differ.
// The value after 2147483647 is 0.
bool test_and_increment(uint32_t stored, uint32_t requested, uint32_t& next);

// The change hook of a stored one-row spin lock at field `fx` of `it`'s
// table: a modify giving the stored value sets the row's value to the
// next; any other (or none) is refused with 35 on the field.
cairn_err spin_lock_change(smdb_iterator& it, unsigned fx);

// A stored one-row table's value of field `fx` as the broker holds it:
// false when the row cannot be read (nor the field).
bool stored_number(smdb_iterator& stored, unsigned fx, uint32_t& out);

}  // namespace cairn
