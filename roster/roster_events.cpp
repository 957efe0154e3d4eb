// The events of the provisioning process.

#include "roster/roster_events.h"

namespace roster {
namespace {

using loadmod::evt_arg;
using loadmod::evt_record;
// Offsets count from the start of the event, so the first argument lies right behind the header.
constexpr uint32_t H = loadmod::EVT_HEADER_BYTES;
// A text argument takes a field of this fixed width however short the text is, which is why later
// offsets can be constants.
constexpr uint32_t kText = 64;

// The arrays down to kThreeTextsThreeInts describe where each format argument lies: its kind, its
// offset and its size in bytes. Their entries must stand in the order of the conversions in the
// format that uses them.
constexpr loadmod::EventArg kInt[] = {evt_arg(loadmod::EVT_KIND_INT, H, 4)};
// The second integer starts 4 bytes behind the first, so the two cover H to H + 7.
constexpr loadmod::EventArg kTwoInts[] = {evt_arg(loadmod::EVT_KIND_INT, H, 4),
                                          evt_arg(loadmod::EVT_KIND_INT, H + 4, 4)};
constexpr loadmod::EventArg kThreeInts[] = {evt_arg(loadmod::EVT_KIND_INT, H, 4),
                                            evt_arg(loadmod::EVT_KIND_INT, H + 4, 4),
                                            evt_arg(loadmod::EVT_KIND_INT, H + 8, 4)};
// Four packed integers at H, H + 4, H + 8 and H + 12, 16 bytes of arguments in all.
constexpr loadmod::EventArg kFourInts[] = {
    evt_arg(loadmod::EVT_KIND_INT, H, 4), evt_arg(loadmod::EVT_KIND_INT, H + 4, 4),
    evt_arg(loadmod::EVT_KIND_INT, H + 8, 4), evt_arg(loadmod::EVT_KIND_INT, H + 12, 4)};
constexpr loadmod::EventArg kText1[] = {evt_arg(loadmod::EVT_KIND_STRING, H, kText)};
// The second text starts a full field later, at H + 64, not behind the last character of the
// first.
constexpr loadmod::EventArg kTwoTexts[] = {evt_arg(loadmod::EVT_KIND_STRING, H, kText),
                                           evt_arg(loadmod::EVT_KIND_STRING, H + kText, kText)};
// For "%s ... %d": the text fills H to H + 63 and the integer sits at H + 64.
constexpr loadmod::EventArg kTextInt[] = {evt_arg(loadmod::EVT_KIND_STRING, H, kText),
                                          evt_arg(loadmod::EVT_KIND_INT, H + kText, 4)};
// The integers lie at H + 64 and H + 68, matching the "%s:%d.%d" form that names a process with
// two numbers.
constexpr loadmod::EventArg kTextTwoInts[] = {evt_arg(loadmod::EVT_KIND_STRING, H, kText),
                                              evt_arg(loadmod::EVT_KIND_INT, H + kText, 4),
                                              evt_arg(loadmod::EVT_KIND_INT, H + kText + 4, 4)};
// As above with a third integer at H + 72, for the formats that end with a row id.
constexpr loadmod::EventArg kTextThreeInts[] = {
    evt_arg(loadmod::EVT_KIND_STRING, H, kText), evt_arg(loadmod::EVT_KIND_INT, H + kText, 4),
    evt_arg(loadmod::EVT_KIND_INT, H + kText + 4, 4), evt_arg(loadmod::EVT_KIND_INT, H + kText + 8, 4)};
constexpr uint32_t kState = 16;  // a state's name
// The two short fields come first, at H and H + 16, and the full text at H + 32. The integers
// follow at H + 96, H + 100 and H + 104, which makes 108 bytes of arguments. Changing kState
// shifts everything behind the first field.
constexpr loadmod::EventArg kThreeTextsThreeInts[] = {evt_arg(loadmod::EVT_KIND_STRING, H, kState),
                                                      evt_arg(loadmod::EVT_KIND_STRING, H + kState, kState),
                                                      evt_arg(loadmod::EVT_KIND_STRING, H + 2 * kState, kText),
                                                      evt_arg(loadmod::EVT_KIND_INT, H + 2 * kState + kText, 4),
                                                      evt_arg(loadmod::EVT_KIND_INT, H + 2 * kState + kText + 4, 4),
                                                      evt_arg(loadmod::EVT_KIND_INT, H + 2 * kState + kText + 8, 4)};

}  // namespace

// A namespace-scope const is local to its file in C++ unless an earlier declaration says extern. A
// new record therefore needs its declaration in the included header, as well as an entry in
// kRosterEvents below. A record without a layout argument has a format without conversions.
const loadmod::EventRecord rosterevt_started = evt_record(0x230000, 7, "vSwitch provisioning started");
const loadmod::EventRecord rosterevt_vswitch_purge = evt_record(0x230001, 7, "vSwitch em_purge called.");
const loadmod::EventRecord rosterevt_vrouter_purge = evt_record(0x230002, 7, "vRouter em_purge called.");
// Raised for each table whose rows fail to register, with the table's name and the error. For the
// two optional tables it is a trace, and start-up goes on.
const loadmod::EventRecord rosterevt_registration_failure =
    evt_record(0x230003, 3, "Internal error on configuration registration %s - error: %d", kTextInt);
// The text is the whole message: the process passes "Initialization Complete" once its tables are
// ready and its name is registered.
const loadmod::EventRecord rosterevt_state_transition = evt_record(0x230004, 7, "State transition: %s", kText1);
// %d and %x both read a 4-byte integer field; the base is a matter of the format alone.
const loadmod::EventRecord rosterevt_error_handler =
    evt_record(0x230005, 3, "Internal error handler called: %d, ecode 0x%x, extra 0x%x", kThreeInts);
// Takes no arguments, so it needs no layout.
const loadmod::EventRecord rosterevt_memory_pool = evt_record(0x230006, 3, "Reached internal memory limitation");
// Both halves of "%s :: %s" have a full 64-byte field.
const loadmod::EventRecord rosterevt_state_mgmt = evt_record(0x230007, 7, "CAIRN_ROUTINE_CALLED: %s :: %s", kTwoTexts);
const loadmod::EventRecord rosterevt_system_subscriber =
    evt_record(0x230008, 3, "Failed creating entry in vSwitch config table for system - error: %d", kInt);
const loadmod::EventRecord rosterevt_system_realm =
    evt_record(0x230009, 3, "Failed creating entry management vRouter - error: %d", kInt);
// The name comes before the id in the format, so the layout with the text first fits; swapping the
// two conversions would need another array.
const loadmod::EventRecord rosterevt_add_subscriber = evt_record(0x23000a, 6, "vSwitch %s(%d) was added", kTextInt);
const loadmod::EventRecord rosterevt_add_realm = evt_record(0x23000b, 6, "vRouter %s(%d) was added", kTextInt);
const loadmod::EventRecord rosterevt_add_rae =
    evt_record(0x23000c, 7, "Resource Allocation Element was added for previous loadRecord");
const loadmod::EventRecord rosterevt_add_loadrecord =
    evt_record(0x23000d, 7, "loadRecord was created(vSwitch index:%d, application: %d, load record: %d", kThreeInts);
// The four integers are, in order, the vSwitch, the slot, the port and the bandwidth.
const loadmod::EventRecord rosterevt_add_bwresource = evt_record(
    0x23000e, 7, "resourceBwMap::addBandwidthResource(vSwitch index:%d, slot: %d, port: %d: bandwidth: %d", kFourInts);
const loadmod::EventRecord rosterevt_calc_loadrecord =
    evt_record(0x23000f, 7, "Calculate loadRecordTable. %s - %s", kTwoTexts);
const loadmod::EventRecord rosterevt_no_lr_index =
    evt_record(0x230010, 3, "Failed to get a load record index for vSwitch");
// The error comes first and the three numbers that identify the record follow, so callers must
// pass the error before the vSwitch index.
const loadmod::EventRecord rosterevt_create_lr = evt_record(
    0x230011, 3,
    "Failed to create an entry in loadRecordTable - error: %d (vSwitch index:%d, application: %d, load record: %d)",
    kFourInts);
const loadmod::EventRecord rosterevt_modify_lr =
    evt_record(0x230012, 3, "Failed to modify an entry in loadRecordTable - error: %d", kInt);
// Callers pass vSwitch, vRouter, application and row id in this order. All four fields have the
// same kind and size, so swapped values would print without complaint.
const loadmod::EventRecord rosterevt_lr_not_found = evt_record(
    0x230013, 3,
    "loadRecordTable::modify_imp() couldn't find loadRecord for vSwitch:%d vRouter:%d Application:%d RowId:%d",
    kFourInts);
const loadmod::EventRecord rosterevt_rosterdata_remove_failure =
    evt_record(0x230014, 4, "Failed to find data on remove - %s", kText1);
const loadmod::EventRecord rosterevt_realm_create =
    evt_record(0x230015, 3, "Failed to create default vRouter - error: %d", kInt);
const loadmod::EventRecord rosterevt_realm_modify =
    evt_record(0x230016, 3, "Failed to modify the default vRouter - error: %d", kInt);
const loadmod::EventRecord rosterevt_realm_no_resource =
    evt_record(0x230017, 3, "Failed to create vRouter, memory allocation failure");
// Raised when there is no memory for the signal of an attach or of an event registration; the
// process then ends itself.
const loadmod::EventRecord rosterevt_evtmgr_no_resource =
    evt_record(0x230018, 3, "Failed to generate event, memory allocation failure");
// Raised when the process of a known element sends an event that is not one of its three start-up
// events. The value is that event's id.
const loadmod::EventRecord rosterevt_evtmgr_unexpected_event =
    evt_record(0x230019, 3, "Unexpected event, in event registration: 0x%x", kInt);
// The ids go from 0x230019 straight to 0x23001b, so an id cannot be worked out by counting
// records.
const loadmod::EventRecord rosterevt_ezns_init_err =
    evt_record(0x23001b, 2, "Cannot initialize name server, status = 0x%x", kInt);
// Carries the status of the failed name registration. The process ends itself afterwards, as it
// does after the event above.
const loadmod::EventRecord rosterevt_ezns_reg_err =
    evt_record(0x23001c, 2, "Cannot register with name server, status = 0x%x", kInt);
// The vSwitch index comes first and the slot second, as in the event for the end of the scrub.
const loadmod::EventRecord rosterevt_vswitch_scrub_start =
    evt_record(0x23001d, 7, "scrub started for vSwitch index:%d, slot:%d", kTwoInts);
const loadmod::EventRecord rosterevt_vswitch_scrub_done =
    evt_record(0x23001e, 7, "scrub finished for vSwitch index:%d, slot:%d", kTwoInts);
// Raised once when the signal arrives and again for each stopping vSwitch whose removal it
// advances, with the slot as value each time.
const loadmod::EventRecord rosterevt_vswitch_scrub_entity_init =
    evt_record(0x23001f, 7, "Scrub entity initialized for slot:%d", kInt);
// The phase comes before the vSwitch id, the reverse of the scrub events above, which lead with
// the vSwitch.
const loadmod::EventRecord rosterevt_vswitch_remove_phase =
    evt_record(0x230020, 7, "vSwitch remove called phase%d for vSwitch id:%d", kTwoInts);
// The three integers are the phase, the vSwitch and the slot.
const loadmod::EventRecord rosterevt_service_bandwidth_remove_phase =
    evt_record(0x230021, 7, "Service Bandwidth remove called phase%d for vSwitch id:%d for slot:%d", kThreeInts);
// Shows the state the removal was in and the phase that was asked for, in that order.
const loadmod::EventRecord rosterevt_bad_removeState_transition =
    evt_record(0x230022, 3, "Could not transition removeState for vSwitch: removeState %d, phase %d", kTwoInts);
const loadmod::EventRecord rosterevt_subscriber_scrub_subscriber_missing =
    evt_record(0x230023, 3, "Could not find the vSwitch for the scrub: vSwitchId %d", kInt);
const loadmod::EventRecord rosterevt_vswitch_scrub_entity_subscriber_removed =
    evt_record(0x230024, 7, "Scrub entity vSwitch index:%d removed", kInt);
// Raised when the platform information is absent after the agent has started; the process waits
// and then ends itself.
const loadmod::EventRecord rosterevt_platform_error =
    evt_record(0x230025, 2, "Cannot get platform information - Provisioning is aborting");

// From here on the ids start at 0x220000, a range apart from the records above. These events
// concern the elements and their processes.
const loadmod::EventRecord raevt_invalid_state =
    evt_record(0x220000, 3, "Invalid state (%d) - terminating Resource Manager", kInt);
// The text is the process name, which is the single argument of this event and of those that
// follow on starting a process.
const loadmod::EventRecord raevt_start_timeout =
    evt_record(0x220001, 4, "Timed out while waiting to start process %s - retrying", kText1);
const loadmod::EventRecord raevt_could_not_get_configuration =
    evt_record(0x220002, 4, "Timed out while waiting for process %s to obtain its configuration", kText1);
const loadmod::EventRecord raevt_no_memory =
    evt_record(0x220003, 4, "No memory to start process '%s' - will retry", kText1);
const loadmod::EventRecord raevt_no_processor =
    evt_record(0x220004, 4, "No processor available to start process '%s' - will retry", kText1);
const loadmod::EventRecord raevt_no_preshutdown_ack =
    evt_record(0x220005, 4, "No PreShutdown ACK received from process '%s'", kText1);
const loadmod::EventRecord raevt_internal_inconsistency = evt_record(
    0x220006, 2, "Internal inconsistency - POC '%s' not defined in WRW table - abort with no restart", kText1);
const loadmod::EventRecord raevt_no_processor_class = evt_record(
    0x220007, 2,
    "Internal inconsistency - POC '%s' has invalid processor class defined in WRW table - abort with no restart",
    kText1);
// The integers are the application id and the two numbers labelled s and r, in this order.
const loadmod::EventRecord raevt_create_imp =
    evt_record(0x220008, 7, "Creating process (appid = %d, s = %d, r = %d)", kThreeInts);
const loadmod::EventRecord raevt_app_mgr_error = evt_record(0x220009, 4, "Application manager returned error %d", kInt);
// Raised on each failed try to find the application manager, so it repeats until the manager
// appears.
const loadmod::EventRecord raevt_cannot_find_app_mgr =
    evt_record(0x22000a, 2, "Cannot attach to application manager - terminating Resource Manager");
// Process name first, then the two numbers joined by a dot: "%s:%d.%d" takes one text and two
// integers.
const loadmod::EventRecord raevt_cannot_find_rae =
    evt_record(0x22000b, 7, "loadRecordsStatsTable::get_imp cannot find RAE for %s:%d.%d", kTextTwoInts);
const loadmod::EventRecord raevt_debug_mode = evt_record(0x22000c, 7, "Process %s being started in debug mode", kText1);
// Covers both steps at start-up, creating the dispatcher and registering the handlers; the status
// is that of the step that failed.
const loadmod::EventRecord raevt_dispatch_reg_err =
    evt_record(0x22000d, 2, "Cannot register signals with dispatcher, status = 0x%x", kInt);
// The value is the signal number. It is raised for a signal without a handler, and also by
// handlers that refuse one because of its sender, its size or an answer nobody waits for.
const loadmod::EventRecord raevt_unhandled_signal = evt_record(0x22000e, 3, "Unknown or unhandled signal (0x%x)", kInt);
// Old and new state use the 16-byte fields and the process name the 64-byte one, so the order of
// arguments is state, state, name, then three integers.
const loadmod::EventRecord raevt_state_change =
    evt_record(0x22000f, 7, "State change (%s -> %s) for %s:%d.%d rowId: %d", kThreeTextsThreeInts);
// Uses the layout of one text and three integers, the last being the row id. The pre-shutdown
// event below has the same form.
const loadmod::EventRecord raevt_stop_process =
    evt_record(0x220010, 7, "Stopping process %s:%d.%d rowId: %d", kTextThreeInts);
const loadmod::EventRecord raevt_preshutdown_process =
    evt_record(0x220011, 7, "PreShutdown notification for process %s:%d.%d rowId: %d", kTextThreeInts);
const loadmod::EventRecord raevt_platform_error =
    evt_record(0x220012, 2, "Cannot get platform information - Resource Manager is aborting");
// Two integers, the vSwitch index and the slot, as in the two events that follow.
const loadmod::EventRecord raevt_no_slotmgr = evt_record(
    0x220013, 3,
    "Could not find slotmgr to start process - resourceBwMap::addBandwidthResource(vSwitch index:%d, slot: %d)",
    kTwoInts);
const loadmod::EventRecord raevt_waiting_for_slot = evt_record(
    0x220014, 4,
    "resourceBwMap::addBandwidthResource - waiting for slot to become active - (vSwitch index:%d, slot: %d)", kTwoInts);
const loadmod::EventRecord raevt_no_resource_slotquery = evt_record(
    0x220015, 7, "resourceBwMap::addBandwidthResource - No signal to talk to slotMgr - (vSwitch index:%d, slot: %d)",
    kTwoInts);

// The list runs in ascending id order, first the 0x22 range and then the 0x23 one, although the
// records are defined the other way round. The closing null marks the end, so new entries go
// before it. A record left out here still compiles and can be raised, but the table below does not
// know it.
const loadmod::EventRecord* const kRosterEvents[] = {
    &raevt_invalid_state,
    &raevt_start_timeout,
    &raevt_could_not_get_configuration,
    &raevt_no_memory,
    &raevt_no_processor,
    &raevt_no_preshutdown_ack,
    &raevt_internal_inconsistency,
    &raevt_no_processor_class,
    &raevt_create_imp,
    &raevt_app_mgr_error,
    &raevt_cannot_find_app_mgr,
    &raevt_cannot_find_rae,
    &raevt_debug_mode,
    &raevt_dispatch_reg_err,
    &raevt_unhandled_signal,
    &raevt_state_change,
    &raevt_stop_process,
    &raevt_preshutdown_process,
    &raevt_platform_error,
    &raevt_no_slotmgr,
    &raevt_waiting_for_slot,
    &raevt_no_resource_slotquery,
    &rosterevt_started,
    &rosterevt_vswitch_purge,
    &rosterevt_vrouter_purge,
    &rosterevt_registration_failure,
    &rosterevt_state_transition,
    &rosterevt_error_handler,
    &rosterevt_memory_pool,
    &rosterevt_state_mgmt,
    &rosterevt_system_subscriber,
    &rosterevt_system_realm,
    &rosterevt_add_subscriber,
    &rosterevt_add_realm,
    &rosterevt_add_rae,
    &rosterevt_add_loadrecord,
    &rosterevt_add_bwresource,
    &rosterevt_calc_loadrecord,
    &rosterevt_no_lr_index,
    &rosterevt_create_lr,
    &rosterevt_modify_lr,
    &rosterevt_lr_not_found,
    &rosterevt_rosterdata_remove_failure,
    &rosterevt_realm_create,
    &rosterevt_realm_modify,
    &rosterevt_realm_no_resource,
    &rosterevt_evtmgr_no_resource,
    &rosterevt_evtmgr_unexpected_event,
    &rosterevt_ezns_init_err,
    &rosterevt_ezns_reg_err,
    &rosterevt_vswitch_scrub_start,
    &rosterevt_vswitch_scrub_done,
    &rosterevt_vswitch_scrub_entity_init,
    &rosterevt_vswitch_remove_phase,
    &rosterevt_service_bandwidth_remove_phase,
    &rosterevt_bad_removeState_transition,
    &rosterevt_subscriber_scrub_subscriber_missing,
    &rosterevt_vswitch_scrub_entity_subscriber_removed,
    &rosterevt_platform_error,
    nullptr,
};

namespace {
// Nothing can name this object from another file, so its construction is the use that is made of
// the list. It stands behind the array because objects in one file are initialised in order of
// definition.
const loadmod::EventTable kRosterEventTable(kRosterEvents);
}  // namespace

}  // namespace roster
