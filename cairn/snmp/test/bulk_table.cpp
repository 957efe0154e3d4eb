// The bulk-walk table in the generated layout, its registration at the
// program's start and its owner.

#include "bulk_table.h"

#include "cairn/snmp/mib/mib.h"
#include "cairn/snmp/snmpgroup/groups.h"
#include "snmp_engine_test_tables.h"

namespace cairn::test {
namespace {

// Columns 1 the number, 2 the text; the index is the key and no column.
smdb_table* const smdb_bulkWalk_ = &smdb_table__snmpTestBulk;
// 0x06 sets bits 1 and 2, the two readable columns; the write mask has no bit set, so neither can
// be written.
const unsigned char bulkWalkLeafIdMask[] = {0x06};
const unsigned char bulkWalkWriteMask[] = {0x00};
// These arrays are indexed by column number, so slot 0 is a filler and two columns need three
// entries.
const unsigned char bulkWalkAsnTypes[] = {0, INTEGER, STRING};
const unsigned int snmp2AppId_bulkWalk[] = {0, snmpTestBulkBaseTable::number_fx, snmpTestBulkBaseTable::text_fx};
const snmpLengthConstraint* const* const bulkWalkVerifyLength[] = {nullptr, nullptr, nullptr};
const snmpKeyDescriptor bulkWalkKeyMap[] = {{snmpKeyDescriptor::fixed, 1, INTEGER}};

const unsigned int bulkWalkOid[] = {1, 3, 6, 1, 4, 1, 32473, 12, 1, 1, 1};
// The length is given in bytes: 11 sub-identifiers of four bytes make 44.
const snmpRegisterMibGroup kBulkWalk = {bulkWalkOid, sizeof bulkWalkOid, snmpTableGroup::mkGroup, &snmp_bulkWalkProp,
                                        nullptr};

// The variable exists for its initializer, which registers the group before main runs.
const bool registered = [] {
  snmpRegisterMibObj(&kBulkWalk);
  return true;
}();

}  // namespace

// The entry has 11 sub-identifiers; a column and one INTEGER key bring an instance to 13. Both
// numbers must follow any change to the identifier or the key map.
const snmpGroupProperties snmp_bulkWalkProp = {&smdb_bulkWalk_,
                                               11,
                                               2,
                                               bulkWalkLeafIdMask,
                                               bulkWalkWriteMask,
                                               bulkWalkAsnTypes,
                                               snmp2AppId_bulkWalk,
                                               bulkWalkVerifyLength,
                                               bulkWalkKeyMap,
                                               1,
                                               0,
                                               nullptr,
                                               13,
                                               1};

void BulkWalkOwner::fill(int32_t rows) {
  // Rows are added or overwritten but not removed, so a smaller fill after a larger one keeps the
  // extra rows.
  for (int32_t i = 1; i <= rows; ++i) rows_[i] = snmp_test::bulkRowText(i);
}

cairn_err BulkWalkOwner::get_imp() {
  auto it = rows_.find(index);
  if (it == rows_.end()) return CAIRN_NO_ENTRY;
  load(it);
  return CAIRN_SUCCESS;
}

cairn_err BulkWalkOwner::next_imp() {
  // Without an index the walk starts at the first row. upper_bound needs no row at the given
  // index: with rows 1 to 5, index 3 leads to 4 and index 5 ends the walk.
  auto it = isPresent(index_fx) ? rows_.upper_bound(index) : rows_.begin();
  if (it == rows_.end()) return CAIRN_NO_ENTRY;
  load(it);
  return CAIRN_SUCCESS;
}

void BulkWalkOwner::load(const std::map<int32_t, std::string>::const_iterator& row) {
  set_index(row->first);
  set_number(row->first);
  set_text(row->second);
}

}  // namespace cairn::test
