// The query object: constraints joined by AND, exact values, and the
// positioning of a walk by the exact key values.

#include "cairn/lib/query.h"

#include "cairn/platform/ppc/cairn_assert.h"
#include "cairn/lib/constraint/constraint.h"
#include "cairn/smdb/cairntype.h"
#include "cairn/smdb/smdb_iterator.h"
#include "cairn/smdb/smdb_row.h"
#include "cairn/smdb/smdb_table.h"
#include "cairn/lib/request_iterator.h"

namespace cairn {

query::query(smdb_table& table, cairn_env* env)
    : table_(table), iterator_(makeRequestIterator(table, env)), constraints_(new constraint_intersection) {
  const smdb_iterator* iterator = iterator_.get();
  CAIRN_ASSERT(iterator);
}

query::~query() = default;

smdb_row& query::values() const { return iterator_->row(); }

void query::add(const refp<constraint>& c) { constraints_->add(c); }

bool query::valid(smdb_iterator& it) { return constraints_->valid(it); }

// With the keys slot and port and only slot fixed, to 2, a row (1, 7) moves to slot 2 with the
// lowest port and gives 0, while a row (3, 1) gives 2. With only port fixed, to 80, a row (1, 90)
// gives 1, because a later slot may still hold port 80.
int query::next(smdb_iterator& it) {
  CAIRN_ASSERT(&it.table() == &table_);
  smdb_row& row = it.row();
  const smdb_row& fixed = values();
  // A list key counts as not fixed even when the query holds a value for it, so it clears
  // prefixFixed and takes the minimum on a jump.
  auto fixes = [&](unsigned fx) { return fixed.haveField(fx) && !table_.fieldIsList(fx); };
  bool prefixFixed = true;
  for (unsigned i = 0; i < table_.nKeys(); ++i) {
    if (!fixes(i)) {
      prefixFixed = false;
      continue;
    }
    const smdb_type* type = table_.getFieldType(i);
    if (type->less(row.value(i), fixed.value(i))) {
      // The lowest keys from here on that can match.
      row.copy(fixed, i);
      for (unsigned j = table_.nKeys() - 1; j > i; --j) {
        if (fixes(j)) {
          row.copy(fixed, j);
        } else {
          table_.getFieldType(j)->setMinimum(row.value(j));
          // setMinimum only gets the value's storage, so the field is marked separately as held by
          // the row.
          row.markField(j);
        }
      }
      return 0;
    }
    if (type->less(fixed.value(i), row.value(i))) return prefixFixed ? 2 : 1;
  }
  return 1;
}

query& query::of(smdb_query* q) {
  query* held = dynamic_cast<query*>(q);
  CAIRN_ASSERT(held != nullptr);
  return *held;
}

// The constraints join as one nested member rather than one by one, so both queries refer to the
// same intersection object afterwards.
void query::intersect(smdb_query& other) {
  query& joined = of(&other);
  // A query joined with itself selects what it did.
  if (&joined != this) constraints_->add(joined.constraints_.get());
}

std::string query::get() const { return constraints_->getVal(); }

std::string query::getIdAndVal() const { return constraints_->getIdAndVal(*iterator_); }

std::string query::queryValue(smdb_query* q) { return of(q).get(); }

std::string query::queryIdAndValues(smdb_query* q) { return of(q).getIdAndVal(); }

}  // namespace cairn
