// The agent's map of local addresses to vRouters, as the security models
// ask it. The map is filled from the observed interface, vSwitch and
// vRouter tables; until the agent observes them it holds no address, and no
// request's vRouter is overridden.

#include "cairn/snmp/security/agent_services.h"

namespace cairn {

bool OverrideUserVrouter(uint32_t, uint32_t&) { return false; }

}  // namespace cairn
