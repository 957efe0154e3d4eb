// The events of the IP layer (event module 0x2e, ids 0x2e0000 + number):
// every record of the module but those of the packet paths
// (vipr_path_evt.h). The comment after each names its arguments: names and
// texts of at most 31 characters, and 32-bit numbers.
#pragma once

#include "strata/layer/layer_evt.h"
#include "loadmod/event.h"

namespace strata {

extern const loadmod::EventRecord vipr_evt_trace_msg;              // text
extern const loadmod::EventRecord vipr_evt_debug_msg;              // text
extern const loadmod::EventRecord vipr_evt_info_msg;               // text
extern const loadmod::EventRecord vipr_evt_bad_add_realm;          // layer
extern const loadmod::EventRecord vipr_evt_bad_halapi_init;        // name
extern const loadmod::EventRecord vipr_evt_bad_route;              // four octets
extern const loadmod::EventRecord vipr_evt_bad_lcm;                // layer, number, destination, source
extern const loadmod::EventRecord vipr_evt_unknown_lcm;            // layer, number, destination, source
extern const loadmod::EventRecord vipr_evt_bad_protoreg_lcm;       // layer, destination, source
extern const loadmod::EventRecord vipr_evt_bad_setpolrts_lcm;      // layer, destination, source
extern const loadmod::EventRecord vipr_evt_bad_rmpolrts_lcm;       // layer, destination, source
extern const loadmod::EventRecord vipr_evt_bad_change_polrts_lcm;  // layer, destination, source
extern const loadmod::EventRecord vipr_evt_bad_arptimeout_lcm;     // layer, destination
extern const loadmod::EventRecord vipr_evt_bad_hal_ipstats;        // name
extern const loadmod::EventRecord vipr_evt_bad_acl_activate;       // name, text, text
extern const loadmod::EventRecord vipr_evt_bad_acl_deactivate;     // name, text, text, number
extern const loadmod::EventRecord vipr_evt_arp_not_local;          // interface, four octets
extern const loadmod::EventRecord vipr_evt_arp_rqst_failed;        // interface, four octets
extern const loadmod::EventRecord vipr_evt_arp_bad_timer_alloc;    // interface, four octets
extern const loadmod::EventRecord
    vipr_evt_mac_addr_conflict;  // interface, six MAC octets, four octets, the other interface
extern const loadmod::EventRecord vipr_evt_ip_addr_conflict;  // interface, four octets, the other interface
extern const loadmod::EventRecord vipr_evt_arp_bad_reply;     // interface, four octets
extern const loadmod::EventRecord
    vipr_evt_rcvd_mac_addr_conflict;                  // interface, six MAC octets, four octets, the other interface
extern const loadmod::EventRecord vipr_evt_bad_icmp;  // number, four octets, text
extern const loadmod::EventRecord vipr_evt_bad_icmp_echo_reply;       // four octets
extern const loadmod::EventRecord vipr_evt_bad_icmp_addr_mask_reply;  // four octets
extern const loadmod::EventRecord vipr_evt_bad_icmp_echo_send;        // number, four octets
extern const loadmod::EventRecord vipr_evt_bad_icmp_alloc;            // four octets
extern const loadmod::EventRecord vipr_evt_bad_icmp_error;            // number, number, four octets
extern const loadmod::EventRecord vipr_evt_bad_add_if;                // interface, ifIndex
extern const loadmod::EventRecord vipr_evt_bad_add_if_debug;          // interface, ifIndex
extern const loadmod::EventRecord vipr_evt_bad_rm_if;                 // interface, ifIndex
extern const loadmod::EventRecord vipr_evt_bad_setpolrts_msg;         // interface, sender
extern const loadmod::EventRecord vipr_evt_bad_rmpolrts_msg;          // interface, sender
extern const loadmod::EventRecord vipr_evt_bad_change_polrts_msg;     // interface, sender
extern const loadmod::EventRecord vipr_evt_chgpolicy_id_not_present;  // interface, id high, id low
extern const loadmod::EventRecord vipr_evt_rmpolicy_id_not_present;   // interface, id high, id low
extern const loadmod::EventRecord vipr_evt_bad_auto_policy;           // name, text
extern const loadmod::EventRecord vipr_evt_bad_policy_rt_add;         // name, number
extern const loadmod::EventRecord vipr_evt_bad_policy_rt_rm;          // name, number
extern const loadmod::EventRecord vipr_evt_bad_hal_fwd_entry_add;     // name, four octets, number, number
extern const loadmod::EventRecord vipr_evt_bad_hal_fwd_entry_rm;      // four octets, number, number
extern const loadmod::EventRecord vipr_evt_acl_rule_hal_add_fail;     // name, text, text, number
extern const loadmod::EventRecord vipr_evt_acl_rule_hal_rm_fail;      // name, text, text, number
extern const loadmod::EventRecord vipr_evt_ip_rule_hal_add_fail;      // interface, four address bytes, priority
extern const loadmod::EventRecord vipr_evt_ip_rule_hal_rm_fail;       // interface, handle
extern const loadmod::EventRecord vipr_evt_bad_rqst_id;               // layer, request id
extern const loadmod::EventRecord vipr_evt_acl_created;               // name
extern const loadmod::EventRecord vipr_evt_acl_deleted;               // name
extern const loadmod::EventRecord vipr_evt_acl_activated;             // name, text, text
extern const loadmod::EventRecord vipr_evt_acl_deactivated;           // name, text, text
extern const loadmod::EventRecord vipr_evt_acl_rule_hal_add;          // name, text, text, number
extern const loadmod::EventRecord vipr_evt_acl_rule_hal_rm;           // name, text, text, number
extern const loadmod::EventRecord vipr_evt_acl_table_create;          // name
extern const loadmod::EventRecord vipr_evt_acl_table_rm;              // name
extern const loadmod::EventRecord vipr_evt_arp_add_failed;            // interface, four octets
extern const loadmod::EventRecord vipr_evt_arp_add;                   // interface, four octets
extern const loadmod::EventRecord vipr_evt_arp_rm_failed;             // interface, four octets
extern const loadmod::EventRecord vipr_evt_arp_rm;                    // interface, four octets
extern const loadmod::EventRecord vipr_evt_arp_send_queued;           // interface, number, four octets
extern const loadmod::EventRecord
    vipr_evt_arp_send_queued_failed;                       // interface, number, four octets, the other interface
extern const loadmod::EventRecord vipr_evt_arp_send_rqst;  // interface, four octets
extern const loadmod::EventRecord vipr_evt_arp_timer;  // interface, four octets, the other interface, number, number
extern const loadmod::EventRecord vipr_evt_arp_timer_cancel;    // interface, four octets
extern const loadmod::EventRecord vipr_evt_arp_timeout_delete;  // interface, four octets
extern const loadmod::EventRecord vipr_evt_arp_timeout_retry;   // interface, four octets
extern const loadmod::EventRecord vipr_evt_arp_bad_pdu;         // interface
extern const loadmod::EventRecord vipr_evt_arp_bad_oper;        // interface, number
extern const loadmod::EventRecord vipr_evt_arp_learned_addr;    // interface, four octets
extern const loadmod::EventRecord vipr_evt_arp_rcv_rqst;        // interface, four octets
extern const loadmod::EventRecord vipr_evt_arp_rcv_rply;        // interface, four octets
extern const loadmod::EventRecord
    vipr_evt_arp_add_app_collision;  // interface, four octets, the other interface, number, text, number
extern const loadmod::EventRecord vipr_evt_bad_addnatrange_lcm;                // layer, destination, source
extern const loadmod::EventRecord vipr_evt_empty_addnatrange_lcm;              // name
extern const loadmod::EventRecord vipr_evt_addnatrange_id_already_present;     // name, number
extern const loadmod::EventRecord vipr_evt_addnatrange_start_greaterthan_end;  // name, four octets, four octets
extern const loadmod::EventRecord vipr_evt_addnatrange_success;                // name, number, four octets, four octets
extern const loadmod::EventRecord vipr_evt_bad_rmnatrange_lcm;                 // layer, destination, source
extern const loadmod::EventRecord vipr_evt_empty_rmnatrange_lcm;               // name
extern const loadmod::EventRecord vipr_evt_rmnatrange_id_not_present;          // name, number
extern const loadmod::EventRecord vipr_evt_rmnatrange_success;                 // name, number, four octets, four octets
extern const loadmod::EventRecord vipr_evt_rt_active;                          // four octets, number, four octets, text
extern const loadmod::EventRecord vipr_evt_rt_inactive;                        // four octets, number, four octets, text
extern const loadmod::EventRecord vipr_evt_hal_fwd_entry_add;                  // name, four octets, number, four octets
extern const loadmod::EventRecord vipr_evt_hal_fwd_entry_rm;                   // name, four octets, number
extern const loadmod::EventRecord vipr_evt_hal_fwd_entry_add_filter;           // name, four octets, number, four octets
extern const loadmod::EventRecord vipr_evt_hal_fwd_entry_rm_filter;            // name, four octets, number
extern const loadmod::EventRecord vipr_evt_rt_tbl;
extern const loadmod::EventRecord vipr_evt_hal_add_if;                         // interface, ifIndex
extern const loadmod::EventRecord vipr_evt_hal_rm_if;                          // interface, ifIndex
extern const loadmod::EventRecord vipr_evt_ipifcfg_uninit;                     // interface
extern const loadmod::EventRecord vipr_evt_down_no_addr;                       // interface
extern const loadmod::EventRecord vipr_evt_cairn_cfg_init_tbl;                 // interface, table handle
extern const loadmod::EventRecord vipr_evt_cairn_cfg_replay;                   // interface
extern const loadmod::EventRecord vipr_evt_arp_rqst_failed_if_down;            // interface, four octets
extern const loadmod::EventRecord vipr_evt_acl_rule_add;                       // name, text, text, number
extern const loadmod::EventRecord vipr_evt_acl_rule_rm;                        // name, text, text, number
extern const loadmod::EventRecord vipr_evt_ip_rule_hal_rm_failed;              // number
extern const loadmod::EventRecord vipr_evt_ip_redirect_traffic_update_failed;  // four octets
extern const loadmod::EventRecord vipr_evt_acl_start_download;
extern const loadmod::EventRecord vipr_evt_acl_stop_download;
extern const loadmod::EventRecord vipr_evt_if_resp_alloc_fail;    // number
extern const loadmod::EventRecord vipr_evt_addr_resp_alloc_fail;  // number
extern const loadmod::EventRecord vipr_evt_download_rsp;          // number
extern const loadmod::EventRecord vipr_evt_bad_download_rsp;
extern const loadmod::EventRecord vipr_evt_bad_policy_get_stats;
extern const loadmod::EventRecord vipr_evt_bad_policy_get_stats_rsp;
extern const loadmod::EventRecord vipr_evt_policy_download_done;    // number
extern const loadmod::EventRecord vipr_evt_policy_download_failed;  // number
extern const loadmod::EventRecord vipr_evt_policy_query_stats_rsp;  // number
extern const loadmod::EventRecord vipr_evt_acl_tmo;
extern const loadmod::EventRecord vipr_evt_app_arp_delete_failed;  // four octets, application, process id, result
extern const loadmod::EventRecord vipr_evt_app_arp_add_failed;     // four octets, application, process id
extern const loadmod::EventRecord vipr_evt_no_loopback;            // number, destination, source
extern const loadmod::EventRecord vipr_evt_halregif_failed;        // interface

// The three text records, as LOGEVT of the layer and its interfaces raises
// them.
extern const LayerTextEvents kViprTextEvents;

}  // namespace strata
