// The events of the VLAN module, its VLAN layers and their members (event
// module 47, shared with the VLANs' spanning tree). The comment after each
// names its arguments.
#pragma once

#include <cstdint>

#include "strata/layer/layer_evt.h"
#include "loadmod/event.h"

namespace strata {

// The texts of LOGEVT, by priority 8, 7, 6.
extern const loadmod::EventRecord vlan_evt_trace_msg;  // text
extern const loadmod::EventRecord vlan_evt_debug_msg;  // text
extern const loadmod::EventRecord vlan_evt_info_msg;   // text

extern const loadmod::EventRecord vlan_evt_bad_hal_add;                  // none
extern const loadmod::EventRecord vlan_evt_bad_add_if;                   // port
extern const loadmod::EventRecord vlan_evt_bad_port_tmo;                 // interface
extern const loadmod::EventRecord vlan_evt_bad_stats_resp;               // port
extern const loadmod::EventRecord vlan_evt_bad_hal_add_if;               // member
extern const loadmod::EventRecord vlan_evt_if_no_resource;               // member
extern const loadmod::EventRecord vlan_evt_no_resource;                  // none
extern const loadmod::EventRecord vlan_evt_bad_rqst_id;                  // VLAN name, request id
extern const loadmod::EventRecord vlan_evt_cairn_vlan_cfg_reg;           // none
extern const loadmod::EventRecord vlan_evt_cairn_vlan_status_reg;        // none
extern const loadmod::EventRecord vlan_evt_cairn_vlan_stats_reg;         // none
extern const loadmod::EventRecord vlan_evt_cairn_vlan_staticmacs_reg;    // none
extern const loadmod::EventRecord vlan_evt_cairn_vlan_addrs_reg;         // none
extern const loadmod::EventRecord vlan_evt_cairn_vlan_ifadd_reg;         // none
extern const loadmod::EventRecord vlan_evt_cairn_vlan_addrflush_reg;     // none
extern const loadmod::EventRecord vlan_evt_cairn_vlan_replay;            // VLAN ifIndex
extern const loadmod::EventRecord vlan_evt_cairn_cfg_init_tbl;           // table handle
extern const loadmod::EventRecord vlan_evt_uninit_state_hal;             // none
extern const loadmod::EventRecord vlan_evt_uninit_state_vlancfg;         // none
extern const loadmod::EventRecord vlan_evt_uninit_state_hal_incomplete;  // none
extern const loadmod::EventRecord vlan_evt_hal_vlan_add_success;         // none
extern const loadmod::EventRecord vlan_evt_stats_hal_bad_resp;           // none
extern const loadmod::EventRecord vlan_evt_ifcfg_not_inited;             // member
extern const loadmod::EventRecord vlan_evt_addif_incomplete;             // member
extern const loadmod::EventRecord vlan_evt_cairn_ifstats_reg;            // member
extern const loadmod::EventRecord vlan_evt_cairn_ifconfig_reg;           // member
extern const loadmod::EventRecord vlan_evt_cairn_ifstatus_reg;           // member
extern const loadmod::EventRecord vlan_evt_cairn_vlanif_replay;          // member, its ifIndex
extern const loadmod::EventRecord vlan_evt_cairn_ifcfg_init_tbl;         // member, table handle
extern const loadmod::EventRecord vlan_evt_pkt_sending;                  // member, peer, payload length
extern const loadmod::EventRecord vlan_evt_pkt_sent;                     // member, peer
extern const loadmod::EventRecord vlan_evt_ifstats_bad_resp;             // member
extern const loadmod::EventRecord vlan_evt_addif;                        // member

// The three text records, as LOGEVT of the module, the VLANs and the
// members raises them.
extern const LayerTextEvents kVlanTextEvents;

// Raises `record` when `printLevel` reaches the record's level.
template <class... Args>
void vlanEvent(int32_t printLevel, const loadmod::EventRecord& record, Args... args) {
  if (printLevel >= int32_t(record.level)) loadmod::genevent(&record, args...);
}

}  // namespace strata
