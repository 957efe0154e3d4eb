// The upgrade tracking of stored tables: which keys of which tables still
// hold rows of an older schema version, kept until their owners upgraded
// them.
#pragma once

#include <cstdint>

namespace cairn {

class smdb_cdb_upgrade {
 public:
  // A table's key was upgraded to the table's current `version`;
  // `allKeysDone` when no key of the table awaits an upgrade any more.
  // Called by smdb_cdb_table::realmUpgraded. Nothing until the tracking is
  // installed.
  static void (*realmUpgraded)(uint32_t tableId, uint32_t key, uint32_t version, bool allKeysDone);
};

}  // namespace cairn
