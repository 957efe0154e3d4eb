// The event module "duza": its records and their list.
#include "duza/mgmt/duza_events.h"

#include "loadmod/event_format.h"

namespace duza {
namespace {

using loadmod::EventRecord;

// Record `index` of the module with the arguments of its format.
template <loadmod::EventFormat F, uint32_t TextBytes = kDuzaEvtTextBytes>
constexpr EventRecord record(uint32_t index, uint32_t level) {
  // Defines the event records of module 0x24 and hands them to the runtime as one table. Each
  // record is made by this template, which takes the format as a template argument and packs
  // module and index into one code: 0x24 << 16 | 0x05 gives 0x240005, so an index must fit in 16
  // bits or it would spill into the module part. kRecords gathers the records by address, and
  // kEventTable is constructed from that array. A new event therefore needs a declaration in the
  // header, a definition with an unused index and an entry in kRecords.
  return loadmod::format_record<F, TextBytes, 4>(kDuzaEvtModule << 16 | index, level);
}

}  // namespace

// A const object at namespace scope is local to its source file unless it was declared extern
// first, so these definitions rely on the header's declarations to be visible to other files. The
// second argument is the level: in this module it runs from 2, used for failures such as a missing
// vSwitch ID, to 7, used for notices such as "Running".
const EventRecord duza_osm_started_by_lsm =
    record<"Process started by local system monitor - reason=%d (%s(%d))">(0x00, 6);
const EventRecord duza_osm_vazi_set_sub_id_fail =
    record<"Could not set application manager control point vSwitch ID for test (%s(%d))">(0x01, 2);
// The signal number prints in hex here, so signal 11 reads "signo=0xb"; duza_fp_unexpected_signal
// prints the same number in decimal, as 11.
const EventRecord duza_osm_unexpected_signal = record<"Unknown or unhandled signal, signo=0x%x  (%s(%d))">(0x02, 4);
const EventRecord duza_osm_unexpected_dispatch_return =
    record<"Dispatch library returned unexpected status return code, return=0x%x  (%s(%d))">(0x03, 4);
// Takes no arguments at all, unlike the other vSwitch record at 0x01, which expects the raiser's
// file and line.
const EventRecord duza_osm_failed_get_vswitch_id = record<"Could not get vSwitch ID">(0x04, 2);
const EventRecord duza_osm_running = record<"Running">(0x05, 7);
// The name of the name service comes first, then the return code in hex, then the raiser's file
// and line: four arguments in that order.
const EventRecord duza_osm_unexpected_ezns_return =
    record<"%s name service returned unexpected status return code, return=0x%x  (%s(%d))">(0x06, 4);
const EventRecord duza_osm_unknown_slice = record<"Signal received from unknown module %d  (%s(%d))">(0x07, 4);
const EventRecord duza_osm_cairn_replay_complete = record<"Configuration replay complete (%s(%d))">(0x08, 7);
const EventRecord duza_osm_timer_unknown_slice =
    record<"Timeout signal received for unknown module %d (%s(%d))">(0x09, 4);
const EventRecord duza_osm_timer_unexpected_owner_type =
    record<"Timeout signal received for unexpected owner type, ownerType=%d (%s(%d))">(0x0a, 4);
const EventRecord duza_osm_timer_unexpected_expiry =
    record<"Unexpected timeout signal received, smState=%d (%s(%d))">(0x0b, 4);
const EventRecord duza_osm_timer_wrong_node =
    record<"Timeout signal received for wrong node, smState=%d (%s(%d))">(0x0c, 4);
const EventRecord duza_osm_unexpected_internal_app_error =
    record<"Internal application error detected - %s (%s(%d))">(0x0d, 2);
// The first %d is the error number and the second the raiser's line, with the file name between
// them; swapping the two numbers would still fit the format but mislead the reader.
const EventRecord duza_osm_unexpected_embmgt_error =
    record<"Unexpected embedded management error detected - %s, error=%d (%s(%d))">(0x0e, 2);
const EventRecord duza_osm_unexpected_workqueue_callback =
    record<"Unexpected WorkQueue callback, smState=%d  (%s(%d))">(0x0f, 4);
const EventRecord duza_osm_unexpected_fp_callback = record<"Unexpected FP callback %s, smState=%d (%s(%d))">(0x10, 4);
const EventRecord duza_osm_unexpected_admin_state =
    record<"Unexpected %s administrative state action, adminState=%d (%s(%d))">(0x11, 4);
const EventRecord duza_osm_sblock_allocator_uninitialized = record<"Sblock allocator uninitialized  (%s(%d))">(0x12, 4);
const EventRecord duza_osm_sblock_already_configured = record<"Sblock already configured  (%s(%d))">(0x13, 4);
const EventRecord duza_osm_invalid_peblock_owner =
    record<"Invalid config entity type for PeBlock owner, type=%d  (%s(%d))">(0x14, 4);
// Raised at level 2, while the neighbouring block records for a bad owner or a bad in-flight block
// use 4.
const EventRecord duza_osm_peblocks_exhausted = record<"Free PeBlocks exhausted  (%s(%d))">(0x15, 2);
const EventRecord duza_osm_entity_does_not_exist = record<"%s entity does not exist (%s(%d))">(0x16, 4);
const EventRecord duza_osm_invlaid_inflight_peblock = record<"Invalid in flight PeBlock  (%s(%d))">(0x17, 4);
// Loss and return of the connection are both level 6, so a filter on level passes or drops the
// pair together.
const EventRecord duza_osm_slice_removed = record<"Connectivity to forwarding engine lost. (%s(%d))">(0x18, 6);
const EventRecord duza_osm_slice_detected = record<"Connectivity to forwarding engine established. (%s(%d))">(0x19, 6);
const EventRecord duza_osm_slice_already_exists = record<"Module already exists, module=%d  (%s(%d))">(0x1a, 2);
const EventRecord duza_osm_failed_internal_allocate = record<"Failed internal allocate, %s  (%s(%d))">(0x1b, 2);
const EventRecord duza_osm_failed_tlv_add = record<"Failed to add TLV, return=%d  (%s(%d))">(0x1c, 4);
// The raiser's file and line are not last here: the order is file, line, TlvId, so the id must
// follow the line.
const EventRecord duza_osm_failed_tlv_changed_read = record<"Failed to read changed TLV (%s(%d), TlvId=%d)">(0x1d, 4);
const EventRecord duza_osm_missing_set_state_tlv = record<"Missing set state TLV  (%s(%d))">(0x1e, 4);
const EventRecord duza_osm_shc_alive = record<"SHC alive (%s(%d))">(0x1f, 7);
// The alive and dead records do not take matching arguments. For SHC the alive record wants file
// and line and this one wants none; for CORRAL it is the other way round.
const EventRecord duza_osm_shc_dead = record<"Detected detach for server health check control process">(0x20, 4);
const EventRecord duza_osm_corral_alive = record<"CORRAL alive">(0x21, 7);
const EventRecord duza_osm_corral_dead = record<"Load balancing services are no longer available  (%s(%d))">(0x22, 4);
const EventRecord duza_osm_unexpected_async_set_state = record<"Unexpected %s async set state (%s(%d))">(0x23, 4);
const EventRecord duza_osm_missing_tlv = record<"Missing TLV, %s  (%s(%d))">(0x24, 4);
const EventRecord duza_osm_unexpected_tlv = record<"Unknown TLV, tag=%d  (%s(%d))">(0x25, 4);
// The text names the operation and respStatus carries the answer's status. The no-response record
// that follows has no status to show, so it takes one argument fewer.
const EventRecord duza_osm_error_response_from_scpi =
    record<"Error response from SCPI in %s, respStatus=%d  (%s(%d))">(0x26, 4);
const EventRecord duza_osm_no_response_from_scpi = record<"No response from SCPI in %s  (%s(%d))">(0x27, 4);
const EventRecord duza_osm_unexpected_sync_response =
    record<"Unexpected sync response from SCPI in %s  (%s(%d))">(0x28, 4);
const EventRecord duza_osm_missing_opaque_data = record<"Missing opaque data from SCPI in %s  (%s(%d))">(0x29, 4);
const EventRecord duza_osm_slice_timeout = record<"Slice timeout waiting for %s  (%s(%d))">(0x2a, 4);
const EventRecord duza_osm_entity_not_initialized = record<"Entity not initialized, entityId=%d  (%s(%d))">(0x2b, 4);
const EventRecord duza_osm_parent_does_not_exist = record<"%s parent does not exist  (%s(%d))">(0x2c, 4);
const EventRecord duza_fp_fast_path_active = record<"fastpath active">(0x2d, 7);
// Three whole numbers in the order quantum, gmin, amax: 500, 20 and 80 give "run_quantum=500 us,
// gmin=20 percent, amax=80 percent". Fractions cannot be shown with %d.
const EventRecord duza_fp_provisioning_update =
    record<"Provisioning update received: run_quantum=%d us, gmin=%d percent, amax=%d percent">(0x2e, 7);
const EventRecord duza_fp_peer_up = record<"peer application %s found">(0x2f, 7);
const EventRecord duza_fp_peer_down = record<"Detached detected from peer application, application=%s">(0x30, 4);
// This and the next four configuration records share one shape, the request's name first and the
// object's id second. The state records from 0x36 reverse it, with the id first and the state text
// second.
const EventRecord duza_fp_vs_config = record<"%s request for virtual service id=%d">(0x31, 7);
const EventRecord duza_fp_qp_config = record<"%s request for request policy id=%d">(0x32, 7);
const EventRecord duza_fp_rs_config = record<"%s request for real service id=%d">(0x33, 7);
const EventRecord duza_fp_sg_config = record<"%s request for service group id=%d">(0x34, 7);
const EventRecord duza_fp_sb_config = record<"%s request for s-block id=%d">(0x35, 7);
const EventRecord duza_fp_vs_state = record<"virtual service id=%d state=%s">(0x36, 7);
const EventRecord duza_fp_rs_state = record<"real service id=%d state=%s">(0x37, 7);
const EventRecord duza_fp_sg_state = record<"service group id=%d state=%s">(0x38, 7);
// The whole message is the caller's text, held to the default text size; the debug-line records
// use the same "%s" but with the larger line size.
const EventRecord duza_fp_internal_error = record<"%s">(0x39, 2);
const EventRecord duza_fp_internal_error_fn = record<"%s (%s([%d]))">(0x3a, 2);
// The leading text and bracketed number come before the signal number, so the two numbers must not
// be swapped. The VI message record below starts the same way but ends in a text.
const EventRecord duza_fp_unexpected_signal = record<"%s [%d]: received unexpected signal signo=%d">(0x3b, 4);
const EventRecord duza_fp_unexpected_vi_msg = record<"%s [%d]: received unexpected VI msg: %s">(0x3c, 3);
const EventRecord duza_spe_init_info = record<"Policy Engine initialization - %s">(0x3d, 7);
// The three initialization records differ in level as well as text: progress is 7, completion 6
// and failure 2.
const EventRecord duza_spe_init_complete = record<"Policy Engine initialization complete">(0x3e, 6);
const EventRecord duza_spe_init_error = record<"Policy Engine initialization failure (%s)">(0x3f, 2);
const EventRecord duza_spe_hw_error = record<"Quorlan internal error (%s)">(0x40, 2);
const EventRecord duza_spe_invalid_policy_offset_error =
    record<"Policy Engine received GetObjectRtn message with invalid policyOffset (%d)">(0x41, 3);
const EventRecord duza_spe_sw_error = record<"Policy Engine internal error (%s)">(0x42, 3);
const EventRecord duza_spe_policy_eval_error = record<"Policy evaluation failed (%s)">(0x43, 3);
// The one record in this module at level 5, which sets a failed match apart from a failed
// evaluation at 3.
const EventRecord duza_spe_policy_match_warn = record<"Policy match failed (%s)">(0x44, 5);
const EventRecord duza_spe_svc_selection_err = record<"Service selection table corruption (%s)">(0x45, 3);
// The address is padded to eight digits, so 0x1f40 prints as 0x00001f40.
const EventRecord duza_spe_policy_write_error = record<"Error writing policy memory at address 0x%08x : %s">(0x46, 3);
// Failure and success take the same arguments, offset then text, and differ in level: 3 here, 7
// for success.
const EventRecord duza_spe_policy_installation_error =
    record<"Policy installation for offset (%d) failed: %s">(0x47, 3);
const EventRecord duza_spe_policy_installation = record<"Policy installation for offset (%d) succeeded: %s">(0x48, 7);
const EventRecord duza_tlss_block_alloc_error = record<"SSL server could not allocate memory">(0x49, 3);
// Needed size first, block size second: 4096 and 2048 read "needed 4096 bytes; block was only 2048
// bytes".
const EventRecord duza_tlss_block_size_error = record<"SSL server needed %d bytes; block was only %d bytes">(0x4a, 3);
const EventRecord duza_tlss_misconfig_error =
    record<"SSL server was running with an invalid configuration: %s">(0x4b, 3);
const EventRecord duza_tlsc_block_alloc_error = record<"SSL client could not allocate memory">(0x4c, 3);
// The certificate's size comes before the size that could be allocated, the same order as the
// server's record at 0x4a, though the level is 4 instead of 3.
const EventRecord duza_tlsc_block_size_error =
    record<"SSL client received a certificate of %d bytes; could only allocate %d bytes">(0x4d, 4);
const EventRecord duza_tlsc_misconfig_error =
    record<"SSL client was running with an invalid configuration: %s">(0x4e, 3);
const EventRecord duza_tlsc_kalloc_error =
    record<"SSL client could not communicate with the certificate verifier">(0x4f, 4);
const EventRecord duza_tlsc_badcvpid_error =
    record<"SSL client could not find a valid PID for the certificate verifier">(0x50, 4);
const EventRecord duza_tlsc_cert_error = record<"SSL client encountered an invalid server certificate">(0x51, 4);
// Carries a line number without a file name, so it takes a single number and not the usual file
// and line pair.
const EventRecord duza_tlsc_cv_cache_error =
    record<"SSL client encountered an internal CV cache error (line %d)">(0x52, 3);
const EventRecord duza_capi_init_failure = record<"Could not initialize public key crypto API">(0x53, 2);
const EventRecord duza_hapi_init_failure = record<"Could not initialize bulk crypto API">(0x54, 2);
const EventRecord duza_rand_init_failure = record<"Could not initialize random for %s">(0x55, 2);
const EventRecord duza_tlss_cache_init_failure =
    record<"Could not initialize SSL server session identifier manager">(0x56, 2);
// Takes two texts and a number: the device, the reason and a value in brackets. The opening record
// below has the same shape, and in neither is the bracketed number paired with a source file.
const EventRecord duza_ddal_query_failure = record<"Could not query for %s device name: %s (%d)">(0x57, 2);
const EventRecord duza_ddal_open_failure = record<"Could not open %s device: %s (%d)">(0x58, 2);
const EventRecord duza_rd_errhnd_init = record<"ErrorHandler installed">(0x59, 7);
// Has the same shape as the state records at 0x36 to 0x38 but stands apart from them; moving it
// there would mean a new index and so a different event code.
const EventRecord duza_fp_qp_state = record<"request policy id=%d state=%s">(0x5a, 7);
const EventRecord duza_spe_hw_session_err = record<"Quorlan session error (%s)">(0x5b, 4);
const EventRecord duza_osm_range_delete_proxy_ip_pool_not_found =
    record<"Range delete on nonexistent proxy IP Pool id=%d">(0x5c, 2);
const EventRecord duza_osm_range_query_proxy_ip_pool_not_found =
    record<"Statistics query on nonexistent proxy IP Pool id=%d">(0x5d, 2);
const EventRecord duza_osm_missing_add_proxy_ip_pool_ranges_tlv =
    record<"Missing add proxy IP pool ranges TLV  (%s(%d))">(0x5e, 4);
const EventRecord duza_osm_missing_delete_proxy_ip_pool_ranges_tlv =
    record<"Missing add proxy IP pool ranges TLV  (%s(%d))">(0x5f, 4);
// Adding and deleting ranges share one text and one level, so only the event code, or the request
// name passed in, tells them apart.
const EventRecord duza_fp_pipp_add_ranges = record<"%s request for proxy IP Pool id=%d">(0x60, 7);
const EventRecord duza_fp_pipp_delete_ranges = record<"%s request for proxy IP Pool id=%d">(0x61, 7);
// The debug records take a complete line as their one argument, so they replace the default text
// size with kDuzaEvtLineBytes. All ten, five for osm and five for fp, are level 7: the number in
// the name does not reach the record's level, and a filter has to go by event code to separate
// them.
const EventRecord duza_osm_usyslogdebug_level_1 = record<"%s", kDuzaEvtLineBytes>(0x62, 7);
const EventRecord duza_osm_usyslogdebug_level_2 = record<"%s", kDuzaEvtLineBytes>(0x63, 7);
const EventRecord duza_osm_usyslogdebug_level_3 = record<"%s", kDuzaEvtLineBytes>(0x64, 7);
const EventRecord duza_osm_usyslogdebug_level_4 = record<"%s", kDuzaEvtLineBytes>(0x65, 7);
const EventRecord duza_osm_usyslogdebug_level_5 = record<"%s", kDuzaEvtLineBytes>(0x66, 7);
const EventRecord duza_fp_usyslogdebug_level_1 = record<"%s", kDuzaEvtLineBytes>(0x67, 7);
const EventRecord duza_fp_usyslogdebug_level_2 = record<"%s", kDuzaEvtLineBytes>(0x68, 7);
const EventRecord duza_fp_usyslogdebug_level_3 = record<"%s", kDuzaEvtLineBytes>(0x69, 7);
const EventRecord duza_fp_usyslogdebug_level_4 = record<"%s", kDuzaEvtLineBytes>(0x6a, 7);
const EventRecord duza_fp_usyslogdebug_level_5 = record<"%s", kDuzaEvtLineBytes>(0x6b, 7);
// Printed without padding, so a value of 0x0a000001 shows as 0xa000001, one digit short of the
// full eight.
const EventRecord duza_osm_pipp_range_value_not_found =
    record<"Proxy IP range value 0x%x not found during delete">(0x6c, 4);
// Ranges and addresses have separate limits and separate records, since one wide range can hold
// many addresses while counting as a single range.
const EventRecord duza_osm_pipp_too_many_ranges = record<"Number of Proxy IP ranges exceeds maximum (%s(%d))">(0x6d, 2);
const EventRecord duza_osm_pipp_too_many_addresses =
    record<"Number of Proxy IP addresses exceeds maximum (%s(%d))">(0x6e, 2);
const EventRecord duza_ftp_regex_init_failure =
    record<"Failed to compile the regular expression for FTP service">(0x6f, 2);
const EventRecord duza_osm_slice_hello = record<"Function card id=%d has initiated communication.">(0x70, 6);
// The response policy's pair follows the usual shapes, name then id here and id then state below.
// 0x72 is the highest index in use, so the next free one is 0x73.
const EventRecord duza_fp_pp_config = record<"%s request for response policy id=%d">(0x71, 7);
const EventRecord duza_fp_pp_state = record<"response policy id=%d state=%s">(0x72, 7);

namespace {

// Lists the records in index order, so entry 0x02 is duza_osm_unexpected_signal, and ends with a
// null pointer that has to stay last. A record that is defined but left out here still compiles
// and links, yet is not in the table handed to the runtime. The array and kEventTable stand below
// the definitions, and objects in one source file are initialized in order of definition, so the
// records are complete before the table is constructed.
const EventRecord* const kRecords[] = {
    &duza_osm_started_by_lsm,
    &duza_osm_vazi_set_sub_id_fail,
    &duza_osm_unexpected_signal,
    &duza_osm_unexpected_dispatch_return,
    &duza_osm_failed_get_vswitch_id,
    &duza_osm_running,
    &duza_osm_unexpected_ezns_return,
    &duza_osm_unknown_slice,
    &duza_osm_cairn_replay_complete,
    &duza_osm_timer_unknown_slice,
    &duza_osm_timer_unexpected_owner_type,
    &duza_osm_timer_unexpected_expiry,
    &duza_osm_timer_wrong_node,
    &duza_osm_unexpected_internal_app_error,
    &duza_osm_unexpected_embmgt_error,
    &duza_osm_unexpected_workqueue_callback,
    &duza_osm_unexpected_fp_callback,
    &duza_osm_unexpected_admin_state,
    &duza_osm_sblock_allocator_uninitialized,
    &duza_osm_sblock_already_configured,
    &duza_osm_invalid_peblock_owner,
    &duza_osm_peblocks_exhausted,
    &duza_osm_entity_does_not_exist,
    &duza_osm_invlaid_inflight_peblock,
    &duza_osm_slice_removed,
    &duza_osm_slice_detected,
    &duza_osm_slice_already_exists,
    &duza_osm_failed_internal_allocate,
    &duza_osm_failed_tlv_add,
    &duza_osm_failed_tlv_changed_read,
    &duza_osm_missing_set_state_tlv,
    &duza_osm_shc_alive,
    &duza_osm_shc_dead,
    &duza_osm_corral_alive,
    &duza_osm_corral_dead,
    &duza_osm_unexpected_async_set_state,
    &duza_osm_missing_tlv,
    &duza_osm_unexpected_tlv,
    &duza_osm_error_response_from_scpi,
    &duza_osm_no_response_from_scpi,
    &duza_osm_unexpected_sync_response,
    &duza_osm_missing_opaque_data,
    &duza_osm_slice_timeout,
    &duza_osm_entity_not_initialized,
    &duza_osm_parent_does_not_exist,
    &duza_fp_fast_path_active,
    &duza_fp_provisioning_update,
    &duza_fp_peer_up,
    &duza_fp_peer_down,
    &duza_fp_vs_config,
    &duza_fp_qp_config,
    &duza_fp_rs_config,
    &duza_fp_sg_config,
    &duza_fp_sb_config,
    &duza_fp_vs_state,
    &duza_fp_rs_state,
    &duza_fp_sg_state,
    &duza_fp_internal_error,
    &duza_fp_internal_error_fn,
    &duza_fp_unexpected_signal,
    &duza_fp_unexpected_vi_msg,
    &duza_spe_init_info,
    &duza_spe_init_complete,
    &duza_spe_init_error,
    &duza_spe_hw_error,
    &duza_spe_invalid_policy_offset_error,
    &duza_spe_sw_error,
    &duza_spe_policy_eval_error,
    &duza_spe_policy_match_warn,
    &duza_spe_svc_selection_err,
    &duza_spe_policy_write_error,
    &duza_spe_policy_installation_error,
    &duza_spe_policy_installation,
    &duza_tlss_block_alloc_error,
    &duza_tlss_block_size_error,
    &duza_tlss_misconfig_error,
    &duza_tlsc_block_alloc_error,
    &duza_tlsc_block_size_error,
    &duza_tlsc_misconfig_error,
    &duza_tlsc_kalloc_error,
    &duza_tlsc_badcvpid_error,
    &duza_tlsc_cert_error,
    &duza_tlsc_cv_cache_error,
    &duza_capi_init_failure,
    &duza_hapi_init_failure,
    &duza_rand_init_failure,
    &duza_tlss_cache_init_failure,
    &duza_ddal_query_failure,
    &duza_ddal_open_failure,
    &duza_rd_errhnd_init,
    &duza_fp_qp_state,
    &duza_spe_hw_session_err,
    &duza_osm_range_delete_proxy_ip_pool_not_found,
    &duza_osm_range_query_proxy_ip_pool_not_found,
    &duza_osm_missing_add_proxy_ip_pool_ranges_tlv,
    &duza_osm_missing_delete_proxy_ip_pool_ranges_tlv,
    &duza_fp_pipp_add_ranges,
    &duza_fp_pipp_delete_ranges,
    &duza_osm_usyslogdebug_level_1,
    &duza_osm_usyslogdebug_level_2,
    &duza_osm_usyslogdebug_level_3,
    &duza_osm_usyslogdebug_level_4,
    &duza_osm_usyslogdebug_level_5,
    &duza_fp_usyslogdebug_level_1,
    &duza_fp_usyslogdebug_level_2,
    &duza_fp_usyslogdebug_level_3,
    &duza_fp_usyslogdebug_level_4,
    &duza_fp_usyslogdebug_level_5,
    &duza_osm_pipp_range_value_not_found,
    &duza_osm_pipp_too_many_ranges,
    &duza_osm_pipp_too_many_addresses,
    &duza_ftp_regex_init_failure,
    &duza_osm_slice_hello,
    &duza_fp_pp_config,
    &duza_fp_pp_state,
    nullptr,
};

// Linked at the head of the runtime's list as the module starts.
const loadmod::EventTable kEventTable(kRecords);

}  // namespace
}  // namespace duza
