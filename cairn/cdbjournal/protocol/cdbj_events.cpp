// The events of the configuration journal's module.

#include "cairn/cdbjournal/protocol/cdbj_events.h"

#include "cairn/cdbjournal/protocol/cdbj_signals.h"

namespace cairn::cdbjournal {
namespace {

using loadmod::EventArg;
using loadmod::EventRecord;
using loadmod::evt_arg;
using loadmod::EVT_KIND_INT;
using loadmod::EVT_KIND_STRING;
using loadmod::evt_record;

// Each event record here pairs a number and a format text with descriptors that give the kind,
// offset and size of its arguments, counted from the end of the event header. The records go into
// a null-terminated list, and a static table object built from that list links them into the load
// module during static initialisation.
constexpr uint32_t H = loadmod::EVT_HEADER_BYTES;
constexpr uint32_t kText = 96;  // a message, a pool's or a table's display name

constexpr EventArg str(uint32_t offset, uint32_t size) { return evt_arg(EVT_KIND_STRING, offset, size); }
constexpr EventArg u32(uint32_t offset) { return evt_arg(EVT_KIND_INT, offset, 4); }

constexpr EventArg kThreeNumbers[] = {u32(H), u32(H + 4), u32(H + 8)};
constexpr EventArg kNumber[] = {u32(H)};
constexpr EventArg kTable[] = {str(H, kTableNameBytes)};
// With a 68-byte name field, the two versions sit at H + 68 and H + 72, after the whole field and
// not after the name's own length.
constexpr EventArg kTableAndVersions[] = {str(H, kTableNameBytes), u32(H + kTableNameBytes),
                                          u32(H + kTableNameBytes + 4)};
constexpr EventArg kTwoTexts[] = {str(H, kText), str(H + kText, kText)};
constexpr EventArg kBytesAndPool[] = {u32(H), str(H + 4, kText)};
constexpr EventArg kWhat[] = {str(H, kText)};

}  // namespace

// Descriptors must match the format's conversions in number, kind and order: three %d here, three
// integers in kThreeNumbers. The header's extern declarations give these const objects external
// linkage.
const EventRecord cdbj_invalid_state = evt_record(
    0x3C0000, 3, "Client reached an invalid state - last state: %d, last event: %d, current event: %d", kThreeNumbers);
const EventRecord cdbj_unhandled_sig = evt_record(0x3C0001, 3, "Unknown or unhandled signal 0x%x", kNumber);
const EventRecord cdbj_table_not_found =
    evt_record(0x3C0002, 3, "Applying journal entries, unable to find table %s", kTable);
const EventRecord cdbj_table_version_mismatch =
    evt_record(0x3C0003, 3, "Version mismatch while applying journal entries to table %s - expected %u, got %u",
               kTableAndVersions);
const EventRecord cdbj_unexpected_error = evt_record(0x3C0004, 3, "Unexpected error - %s %s", kTwoTexts);
const EventRecord cdbj_resource_limit = evt_record(0x3C0005, 3, "Failed allocating %u bytes from %s", kBytesAndPool);
const EventRecord cdbj_timedout = evt_record(0x3C0006, 3, "Timeout occurred - %s", kWhat);
const EventRecord cdbj_server_found = evt_record(0x3C0007, 6, "Server found - PID: 0x%X", kNumber);
const EventRecord cdbj_server_detached = evt_record(0x3C0008, 3, "Server lost");
const EventRecord cdbj_pending_entry_dropped =
    evt_record(0x3C0009, 3, "Pending journal entry for table %s dropped", kTable);

namespace {

// The null ends the list, so it must stay last; a new record has to be added before it to be
// linked.
const EventRecord* const kRecords[] = {
    &cdbj_invalid_state,
    &cdbj_unhandled_sig,
    &cdbj_table_not_found,
    &cdbj_table_version_mismatch,
    &cdbj_unexpected_error,
    &cdbj_resource_limit,
    &cdbj_timedout,
    &cdbj_server_found,
    &cdbj_server_detached,
    &cdbj_pending_entry_dropped,
    nullptr,
};

// Defined after the records and the list, since objects of one unit are initialised in order of
// definition.
const loadmod::EventTable kEventTable(kRecords);

}  // namespace

}  // namespace cairn::cdbjournal
