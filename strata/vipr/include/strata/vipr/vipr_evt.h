// The events of the IP layer (event module 0x2e). The comment after each
// names its arguments.
#pragma once

#include "strata/layer/layer_evt.h"
#include "loadmod/event.h"

namespace strata {

// The texts of the layer's and its interfaces' LOGEVT, by priority 8, 7, 6.
extern const loadmod::EventRecord vipr_evt_trace_msg;  // text
extern const loadmod::EventRecord vipr_evt_debug_msg;  // text
extern const loadmod::EventRecord vipr_evt_info_msg;   // text

extern const loadmod::EventRecord vipr_evt_bad_add_realm;             // layer
extern const loadmod::EventRecord vipr_evt_bad_lcm;                   // layer, number, destination, source
extern const loadmod::EventRecord vipr_evt_unknown_lcm;               // layer, number, destination, source
extern const loadmod::EventRecord vipr_evt_bad_protoreg_lcm;          // layer, destination, source
extern const loadmod::EventRecord vipr_evt_bad_setpolrts_lcm;         // layer, destination, source
extern const loadmod::EventRecord vipr_evt_bad_rmpolrts_lcm;          // layer, destination, source
extern const loadmod::EventRecord vipr_evt_bad_change_polrts_lcm;     // layer, destination, source
extern const loadmod::EventRecord vipr_evt_bad_arptimeout_lcm;        // layer, destination
extern const loadmod::EventRecord vipr_evt_bad_setpolrts_msg;         // interface, sender
extern const loadmod::EventRecord vipr_evt_bad_rmpolrts_msg;          // interface, sender
extern const loadmod::EventRecord vipr_evt_bad_change_polrts_msg;     // interface, sender
extern const loadmod::EventRecord vipr_evt_chgpolicy_id_not_present;  // interface, id high, id low
extern const loadmod::EventRecord vipr_evt_rmpolicy_id_not_present;   // interface, id high, id low
extern const loadmod::EventRecord vipr_evt_bad_add_if;                // interface, ifIndex
extern const loadmod::EventRecord vipr_evt_bad_add_if_debug;          // interface, ifIndex
extern const loadmod::EventRecord vipr_evt_bad_rm_if;                 // interface, ifIndex
extern const loadmod::EventRecord vipr_evt_ip_rule_hal_add_fail;      // interface, four address bytes, priority
extern const loadmod::EventRecord vipr_evt_ip_rule_hal_rm_fail;       // interface, handle
extern const loadmod::EventRecord vipr_evt_bad_rqst_id;               // layer, request id
extern const loadmod::EventRecord vipr_evt_bad_addnatrange_lcm;       // layer, destination, source
extern const loadmod::EventRecord vipr_evt_bad_rmnatrange_lcm;        // layer, destination, source
extern const loadmod::EventRecord vipr_evt_hal_add_if;                // interface, ifIndex
extern const loadmod::EventRecord vipr_evt_hal_rm_if;                 // interface, ifIndex
extern const loadmod::EventRecord vipr_evt_ipifcfg_uninit;            // interface
extern const loadmod::EventRecord vipr_evt_down_no_addr;              // interface
extern const loadmod::EventRecord vipr_evt_cairn_cfg_init_tbl;        // interface, table handle
extern const loadmod::EventRecord vipr_evt_cairn_cfg_replay;          // interface
extern const loadmod::EventRecord vipr_evt_no_loopback;               // number, destination, source
extern const loadmod::EventRecord vipr_evt_halregif_failed;           // interface

// The three text records, as LOGEVT of the layer and its interfaces raises
// them.
extern const LayerTextEvents kViprTextEvents;

}  // namespace strata
