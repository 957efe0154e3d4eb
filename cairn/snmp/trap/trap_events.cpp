// The events of the notification process.

#include "cairn/snmp/trap/trap_events.h"

namespace cairn {
namespace {

using loadmod::EventArg;
using loadmod::EventRecord;
using loadmod::evt_arg;
using loadmod::EVT_HEADER_BYTES;
using loadmod::EVT_KIND_INT;
using loadmod::EVT_KIND_STRING;

// Argument offsets count from the start of the signal, so the first argument lies directly behind
// the event header.
constexpr EventArg kText[] = {evt_arg(EVT_KIND_STRING, EVT_HEADER_BYTES, 192)};
constexpr EventArg kNumber[] = {evt_arg(EVT_KIND_INT, EVT_HEADER_BYTES, 4)};
constexpr EventArg kThreeNumbers[] = {evt_arg(EVT_KIND_INT, EVT_HEADER_BYTES, 4),
                                      evt_arg(EVT_KIND_INT, EVT_HEADER_BYTES + 4, 4),
                                      evt_arg(EVT_KIND_INT, EVT_HEADER_BYTES + 8, 4)};
constexpr EventArg kNumberAndText[] = {evt_arg(EVT_KIND_INT, EVT_HEADER_BYTES, 4),
                                       evt_arg(EVT_KIND_STRING, EVT_HEADER_BYTES + 4, 32)};
// The parts lie back to back: text at 0 to 127 behind the header, the number at 128 to 131, the
// second text at 132 to 163. Changing one length moves the offsets after it.
constexpr EventArg kTextNumberText[] = {evt_arg(EVT_KIND_STRING, EVT_HEADER_BYTES, 128),
                                        evt_arg(EVT_KIND_INT, EVT_HEADER_BYTES + 128, 4),
                                        evt_arg(EVT_KIND_STRING, EVT_HEADER_BYTES + 132, 32)};

}  // namespace

// The layout given last must match the conversions of the format in number, order and kind; a text
// without conversions, like this one, takes no layout.
const EventRecord trapevt_ready = loadmod::evt_record(0x3a0000, 6, "Trap process ready - waiting for requests");
const EventRecord trapevt_generic_debug = loadmod::evt_record(0x3a0001, 7, "%s", kText);
const EventRecord trapevt_unknown_sig = loadmod::evt_record(0x3a0002, 3, "Unknown or unhandled signal 0x%X", kNumber);
const EventRecord trapevt_invalid_sig_version =
    loadmod::evt_record(0x3a0003, 7, "Unsupported version (0x%X) of %s signal", kNumberAndText);
const EventRecord trapevt_evt_update =
    loadmod::evt_record(0x3a0004, 7, "Adding EID:0x%X - VER:0x%X - LVL:0x%X", kThreeNumbers);
// The error comes first and the service name second, as kNumberAndText lays them out. The name has
// 32 bytes there, its end included if it is terminated.
const EventRecord trapevt_ezns_err =
    loadmod::evt_record(0x3a0005, 7, "EZNS returned error 0x%X while subscribing to %s service", kNumberAndText);
const EventRecord trapevt_unknown_table = loadmod::evt_record(0x3a0006, 7, "Table not found, table ID = 0x%X", kNumber);
// One layout serves %d and %X alike, since both print a 4-byte integer.
const EventRecord trapevt_error_handler = loadmod::evt_record(
    0x3a0007, 3, "Trap error handler called - user_called %d, ecode 0x%X, extra 0x%X", kThreeNumbers);
const EventRecord trapevt_evtmgr_reg_fail =
    loadmod::evt_record(0x3a0008, 7, "Received registration failure from evtMgr. Reason = 0x%X", kNumber);
const EventRecord trapevt_cold_start =
    loadmod::evt_record(0x3a0009, 5, "Cold start - SNMP is reinitializing and its configuration may have been altered");
// The only record here with text on both sides of a number, which is why it has a layout of its
// own.
const EventRecord trapevt_err_in_handling_noresp_sig = loadmod::evt_record(
    0x3a000a, 3, "Encountered error \"%s\" handling CAIRN signal %x with no response set. Signal is for table %s",
    kTextNumberText);
const EventRecord trapevt_rcv_unknown_event =
    loadmod::evt_record(0x3a000b, 7, "Received an unknown event from the event manager. EID = 0x%X", kNumber);

namespace {

// The records stand in the order of their ids, so 0x3a0009, the cold start, is at index 9. A new
// record goes before the null pointer, which stays last.
const EventRecord* const kRecords[] = {&trapevt_ready,
                                       &trapevt_generic_debug,
                                       &trapevt_unknown_sig,
                                       &trapevt_invalid_sig_version,
                                       &trapevt_evt_update,
                                       &trapevt_ezns_err,
                                       &trapevt_unknown_table,
                                       &trapevt_error_handler,
                                       &trapevt_evtmgr_reg_fail,
                                       &trapevt_cold_start,
                                       &trapevt_err_in_handling_noresp_sig,
                                       &trapevt_rcv_unknown_event,
                                       nullptr};
// This must stay below the records: objects of one source file that need initialising at run time
// are initialised in the order of their definitions, so the records are complete before this
// constructor runs.
const loadmod::EventTable kTable(kRecords);

}  // namespace
}  // namespace cairn
