// The MIB groups' test tables registered into the MIB tree at the start of
// the program, as a generated unit registers its records: the scalars
// 1.3.6.1.4.1.32473.11.1.1.0 to .3.0 and the tables' entries .2.1 to .6.1.

#include "cairn/snmp/mib/mib.h"
#include "cairn/snmp/snmpgroup/groups.h"
#include "group_mib.h"

namespace cairn::test {
namespace {

// Registers eight records during the program's static initialisation: one for each visible scalar
// and one for each table. A record joins an identifier, the factory for its kind of group, the
// properties from group_mib.cpp and, for row creation, the place of the create list. The
// initialiser at the end walks the list of records, so a record left out of that list is not
// registered.
const unsigned int groupScalars1Oid[] = {1, 3, 6, 1, 4, 1, 32473, 11, 1, 1, 0};
const unsigned int groupScalars2Oid[] = {1, 3, 6, 1, 4, 1, 32473, 11, 1, 2, 0};
const unsigned int groupScalars3Oid[] = {1, 3, 6, 1, 4, 1, 32473, 11, 1, 3, 0};
// Table identifiers stop at the entry; column and instance follow in a request, as in
// .2.1.2.7.10.1.2.3 for the label of index 7 and address 10.1.2.3.
const unsigned int groupIntIpOid[] = {1, 3, 6, 1, 4, 1, 32473, 11, 2, 1};
const unsigned int groupNamedOid[] = {1, 3, 6, 1, 4, 1, 32473, 11, 3, 1};
const unsigned int groupImpliedOid[] = {1, 3, 6, 1, 4, 1, 32473, 11, 4, 1};
const unsigned int groupRowStatusOid[] = {1, 3, 6, 1, 4, 1, 32473, 11, 5, 1};
const unsigned int groupEntryStatusOid[] = {1, 3, 6, 1, 4, 1, 32473, 11, 6, 1};

// The size is in bytes, not numbers: 11 numbers of 4 bytes give 44. The three scalars share one
// properties record and differ only in identifier.
const snmpRegisterMibGroup kScalars1 = {groupScalars1Oid, sizeof groupScalars1Oid, snmpVariableGroup::mkGroup,
                                        &snmp_groupScalarsProp, nullptr};
const snmpRegisterMibGroup kScalars2 = {groupScalars2Oid, sizeof groupScalars2Oid, snmpVariableGroup::mkGroup,
                                        &snmp_groupScalarsProp, nullptr};
const snmpRegisterMibGroup kScalars3 = {groupScalars3Oid, sizeof groupScalars3Oid, snmpVariableGroup::mkGroup,
                                        &snmp_groupScalarsProp, nullptr};
const snmpRegisterMibGroup kIntIp = {groupIntIpOid, sizeof groupIntIpOid, snmpTableGroup::mkGroup, &snmp_groupIntIpProp,
                                     nullptr};
const snmpRegisterMibGroup kNamed = {groupNamedOid, sizeof groupNamedOid, snmpTableGroup::mkGroup, &snmp_groupNamedProp,
                                     nullptr};
const snmpRegisterMibGroup kImplied = {groupImpliedOid, sizeof groupImpliedOid, snmpTableGroup::mkGroup,
                                       &snmp_groupImpliedProp, nullptr};
// Passes the address of the create-list pointer, not its value, which is still null at this point.
const snmpRegisterMibGroup kRowStatus = {groupRowStatusOid, sizeof groupRowStatusOid,
                                         snmpRowCreationTableGroup::mkGroup, &snmp_groupRowStatusProp,
                                         &groupRowStatusCreateList};
const snmpRegisterMibGroup kEntryStatus = {groupEntryStatusOid, sizeof groupEntryStatusOid,
                                           snmpRowCreationTableGroup::mkGroup, &snmp_groupEntryStatusProp,
                                           &groupEntryStatusCreateList};

// The closing null ends the registration loop, so new records go before it.
const snmpRegisterMibGroup* const kRecords[] = {&kScalars1, &kScalars2,  &kScalars3,    &kIntIp, &kNamed,
                                                &kImplied,  &kRowStatus, &kEntryStatus, nullptr};

// The variable exists to have its initialiser run. Nothing refers to it, so in a static library
// the linker may drop this unit and the groups with it.
const bool registered = [] {
  for (const snmpRegisterMibGroup* const* r = kRecords; *r; ++r) snmpRegisterMibObj(*r);
  return true;
}();

}  // namespace
}  // namespace cairn::test
