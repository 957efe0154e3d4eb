// The upgrade tracking of stored tables, over the stored table
// tablesToUpgrade.

#include "cairn/cdb/smdb_cdb_upgrade.h"

#include <cstdio>
#include <memory>
#include <new>
#include <string>

#include "cairn/cairn/cairn_module.h"
#include "cairn/util/refp.h"
#include "cairn/util/message.h"
#include "cairn/cdb/smdb_cdb.h"
#include "cairn/cdb/smdb_cdb_iterator.h"
#include "cairn/cdb/smdb_cdb_table.h"
#include "ose/kernel.h"
#include "cairn/smdb/registry.h"
#include "cairn/smdb/smdb_bytes.h"
#include "cairn/smdb/smdb_iterator.h"
#include "cairn/smdb/smdb_row.h"
#include "cairn/smdb/smdb_table.h"
#include "loadmod/runtime.h"
#include "ose/arena.h"

namespace cairn {

namespace {

// The fields of tablesToUpgrade.
enum : unsigned { kTableId = 0, kKey = 1, kVersion = 2, kUpgraded = 3 };

// After the store (order 3), which restores the file.
constexpr int kUpgradeModuleOrder = 4;

class upgrade_tracking final : public cairn_module {
 public:
  upgrade_tracking() : cairn_module(kUpgradeModuleOrder) {}

  // Not before any kernel runs (a test program laying out its tables).
  void module_init() override {
    if (ose::in_process()) smdb_cdb_upgrade::startupScan();
  }

  // The tracker fresh: no keys, no query.
  void fresh() {
    tracker->reset();
    tracker->setQuery(nullptr);
  }
  // The tracker's row set to the pair's keys.
  bool select(uint32_t tableId, uint32_t key);
  // The pair's row: found, with `version` and `upgraded`.
  bool get(uint32_t tableId, uint32_t key, uint32_t& version, bool& upgraded);
  // Writes version and upgraded into the pair's row (created when `create`).
  bool write(uint32_t tableId, uint32_t key, uint32_t version, const char* upgraded, bool create);
  // Whether a row has `upgraded` equal to `value`; the tracker's keys and
  // query are cleared afterwards.
  bool anyUpgraded(const char* value);
  void log(const std::string& text) const { message::log(kLogLevel, text); }
  std::string errorText() { return tracker->getErrorText(false); }

  bool needUpgrade = false;
  // Over tablesToUpgrade, with no request environment, made by the start-up
  // scan; null before. Never released: its row lies in the load module's
  // heap, which ends with the module.
  smdb_iterator* tracker = nullptr;
  union Holder {
    Holder() {}
    ~Holder() {}  // never drops the iterator
    refp<smdb_iterator> iterator;
  } holder;

  // The tracking of a kernel that ended (a test's, in a program that runs
  // kernels one after the other): its iterator's row went with that
  // kernel's heap, so the iterator is left undestroyed, and the next kernel
  // tracks nothing until its own scan.
  void forget() {
    if (tracker) ose::arena::keep_what_is_referred_from(&holder, &holder + 1);
    tracker = nullptr;
    needUpgrade = false;
  }

  // Records the marked `key` of `rows`' table.
  void scan(smdb_cdb_table& rows, uint32_t key);

