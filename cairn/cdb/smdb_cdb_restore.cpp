// The restorer: the rows of a restored file into the store.

#include "cairn/cdb/smdb_cdb_restore.h"

#include "cairn/broker/events/broker_events.h"
#include "cairn/cdb/cdb_messages.h"
#include "cairn/cdb/smdb_cdb.h"
#include "cairn/cdb/smdb_cdb_iterator.h"
#include "cairn/cdb/smdb_cdb_table.h"
#include "cairn/embmgt/signals/cairn_err.h"
#include "loadmod/event.h"
#include "cairn/smdb/cairn_env.h"
#include "cairn/smdb/smdb_bytes.h"
#include "cairn/smdb/smdb_row.h"
#include "cairn/smdb/smdb_table.h"

namespace cairn {

namespace {

constexpr unsigned kUnmapped = 255;  // a persistence-map entry of a number that names no field any more

}  // namespace

smdb_cdb_restore::smdb_cdb_restore() : env_(new cairn_env(false, CAIRN_APP_INTERNAL)) {}

smdb_cdb_restore::~smdb_cdb_restore() = default;

// A null it_ means that the rows of the current table are to be dropped: the other callbacks test
// it and do nothing, so an unknown table doesn't stop the read.
void smdb_cdb_restore::newTable(const std::string& name, uint32_t key, uint32_t nextId, uint32_t version) {
  it_ = nullptr;
  upgradePending_ = false;
  table_ = smdb_cdb::storedTable(name.c_str());
  if (!table_) {
    cdb_log(CDB_TABLE_UNKNOWN, name);
    return;
  }
  map_ = table_->props->persistentIds;
  // Only the low 16 bits take the key: 0x00010005 with key 0x80 becomes 0x00010080. This must come
  // before makeIterator, which gets the environment.
  env_->subRealm = (env_->subRealm & ~0xFFFFu) | (key & 0xFFFF);
  refp<smdb_iterator> made = map_ ? table_->makeIterator(env_.get()) : nullptr;
  it_ = dynamic_cast<smdb_cdb_iterator*>(made.get());
  if (!it_) {
    cdb_log(CDB_TABLE_NOT_PERSISTENT, name);
    table_ = nullptr;
    return;
  }
  it_->options = smdb_cdb_iterator::kRestoring;
  smdb_cdb_table& rows = *it_->cdbTable();
  // 0 says that the table had no identifier drawn for the key: the first
  // draw starts where it would have.
  if (nextId) rows.setNextTestAndIncrID(key, nextId);
  storedVersion_ = version;
  const uint32_t current = table_->version();
  // With a current version of 5, a stored 7 only raises an event, while a stored 3 marks the key
  // for upgrade. A stored 0, as from a file without table versions, doesn't count as older.
  if (version > current) {
    loadmod::genevent(&cairn_evt_cdb_table_newer, name.c_str(), key, version, current);
  } else if ((version < current && version != 0) || (table_->props->props & TABLE_DEPRECATED)) {
    loadmod::genevent(&cairn_evt_table_marked_for_upgrade, name.c_str(), key, version, current);
    rows.markRealmForUpgrade(key, version);
    upgradePending_ = true;
  }
}

// map_[0] is the number of entries and the entries start at 1. With a map of 4, 0, 2, 255, 5,
// number 2 gives field 2, number 3 names no field and number 5 is out of range.
bool smdb_cdb_restore::fieldOf(unsigned number, unsigned& fx) const {
  if (!it_ || number == 0 || number > map_[0] || map_[number] == kUnmapped) return false;
  fx = map_[number];
  return true;
}

void smdb_cdb_restore::clearRow() {
  if (it_) it_->row().clearAllFields();
}

// A value without a field is skipped and reported as true, so the row is still created. False
// comes only from a refused value and makes the reader drop the row.
bool smdb_cdb_restore::setField(unsigned number, const unsigned char* data, uint32_t length) {
  unsigned fx = 0;
  if (!fieldOf(number, fx)) return true;
  if (it_->row().fromCDB(fx, smdb_bytes(data, int(length), false), *it_)) return true;
  cdb_log(CDB_UNSUPPORTED_FIELD_VALUE,
          std::string("table \"") + table_->getDisplayName() + "\", field " + table_->getFieldDisplayName(fx));
  return false;
}

// Marks the field without giving it a value, which relies on the row still holding the one from
// the previous row. The same iterator's row therefore has to serve the whole table.
void smdb_cdb_restore::keepField(unsigned number) {
  unsigned fx = 0;
  if (fieldOf(number, fx)) it_->row().markField(fx);
}

void smdb_cdb_restore::create() {
  if (!it_) return;
  // Any other result drops the row without a log entry.
  const cairn_err upgraded = it_->upgrade_imp(smdb_iterator::op_create, storedVersion_);
  if (upgraded != CAIRN_SUCCESS && upgraded != CAIRN_CONTINUE_QUERY) return;
  // The first row upgraded with success takes the mark off the key; clearing the flag keeps later
  // rows of the table from doing it again.
  if (upgradePending_ && upgraded == CAIRN_SUCCESS) {
    it_->cdbTable()->realmUpgraded(it_->requestKey());
    upgradePending_ = false;
  }
  // modify is tried when create fails, and only the failure of both is logged.
  if (it_->create() || it_->modify()) return;
  cdb_log(CDB_RESTORE_ERROR,
          std::string("table \"") + table_->getDisplayName() + "\": row creation failed: " + it_->getErrorText(false));
}

}  // namespace cairn
