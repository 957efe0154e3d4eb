// The processes of the load module snmp: the SNMP agent "CAIRNSNMP" and the
// notification process "trap".

#include "cairn/snmp/agent/snmpd.h"
#include "loadmod/lmdef.h"
#include "notification_stand_in.h"

namespace snmp {
namespace {

using loadmod::VAZI_ANCHOR_ADDRESS;

void snmpTask(int argc, char** argv) { cairn::snmpTask(argc, argv); }
void trapTask(int, char**) { take_agent_up(); }

}  // namespace

VAZI_POCDEF(trapTask, VAZI_ANCHOR_ADDRESS + 0x30, "trap", "1.0", 0, trapTask, 8192, 20, 0, 16384,
            loadmod::vazi_default_sigsizes, 65536, 0, "%p:%s.%r");
VAZI_POCDEF(snmpTask, VAZI_ANCHOR_ADDRESS + 0x60, "CAIRNSNMP", "1.0", 0, snmpTask, 16384, 20, 0, 262144,
            loadmod::vazi_default_sigsizes, 1048576, 0, "%p:%s.%r");

}  // namespace snmp
