// The configuration database's command tables in the broker: save, remove,
// the journal's switch and its state, and their factories.

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <string>

#include "cairn/broker/events/broker_events.h"
#include "cairn/cdb/save_commands.h"
#include "cairn/cdb/smdb_cdb.h"
#include "cairn/cdb/smdb_cdb_upgrade.h"
#include "cairn/cdbjournal/client/cdbj_client.h"
#include "cairn/platform/ppc/platform.h"
#include "cairn/smdb/smdb_row.h"
#include "loadmod/event.h"
#include "ose/files.h"
#include "save_cdb.h"
#include "save_tables.h"

namespace cairn {

namespace {

constexpr char kSaveWhileUpgrading[] =
    "Applications haven't finished upgrading CDB tables yet. It is recommended that you wait till all CDB tables are "
    "upgraded. Continue & save configuration anyway ?";
constexpr char kRemoveQuestion[] =
    "This will permanently remove the configuration database files from the flash file system . Reboot the switch "
    "before executing the savecfg command to use the factory default configuration.";

// The text after "errno(n) ": the system's, or nothing.
std::string error_text(int error) {
  const char* text = std::strerror(error);
  return text ? text : "";
}

}  // namespace

bool fileExists(const char* path) {
  ose::Stat st{};
  return ose::stat(path, &st) == 0 && S_ISREG(st.mode);
}

cairn_err cdb_save_cmd_iterator::create_imp() {
  if (smdb_cdb_upgrade::needUpgrade() && !confirm(kSaveWhileUpgrading)) return CAIRN_CONFIRM_NEEDED;
  smdb_cdb::default_cdb()->dumpCdb(this);
  if (smdb_cdb::cdb_flush_done_count == -1) return CAIRN_RESOURCE_LIMIT;
  loadmod::genevent(&cairn_evt_cdb_saved);
  cdbjournal::cdbjClientSaveConfig();
  return CAIRN_SUCCESS;
}

cairn_err cdb_remove_cmd_iterator::create_imp() {
  if (!confirm(kRemoveQuestion)) return CAIRN_CONFIRM_NEEDED;
  for (const std::string* path :
       {&cairn_config::cdb_tempfilename, &cairn_config::cdb_filename, &cairn_config::cdb_bakfilename}) {
    if (!fileExists(path->c_str()) || ose::unlink(path->c_str()) == 0) continue;
    const int error = errno;
    setMessageText("Failed removing file " + *path + " : errno(" + std::to_string(error) + ") " + error_text(error));
    return CAIRN_NO_ENTRY;
  }
  return CAIRN_SUCCESS;
}

cairn_err cdbjournal_iterator::notify_imp(op_t) {
  if (!row().haveField(0)) return CAIRN_CMD_FAILED;
  return cdbjournal::cdbjClientUpdateState(*this);
}

cairn_err cdbjournal_dyn_iterator::get_imp() { return cdbjournal::cdbjClientGetState(*this); }

smdb_iterator* makeCdbjournalIterator(cairn_env* env) {
  return new (std::nothrow) cdbjournal_iterator(smdb_table__cdbjournal, env, &cdbjournal_cdb_table);
}

smdb_iterator* makeCdbjournalDynIterator(cairn_env* env) {
  return new (std::nothrow) cdbjournal_dyn_iterator(smdb_table__cdbjournal_dyn, env);
}

smdb_iterator* makeCdbSaveCmdIterator(cairn_env* env) {
  return new (std::nothrow) cdb_save_cmd_iterator(smdb_table__cdb_save_cmd, env);
}

smdb_iterator* makeCdbRemoveCmdIterator(cairn_env* env) {
  return new (std::nothrow) cdb_remove_cmd_iterator(smdb_table__cdb_remove_cmd, env);
}

}  // namespace cairn
