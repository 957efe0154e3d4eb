// The event module "duza" (module 0x24): the events of the subscriber
// manager and of the forwarding processes, which share the module. The
// records are linked into the runtime's list of event records as the load
// module starts, before any process runs.
//
// Arguments follow the format: a 32-bit number for each "%d" and "%x", a
// text of up to kDuzaEvtTextBytes - 1 characters for each "%s" (up to
// kDuzaEvtLineBytes - 1 for the debug-line records); a trailing "(%s(%d))"
// takes the raiser's source file and line.
#pragma once

#include <cstdint>

#include "loadmod/event.h"

namespace duza {

inline constexpr uint32_t kDuzaEvtModule = 0x24;
inline constexpr uint32_t kDuzaEvtTextBytes = 128;
inline constexpr uint32_t kDuzaEvtLineBytes = 448;

// 0x00 "Process started by local system monitor - reason=%d (%s(%d))"
extern const loadmod::EventRecord duza_osm_started_by_lsm;
// 0x01 "Could not set application manager control point vSwitch ID for test (%s(%d))"
extern const loadmod::EventRecord duza_osm_vazi_set_sub_id_fail;
// 0x02 "Unknown or unhandled signal, signo=0x%x  (%s(%d))"
extern const loadmod::EventRecord duza_osm_unexpected_signal;
// 0x03 "Dispatch library returned unexpected status return code, return=0x%x  (%s(%d))"
extern const loadmod::EventRecord duza_osm_unexpected_dispatch_return;
extern const loadmod::EventRecord duza_osm_failed_get_vswitch_id;  // 0x04 "Could not get vSwitch ID"
extern const loadmod::EventRecord duza_osm_running;                // 0x05 "Running"
// 0x06 "%s name service returned unexpected status return code, return=0x%x  (%s(%d))"
extern const loadmod::EventRecord duza_osm_unexpected_ezns_return;
extern const loadmod::EventRecord duza_osm_unknown_slice;  // 0x07 "Signal received from unknown module %d  (%s(%d))"
extern const loadmod::EventRecord duza_osm_cairn_replay_complete;  // 0x08 "Configuration replay complete (%s(%d))"
// 0x09 "Timeout signal received for unknown module %d (%s(%d))"
extern const loadmod::EventRecord duza_osm_timer_unknown_slice;
// 0x0a "Timeout signal received for unexpected owner type, ownerType=%d (%s(%d))"
extern const loadmod::EventRecord duza_osm_timer_unexpected_owner_type;
// 0x0b "Unexpected timeout signal received, smState=%d (%s(%d))"
extern const loadmod::EventRecord duza_osm_timer_unexpected_expiry;
// 0x0c "Timeout signal received for wrong node, smState=%d (%s(%d))"
extern const loadmod::EventRecord duza_osm_timer_wrong_node;
// 0x0d "Internal application error detected - %s (%s(%d))"
extern const loadmod::EventRecord duza_osm_unexpected_internal_app_error;
// 0x0e "Unexpected embedded management error detected - %s, error=%d (%s(%d))"
extern const loadmod::EventRecord duza_osm_unexpected_embmgt_error;
// 0x0f "Unexpected WorkQueue callback, smState=%d  (%s(%d))"
extern const loadmod::EventRecord duza_osm_unexpected_workqueue_callback;
// 0x10 "Unexpected FP callback %s, smState=%d (%s(%d))"
extern const loadmod::EventRecord duza_osm_unexpected_fp_callback;
// 0x11 "Unexpected %s administrative state action, adminState=%d (%s(%d))"
extern const loadmod::EventRecord duza_osm_unexpected_admin_state;
// 0x12 "Sblock allocator uninitialized  (%s(%d))"
extern const loadmod::EventRecord duza_osm_sblock_allocator_uninitialized;
extern const loadmod::EventRecord duza_osm_sblock_already_configured;  // 0x13 "Sblock already configured  (%s(%d))"
// 0x14 "Invalid config entity type for PeBlock owner, type=%d  (%s(%d))"
extern const loadmod::EventRecord duza_osm_invalid_peblock_owner;
extern const loadmod::EventRecord duza_osm_peblocks_exhausted;        // 0x15 "Free PeBlocks exhausted  (%s(%d))"
extern const loadmod::EventRecord duza_osm_entity_does_not_exist;     // 0x16 "%s entity does not exist (%s(%d))"
extern const loadmod::EventRecord duza_osm_invlaid_inflight_peblock;  // 0x17 "Invalid in flight PeBlock  (%s(%d))"
extern const loadmod::EventRecord duza_osm_slice_removed;  // 0x18 "Connectivity to forwarding engine lost. (%s(%d))"
// 0x19 "Connectivity to forwarding engine established. (%s(%d))"
extern const loadmod::EventRecord duza_osm_slice_detected;
extern const loadmod::EventRecord duza_osm_slice_already_exists;  // 0x1a "Module already exists, module=%d  (%s(%d))"
extern const loadmod::EventRecord duza_osm_failed_internal_allocate;  // 0x1b "Failed internal allocate, %s  (%s(%d))"
extern const loadmod::EventRecord duza_osm_failed_tlv_add;            // 0x1c "Failed to add TLV, return=%d  (%s(%d))"
// 0x1d "Failed to read changed TLV (%s(%d), TlvId=%d)"
extern const loadmod::EventRecord duza_osm_failed_tlv_changed_read;
extern const loadmod::EventRecord duza_osm_missing_set_state_tlv;  // 0x1e "Missing set state TLV  (%s(%d))"
extern const loadmod::EventRecord duza_osm_shc_alive;              // 0x1f "SHC alive (%s(%d))"
extern const loadmod::EventRecord duza_osm_shc_dead;  // 0x20 "Detected detach for server health check control process"
extern const loadmod::EventRecord duza_osm_corral_alive;  // 0x21 "CORRAL alive"
// 0x22 "Load balancing services are no longer available  (%s(%d))"
extern const loadmod::EventRecord duza_osm_corral_dead;
extern const loadmod::EventRecord duza_osm_unexpected_async_set_state;  // 0x23 "Unexpected %s async set state (%s(%d))"
extern const loadmod::EventRecord duza_osm_missing_tlv;                 // 0x24 "Missing TLV, %s  (%s(%d))"
extern const loadmod::EventRecord duza_osm_unexpected_tlv;              // 0x25 "Unknown TLV, tag=%d  (%s(%d))"
// 0x26 "Error response from SCPI in %s, respStatus=%d  (%s(%d))"
extern const loadmod::EventRecord duza_osm_error_response_from_scpi;
extern const loadmod::EventRecord duza_osm_no_response_from_scpi;  // 0x27 "No response from SCPI in %s  (%s(%d))"
// 0x28 "Unexpected sync response from SCPI in %s  (%s(%d))"
extern const loadmod::EventRecord duza_osm_unexpected_sync_response;
extern const loadmod::EventRecord duza_osm_missing_opaque_data;  // 0x29 "Missing opaque data from SCPI in %s  (%s(%d))"
extern const loadmod::EventRecord duza_osm_slice_timeout;        // 0x2a "Slice timeout waiting for %s  (%s(%d))"
// 0x2b "Entity not initialized, entityId=%d  (%s(%d))"
extern const loadmod::EventRecord duza_osm_entity_not_initialized;
extern const loadmod::EventRecord duza_osm_parent_does_not_exist;  // 0x2c "%s parent does not exist  (%s(%d))"
extern const loadmod::EventRecord duza_fp_fast_path_active;        // 0x2d "fastpath active"
// 0x2e "Provisioning update received: run_quantum=%d us, gmin=%d percent, amax=%d percent"
extern const loadmod::EventRecord duza_fp_provisioning_update;
extern const loadmod::EventRecord duza_fp_peer_up;    // 0x2f "peer application %s found"
extern const loadmod::EventRecord duza_fp_peer_down;  // 0x30 "Detached detected from peer application, application=%s"
extern const loadmod::EventRecord duza_fp_vs_config;  // 0x31 "%s request for virtual service id=%d"
extern const loadmod::EventRecord duza_fp_qp_config;  // 0x32 "%s request for request policy id=%d"
extern const loadmod::EventRecord duza_fp_rs_config;  // 0x33 "%s request for real service id=%d"
extern const loadmod::EventRecord duza_fp_sg_config;  // 0x34 "%s request for service group id=%d"
extern const loadmod::EventRecord duza_fp_sb_config;  // 0x35 "%s request for s-block id=%d"
extern const loadmod::EventRecord duza_fp_vs_state;   // 0x36 "virtual service id=%d state=%s"
extern const loadmod::EventRecord duza_fp_rs_state;   // 0x37 "real service id=%d state=%s"
extern const loadmod::EventRecord duza_fp_sg_state;   // 0x38 "service group id=%d state=%s"
extern const loadmod::EventRecord duza_fp_internal_error;     // 0x39 "%s"
extern const loadmod::EventRecord duza_fp_internal_error_fn;  // 0x3a "%s (%s([%d]))"
extern const loadmod::EventRecord duza_fp_unexpected_signal;  // 0x3b "%s [%d]: received unexpected signal signo=%d"
extern const loadmod::EventRecord duza_fp_unexpected_vi_msg;  // 0x3c "%s [%d]: received unexpected VI msg: %s"
extern const loadmod::EventRecord duza_spe_init_info;         // 0x3d "Policy Engine initialization - %s"
extern const loadmod::EventRecord duza_spe_init_complete;     // 0x3e "Policy Engine initialization complete"
extern const loadmod::EventRecord duza_spe_init_error;        // 0x3f "Policy Engine initialization failure (%s)"
extern const loadmod::EventRecord duza_spe_hw_error;          // 0x40 "Quorlan internal error (%s)"
// 0x41 "Policy Engine received GetObjectRtn message with invalid policyOffset (%d)"
extern const loadmod::EventRecord duza_spe_invalid_policy_offset_error;
extern const loadmod::EventRecord duza_spe_sw_error;           // 0x42 "Policy Engine internal error (%s)"
extern const loadmod::EventRecord duza_spe_policy_eval_error;  // 0x43 "Policy evaluation failed (%s)"
extern const loadmod::EventRecord duza_spe_policy_match_warn;  // 0x44 "Policy match failed (%s)"
extern const loadmod::EventRecord duza_spe_svc_selection_err;  // 0x45 "Service selection table corruption (%s)"
// 0x46 "Error writing policy memory at address 0x%08x : %s"
extern const loadmod::EventRecord duza_spe_policy_write_error;
// 0x47 "Policy installation for offset (%d) failed: %s"
extern const loadmod::EventRecord duza_spe_policy_installation_error;
// 0x48 "Policy installation for offset (%d) succeeded: %s"
extern const loadmod::EventRecord duza_spe_policy_installation;
extern const loadmod::EventRecord duza_tlss_block_alloc_error;  // 0x49 "SSL server could not allocate memory"
// 0x4a "SSL server needed %d bytes; block was only %d bytes"
extern const loadmod::EventRecord duza_tlss_block_size_error;
// 0x4b "SSL server was running with an invalid configuration: %s"
extern const loadmod::EventRecord duza_tlss_misconfig_error;
extern const loadmod::EventRecord duza_tlsc_block_alloc_error;  // 0x4c "SSL client could not allocate memory"
// 0x4d "SSL client received a certificate of %d bytes; could only allocate %d bytes"
extern const loadmod::EventRecord duza_tlsc_block_size_error;
// 0x4e "SSL client was running with an invalid configuration: %s"
extern const loadmod::EventRecord duza_tlsc_misconfig_error;
// 0x4f "SSL client could not communicate with the certificate verifier"
extern const loadmod::EventRecord duza_tlsc_kalloc_error;
// 0x50 "SSL client could not find a valid PID for the certificate verifier"
extern const loadmod::EventRecord duza_tlsc_badcvpid_error;
extern const loadmod::EventRecord duza_tlsc_cert_error;  // 0x51 "SSL client encountered an invalid server certificate"
// 0x52 "SSL client encountered an internal CV cache error (line %d)"
extern const loadmod::EventRecord duza_tlsc_cv_cache_error;
extern const loadmod::EventRecord duza_capi_init_failure;  // 0x53 "Could not initialize public key crypto API"
extern const loadmod::EventRecord duza_hapi_init_failure;  // 0x54 "Could not initialize bulk crypto API"
extern const loadmod::EventRecord duza_rand_init_failure;  // 0x55 "Could not initialize random for %s"
// 0x56 "Could not initialize SSL server session identifier manager"
extern const loadmod::EventRecord duza_tlss_cache_init_failure;
extern const loadmod::EventRecord duza_ddal_query_failure;  // 0x57 "Could not query for %s device name: %s (%d)"
extern const loadmod::EventRecord duza_ddal_open_failure;   // 0x58 "Could not open %s device: %s (%d)"
extern const loadmod::EventRecord duza_rd_errhnd_init;      // 0x59 "ErrorHandler installed"
extern const loadmod::EventRecord duza_fp_qp_state;         // 0x5a "request policy id=%d state=%s"
extern const loadmod::EventRecord duza_spe_hw_session_err;  // 0x5b "Quorlan session error (%s)"
// 0x5c "Range delete on nonexistent proxy IP Pool id=%d"
extern const loadmod::EventRecord duza_osm_range_delete_proxy_ip_pool_not_found;
// 0x5d "Statistics query on nonexistent proxy IP Pool id=%d"
extern const loadmod::EventRecord duza_osm_range_query_proxy_ip_pool_not_found;
// 0x5e "Missing add proxy IP pool ranges TLV  (%s(%d))"
extern const loadmod::EventRecord duza_osm_missing_add_proxy_ip_pool_ranges_tlv;
// 0x5f "Missing add proxy IP pool ranges TLV  (%s(%d))"
extern const loadmod::EventRecord duza_osm_missing_delete_proxy_ip_pool_ranges_tlv;
extern const loadmod::EventRecord duza_fp_pipp_add_ranges;        // 0x60 "%s request for proxy IP Pool id=%d"
extern const loadmod::EventRecord duza_fp_pipp_delete_ranges;     // 0x61 "%s request for proxy IP Pool id=%d"
extern const loadmod::EventRecord duza_osm_usyslogdebug_level_1;  // 0x62 "%s"
extern const loadmod::EventRecord duza_osm_usyslogdebug_level_2;  // 0x63 "%s"
extern const loadmod::EventRecord duza_osm_usyslogdebug_level_3;  // 0x64 "%s"
extern const loadmod::EventRecord duza_osm_usyslogdebug_level_4;  // 0x65 "%s"
extern const loadmod::EventRecord duza_osm_usyslogdebug_level_5;  // 0x66 "%s"
extern const loadmod::EventRecord duza_fp_usyslogdebug_level_1;   // 0x67 "%s"
extern const loadmod::EventRecord duza_fp_usyslogdebug_level_2;   // 0x68 "%s"
extern const loadmod::EventRecord duza_fp_usyslogdebug_level_3;   // 0x69 "%s"
extern const loadmod::EventRecord duza_fp_usyslogdebug_level_4;   // 0x6a "%s"
extern const loadmod::EventRecord duza_fp_usyslogdebug_level_5;   // 0x6b "%s"
// 0x6c "Proxy IP range value 0x%x not found during delete"
extern const loadmod::EventRecord duza_osm_pipp_range_value_not_found;
// 0x6d "Number of Proxy IP ranges exceeds maximum (%s(%d))"
extern const loadmod::EventRecord duza_osm_pipp_too_many_ranges;
// 0x6e "Number of Proxy IP addresses exceeds maximum (%s(%d))"
extern const loadmod::EventRecord duza_osm_pipp_too_many_addresses;
// 0x6f "Failed to compile the regular expression for FTP service"
extern const loadmod::EventRecord duza_ftp_regex_init_failure;
extern const loadmod::EventRecord duza_osm_slice_hello;  // 0x70 "Function card id=%d has initiated communication."
extern const loadmod::EventRecord duza_fp_pp_config;     // 0x71 "%s request for response policy id=%d"
extern const loadmod::EventRecord duza_fp_pp_state;      // 0x72 "response policy id=%d state=%s"

}  // namespace duza
