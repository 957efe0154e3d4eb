// The events of the link-aggregation layer.

#include "strata/ethLag/ethLag_evt.h"

namespace strata {
namespace {

using loadmod::EventArg;
using loadmod::EventRecord;
using loadmod::evt_arg;

// Builds the event records the LAG layer raises and puts them in an event table. The argument
// layouts come first, then record() joins number, level, format, arguments and flags into one
// constant. kRecords collects the addresses of those constants, ended by a null pointer, and
// kEventTable is built from it. The three free-text records are also grouped in kEthLagTextEvents,
// which the members' LOGEVT passes to raiseText.
constexpr uint32_t kBase = loadmod::EVT_HEADER_BYTES;
// A text of at most 200 characters; a name of at most 15 (12 in the
// request-id event), each with its NUL.
constexpr uint32_t kText = 201, kName = 16, kShortName = 13;

constexpr EventArg aText[] = {evt_arg(loadmod::EVT_KIND_STRING, kBase, kText)};
constexpr EventArg aName[] = {evt_arg(loadmod::EVT_KIND_STRING, kBase, kName)};
constexpr EventArg aNameNumber[] = {evt_arg(loadmod::EVT_KIND_STRING, kBase, kName),
                                    evt_arg(loadmod::EVT_KIND_INT, kBase + kName, 4)};
// The name fills offsets 0 to 12 after the base, yet the number stays at 16, the same place as in
// aNameNumber; bytes 13 to 15 carry nothing.
constexpr EventArg aShortNameNumber[] = {evt_arg(loadmod::EVT_KIND_STRING, kBase, kShortName),
                                         evt_arg(loadmod::EVT_KIND_INT, kBase + 16, 4)};

// The record flags of the message events, the interface events and the
// others.
constexpr uint32_t kMessageFlags = 0x118, kInterfaceFlags = 0x68, kOtherFlags = 0x60;

// N is deduced from the argument array, so a record's argument count follows its layout without
// being written twice.
template <size_t N>
constexpr EventRecord record(uint32_t number, uint32_t level, const char* format, const EventArg (&args)[N],
                             uint32_t flags) {
  // The layer's 0x33 fills the upper half and the number the lower: event 12 becomes 0x0033000C. A
  // number above 0xFFFF would spill into the upper half.
  EventRecord r = loadmod::evt_record(0x33u << 16 | number, level, format, args);
  r.reserved = flags;
  return r;
}

}  // namespace

// The finished text is an argument of a fixed "%s", so a percent sign inside it is not read as a
// conversion.
const EventRecord ethlag_evt_trace_msg = record(0, 7, "%s", aText, kMessageFlags);
const EventRecord ethlag_evt_debug_msg = record(1, 7, "%s", aText, kMessageFlags);
const EventRecord ethlag_evt_info_msg = record(2, 6, "%s", aText, kMessageFlags);
const EventRecord ethlag_evt_halapi_add_failed =
    record(3, 4, "%s network processor api failed on adding LAG", aName, kOtherFlags);
const EventRecord ethlag_evt_halapi_init_failed =
    record(4, 4, "%s network processor api failed on initialization", aName, kOtherFlags);
const EventRecord ethlag_evt_activate_failed_no_flood_port =
    record(5, 4, "%s activate failed - no flood port", aName, kOtherFlags);
const EventRecord ethlag_evt_activate_failed_no_mac = record(6, 4, "%s activate failed - no MAC", aName, kOtherFlags);
const EventRecord ethlag_evt_halapi_lag_cfg_failed =
    record(7, 4, "%s network processor api failed on configuring LAG", aName, kOtherFlags);
const EventRecord ethlag_evt_halapi_lag_ena_failed =
    record(8, 4, "%s network processor api failed on enabling LAG", aName, kOtherFlags);
const EventRecord ethlag_evt_halapi_lag_dis_failed =
    record(9, 4, "%s network processor api failed on disabling LAG", aName, kOtherFlags);
// The layout's order must match both the format and the call: edl_halRegIf passes the name, then
// the port.
const EventRecord ethlag_evt_halapi_add_if_failed =
    record(10, 4, "%s network processor api failed on adding interface 0x%0x", aNameNumber, kInterfaceFlags);
const EventRecord ethlag_evt_halapi_rm_if_failed =
    record(11, 4, "%s network processor api failed on removing interface 0x%0x", aNameNumber, kInterfaceFlags);
const EventRecord ethlag_evt_bad_rqst_id =
    record(12, 4, "%s interface stack connect returned invalid request id 0x%0x", aShortNameNumber, kOtherFlags);

namespace {

// A new record needs its address here, ahead of the null, to reach the event table.
const EventRecord* const kRecords[] = {
    &ethlag_evt_trace_msg,
    &ethlag_evt_debug_msg,
    &ethlag_evt_info_msg,
    &ethlag_evt_halapi_add_failed,
    &ethlag_evt_halapi_init_failed,
    &ethlag_evt_activate_failed_no_flood_port,
    &ethlag_evt_activate_failed_no_mac,
    &ethlag_evt_halapi_lag_cfg_failed,
    &ethlag_evt_halapi_lag_ena_failed,
    &ethlag_evt_halapi_lag_dis_failed,
    &ethlag_evt_halapi_add_if_failed,
    &ethlag_evt_halapi_rm_if_failed,
    &ethlag_evt_bad_rqst_id,
    nullptr,
};
const loadmod::EventTable kEventTable(kRecords);

}  // namespace

// The order is info, debug, trace, the reverse of the event numbers. All three have the same type,
// so a swap would still compile.
const LayerTextEvents kEthLagTextEvents{&ethlag_evt_info_msg, &ethlag_evt_debug_msg, &ethlag_evt_trace_msg};

}  // namespace strata
