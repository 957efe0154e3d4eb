// The control point's event module: its records and their list.
#include "duza/system/c14m/c14m_evt.h"

#include "loadmod/event_format.h"

namespace duza::c14m {
namespace {

using loadmod::EventRecord;

// Record `index` of the module with the arguments of its format.
template <loadmod::EventFormat F, uint32_t TextBytes = kC14mEvtTextBytes>
constexpr EventRecord record(uint32_t index, uint32_t level) {
  // The module number fills the upper half of the id and the index the lower, so an index must
  // stay below 0x10000. The format is a template argument, which lets the record's argument list
  // be worked out from it while compiling. Changing a conversion in a format therefore changes
  // what callers must pass.
  return loadmod::format_record<F, TextBytes, 8>(kC14mEvtModule << 16 | index, level);
}

}  // namespace

// The first number is the record's index and must equal its place in c14m_events. The second is
// its level, on the syslog scale where smaller is more severe: 7 debug, 6 information, 5 notice, 4
// warning, 3 error, 2 critical.
const EventRecord c14m_phase_change_event = record<"C14M booting, transitioning to %s phase=%d">(0x00, 7);
const EventRecord c14m_phase_change_event_msg =
    record<"C14M sub-component initialization completed, component=%s">(0x01, 6);
// Arguments go by position, so the caller passes text, number, text, number, number in just this
// order.
const EventRecord c14m_errhndlr_tcbmgr_list = record<"%s [%d]: %s: free=%d on list=%d">(0x02, 2);
// Raised for every start by the monitor, reason 0 included, hence only informational.
const EventRecord c14m_started_by_lsm = record<"Started by local system monitor - reason=%d">(0x03, 6);
// For reasons 1 and 2, after which check_start_reason stops the process.
const EventRecord c14m_restarted_by_lsm =
    record<"Restarted by local system monitor, module must be reset - start reason=%d">(0x04, 3);
// For reasons above 2. It takes the same single number as the two records before it, so the three
// can be raised alike.
const EventRecord c14m_started_by_lsm_error =
    record<"Started by local system monitor unknown reason code, module must be reset - start reason=%d">(0x05, 3);
const EventRecord c14m_unexpected_signal =
    record<"Unknown or unhandled signal with no dispatch handler, signo=0x%x  (%s(%d))">(0x06, 4);
// The trailing text and number are the place of the error. C14M_RAISE is given only the return
// code by initMainLoop, so the macro has to supply that pair; a direct genevent call must pass all
// three arguments.
const EventRecord c14m_unexpected_dispatch_return =
    record<"Dispatch library returned unexpected status return code, return=0x%x  (%s(%d))">(0x07, 4);
const EventRecord c14m_unexpected_embmgt_error =
    record<"Embedded management error, %s, return=0x%x  (%s(%d))">(0x08, 2);
const EventRecord c14m_boot_transition = record<"Booting, %s phase=%d">(0x09, 7);
// Has no conversions, so it is raised without arguments.
const EventRecord c14m_boot_done = record<"Booting completed">(0x0a, 6);
const EventRecord c14m_boot_failed = record<"Booting Quorlan failed - initialization status=0x%x">(0x0b, 2);
// Index 0x0b with a text added. The text comes before the status, so switching a call from one to
// the other means inserting an argument, not appending it.
const EventRecord c14m_boot_failed_msg = record<"Booting Quorlan failed - %s, initialization status=0x%x">(0x0c, 2);
const EventRecord c14m_detected_error_fatal = record<"Detected an error, %s, extra msg=%s">(0x0d, 2);
// The numbers are the vSwitch id, then allocated, requested and configuring.
const EventRecord c14m_bh_vswitch_gmin_exceeded = record<
    "vSwitch Quorlan resource guaranteed minimum exceeds amount available for allocation, vSwitch id=%d, currently "
    "allocated=%d, requested=%d, configuring=%d">(0x0e, 4);
// Takes the same four numbers in the same order as the record before it, so one argument list
// serves both creation and change.
const EventRecord c14m_bh_vswitch_gmin_exceeded_mod = record<
    "vSwitch Quorlan modify resource guaranteed minimum exceeds amount available for allocation, vSwitch id=%d, "
    "currently allocated=%d, requested=%d, configuring=%d">(0x0f, 4);
// The main loop raises this for too few arguments and for a failed app_Init, in both cases just
// before errSliceFatal. The first text tells the causes apart.
const EventRecord c14m_internal_app_error = record<"Internal application error detected - %s (%s(%d))">(0x10, 2);
// Reserves its own text size, kC14mEvtApiTextBytes, instead of the default, and carries no place
// in its format.
const EventRecord c14m_internal_c14api_error =
    record<"Internal Quorlan api application error detected: %s", kC14mEvtApiTextBytes>(0x11, 2);
// Two texts come first, then four numbers. The last is "configured", where the guaranteed-minimum
// records say "configuring".
const EventRecord c14m_resource_allocation =
    record<"%s resource allocation request, %s, vSwitch=%d, allocated=%d, requested=%d, configured=%d">(0x12, 5);
const EventRecord c14m_hunt_failed = record<"Hunt for %s failed, %s">(0x13, 2);
const EventRecord c14m_ddal_failed = record<"Driver-level operation failed, %s">(0x14, 2);
const EventRecord c14m_vswitch_scrub =
    record<"vSwitch removal requested, vSwitch id=%d - vSwitch cleanup on function card not implemented in beta">(0x15,
                                                                                                                  4);
const EventRecord c14m_vswitch_tcb_mgr =
    record<"Template manager, %s could not be created, vsid=%d, declaring vSwitch fatal error">(0x16, 2);
// The two children's deaths have a record each, since neither message carries an argument that
// could name the process.
const EventRecord c14m_capDump_died = record<"vSwitch capDump process failed, declaring vSwitch fatal error">(0x17, 2);
const EventRecord c14m_scrub_died = record<"vSwitch scrub process failed, declaring vSwitch fatal error">(0x18, 2);
// Same argument layout as c14m_unexpected_dispatch_return; initMainLoop raises it when ezns_Init
// returns anything but 0.
const EventRecord c14m_unexpected_ezns_return =
    record<"Name server library returned unexpected status return code, return=0x%x  (%s(%d))">(0x19, 4);
const EventRecord c14m_error_reboot_disabled = record<
    "Promotion of vSwitch fatal event to function card reset disabled.  Function card %d must be reset manually to "
    "continue.">(0x1a, 3);
// Five records for whole debug lines, with level n at index 0x1a + n, so level 3 is 0x1d. All five
// are at event level 7, so only the record tells the debug levels apart. The line is passed as an
// argument to "%s", so a percent sign inside it is not read as a conversion. Their text size is
// kC14mEvtLineBytes.
const EventRecord c14m_usyslogdebug_level_1 = record<"%s", kC14mEvtLineBytes>(0x1b, 7);
const EventRecord c14m_usyslogdebug_level_2 = record<"%s", kC14mEvtLineBytes>(0x1c, 7);
const EventRecord c14m_usyslogdebug_level_3 = record<"%s", kC14mEvtLineBytes>(0x1d, 7);
const EventRecord c14m_usyslogdebug_level_4 = record<"%s", kC14mEvtLineBytes>(0x1e, 7);
const EventRecord c14m_usyslogdebug_level_5 = record<"%s", kC14mEvtLineBytes>(0x1f, 7);
// This and the next three take the same arguments: resource type, vSwitch, function card, old
// level and new level. A caller can thus choose the severity by choosing the record, with the rest
// of the call unchanged.
const EventRecord c14m_cng_trans_debug =
    record<"Quorlan resource type %s usage level transition for vSwitch %d on function card %d. From %s to %s.">(0x20,
                                                                                                                 7);
const EventRecord c14m_cng_trans_info =
    record<"Quorlan resource type %s usage level transition for vSwitch %d on function card %d. Change from %s to %s.">(
        0x21, 6);
const EventRecord c14m_cng_trans_warn = record<
    "Quorlan resource type %s usage level transition for vSwitch %d on function card %d. Increased from %s to %s.">(
    0x22, 4);
// The index order is not the severity order here: the notice (level 5) follows the warning (level
// 4). Sorting these by severity would break the match with c14m_events.
const EventRecord c14m_cng_trans_notice = record<
    "Quorlan resource type %s usage level transition for vSwitch %d on function card %d. Increased from %s to %s.">(
    0x23, 5);
// Like index 0x0c, but with the state between the text and the status, so it takes three
// arguments.
const EventRecord c14m_boot_failed_msg_status =
    record<"Booting Quorlan failed - %s, state=%d, initialization status=0x%x">(0x24, 2);
const EventRecord c14m_rosterlayer_scrub_timeout_exceeded =
    record<"Quorlan reset of vSwitch exceeded max timeout, declaring vSwitch fatal error">(0x25, 2);
// Creation and modification share one layout: id, minimum percentage, maximum percentage.
const EventRecord c14m_rosterlayer_create_subscriber =
    record<"Create vSwitch id=%d, with guaranteed minimum percentage of %d and absolute maximum percentage of %d.">(
        0x26, 6);
const EventRecord c14m_rosterlayer_modify_subscriber =
    record<"Modify vSwitch id=%d, with guaranteed minimum percentage of %d and absolute maximum percentage of %d.">(
        0x27, 6);
const EventRecord c14m_rosterlayer_remove_subscriber = record<"Remove vSwitch id=%d.">(0x28, 6);
// Start and finish carry just the id, which is what pairs them when scrubs of several vSwitches
// are in the log.
const EventRecord c14m_rosterlayer_scrub_start_subscriber = record<"Scrub starting for vSwitch id=%d.">(0x29, 6);
const EventRecord c14m_rosterlayer_scrub_done_subscriber = record<"Scrub finished for vSwitch id=%d.">(0x2a, 6);
const EventRecord c14m_rosterlayer_reprovision_subscriber = record<"Reprovision vSwitch id=%d.">(0x2b, 6);
const EventRecord c14m_rosterlayer_delete_subscriber = record<"Delete vSwitch id=%d.">(0x2c, 6);
// This and the next two are the possible answers to a fast path's registration: denied because the
// vSwitch is not provisioned, pended, or accepted. All three stay informational, the denial too.
const EventRecord c14m_rosterlayer_fp_deny_registration =
    record<"Fast path tried to register, but was denied, vSwitch id=%d not provisioned.">(0x2d, 6);
const EventRecord c14m_rosterlayer_fp_pend_registration =
    record<"Fast path tried to register, but was pended, vSwitch id=%d.">(0x2e, 6);
const EventRecord c14m_rosterlayer_fp_accept_registration =
    record<"Fast path tried to register, was accepted, vSwitch id=%d.">(0x2f, 6);
const EventRecord c14m_rosterlayer_fp_attach = record<"Attaching to fast path, vSwitch id=%d, pid=0x%x.">(0x30, 6);
// The three VI records share the requester's pid, printed in hexadecimal, which links a request to
// its outcome. Only success adds a second number, the vin.
const EventRecord c14m_vipa_vi_request = record<"Received request for VI from pid=0x%x.">(0x31, 6);
const EventRecord c14m_vipa_vi_request_succeded = record<"Request for VI succeeded for pid=0x%x, vin=0x%x.">(0x32, 6);
const EventRecord c14m_vipa_vi_request_failed = record<"Request for VI failed for pid=0x%x.">(0x33, 6);

// Entry i must be the record made with index i; for instance, entry 0x10 is
// c14m_internal_app_error. The indexes run from 0 to 0x33, which makes 52 records and a closing
// null. A new record takes index 0x34, goes in just before the null and needs kC14mEvtRecords
// raised by one. With the count left too small the array does not compile; with it too large the
// spare entries are null.
const EventRecord* const c14m_events[kC14mEvtRecords + 1] = {
    &c14m_phase_change_event,
    &c14m_phase_change_event_msg,
    &c14m_errhndlr_tcbmgr_list,
    &c14m_started_by_lsm,
    &c14m_restarted_by_lsm,
    &c14m_started_by_lsm_error,
    &c14m_unexpected_signal,
    &c14m_unexpected_dispatch_return,
    &c14m_unexpected_embmgt_error,
    &c14m_boot_transition,
    &c14m_boot_done,
    &c14m_boot_failed,
    &c14m_boot_failed_msg,
    &c14m_detected_error_fatal,
    &c14m_bh_vswitch_gmin_exceeded,
    &c14m_bh_vswitch_gmin_exceeded_mod,
    &c14m_internal_app_error,
    &c14m_internal_c14api_error,
    &c14m_resource_allocation,
    &c14m_hunt_failed,
    &c14m_ddal_failed,
    &c14m_vswitch_scrub,
    &c14m_vswitch_tcb_mgr,
    &c14m_capDump_died,
    &c14m_scrub_died,
    &c14m_unexpected_ezns_return,
    &c14m_error_reboot_disabled,
    &c14m_usyslogdebug_level_1,
    &c14m_usyslogdebug_level_2,
    &c14m_usyslogdebug_level_3,
    &c14m_usyslogdebug_level_4,
    &c14m_usyslogdebug_level_5,
    &c14m_cng_trans_debug,
    &c14m_cng_trans_info,
    &c14m_cng_trans_warn,
    &c14m_cng_trans_notice,
    &c14m_boot_failed_msg_status,
    &c14m_rosterlayer_scrub_timeout_exceeded,
    &c14m_rosterlayer_create_subscriber,
    &c14m_rosterlayer_modify_subscriber,
    &c14m_rosterlayer_remove_subscriber,
    &c14m_rosterlayer_scrub_start_subscriber,
    &c14m_rosterlayer_scrub_done_subscriber,
    &c14m_rosterlayer_reprovision_subscriber,
    &c14m_rosterlayer_delete_subscriber,
    &c14m_rosterlayer_fp_deny_registration,
    &c14m_rosterlayer_fp_pend_registration,
    &c14m_rosterlayer_fp_accept_registration,
    &c14m_rosterlayer_fp_attach,
    &c14m_vipa_vi_request,
    &c14m_vipa_vi_request_succeded,
    &c14m_vipa_vi_request_failed,
    nullptr,
};

namespace {

// Linked at the head of the runtime's list as the module starts.
const loadmod::EventTable kEventTable(c14m_events);

}  // namespace
}  // namespace duza::c14m
