// smdb_cdb_restore: the consumer of the file's reader that puts the rows of
// a restored file into the store.
//
// Every row is replayed through its table's own iterator, as a request
// would make it, but with the options of the restore (no notice to owners,
// no journal entry), so that named indexes, identifiers and alternate-key
// rows come back as they were. A record of a table stored under an older
// schema version marks its key for upgrade; the table's upgrade hook sees
// every row before it is created.
#pragma once

#include <cstdint>
#include <string>

#include "cairn/util/refp.h"
#include "cairn/cdb/smdb_cdb_rdump.h"

namespace cairn {

class cairn_env;
class smdb_cdb_iterator;
class smdb_table;

class smdb_cdb_restore final : public cdb_consumer {
 public:
  smdb_cdb_restore();
  ~smdb_cdb_restore() override;

  // Finds the table by name (smdb_cdb::storedTable) and makes its iterator
  // for the key; an unknown
  // table ("(CDB000)") or one without stored rows in the broker
  // ("(CDB011)") has the record's rows dropped. Compares the stored version
  // with the table's: newer raises cairn_evt_cdb_table_newer; older (not
  // 0), or a deprecated table, raises cairn_evt_table_marked_for_upgrade
  // and marks the key.
  void newTable(const std::string& name, uint32_t key, uint32_t nextId, uint32_t version) override;
  void clearRow() override;
  // A number that names no field is read past; a value the field refuses
  // is logged ("(CDB003)") and refused.
  bool setField(unsigned number, const unsigned char* data, uint32_t length) override;
  void keepField(unsigned number) override;
  // Offers the row to the upgrade hook, then creates it, or modifies the
  // stored row of its keys; "(CDB001)" when neither can be done.
  void create() override;

 private:
  // The table field of CDB field `number`; false when it names none.
  bool fieldOf(unsigned number, unsigned& fx) const;

  smdb_table* table_ = nullptr;
  refp<cairn_env> env_;
  refp<smdb_cdb_iterator> it_;
  const uint8_t* map_ = nullptr;  // the table's persistence map
  bool upgradePending_ = false;
  uint32_t storedVersion_ = 0;
};

}  // namespace cairn
