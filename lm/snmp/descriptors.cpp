// The processes of the load module snmp: the SNMP agent "CAIRNSNMP" and the
// notification process "trap".

#include "cairn/snmp/trap/trapd.h"
#include "processes.h"

namespace snmp {
namespace {

void trapTask(int argc, char** argv) { cairn::trapTask(argc, argv); }

}  // namespace

SNMP_MODULE_PROCESSES(trapTask);

}  // namespace snmp
