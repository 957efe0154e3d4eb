// The MIB groups' test tables (test/schema) in the generated layout, under
// 1.3.6.1.4.1.32473.11: scalars .1 (columns 1 label, 2 octets (read-only),
// 3 limit, 4 hidden); tables .2.1 to .6.1 (1 the first key (hidden), 2
// label, 3 octets (read-only), 4 limit, 5 the status of the row-creation
// tables).
#pragma once

#include "cairn/snmp/snmpgroup/mib_records.h"
#include "cairn/snmp/snmpgroup/row_creation.h"

namespace cairn::test {

// The groups' properties.
extern const snmpGroupProperties snmp_groupScalarsProp;
extern const snmpGroupProperties snmp_groupIntIpProp;
extern const snmpGroupProperties snmp_groupNamedProp;
// The named table's layout over a table of each vRouter (snmpTestScoped),
// registered by the tests that use it.
extern const snmpGroupProperties snmp_groupScopedProp;
extern const snmpGroupProperties snmp_groupImpliedProp;
extern const snmpGroupProperties snmp_groupRowStatusProp;
extern const snmpGroupProperties snmp_groupEntryStatusProp;
// The row-creation tables' create-list holders.
extern snmpCreateList* groupRowStatusCreateList;
extern snmpCreateList* groupEntryStatusCreateList;

}  // namespace cairn::test
