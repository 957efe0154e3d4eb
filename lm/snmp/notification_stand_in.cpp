// The stand-in of the notification process.

#include "notification_stand_in.h"

#include "cairn/snmp/agent/snmpd.h"
#include "cairn/snmp/snmp/snmp_stats.h"
#include "ose/ose.h"
#include "utils/dbg.h"

namespace snmp {

// Loops for ever on the one signal number and frees each signal whatever its sender; the hunt
// serves only to log one that did not come from the process now holding the agent's name.
void take_agent_up() {
  const ose::SIGSELECT agentUp[] = {1, cairn::SNMP_AGENT_UP};
  for (;;) {
    ose::SIGNAL* sig = ose::receive(agentUp);
    ose::PROCESS agent = 0;
    const ose::PROCESS from = ose::sender(&sig);
    if (!ose::hunt(cairn::snmpAgentProcess, 0, &agent, nullptr) || agent != from)
      utils::dbgprintf("trap: SNMP_AGENT_UP from 0x%x, which is not the agent, freed\n", unsigned(from));
    ose::free_buf(&sig);
  }
}

}  // namespace snmp
