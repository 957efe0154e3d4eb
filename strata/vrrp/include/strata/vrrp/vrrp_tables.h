// The eight management tables of an engine (document "Virtual-Router-
// Redundancy-Protocol", schema/vrrp.ktc): the virtual routers' configuration,
// status and statistics, the associated addresses, the protocol's settings,
// status and counters, and the summary that walks the routers of every
// vRouter of a vSwitch. Registered, and the stored ones replayed, for the
// process's own subscriber and realm.
#pragma once

#include <cstdint>
#include <memory>

namespace strata {

class VrrpImpl;
class VrrpTables;

// The tables of `engine` with the agent of `agentHandle`, registered and
// replayed; none (after the event, 1000 ms and the process's own end) when
// one cannot be registered.
std::unique_ptr<VrrpTables> makeVrrpTables(VrrpImpl& engine, uint32_t agentHandle);

}  // namespace strata
