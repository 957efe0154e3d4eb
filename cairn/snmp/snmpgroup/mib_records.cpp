#include "cairn/snmp/snmpgroup/mib_records.h"

namespace cairn {

const snmpLengthConstraint snmp_size4 = {0, 4, 0};
const snmpLengthConstraint snmp_size6 = {0, 6, 0};
const snmpLengthConstraint snmp_size8 = {0, 8, 0};
const snmpLengthConstraint snmp_0_to_255 = {1, 0, 255};
const snmpLengthConstraint snmp_0_to_65535 = {1, 0, 65535};
const snmpLengthConstraint snmp_0_to_512 = {1, 0, 512};

}  // namespace cairn
