// The events of the VLANs' spanning tree (event module 47, shared with the
// VLAN module). The comment after each names its arguments; "member" is the
// member interface's name.
#pragma once

#include <cstdint>

#include "loadmod/event.h"

namespace strata {

extern const loadmod::EventRecord vlan_evt_stp_if_timer_start;             // member, timer, "SET"/"RESET", seconds
extern const loadmod::EventRecord vlan_evt_stp_timer_start;                // timer, "SET"/"RESET", seconds
extern const loadmod::EventRecord vlan_evt_stp_if_timer_stop;              // member, timer
extern const loadmod::EventRecord vlan_evt_stp_timer_stop;                 // timer
extern const loadmod::EventRecord vlan_evt_stp_no_resource;                // none
extern const loadmod::EventRecord vlan_evt_stp_if_no_resource;             // member
extern const loadmod::EventRecord vlan_evt_stp_timer_no_resource;          // timer
extern const loadmod::EventRecord vlan_evt_stp_if_timer_no_resource;       // member, timer
extern const loadmod::EventRecord vlan_evt_stp_cbpdu_no_send;              // member
extern const loadmod::EventRecord vlan_evt_stp_tbpdu_no_send;              // none
extern const loadmod::EventRecord vlan_evt_cairn_stp_replay;               // VLAN ifIndex
extern const loadmod::EventRecord vlan_evt_stp_enabled;                    // none
extern const loadmod::EventRecord vlan_evt_stp_disabled;                   // none
extern const loadmod::EventRecord vlan_evt_stp_fwd;                        // "root"/"designated", port, member
extern const loadmod::EventRecord vlan_evt_stp_port_block;                 // port, member
extern const loadmod::EventRecord vlan_evt_stp_update_bridgeid;            // the 8 bytes of the bridge id
extern const loadmod::EventRecord vlan_evt_stp_root;                       // none
extern const loadmod::EventRecord vlan_evt_stp_new_root_port;              // old port, new port, member
extern const loadmod::EventRecord vlan_evt_stp_root_port_change;           // old port, member, new port, member
extern const loadmod::EventRecord vlan_evt_stp_top_change;                 // none
extern const loadmod::EventRecord vlan_evt_stp_bad_maxage;                 // raw field
extern const loadmod::EventRecord vlan_evt_stp_bad_hello_time;             // raw field
extern const loadmod::EventRecord vlan_evt_stp_bad_fwd_delay;              // raw field
extern const loadmod::EventRecord vlan_evt_stp_top_change_ack;             // none
extern const loadmod::EventRecord vlan_evt_stp_hello_timer_expired;        // none
extern const loadmod::EventRecord vlan_evt_stp_tcn_timer_expired;          // none
extern const loadmod::EventRecord vlan_evt_stp_tc_timer_expired;           // none
extern const loadmod::EventRecord vlan_evt_cairn_stp_port_replay;          // member, its ifIndex
extern const loadmod::EventRecord vlan_evt_stp_port_enabled;               // member
extern const loadmod::EventRecord vlan_evt_stp_port_disabled;              // member
extern const loadmod::EventRecord vlan_evt_stp_hold_timer_expired;         // member
extern const loadmod::EventRecord vlan_evt_stp_fwd_delay_timer_expired;    // member
extern const loadmod::EventRecord vlan_evt_stp_msg_age_timer_expired;      // member
extern const loadmod::EventRecord vlan_evt_stp_state_change;               // member, old state, new state
extern const loadmod::EventRecord vlan_evt_stp_send_config_bpdu;           // member, 8 root id bytes
extern const loadmod::EventRecord vlan_evt_stp_send_tcn_bpdu;              // member
extern const loadmod::EventRecord vlan_evt_stp_rcv_config_bpdu_rootid;     // member, 8 + 8 bytes
extern const loadmod::EventRecord vlan_evt_stp_rcv_config_bpdu_cost;       // member, cost, cost
extern const loadmod::EventRecord vlan_evt_stp_rcv_config_bpdu_bridgeid1;  // member, 8 + 8 bytes
extern const loadmod::EventRecord vlan_evt_stp_rcv_config_bpdu_bridgeid2;  // member, 8 + 8 bytes
extern const loadmod::EventRecord vlan_evt_stp_rcv_config_bpdu_port;       // member, 4 bytes
extern const loadmod::EventRecord vlan_evt_stp_better_bpdu;                // member
extern const loadmod::EventRecord vlan_evt_stp_better_root_bridge;         // member
extern const loadmod::EventRecord vlan_evt_stp_rcv_tcn_bpdu;               // member
extern const loadmod::EventRecord vlan_evt_stp_bad_prot_id;                // member, value
extern const loadmod::EventRecord vlan_evt_stp_bad_ver;                    // member, value
extern const loadmod::EventRecord vlan_evt_stp_bad_cbpdu_flags;            // member, value
extern const loadmod::EventRecord vlan_evt_stp_bad_bpdu_type;              // member, value
extern const loadmod::EventRecord vlan_evt_stp_root_inconsistent;          // member
extern const loadmod::EventRecord vlan_evt_stp_root_consistent;            // member
extern const loadmod::EventRecord vlan_evt_stp_bpdu_guard;                 // member
extern const loadmod::EventRecord vlan_evt_stp_addr_flush;                 // none
extern const loadmod::EventRecord vlan_evt_stp_new_bridge_id;              // none
extern const loadmod::EventRecord vlan_evt_stp_lag_loopback;               // member
extern const loadmod::EventRecord vlan_evt_stp_lag_bad_config;             // member

// Raises `record` when `printLevel` reaches `threshold` (which may differ
// from the record's own level).
template <class... Args>
void stpEvent(int32_t printLevel, int32_t threshold, const loadmod::EventRecord& record, Args... args) {
  if (printLevel >= threshold) loadmod::genevent(&record, args...);
}

}  // namespace strata
