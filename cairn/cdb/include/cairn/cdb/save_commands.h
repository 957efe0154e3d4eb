// The configuration database's command tables: `cdb_save_cmd` writes the
// stored rows to flash, `cdb_remove_cmd` removes the files from flash,
// `cdbjournal` switches the journal of unsaved changes on and off and
// `cdbjournal_dyn` shows the journal client's state.
//
// The broker's build (cairn_cdb_save) does the work; the management
// applications' build (cairn_broker_mgmtapp) refuses with 36.
#pragma once

#include "cairn/cdb/smdb_cdb_iterator.h"
#include "cairn/smdb/smdb_iterator.h"

namespace cairn {

// A create writes the stored rows to flash: 0; 1 while the operator has not
// confirmed a save before every application upgraded its stored tables; 41
// when the dump failed (no event, the journal keeps its entries).
class cdb_save_cmd_iterator : public smdb_iterator {
 public:
  using smdb_iterator::smdb_iterator;
  cairn_err create_imp() override;
};

// A create removes the temporary, the current and the backup file, in that
// order, once the operator confirmed: 0 (also when none exists); 37 with the
// failure in the message at the first that cannot be removed. The rows in
// memory stay.
class cdb_remove_cmd_iterator : public smdb_iterator {
 public:
  using smdb_iterator::smdb_iterator;
  cairn_err create_imp() override;
};

// The journal's switch: a change of `journal` is what the journal client
// accepts (0, or 1 while turning it off awaits confirmation); a change
// without it, 36.
class cdbjournal_iterator : public smdb_cdb_iterator {
 public:
  using smdb_cdb_iterator::smdb_cdb_iterator;
  cairn_err notify_imp(op_t op) override;
};

// The journal client's state and last event.
class cdbjournal_dyn_iterator : public smdb_iterator {
 public:
  using smdb_iterator::smdb_iterator;
  cairn_err get_imp() override;
};

// Whether `path` names a regular file whose status can be read.
bool fileExists(const char* path);

}  // namespace cairn
