// smdb_query: a query over the rows of one table, as the iterator sees it.
// The query parser builds them; the iterator filters and guesses with them.
#pragma once

#include <string>

#include "cairn/util/refp.h"

namespace cairn {

class smdb_iterator;
class smdb_table;

class smdb_query : public refcount {
 public:
  virtual ~smdb_query() = default;

  // Whether the iterator's row satisfies the query.
  virtual bool valid(smdb_iterator& it) = 0;

  // A guess of the next row that may match: 0 after writing candidate key
  // values into the iterator's row (read it directly), 1 when it cannot
  // guess (step), 2 when no further row can match.
  virtual int next(smdb_iterator& it) = 0;

  // Joins `other` to this query by AND: afterwards a row satisfies this
  // query only when it satisfies both.
  virtual void intersect(smdb_query& other) = 0;
};

// Reads a condition on field fx of `table` given as query text: the query,
// or null when the text does not parse. The query parser, which builds on
// this library, gives its one-field form (cairn/lib/query_parser.h) when it is
// linked; smdb_iterator::addQuery(fx, text) reads through it, and ends the
// caller through the assertion handler when no program part gave one.
using smdb_field_query_reader = refp<smdb_query> (*)(smdb_table& table, unsigned fx, const std::string& text);
void bind_field_query_reader(smdb_field_query_reader reader);

}  // namespace cairn
