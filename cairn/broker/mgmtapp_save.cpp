// The configuration database's own tables as a management application
// carries them: the records, with factories whose iterators take each
// operation to the broker, which saves, removes and keeps the journal.

#include <new>

#include "cairn/broker/broker_client.h"
#include "cairn/cdb/save_commands.h"
#include "save_tables.h"

namespace cairn {

namespace {

// The stored journal switch: an application keeps no rows of it.
smdb_cdb_table g_cdbjournal_rows(smdb_table__cdbjournal, nullptr);

}  // namespace

smdb_iterator* makeCdbjournalIterator(cairn_env* env) {
  return new (std::nothrow) cdbjournal_iterator(smdb_table__cdbjournal, env, &g_cdbjournal_rows);
}

smdb_iterator* makeCdbjournalDynIterator(cairn_env* env) {
  return defaultMakeIterator(env, smdb_table__cdbjournal_dyn);
}

smdb_iterator* makeCdbSaveCmdIterator(cairn_env* env) { return defaultMakeIterator(env, smdb_table__cdb_save_cmd); }

smdb_iterator* makeCdbRemoveCmdIterator(cairn_env* env) { return defaultMakeIterator(env, smdb_table__cdb_remove_cmd); }

}  // namespace cairn
