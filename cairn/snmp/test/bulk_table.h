// The bulk-walk table of the engine's driver: rows 1 to N of an INTEGER
// and a 16-byte text ("row" and the index, zero-padded to 13 digits),
// registered in the MIB tree as the entry 1.3.6.1.4.1.32473.12.1.1.1 of
// the table .12.1.1 (column 1 the INTEGER, column 2 the text, indexed by
// the row's number), served by an
// owner that keeps them in memory. The snmpd module of the bulk-walk
// benchmark (bench/snmp/bulkwalk_table.c) serves the same rows at the same
// identifiers.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "bulk_walk.h"
#include "cairn/snmp/snmpgroup/mib_records.h"
#include "snmp_engine_test_schema.h"

namespace cairn::test {

extern const snmpGroupProperties snmp_bulkWalkProp;

class BulkWalkOwner : public snmpTestBulkBaseTable {
 public:
  using snmpTestBulkBaseTable::snmpTestBulkBaseTable;
  // Rows 1 to `rows`.
  void fill(int32_t rows);

 protected:
  cairn_err get_imp() override;
  cairn_err next_imp() override;

 private:
  void load(const std::map<int32_t, std::string>::const_iterator& row);
  std::map<int32_t, std::string> rows_;
};

}  // namespace cairn::test
