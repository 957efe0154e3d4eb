// The query object: constraints joined by AND, exact values, and the
// positioning of a walk by the exact key values.

#include "cairn/lib/query.h"

#include "cairn/platform/ppc/cairn_assert.h"
#include "cairn/lib/constraint/constraint.h"
#include "cairn/smdb/cairntype.h"
#include "cairn/smdb/smdb_iterator.h"
#include "cairn/smdb/smdb_row.h"
#include "cairn/smdb/smdb_table.h"

namespace cairn {

query::query(smdb_table& table)
    : table_(table), values_(smdb_row::newInstance(table)), constraints_(new constraint_intersection) {
  const smdb_row* values = values_.get();
  CAIRN_ASSERT(values);
}

query::~query() = default;

void query::add(const refp<constraint>& c) { constraints_->add(c); }

bool query::valid(smdb_iterator& it) { return constraints_->valid(it); }

int query::next(smdb_iterator& it) {
  CAIRN_ASSERT(&it.table() == &table_);
  smdb_row& row = it.row();
  const smdb_row& fixed = *values_;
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
          row.markField(j);
        }
      }
      return 0;
    }
    if (type->less(fixed.value(i), row.value(i))) return prefixFixed ? 2 : 1;
  }
  return 1;
}

void query::intersect(smdb_query& other) {
  query* joined = dynamic_cast<query*>(&other);
  CAIRN_ASSERT(joined != nullptr);
  // A query joined with itself selects what it did.
  if (joined != this) constraints_->add(joined->constraints_.get());
}

}  // namespace cairn
