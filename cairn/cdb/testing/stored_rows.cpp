/*
 * Erases, key by key, the row sets of each table linked in the default store, leaving the tables
 * in place.
 */
#include "cairn/cdb/stored_rows.h"

#include "cairn/cdb/smdb_cdb.h"
#include "cairn/cdb/smdb_cdb_table.h"

namespace cairn::test {

void clear_stored_rows() {
  for (smdb_cdb_table* t = smdb_cdb::default_cdb()->firstTable(); t; t = t->next())
    for (const auto& [key, rows] : t->rowSets()) t->eraseAll(key);
}

}  // namespace cairn::test
