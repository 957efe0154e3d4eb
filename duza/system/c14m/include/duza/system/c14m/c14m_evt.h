// The control point's event module (module 0x28): every event its
// components raise, id 0x280000 plus the record's position in the module's
// list. Arguments follow the format in its order: a 32-bit number for each
// "%d" and "%x", a text of up to 127 characters for each "%s" (1023 for
// c14m_internal_c14api_error, 447 for the debug-line records); a trailing
// "(%s(%d))" takes the raiser's source name and line (C14M_RAISE). The event
// signal is the 80-byte header and the arguments, rounded up to 8 bytes.
#pragma once

#include <cstdint>

#include "loadmod/event.h"
#include "loadmod/event_format.h"

namespace duza::c14m {

inline constexpr uint32_t kC14mEvtModule = 0x28;
inline constexpr uint32_t kC14mEvtTextBytes = 128;
inline constexpr uint32_t kC14mEvtApiTextBytes = 1024;
inline constexpr uint32_t kC14mEvtLineBytes = 448;
inline constexpr uint32_t kC14mEvtRecords = 52;

// 0x00 debug: "C14M booting, transitioning to %s phase=%d"
extern const loadmod::EventRecord c14m_phase_change_event;
// 0x01 info: "C14M sub-component initialization completed, component=%s"
extern const loadmod::EventRecord c14m_phase_change_event_msg;
// 0x02 critical: "%s [%d]: %s: free=%d on list=%d"
extern const loadmod::EventRecord c14m_errhndlr_tcbmgr_list;
// 0x03 info: "Started by local system monitor - reason=%d"
extern const loadmod::EventRecord c14m_started_by_lsm;
// 0x04 error: "Restarted by local system monitor, module must be reset - start reason=%d"
extern const loadmod::EventRecord c14m_restarted_by_lsm;
// 0x05 error: "Started by local system monitor unknown reason code, module must be reset - start reason=%d"
extern const loadmod::EventRecord c14m_started_by_lsm_error;
// 0x06 warning: "Unknown or unhandled signal with no dispatch handler, signo=0x%x  (%s(%d))"
extern const loadmod::EventRecord c14m_unexpected_signal;
// 0x07 warning: "Dispatch library returned unexpected status return code, return=0x%x  (%s(%d))"
extern const loadmod::EventRecord c14m_unexpected_dispatch_return;
// 0x08 critical: "Embedded management error, %s, return=0x%x  (%s(%d))"
extern const loadmod::EventRecord c14m_unexpected_embmgt_error;
// 0x09 debug: "Booting, %s phase=%d"
extern const loadmod::EventRecord c14m_boot_transition;
// 0x0a info: "Booting completed"
extern const loadmod::EventRecord c14m_boot_done;
// 0x0b critical: "Booting Quorlan failed - initialization status=0x%x"
extern const loadmod::EventRecord c14m_boot_failed;
// 0x0c critical: "Booting Quorlan failed - %s, initialization status=0x%x"
extern const loadmod::EventRecord c14m_boot_failed_msg;
// 0x0d critical: "Detected an error, %s, extra msg=%s"
extern const loadmod::EventRecord c14m_detected_error_fatal;
// 0x0e warning: "vSwitch Quorlan resource guaranteed minimum exceeds amount available for allocation, vSwitch id=%d,
// currently allocated=%d, requested=%d, configuring=%d"
extern const loadmod::EventRecord c14m_bh_vswitch_gmin_exceeded;
// 0x0f warning: "vSwitch Quorlan modify resource guaranteed minimum exceeds amount available for allocation, vSwitch
// id=%d, currently allocated=%d, requested=%d, configuring=%d"
extern const loadmod::EventRecord c14m_bh_vswitch_gmin_exceeded_mod;
// 0x10 critical: "Internal application error detected - %s (%s(%d))"
extern const loadmod::EventRecord c14m_internal_app_error;
// 0x11 critical: "Internal Quorlan api application error detected: %s"
extern const loadmod::EventRecord c14m_internal_c14api_error;
// 0x12 notice: "%s resource allocation request, %s, vSwitch=%d, allocated=%d, requested=%d, configured=%d"
extern const loadmod::EventRecord c14m_resource_allocation;
// 0x13 critical: "Hunt for %s failed, %s"
extern const loadmod::EventRecord c14m_hunt_failed;
// 0x14 critical: "Driver-level operation failed, %s"
extern const loadmod::EventRecord c14m_ddal_failed;
// 0x15 warning: "vSwitch removal requested, vSwitch id=%d - vSwitch cleanup on function card not implemented in beta"
extern const loadmod::EventRecord c14m_vswitch_scrub;
// 0x16 critical: "Template manager, %s could not be created, vsid=%d, declaring vSwitch fatal error"
extern const loadmod::EventRecord c14m_vswitch_tcb_mgr;
// 0x17 critical: "vSwitch capDump process failed, declaring vSwitch fatal error"
extern const loadmod::EventRecord c14m_capDump_died;
// 0x18 critical: "vSwitch scrub process failed, declaring vSwitch fatal error"
extern const loadmod::EventRecord c14m_scrub_died;
// 0x19 warning: "Name server library returned unexpected status return code, return=0x%x  (%s(%d))"
extern const loadmod::EventRecord c14m_unexpected_ezns_return;
// 0x1a error: "Promotion of vSwitch fatal event to function card reset disabled.  Function card %d must be reset
// manually to continue."
extern const loadmod::EventRecord c14m_error_reboot_disabled;
// 0x1b debug: "%s"
extern const loadmod::EventRecord c14m_usyslogdebug_level_1;
// 0x1c debug: "%s"
extern const loadmod::EventRecord c14m_usyslogdebug_level_2;
// 0x1d debug: "%s"
extern const loadmod::EventRecord c14m_usyslogdebug_level_3;
// 0x1e debug: "%s"
extern const loadmod::EventRecord c14m_usyslogdebug_level_4;
// 0x1f debug: "%s"
extern const loadmod::EventRecord c14m_usyslogdebug_level_5;
// 0x20 debug: "Quorlan resource type %s usage level transition for vSwitch %d on function card %d. From %s to %s."
extern const loadmod::EventRecord c14m_cng_trans_debug;
// 0x21 info: "Quorlan resource type %s usage level transition for vSwitch %d on function card %d. Change from %s to
// %s."
extern const loadmod::EventRecord c14m_cng_trans_info;
// 0x22 warning: "Quorlan resource type %s usage level transition for vSwitch %d on function card %d. Increased from %s
// to %s."
extern const loadmod::EventRecord c14m_cng_trans_warn;
// 0x23 notice: "Quorlan resource type %s usage level transition for vSwitch %d on function card %d. Increased from %s
// to %s."
extern const loadmod::EventRecord c14m_cng_trans_notice;
// 0x24 critical: "Booting Quorlan failed - %s, state=%d, initialization status=0x%x"
extern const loadmod::EventRecord c14m_boot_failed_msg_status;
// 0x25 critical: "Quorlan reset of vSwitch exceeded max timeout, declaring vSwitch fatal error"
extern const loadmod::EventRecord c14m_rosterlayer_scrub_timeout_exceeded;
// 0x26 info: "Create vSwitch id=%d, with guaranteed minimum percentage of %d and absolute maximum percentage of %d."
extern const loadmod::EventRecord c14m_rosterlayer_create_subscriber;
// 0x27 info: "Modify vSwitch id=%d, with guaranteed minimum percentage of %d and absolute maximum percentage of %d."
extern const loadmod::EventRecord c14m_rosterlayer_modify_subscriber;
// 0x28 info: "Remove vSwitch id=%d."
extern const loadmod::EventRecord c14m_rosterlayer_remove_subscriber;
// 0x29 info: "Scrub starting for vSwitch id=%d."
extern const loadmod::EventRecord c14m_rosterlayer_scrub_start_subscriber;
// 0x2a info: "Scrub finished for vSwitch id=%d."
extern const loadmod::EventRecord c14m_rosterlayer_scrub_done_subscriber;
// 0x2b info: "Reprovision vSwitch id=%d."
extern const loadmod::EventRecord c14m_rosterlayer_reprovision_subscriber;
// 0x2c info: "Delete vSwitch id=%d."
extern const loadmod::EventRecord c14m_rosterlayer_delete_subscriber;
// 0x2d info: "Fast path tried to register, but was denied, vSwitch id=%d not provisioned."
extern const loadmod::EventRecord c14m_rosterlayer_fp_deny_registration;
// 0x2e info: "Fast path tried to register, but was pended, vSwitch id=%d."
extern const loadmod::EventRecord c14m_rosterlayer_fp_pend_registration;
// 0x2f info: "Fast path tried to register, was accepted, vSwitch id=%d."
extern const loadmod::EventRecord c14m_rosterlayer_fp_accept_registration;
// 0x30 info: "Attaching to fast path, vSwitch id=%d, pid=0x%x."
extern const loadmod::EventRecord c14m_rosterlayer_fp_attach;
// 0x31 info: "Received request for VI from pid=0x%x."
extern const loadmod::EventRecord c14m_vipa_vi_request;
// 0x32 info: "Request for VI succeeded for pid=0x%x, vin=0x%x."
extern const loadmod::EventRecord c14m_vipa_vi_request_succeded;
// 0x33 info: "Request for VI failed for pid=0x%x."
extern const loadmod::EventRecord c14m_vipa_vi_request_failed;

// The module's records in list order, ending with a null pointer.
extern const loadmod::EventRecord* const c14m_events[kC14mEvtRecords + 1];

}  // namespace duza::c14m

// Raises `record`, whose format ends in "(%s(%d))", with its arguments and
// then the raiser's source name and line.
#define C14M_RAISE(record, ...) \
  ::loadmod::genevent(&(record)__VA_OPT__(, ) __VA_ARGS__, ::loadmod::event_source_name(__FILE__), __LINE__)