 private:
  static constexpr int kLogLevel = 3;
};

upgrade_tracking cu_;
const loadmod::ModuleStateForgetter forget_tracking([] { cu_.forget(); });

bool upgrade_tracking::select(uint32_t tableId, uint32_t key) {
  fresh();
  smdb_row& row = tracker->row();
  return row.fromBytes(kTableId, smdb_bytes::number(tableId)) && row.fromBytes(kKey, smdb_bytes::number(key));
}

bool upgrade_tracking::get(uint32_t tableId, uint32_t key, uint32_t& version, bool& upgraded) {
  if (!select(tableId, key) || !tracker->get()) return false;
  version = uint32_t(std::stoul(tracker->row().toString(kVersion)));
  upgraded = tracker->row().haveField(kUpgraded) && tracker->row().toString(kUpgraded) == "true";
  return true;
}

bool upgrade_tracking::write(uint32_t tableId, uint32_t key, uint32_t version, const char* upgraded, bool create) {
  if (!select(tableId, key)) return false;
  smdb_row& row = tracker->row();
  if (!row.fromBytes(kVersion, smdb_bytes::number(version))) return false;
  if (upgraded && !row.fromString(kUpgraded, upgraded)) return false;
  return create ? tracker->create() : tracker->modify();
}

bool upgrade_tracking::anyUpgraded(const char* value) {
  fresh();
  const bool found = tracker->addQuery(kUpgraded, value) && tracker->next();
  fresh();
  return found;
}

void upgrade_tracking::scan(smdb_cdb_table& rows, uint32_t key) {
  const smdb_table& table = rows.getTable();
  const uint32_t id = table.id();
  const std::string name = table.getDisplayName();
  char hexKey[16];
  std::snprintf(hexKey, sizeof hexKey, "0x%x", key);
  uint32_t version = 0;
  bool upgraded = false;
  if (!get(id, key, version, upgraded)) {
    needUpgrade = true;
    if (!write(id, key, rows.getVersionInCdb(key), nullptr, true))
      log("create failed to mark " + name + " table needs upgrade for " + hexKey + " vSwitch: error " + errorText());
  } else if (version != table.version()) {
    needUpgrade = true;
    if (!write(id, key, rows.getVersionInCdb(key), "false", false))
      log("modify failed to mark that " + name + " table needs upgrade for " + hexKey + " vSwitch : error " +
          errorText());
  } else {
    // An earlier run upgraded the pair to this version; the save that would
    // have dropped its row did not come.
    rows.realmUpgraded(key);
    if (!upgraded && !write(id, key, version, "true", false))
      log("modify failed to mark " + name + " table need not be upgraded for " + hexKey + " vSwitch: error " +
          errorText());
  }
}

void record_upgrade(uint32_t tableId, uint32_t key, uint32_t version, bool allKeysDone) {
  if (!cu_.tracker) return;
  if (!cu_.write(tableId, key, version, "true", false)) {
    char text[160];
    std::snprintf(text, sizeof text, "tablesToUpgrade modify failed: table %u, vSwitch 0x%x, error ", tableId, key);
    cu_.log(text + cu_.errorText());
  }
  if (allKeysDone) cu_.needUpgrade = cu_.anyUpgraded("false");
}

}  // namespace

void (*smdb_cdb_upgrade::realmUpgraded)(uint32_t, uint32_t, uint32_t, bool) = record_upgrade;

void smdb_cdb_upgrade::startupScan() {
  cu_.needUpgrade = false;
  cu_.tracker = nullptr;
  smdb_cdb* store = smdb_cdb::default_cdb();
  if (!store) {
    cu_.log("default CDB is NULL while initializing CDB upgrade module");
    return;
  }
  smdb_table* table = smdb_registry::lookup("tablesToUpgrade");
  if (table) cu_.tracker = (new (&cu_.holder.iterator) refp<smdb_iterator>(table->makeIterator(nullptr)))->get();
  if (!cu_.tracker) {
    cu_.log("Couldn't new tablesToUpgrade_iterator in upgrade module");
    return;
  }
  for (smdb_cdb_table* t = store->firstTable(); t; t = t->next()) {
    for (const auto& [key, set] : t->rowSets())
      if (t->upgradeRealm(key)) cu_.scan(*t, key);
  }
}

void smdb_cdb_upgrade::endScan() {
  if (cu_.tracker) std::destroy_at(&cu_.holder.iterator);
  cu_.tracker = nullptr;
}

bool smdb_cdb_upgrade::needUpgrade() { return cu_.needUpgrade; }

bool smdb_cdb_upgrade::upgradeRealm(uint32_t tableId, uint32_t key) {
  uint32_t version = 0;
  bool upgraded = false;
  return cu_.tracker && cu_.needUpgrade && cu_.get(tableId, key, version, upgraded) && !upgraded;
}

void smdb_cdb_upgrade::purgeUpgradedEntries() {
  if (!cu_.tracker) return;
  smdb_iterator& it = *cu_.tracker;
  cu_.fresh();
  if (it.addQuery(kUpgraded, "true")) {
    while (it.next()) it.remove();
  }
  cu_.fresh();
  auto* rows = dynamic_cast<smdb_cdb_iterator*>(&it);
  cu_.needUpgrade = rows && rows->getSize() != 0;
}

}  // namespace cairn
