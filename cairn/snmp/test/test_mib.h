// MIB registration records of the tests, written by hand in the layout the
// generated MIB units use (cairn/snmp/snmpgroup/mib_records.h), under the
// documentation enterprise 1.3.6.1.4.1.32473: one scalar group and three
// tables over the database core's test tables (cairn/smdb/test/schema). A
// static constructor registers them as a generated unit does, so a program
// that links them has them in its tree from its start.
#pragma once

#include "cairn/snmp/snmpgroup/mib_records.h"

namespace cairn::test {

// The scalar group 1.3.6.1.4.1.32473.10.1 (columns 1 to 3, each registered
// as column.0); the tables' entries .10.2.1 (INTEGER and IpAddress keys),
// .10.3.1 (a length-prefixed string key) and .10.4.1 (an implied string key).
extern const snmpGroupProperties snmp_testScalarsProp;
extern const snmpGroupProperties snmp_testIntIpEntryProp;
extern const snmpGroupProperties snmp_testStringEntryProp;
extern const snmpGroupProperties snmp_testImpliedEntryProp;

// The unit's null-terminated array of records, in registration order.
extern const snmpRegisterMibGroup* const arrayof_snmpRegisterMibGroup[];

}  // namespace cairn::test
