// The events of the provisioning process (module 0x23) and of its process
// control (module 0x22).
#pragma once

#include "loadmod/event.h"

namespace roster {

extern const loadmod::EventRecord rosterevt_started;
extern const loadmod::EventRecord rosterevt_vswitch_purge;
extern const loadmod::EventRecord rosterevt_vrouter_purge;
extern const loadmod::EventRecord rosterevt_registration_failure;
extern const loadmod::EventRecord rosterevt_state_transition;
extern const loadmod::EventRecord rosterevt_error_handler;
extern const loadmod::EventRecord rosterevt_memory_pool;
extern const loadmod::EventRecord rosterevt_state_mgmt;
extern const loadmod::EventRecord rosterevt_system_subscriber;
extern const loadmod::EventRecord rosterevt_system_realm;
extern const loadmod::EventRecord rosterevt_add_subscriber;
extern const loadmod::EventRecord rosterevt_add_realm;
extern const loadmod::EventRecord rosterevt_add_rae;
extern const loadmod::EventRecord rosterevt_add_loadrecord;
extern const loadmod::EventRecord rosterevt_add_bwresource;
extern const loadmod::EventRecord rosterevt_calc_loadrecord;
extern const loadmod::EventRecord rosterevt_no_lr_index;
extern const loadmod::EventRecord rosterevt_create_lr;
extern const loadmod::EventRecord rosterevt_modify_lr;
extern const loadmod::EventRecord rosterevt_lr_not_found;
extern const loadmod::EventRecord rosterevt_rosterdata_remove_failure;
extern const loadmod::EventRecord rosterevt_realm_create;
extern const loadmod::EventRecord rosterevt_realm_modify;
extern const loadmod::EventRecord rosterevt_realm_no_resource;
extern const loadmod::EventRecord rosterevt_evtmgr_no_resource;
extern const loadmod::EventRecord rosterevt_evtmgr_unexpected_event;
extern const loadmod::EventRecord rosterevt_ezns_init_err;
extern const loadmod::EventRecord rosterevt_ezns_reg_err;
extern const loadmod::EventRecord rosterevt_vswitch_scrub_start;
extern const loadmod::EventRecord rosterevt_vswitch_scrub_done;
extern const loadmod::EventRecord rosterevt_vswitch_scrub_entity_init;
extern const loadmod::EventRecord rosterevt_vswitch_remove_phase;
extern const loadmod::EventRecord rosterevt_service_bandwidth_remove_phase;
// Declared for the module's event list; no operation raises these three.
extern const loadmod::EventRecord rosterevt_bad_removeState_transition;
extern const loadmod::EventRecord rosterevt_subscriber_scrub_subscriber_missing;
extern const loadmod::EventRecord rosterevt_vswitch_scrub_entity_subscriber_removed;
extern const loadmod::EventRecord rosterevt_platform_error;

// The process control's (module 0x22). raevt_no_processor, raevt_create_imp
// and raevt_debug_mode are declared for the module's list; no operation
// raises them.
extern const loadmod::EventRecord raevt_invalid_state;
extern const loadmod::EventRecord raevt_start_timeout;
extern const loadmod::EventRecord raevt_could_not_get_configuration;
extern const loadmod::EventRecord raevt_no_memory;
extern const loadmod::EventRecord raevt_no_processor;
extern const loadmod::EventRecord raevt_no_preshutdown_ack;
extern const loadmod::EventRecord raevt_internal_inconsistency;
extern const loadmod::EventRecord raevt_no_processor_class;
extern const loadmod::EventRecord raevt_create_imp;
extern const loadmod::EventRecord raevt_app_mgr_error;
extern const loadmod::EventRecord raevt_cannot_find_app_mgr;
extern const loadmod::EventRecord raevt_cannot_find_rae;
extern const loadmod::EventRecord raevt_debug_mode;
extern const loadmod::EventRecord raevt_dispatch_reg_err;
extern const loadmod::EventRecord raevt_unhandled_signal;
extern const loadmod::EventRecord raevt_state_change;
extern const loadmod::EventRecord raevt_stop_process;
extern const loadmod::EventRecord raevt_preshutdown_process;
extern const loadmod::EventRecord raevt_platform_error;
extern const loadmod::EventRecord raevt_no_slotmgr;
extern const loadmod::EventRecord raevt_waiting_for_slot;
extern const loadmod::EventRecord raevt_no_resource_slotquery;

// Every record above, null-terminated, in id order.
extern const loadmod::EventRecord* const kRosterEvents[];

}  // namespace roster
