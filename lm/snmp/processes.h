// The processes of the load module snmp: the notification process "trap",
// entering at the function the program names (the box's enters
// cairn::trapTask; a benchmark's gives the process an originator of its
// own), and the SNMP agent "CAIRNSNMP".
#pragma once

#include "cairn/snmp/agent/snmpd.h"
#include "loadmod/lmdef.h"

namespace snmp {

inline void snmpTask(int argc, char** argv) { cairn::snmpTask(argc, argv); }

}  // namespace snmp

// The module's two descriptors, at namespace scope.
#define SNMP_MODULE_PROCESSES(trapEntry)                                                                              \
  VAZI_POCDEF(trapEntry, ::loadmod::VAZI_ANCHOR_ADDRESS + 0x30, "trap", "1.0", 0, trapEntry, 12288, 20, 0, 16384,     \
              ::loadmod::vazi_default_sigsizes, 65536, 0, "%p:%s.%r");                                                \
  VAZI_POCDEF(snmpTask, ::loadmod::VAZI_ANCHOR_ADDRESS + 0x60, "CAIRNSNMP", "1.0", 0, ::snmp::snmpTask, 16384, 20, 0, \
              262144, ::loadmod::vazi_default_sigsizes, 1048576, 0, "%p:%s.%r")
