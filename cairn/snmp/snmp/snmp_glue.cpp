#include "cairn/snmp/snmp/snmp_glue.h"

#include "cairn/system/sysuptime.h"

namespace cairn {

uint32_t snmp_sysUpTime() { return SnmpSysUpTime::getInHundredths(); }

uint32_t snmpGetRouteIpAddr(unsigned int) { return getIpAddr(); }

uint32_t getIpAddr() { return 0; }

void getMyMACAddr(HexString&) {}

}  // namespace cairn
