// Reading and writing rows of the tables the notification process does
// not hold: each through the broker, with a fresh iterator outside any
// request's environment.
#pragma once

#include <memory>
#include <string>

#include "cairn/smdb/smdb_iterator.h"
#include "cairn/smdb/smdb_row.h"
#include "cairn/smdb/smdb_table.h"

namespace cairn::trap_rows {

template <class T>
const T& field(const smdb_row& row, unsigned fx) {
  return *static_cast<const T*>(row.value(fx));
}

template <class T>
void put(smdb_row& row, unsigned fx, const T& value) {
  *static_cast<T*>(row.value(fx)) = value;
  row.markField(fx);
}

inline const std::string& text(const smdb_row& row, unsigned fx) {
  static const std::string none;
  return row.haveField(fx) ? field<std::string>(row, fx) : none;
}

inline uint32_t number(const smdb_row& row, unsigned fx) { return row.haveField(fx) ? field<uint32_t>(row, fx) : 0; }

// A fresh iterator of `table` on the broker; null when none can be made.
inline std::unique_ptr<smdb_iterator> stored(smdb_table& table) {
  if (!smdb_table::defaultMakeIterator) return nullptr;
  return std::unique_ptr<smdb_iterator>(smdb_table::defaultMakeIterator(nullptr, table));
}

// Steps through the stored rows of `table` in key order until `visit`
// answers false.
template <class Visit>
void walk(smdb_table& table, Visit visit) {
  std::unique_ptr<smdb_iterator> it = stored(table);
  while (it && it->next())
    if (!visit(it->row())) return;
}

}  // namespace cairn::trap_rows
