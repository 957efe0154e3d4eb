// The agent's services that the security models call, as the engine's
// tests define them: the profile names are the agent's
// (agent/profile_names.cpp), the address map of local addresses to
// vRouters a list each test fills (emptied by none: a test clears what it
// set).
#pragma once

#include <cstdint>
#include <map>

#include "cairn/snmp/security/agent_services.h"

namespace cairn::test {

// Local IPv4 address (host order) → vRouter index.
std::map<uint32_t, uint32_t>& testAddressMap();

}  // namespace cairn::test
