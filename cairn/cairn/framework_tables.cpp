// The framework's own tables: the iterators the framework gives them.
//
// The tables of the CLI framework (amidebug, batch_config, batch_stats,
// batch_commands, runningconfig, importrunningconfig) and of the software
// versions (softwareVersion, softwareInstall, www_dashboard_softwareinfo)
// are declared by their schema documents. batch_config, served through the
// broker, uses the load module's default factory, the broker client; the
// view www_dashboard_softwareinfo reads softwareVersion through its view
// iterator; the running configuration's command and the others are the CLI
// interpreter's.

#include "amitables_tables.h"
#include "cairn/smdb/smdb_iterator.h"

namespace cairn {
namespace {

// The CLI's import command loads the file itself: a create through the
// table alone changes nothing and succeeds.
class importrunningconfig_iterator final : public smdb_iterator {
 public:
  using smdb_iterator::smdb_iterator;

 protected:
  cairn_err create_imp() override { return CAIRN_SUCCESS; }
};

}  // namespace

smdb_iterator* makeImportRunningConfigIterator(cairn_env* env) {
  return new importrunningconfig_iterator(smdb_table__importrunningconfig, env);
}

}  // namespace cairn
