// query: the row selection of one command over one table.
//
// A query joins by AND the constraints that the query parser built, and
// keeps in a row of its table the exact values given for single fields. An
// iterator that walks the table with the query attached asks it, at each
// step, where to continue in key order (next) and whether its row qualifies
// (valid). A query and the iterators that share it belong to one process.
#pragma once

#include <memory>

#include "cairn/util/refp.h"
#include "cairn/smdb/smdb_query.h"

namespace cairn {

class constraint;
class constraint_intersection;
class smdb_row;
class smdb_table;

class query : public smdb_query {
 public:
  // An empty query over `table`: it selects every row. The row of exact
  // values is the fatal assertion "values" when the heap has no room.
  explicit query(smdb_table& table);
  ~query() override;
  query(const query&) = delete;
  query& operator=(const query&) = delete;

  // Appends `c` to the constraints.
  void add(const refp<constraint>& c);

  // The intersection of the constraints.
  bool valid(smdb_iterator& it) override;
  // Positions a walking iterator of the query's table against the exact key
  // values, key by key in key order: at the first key that the query fixes
  // and that the iterator's row holds below that value, the row takes the
  // value and every later key the query's value or its type's minimum: 0.
  // Above the value: 2 when all earlier keys are fixed by the query (no
  // later row can match), else 1. 1 when no fixed key decides.
  int next(smdb_iterator& it) override;
  // Appends the other query's constraints, shared, as one member. `other`
  // must be a query (else a fatal assertion).
  void intersect(smdb_query& other) override;

  // The exact values given for single fields, keys and values.
  smdb_row& values() const { return *values_; }

 private:
  smdb_table& table_;
  std::unique_ptr<smdb_row> values_;
  refp<constraint_intersection> constraints_;
};

}  // namespace cairn
