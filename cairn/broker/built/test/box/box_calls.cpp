// What a management process of a box test's module asks on its card: the
// first row of a table through the broker.

#include "box_calls.h"

#include "cairn/broker/sig_iterator.h"

namespace cairn::box_test {

cairn_err first_row(smdb_table& table) {
  sig_iterator it(table, nullptr);
  it.next();
  return it.result();
}

}  // namespace cairn::box_test
