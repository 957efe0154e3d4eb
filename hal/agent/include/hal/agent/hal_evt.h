// The system events of the agent's load module (event module 0x45: event
// n is 0x450000 + n).
//
// The records of the agent events (gen_agent_event to svcModState_event)
// take the agent event's id, its name and its text.
#pragma once

#include <cstdint>

#include "loadmod/event.h"

namespace hal {

inline constexpr uint32_t kHalEventModule = 0x45;
constexpr uint32_t hal_event_id(uint32_t number) { return kHalEventModule << 16 | number; }

extern const loadmod::EventRecord hal_generic_info;              // text
extern const loadmod::EventRecord hal_genhw_excpt_rpt;           // NP, type text, type, type, fatal text, count, thread
extern const loadmod::EventRecord hal_sw_excpt_rpt;              // NP, code text, code, code, fatal text, count,
                                                                 // length, six words
extern const loadmod::EventRecord hal_np_rsp_missing;            // NPs, table, key, key, action
extern const loadmod::EventRecord hal_gen_agent_event;           // id, name, text
extern const loadmod::EventRecord hal_dmu_event;                 // id, name, text
extern const loadmod::EventRecord hal_dmu_down;                  // id, name, text
extern const loadmod::EventRecord hal_net_event;                 // id, name, text
extern const loadmod::EventRecord hal_agentState_event;          // id, name, text
extern const loadmod::EventRecord hal_agentStateUp_event;        // none
extern const loadmod::EventRecord hal_deviceState_event;         // id, name, text
extern const loadmod::EventRecord hal_fabricDriverState_event;   // id, name, text
extern const loadmod::EventRecord hal_fabricPortState_event;     // id, name, text
extern const loadmod::EventRecord hal_svcModState_event;         // id, name, text
extern const loadmod::EventRecord hal_policyUpdateFailed_event;  // none
extern const loadmod::EventRecord hal_subPolicyLimit_event;      // limit, vSwitch
extern const loadmod::EventRecord hal_dispatch_reg_failed_event;   // subsystem, error
extern const loadmod::EventRecord hal_profiler_init_failed_event;  // text

// The records in event-number order, null-terminated.
extern const loadmod::EventRecord* const kHalEventRecords[];

// Where the texts of the agent-event records lie in the event signal.
inline constexpr uint32_t kHalEvtNameBytes = 32, kHalEvtTextBytes = 100;

}  // namespace hal
