// Reading the rows of the metadata tables: an iterator of one of them in a
// request of the system's own, rows found by a number or a text in key
// field 0, and the values of a row's fields by their stored types.
//
// The iterators come from the tables' factories: in the broker they read
// its stores, in a management application they ask the broker.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "cairn/smdb/smdb_iterator.h"
#include "cairn/smdb/smdb_list.h"
#include "cairn/smdb/smdb_row.h"
#include "cairn/util/refp.h"

namespace cairn {
class cairn_env;
class smdb_table;
}  // namespace cairn

namespace cairn::metadata {

// A boolean field's value for true.
inline constexpr int32_t kTrue = 2;

uint32_t u32_of(const smdb_row& r, unsigned fx);
int32_t i32_of(const smdb_row& r, unsigned fx);
const std::string& text_of(const smdb_row& r, unsigned fx);
// A text field that is present and not empty.
bool has_text(const smdb_row& r, unsigned fx);
// A HexString field's bytes.
std::span<const uint8_t> bytes_of(const smdb_row& r, unsigned fx);
// A list field's elements; empty when the field is absent.
template <class T>
std::vector<T> list_of(const smdb_row& r, unsigned fx) {
  std::vector<T> out;
  if (!r.haveField(fx)) return out;
  const auto& list = *static_cast<const smdb_list*>(r.value(fx));
  for (const void* e = list.reset(); e; e = list.next()) out.push_back(*static_cast<const T*>(e));
  return out;
}

// An iterator of a metadata table in a request from inside the system,
// with the environment it lives on.
class reading {
 public:
  explicit reading(smdb_table& table);
  ~reading();
  reading(reading&&) noexcept;
  explicit operator bool() const { return it_.get() != nullptr; }
  smdb_iterator* operator->() const { return it_.get(); }
  smdb_iterator& operator*() const { return *it_; }
  // Whether the row the key names is there.
  bool found() { return it_ && it_->get(); }

 private:
  refp<cairn_env> env_;
  refp<smdb_iterator> it_;
};

// The row of `table` whose key field 0 the number `key` is, the key set.
reading row_by_number(smdb_table& table, uint32_t key);
// The row of `table` whose key field 0 is the text (or name) `key`; no
// iterator when the field refuses the text.
reading row_by_text(smdb_table& table, const std::string& key);

}  // namespace cairn::metadata
