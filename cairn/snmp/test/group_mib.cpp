// The MIB groups' test tables in the generated layout.

#include "group_mib.h"

#include "snmp_engine_test_tables.h"

namespace cairn::test {

// Describes seven table layouts as constant data, each properties record tying one SMDB table to
// its masks, types, field numbers, length checks and keys. The type, field and length arrays are
// indexed by column number, so slot 0 is a filler and a new column needs an entry in each. Layouts
// with matching columns share arrays, so one edit can reach several groups. The two create-list
// pointers are the only mutable state: they start null, registration passes on their addresses,
// and the group fixture deletes the lists and nulls them again.
snmpCreateList* groupRowStatusCreateList = nullptr;
snmpCreateList* groupEntryStatusCreateList = nullptr;

namespace {

// Lengths: a text of 0 to 255, numbers of 4.
const snmpLengthConstraint* const vlLabel[] = {&snmp_0_to_255, nullptr};
// Constraint lists end with a null pointer, so a further constraint goes before it.
const snmpLengthConstraint* const vlNumber[] = {&snmp_size4, nullptr};

// --- groupScalars: 1 label, 2 octets, 3 limit, 4 a column the MIB hides.
smdb_table* const smdb_groupScalars_ = &smdb_table__snmpTestScalars;
// Bit n stands for column n, lowest bit first: 0x0E is binary 1110, columns 1 to 3. Column 4 would
// be 0x10, and leaving it out is what hides it.
const unsigned char groupScalarsLeafIdMask[] = {0x0E};
// 0x0A sets bits 1 and 3, label and limit; octets stays read-only.
const unsigned char groupScalarsWriteMask[] = {0x0A};
const unsigned char groupScalarsAsnTypes[] = {0, STRING, COUNTER64, GAUGE32, GAUGE32};
// Column to field number of the SMDB table: label 0, octets 1, limit 2. There is no key field
// ahead of them.
const unsigned int snmp2AppId_groupScalars[] = {0, 0, 1, 2, 2};
// A null entry means the column has no length check, as for octets, which cannot be written.
const snmpLengthConstraint* const* const groupScalarsVerifyLength[] = {nullptr, vlLabel, nullptr, vlNumber, vlNumber};

// --- The tables: 1 the first key (hidden), 2 label, 3 octets, 4 limit,
// 5 the status (row-creation tables).
const unsigned char tableLeafIdMask[] = {0x1C};
// 0x14 sets bits 2 and 4, label and limit.
const unsigned char tableWriteMask[] = {0x14};
// The plain table masks with bit 5 added, since the status column is both readable and writable:
// 0x1C becomes 0x3C and 0x14 becomes 0x34.
const unsigned char statusLeafIdMask[] = {0x3C};
const unsigned char statusWriteMask[] = {0x34};
// Shared by the tables with and without a status; those that stop at column 4 do not use the last
// entry.
const unsigned char tableAsnTypes[] = {0, INTEGER, STRING, COUNTER64, GAUGE32, INTEGER};
const snmpLengthConstraint* const* const tableVerifyLength[] = {nullptr, nullptr, vlLabel, nullptr, vlNumber, vlNumber};

smdb_table* const smdb_groupIntIp_ = &smdb_table__snmpTestIntIp;
// Two key fields, index 0 and address 1, come first, so the label is field 2 here and not 1. The 0
// under column 5 is a filler.
const unsigned int snmp2AppId_groupIntIp[] = {0, 0, 2, 3, 4, 0};
const snmpKeyDescriptor groupIntIpKeyMap[] = {{snmpKeyDescriptor::fixed, 1, INTEGER},
                                              {snmpKeyDescriptor::fixed, 4, IPADDRESS}};

smdb_table* const smdb_groupNamed_ = &smdb_table__snmpTestNamed;
// One key field comes first, so label, octets and limit are fields 1 to 3. This also fits the
// tables keyed by a single index.
const unsigned int snmp2AppId_groupNamed[] = {0, 0, 1, 2, 3, 0};
// The name's length precedes its characters: "ab" is the instance .2.97.98.
const snmpKeyDescriptor groupNamedKeyMap[] = {{snmpKeyDescriptor::prefixed, 0, STRING}};

smdb_table* const smdb_groupScoped_ = &smdb_table__snmpTestScoped;

smdb_table* const smdb_groupImplied_ = &smdb_table__snmpTestImplied;
// No length is written, so "ab" is just .97.98; such a key can only come last in an instance.
const snmpKeyDescriptor groupImpliedKeyMap[] = {{snmpKeyDescriptor::implied, 0, STRING}};

// The layout of the tables keyed by a name: `table`, its key `keys`.
constexpr snmpGroupProperties namedLayout(smdb_table* const* table, const snmpKeyDescriptor* keys) {
  // Being constexpr and given only static addresses, this lets the records built from it be
  // constant-initialised, ahead of the dynamic initialiser that registers them.
  return {table,
          10,
          4,
          tableLeafIdMask,
          tableWriteMask,
          tableAsnTypes,
          snmp2AppId_groupNamed,
          tableVerifyLength,
          keys,
          1,
          0,
          nullptr,
          128,
          1};
}

smdb_table* const smdb_groupRowStatus_ = &smdb_table__snmpTestRowStatus;
const snmpKeyDescriptor indexKeyMap[] = {{snmpKeyDescriptor::fixed, 1, INTEGER}};

smdb_table* const smdb_groupEntryStatus_ = &smdb_table__snmpTestEntryStatus;

}  // namespace

// These constants have external linkage only because group_mib.h declares them extern. The 9
// matches the numbers in the group's identifier, and the 11 adds one for the column and one for
// the instance .0. With no keys, the key map is null.
const snmpGroupProperties snmp_groupScalarsProp = {&smdb_groupScalars_,
                                                   9,
                                                   4,
                                                   groupScalarsLeafIdMask,
                                                   groupScalarsWriteMask,
                                                   groupScalarsAsnTypes,
                                                   snmp2AppId_groupScalars,
                                                   groupScalarsVerifyLength,
                                                   nullptr,
                                                   0,
                                                   0,
                                                   nullptr,
                                                   11,
                                                   0};
// The longest identifier is 16 numbers: 10 up to the table's entry, 1 column, 1 index and 4 for
// the address. The name-keyed layouts give 128 instead, since their instances vary in length.
const snmpGroupProperties snmp_groupIntIpProp = {&smdb_groupIntIp_,
                                                 10,
                                                 4,
                                                 tableLeafIdMask,
                                                 tableWriteMask,
                                                 tableAsnTypes,
                                                 snmp2AppId_groupIntIp,
                                                 tableVerifyLength,
                                                 groupIntIpKeyMap,
                                                 2,
                                                 0,
                                                 nullptr,
                                                 16,
                                                 1};
const snmpGroupProperties snmp_groupNamedProp = namedLayout(&smdb_groupNamed_, groupNamedKeyMap);
const snmpGroupProperties snmp_groupScopedProp = namedLayout(&smdb_groupScoped_, groupNamedKeyMap);
const snmpGroupProperties snmp_groupImpliedProp = namedLayout(&smdb_groupImplied_, groupImpliedKeyMap);
// The highest column is 5 and that column is also named as the status, with the state machine that
// rules it. The length 12 is 10 for the entry, 1 column and 1 index.
const snmpGroupProperties snmp_groupRowStatusProp = {&smdb_groupRowStatus_,
                                                     10,
                                                     5,
                                                     statusLeafIdMask,
                                                     statusWriteMask,
                                                     tableAsnTypes,
                                                     snmp2AppId_groupNamed,
                                                     tableVerifyLength,
                                                     indexKeyMap,
                                                     1,
                                                     5,
                                                     &snmp_rowStatusFSM,
                                                     12,
                                                     1};
// Differs from the previous record only in its table and its state machine, so a change to the
// shared columns belongs in both.
const snmpGroupProperties snmp_groupEntryStatusProp = {&smdb_groupEntryStatus_,
                                                       10,
                                                       5,
                                                       statusLeafIdMask,
                                                       statusWriteMask,
                                                       tableAsnTypes,
                                                       snmp2AppId_groupNamed,
                                                       tableVerifyLength,
                                                       indexKeyMap,
                                                       1,
                                                       5,
                                                       &snmp_entryStatusFSM,
                                                       12,
                                                       1};

}  // namespace cairn::test
