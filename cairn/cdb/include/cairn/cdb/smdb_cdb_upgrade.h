// The upgrade tracking of stored tables: which keys of which tables still
// hold rows of an older schema version, kept until their owners upgraded
// them.
//
// The pairs (table id, vSwitch/vRouter key) live in the stored table
// tablesToUpgrade, so that the list survives restarts and saves: the
// start-up scan (a module of the broker, group "cairn0", order 4, after the
// store restored the file) records every key the restore marked, an
// upgraded key is recorded as upgraded, and the rows of upgraded pairs go
// after each successful dump. The save asks the operator while upgrades are
// pending; the broker refuses an observer of a key still pending. Without
// the table tablesToUpgrade in the load module nothing is tracked.
#pragma once

#include <cstdint>

namespace cairn {

class smdb_cdb_upgrade {
 public:
  // Some (table, key) pair has not been upgraded yet.
  static bool needUpgrade();
  // Whether the key of the table is recorded as still to upgrade.
  static bool upgradeRealm(uint32_t tableId, uint32_t key);
  // A table's key was upgraded to the table's current `version`;
  // `allKeysDone` when no key of the table awaits an upgrade any more.
  // Called by smdb_cdb_table::realmUpgraded; a test may put its own in.
  static void (*realmUpgraded)(uint32_t tableId, uint32_t key, uint32_t version, bool allKeysDone);
  // Removes the rows of upgraded pairs (after every successful dump).
  static void purgeUpgradedEntries();
  // The start-up scan (the module's start, after the restore): records
  // every key that the restore marked for upgrade, and clears the mark of a
  // key recorded as upgraded to the current version. A test's restart runs
  // it again.
  static void startupScan();
  // Releases what the scan keeps to the module's end: a test's end, while
  // its kernel still runs.
  static void endScan();
};

}  // namespace cairn
