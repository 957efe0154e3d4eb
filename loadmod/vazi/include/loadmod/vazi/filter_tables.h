// The event filter's management tables: filterProfile, filterProfileRule and
// eventFilterConfig. Every load module registers all three through its
// control process's agent and keeps its live copy of the filter
// (loadmod/filter.h) from their rows: the application manager's module
// ("appMgr") as their owner, every other module as an observer. The rows a
// replay brings, and every later change, reach the tables' callbacks in the
// control process.
#pragma once

#include <cstdint>

namespace loadmod {

// Creates the module's empty profile map and the three tables on `agent`
// (the control process's agent handle), registers their rows and has them
// replayed; the end of the eventFilterConfig replay brings 0xA19 to the
// control process. Out of memory, or a registration or replay that fails,
// ends the control process (which main then creates again). `environment`
// is not used.
void init_event_filters(uint32_t agent, uint32_t environment);

// At 0xA19, in the application manager's module only: creates the profiles
// and rules of the configuration keys "FILTER_PROFILE_<n>" and
// "FILTER_RULE_<n>" and, once in the life of the management database, the
// default ones, through the broker and in the live copy at once.
void vazi_event_create_default_filters();

}  // namespace loadmod
