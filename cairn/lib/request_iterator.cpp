// The request iterator.

#include "request_iterator.h"

#include <new>

#include "smdb/smdb_iterator.h"

namespace cairn {

smdb_iterator* request_iterator(smdb_table& table, cairn_env* env) {
  return new (std::nothrow) smdb_iterator(table, env);
}

}  // namespace cairn
