// The tests' MIB unit, laid out as the generator lays out its units.

#include "test_mib.h"

#include "cairn/snmp/asn1/asnobj.h"
#include "cairn/snmp/mib/mib.h"
#include "smdb_test_tables.h"

namespace cairn::test {

namespace {

// --- testScalars: three scalars of smdbTestRows (keys none in the MIB).
const unsigned int testScalarsOid[] = {1, 3, 6, 1, 4, 1, 32473, 10, 1};
// Counted in sub-identifiers, here 9, not in bytes. The registrations further down pass plain
// sizeof instead, so the two lengths must not be swapped.
constexpr unsigned cmu_testScalars_OidSize = sizeof testScalarsOid / sizeof testScalarsOid[0];
// The group properties take the address of this pointer, not the table itself, so it needs a name
// and static lifetime.
smdb_table* const smdb_testScalars_ = &smdb_table__smdbTestRows;
// Bit n stands for column n, counted from the lowest bit: 0x0E has bits 1 to 3 set, for the three
// columns. Bit 0 is clear, as column numbers start at 1.
const unsigned char testScalarsLeafIdMask[] = {0x0E};
// Bits 2 and 3 only, so column 1 is readable but not writable.
const unsigned char testScalarsWriteMask[] = {0x0C};
// Indexed by column number, so slot 0 is a filler and the array has one entry more than the group
// has columns. The field and length arrays of this group follow the same layout.
const unsigned char testScalarsAsnTypes[] = {0, GAUGE32, INTEGER, GAUGE32};
// Maps a column to its field in the smdb table: columns 1, 2 and 3 are fields 0, 1 and 2. Slot 0
// is a filler here too, not a reference to field 0.
const unsigned int snmp2AppId_testScalars[] = {0, 0, 1, 2};
const snmpLengthConstraint* const vltestScalarsSize[] = {&snmp_size4, nullptr};
// Columns 2 and 3, the writable ones, share one null-terminated list of constraints; column 1 has
// none.
const snmpLengthConstraint* const* const testScalarsVerifyLength[] = {nullptr, nullptr, vltestScalarsSize,
                                                                      vltestScalarsSize};

// --- testIntIpEntry: keys (INTEGER, IpAddress) of smdbTestAll.
const unsigned int testIntIpEntryOid[] = {1, 3, 6, 1, 4, 1, 32473, 10, 2, 1};
constexpr unsigned cmu_testIntIpEntry_OidSize = sizeof testIntIpEntryOid / sizeof testIntIpEntryOid[0];
smdb_table* const smdb_testIntIpEntry_ = &smdb_table__smdbTestAll;
// Bits 2 to 4 are set and bit 1 is clear, so column 1 is left out of the leaves although it has a
// type and a field below.
const unsigned char testIntIpEntryLeafIdMask[] = {0x1C};
const unsigned char testIntIpEntryWriteMask[] = {0x10};
const unsigned char testIntIpEntryAsnTypes[] = {0, GAUGE32, IPADDRESS, INTEGER, STRING};
// Fields need not be consecutive: columns 1 to 4 are fields 0, 1, 3 and 6. A new column needs an
// entry here, in the types and in the masks, and a higher column count in the properties.
const unsigned int snmp2AppId_testIntIpEntry[] = {0, 0, 1, 3, 6};
const snmpKeyDescriptor testIntIpEntryKeyMap[] = {{snmpKeyDescriptor::fixed, 1, INTEGER},
                                                  {snmpKeyDescriptor::fixed, 4, IPADDRESS}};

// --- testStringEntry: a length-prefixed string key of smdbTestAll.
const unsigned int testStringEntryOid[] = {1, 3, 6, 1, 4, 1, 32473, 10, 3, 1};
constexpr unsigned cmu_testStringEntry_OidSize = sizeof testStringEntryOid / sizeof testStringEntryOid[0];
// The same smdb table as testIntIpEntry, seen through another key; column 2 here and column 4
// there both map to field 6.
smdb_table* const smdb_testStringEntry_ = &smdb_table__smdbTestAll;
const unsigned char testStringEntryLeafIdMask[] = {0x06};
const unsigned char testStringEntryWriteMask[] = {0x04};
const unsigned char testStringEntryAsnTypes[] = {0, STRING, STRING};
const unsigned int snmp2AppId_testStringEntry[] = {0, 1, 6};
// The length goes before the characters, so the key "abc" becomes 3.97.98.99. The 0 stands where a
// fixed key gives its size, since this one varies.
const snmpKeyDescriptor testStringEntryKeyMap[] = {{snmpKeyDescriptor::prefixed, 0, STRING}};

// --- testImpliedEntry: an implied string key of smdbTestRows.
const unsigned int testImpliedEntryOid[] = {1, 3, 6, 1, 4, 1, 32473, 10, 4, 1};
constexpr unsigned cmu_testImpliedEntry_OidSize = sizeof testImpliedEntryOid / sizeof testImpliedEntryOid[0];
smdb_table* const smdb_testImpliedEntry_ = &smdb_table__smdbTestRows;
const unsigned char testImpliedEntryLeafIdMask[] = {0x06};
const unsigned char testImpliedEntryWriteMask[] = {0x04};
const unsigned char testImpliedEntryAsnTypes[] = {0, GAUGE32, GAUGE32};
const unsigned int snmp2AppId_testImpliedEntry[] = {0, 0, 2};
// No length is sent: "abc" becomes 97.98.99 and the key runs to the end of the identifier. That
// works only for the last key, and here it is the only one.
const snmpKeyDescriptor testImpliedEntryKeyMap[] = {{snmpKeyDescriptor::implied, 0, STRING}};

}  // namespace

// The 3 is the column count, one less than the length of the per-column arrays. Scalars have no
// key map and a key count of 0. The longest identifier is 9 + 2 = 11 sub-identifiers, for the
// column and the closing 0.
const snmpGroupProperties snmp_testScalarsProp = {&smdb_testScalars_,
                                                  cmu_testScalars_OidSize,
                                                  3,
                                                  testScalarsLeafIdMask,
                                                  testScalarsWriteMask,
                                                  testScalarsAsnTypes,
                                                  snmp2AppId_testScalars,
                                                  testScalarsVerifyLength,
                                                  nullptr,
                                                  0,
                                                  0,
                                                  nullptr,
                                                  cmu_testScalars_OidSize + 2,
                                                  0};
// The longest identifier adds the column, the integer key and the four address octets to the
// entry's prefix: 10 + 1 + 1 + 4 = 16. It must change along with the key map, whose 2 entries are
// counted here.
const snmpGroupProperties snmp_testIntIpEntryProp = {&smdb_testIntIpEntry_,
                                                     cmu_testIntIpEntry_OidSize,
                                                     4,
                                                     testIntIpEntryLeafIdMask,
                                                     testIntIpEntryWriteMask,
                                                     testIntIpEntryAsnTypes,
                                                     snmp2AppId_testIntIpEntry,
                                                     nullptr,
                                                     testIntIpEntryKeyMap,
                                                     2,
                                                     0,
                                                     nullptr,
                                                     cmu_testIntIpEntry_OidSize + 1 + 1 + 4,
                                                     1};
// The key has no fixed size, so the length is the 128 sub-identifiers SNMP allows in one
// identifier. After the 10 of the entry, the column and the length prefix, 116 remain for
// characters.
const snmpGroupProperties snmp_testStringEntryProp = {&smdb_testStringEntry_,
                                                      cmu_testStringEntry_OidSize,
                                                      2,
                                                      testStringEntryLeafIdMask,
                                                      testStringEntryWriteMask,
                                                      testStringEntryAsnTypes,
                                                      snmp2AppId_testStringEntry,
                                                      nullptr,
                                                      testStringEntryKeyMap,
                                                      1,
                                                      0,
                                                      nullptr,
                                                      128,
                                                      1};
// The same limit of 128 leaves 117 characters here, one more than for testStringEntry, as no
// length is sent.
const snmpGroupProperties snmp_testImpliedEntryProp = {&smdb_testImpliedEntry_,
                                                       cmu_testImpliedEntry_OidSize,
                                                       2,
                                                       testImpliedEntryLeafIdMask,
                                                       testImpliedEntryWriteMask,
                                                       testImpliedEntryAsnTypes,
                                                       snmp2AppId_testImpliedEntry,
                                                       nullptr,
                                                       testImpliedEntryKeyMap,
                                                       1,
                                                       0,
                                                       nullptr,
                                                       128,
                                                       1};

namespace {

// Each scalar is registered as prefix.column.0.
const unsigned int testScalars1Oid[] = {1, 3, 6, 1, 4, 1, 32473, 10, 1, 1, 0};
const unsigned int testScalars2Oid[] = {1, 3, 6, 1, 4, 1, 32473, 10, 1, 2, 0};
const unsigned int testScalars3Oid[] = {1, 3, 6, 1, 4, 1, 32473, 10, 1, 3, 0};

// The three scalar registrations share one properties object and differ only in their identifier.
// The size is in bytes: 11 sub-identifiers of 4 bytes make 44.
const snmpRegisterMibGroup snmp_mib_register__testScalars1 = {testScalars1Oid, sizeof testScalars1Oid, nullptr,
                                                              &snmp_testScalarsProp, nullptr};
const snmpRegisterMibGroup snmp_mib_register__testScalars2 = {testScalars2Oid, sizeof testScalars2Oid, nullptr,
                                                              &snmp_testScalarsProp, nullptr};
const snmpRegisterMibGroup snmp_mib_register__testScalars3 = {testScalars3Oid, sizeof testScalars3Oid, nullptr,
                                                              &snmp_testScalarsProp, nullptr};
// A table is registered once, by its entry identifier without column or instance, unlike the
// scalars.
const snmpRegisterMibGroup snmp_mib_register__testIntIpEntry = {testIntIpEntryOid, sizeof testIntIpEntryOid, nullptr,
                                                                &snmp_testIntIpEntryProp, nullptr};
const snmpRegisterMibGroup snmp_mib_register__testStringEntry = {testStringEntryOid, sizeof testStringEntryOid, nullptr,
                                                                 &snmp_testStringEntryProp, nullptr};
const snmpRegisterMibGroup snmp_mib_register__testImpliedEntry = {testImpliedEntryOid, sizeof testImpliedEntryOid,
                                                                  nullptr, &snmp_testImpliedEntryProp, nullptr};

}  // namespace

// The closing null ends the registration loop, so new groups go before it; a group not listed here
// is not registered.
const snmpRegisterMibGroup* const arrayof_snmpRegisterMibGroup[] = {&snmp_mib_register__testScalars1,
                                                                    &snmp_mib_register__testScalars2,
                                                                    &snmp_mib_register__testScalars3,
                                                                    &snmp_mib_register__testIntIpEntry,
                                                                    &snmp_mib_register__testStringEntry,
                                                                    &snmp_mib_register__testImpliedEntry,
                                                                    nullptr};

namespace {

// The unit's static constructor, as a generated unit has it.
const bool registered = [] {
  // Runs during static initialization, before main. It stands after the array because objects
  // within a unit are initialized in the order of their definition; the value itself only gives
  // the call a place to run.
  for (const snmpRegisterMibGroup* const* r = arrayof_snmpRegisterMibGroup; *r; ++r) snmpRegisterMibObj(*r);
  return true;
}();

}  // namespace

}  // namespace cairn::test
