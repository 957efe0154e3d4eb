// query: the row selection of one command over one table.
//
// A query joins by AND the constraints that the query parser built, and
// keeps in the row of an iterator of its own the exact values given for
// single fields (keys and values). An iterator that walks the table with
// the query attached asks it, at each step, where to continue in key order
// (next) and whether its row qualifies (valid). The query also gives its
// constraints back as text for display. A query and the iterators that
// share it belong to one process.
#pragma once

#include <string>

#include "cairn/util/refp.h"
#include "cairn/smdb/smdb_query.h"

namespace cairn {

class cairn_env;
class constraint;
class constraint_intersection;
class smdb_iterator;
class smdb_row;
class smdb_table;

class query : public smdb_query {
 public:
  // An empty query over `table` for `env` (null: the system's own): it
  // selects every row. Its own iterator is a request iterator of the table
  // (null when it cannot be made: the fatal assertion "iterator").
  query(smdb_table& table, cairn_env* env);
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

  // The constraints' values as the operator wrote them, one after the
  // other ("web*", "*").
  std::string get() const;
  // The constraints with the display names of their fields ("Name web*
  // Port 80 ").
  std::string getIdAndVal() const;

  // get and getIdAndVal of a query held as an smdb_query (it must be a
  // query, else a fatal assertion).
  static std::string queryValue(smdb_query* q);
  static std::string queryIdAndValues(smdb_query* q);

  // The query's own iterator, whose row holds the exact values.
  smdb_iterator& iterator() const { return *iterator_; }
  smdb_row& values() const;

 private:
  static query& of(smdb_query* q);

  smdb_table& table_;
  refp<smdb_iterator> iterator_;
  refp<constraint_intersection> constraints_;
};

}  // namespace cairn
