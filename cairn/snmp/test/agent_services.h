// The agent's services that the security models call, as the engine's
// tests define them until the agent's load module does: the profile names,
// and the address map of local addresses to vRouters as a list each test
// fills (emptied by none: a test clears what it set).
#pragma once

#include <cstdint>
#include <map>

#include "cairn/snmp/security/agent_services.h"

namespace cairn::test {

// Local IPv4 address (host order) → vRouter index.
std::map<uint32_t, uint32_t>& testAddressMap();

}  // namespace cairn::test
