// The events of the management broker and its configuration database
// (module 0x38). The broker raises them; the broker clients of the
// management applications raise the unexpected-error and unhandled-signal
// events of the same module.
#pragma once

#include "loadmod/event.h"

namespace cairn {

extern const loadmod::EventRecord cairn_evt_purge_remove_fail;         // text
extern const loadmod::EventRecord cairn_evt_started;                   //
extern const loadmod::EventRecord cairn_evt_unhandled_signal;          // signal number, sender
extern const loadmod::EventRecord cairn_evt_memory_err;                // bytes, pool text, handler name
extern const loadmod::EventRecord cairn_evt_reg_failed;                // table name, sender, error text
extern const loadmod::EventRecord cairn_evt_create_failed;             // process name, table, error text
extern const loadmod::EventRecord cairn_evt_create_failed_dbg;         // the same
extern const loadmod::EventRecord cairn_evt_modify_failed;             // process name, table, error text
extern const loadmod::EventRecord cairn_evt_modify_failed_dbg;         // the same
extern const loadmod::EventRecord cairn_evt_delete_failed;             // process name, table, error text
extern const loadmod::EventRecord cairn_evt_delete_failed_dbg;         // the same
extern const loadmod::EventRecord cairn_evt_table_notfound;            // table name
extern const loadmod::EventRecord cairn_evt_unexpected_err;            // text, text
extern const loadmod::EventRecord cairn_evt_resolvename_failed;        // process, name, table, reason
extern const loadmod::EventRecord cairn_evt_resolveindex_failed;       // process, index, table, reason
extern const loadmod::EventRecord cairn_evt_cdb_file_not_found;        //
extern const loadmod::EventRecord cairn_evt_cdb_file_not_valid;        //
extern const loadmod::EventRecord cairn_evt_cdb_backup_file_used;      //
extern const loadmod::EventRecord cairn_evt_cdb_memory_exception;      //
extern const loadmod::EventRecord cairn_evt_cdb_no_memory;             //
extern const loadmod::EventRecord cairn_evt_cdb_no_space;              //
extern const loadmod::EventRecord cairn_evt_cdb_saved;                 //
extern const loadmod::EventRecord cairn_evt_table_marked_for_upgrade;  // table, vSwitch/vRouter, version, version
extern const loadmod::EventRecord cairn_evt_cdb_table_newer;           // table, vSwitch/vRouter, version, version

}  // namespace cairn
