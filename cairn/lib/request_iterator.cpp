// The request iterator's factory, until a broker library installs its own.

#include "cairn/lib/request_iterator.h"

#include <new>

#include "cairn/smdb/smdb_iterator.h"

namespace cairn {
namespace {

smdb_iterator* plain_iterator(smdb_table& table, cairn_env* env) {
  return new (std::nothrow) smdb_iterator(table, env);
}

}  // namespace

smdb_iterator* (*makeRequestIterator)(smdb_table& table, cairn_env* env) = plain_iterator;

}  // namespace cairn
