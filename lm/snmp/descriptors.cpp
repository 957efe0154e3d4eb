// The processes of the load module snmp: the SNMP agent "CAIRNSNMP" and the
// notification process "trap".

#include "cairn/snmp/agent/snmpd.h"
#include "cairn/snmp/trap/trapd.h"
#include "loadmod/lmdef.h"

namespace snmp {
namespace {

using loadmod::VAZI_ANCHOR_ADDRESS;

void snmpTask(int argc, char** argv) { cairn::snmpTask(argc, argv); }
void trapTask(int argc, char** argv) { cairn::trapTask(argc, argv); }

}  // namespace

VAZI_POCDEF(trapTask, VAZI_ANCHOR_ADDRESS + 0x30, "trap", "1.0", 0, trapTask, 12288, 20, 0, 16384,
            loadmod::vazi_default_sigsizes, 65536, 0, "%p:%s.%r");
VAZI_POCDEF(snmpTask, VAZI_ANCHOR_ADDRESS + 0x60, "CAIRNSNMP", "1.0", 0, snmpTask, 16384, 20, 0, 262144,
            loadmod::vazi_default_sigsizes, 1048576, 0, "%p:%s.%r");

}  // namespace snmp
