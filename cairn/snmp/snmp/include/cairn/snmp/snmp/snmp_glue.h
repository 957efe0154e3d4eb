// What connects the engine to the appliance: the up-time that SNMP reports
// and the agent's addresses, which have fixed answers in this system.
#pragma once

#include <cstdint>

namespace cairn {

class HexString;

// The system up-time in hundredths of a second as SnmpSysUpTime last
// sampled it (the agent's main loop samples once per pass).
uint32_t snmp_sysUpTime();
// The agent address of an SNMPv1 trap to `destination`: getIpAddr().
uint32_t snmpGetRouteIpAddr(unsigned int destination);
// The agent's IPv4 address: 0 (so v1 traps carry 0.0.0.0).
uint32_t getIpAddr();
// Leaves `mac` as it is.
void getMyMACAddr(HexString& mac);

}  // namespace cairn
