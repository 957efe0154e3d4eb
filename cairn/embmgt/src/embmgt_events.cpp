// The events of the management agent library.

#include "embmgt_events.h"

namespace cairn {
namespace {

using loadmod::EventArg;
using loadmod::EventRecord;
using loadmod::evt_arg;
using loadmod::EVT_KIND_INT;
using loadmod::EVT_KIND_STRING;

// Argument widths: process names and signal names 25 bytes, table names 128
// (64 in two events), empty texts 32, numbers 4, a character 1. The fields
// follow the 80-byte header one after the other, numbers on 4-byte offsets.
constexpr uint32_t kArgs = 0x50;
constexpr uint32_t kName = 25;
constexpr uint32_t kTableWidth = 128;

constexpr uint32_t align4(uint32_t n) { return (n + 3) & ~3u; }

const EventArg kNamePid[] = {evt_arg(EVT_KIND_STRING, kArgs, kName), evt_arg(EVT_KIND_INT, kArgs + 28, 4)};
const EventArg kName1[] = {evt_arg(EVT_KIND_STRING, kArgs, kName)};
const EventArg kNameSigTwo[] = {evt_arg(EVT_KIND_STRING, kArgs, kName), evt_arg(EVT_KIND_STRING, kArgs + 28, kName),
                                evt_arg(EVT_KIND_INT, kArgs + 56, 4), evt_arg(EVT_KIND_INT, kArgs + 60, 4)};
const EventArg kNameIdSig[] = {evt_arg(EVT_KIND_STRING, kArgs, kName), evt_arg(EVT_KIND_INT, kArgs + 28, 4),
                               evt_arg(EVT_KIND_STRING, kArgs + 32, kName)};
const EventArg kNameTable[] = {evt_arg(EVT_KIND_STRING, kArgs, kName),
                               evt_arg(EVT_KIND_STRING, kArgs + 28, kTableWidth)};
const EventArg kNameTableResult[] = {evt_arg(EVT_KIND_STRING, kArgs, kName),
                                     evt_arg(EVT_KIND_STRING, kArgs + 28, kTableWidth),
                                     evt_arg(EVT_KIND_INT, kArgs + 28 + kTableWidth, 4)};
const EventArg kResource[] = {evt_arg(EVT_KIND_STRING, kArgs, kName), evt_arg(EVT_KIND_INT, kArgs + 28, 4),
                              evt_arg(EVT_KIND_STRING, kArgs + 32, kName), evt_arg(EVT_KIND_STRING, kArgs + 60, kName)};
const EventArg kOperErr[] = {evt_arg(EVT_KIND_STRING, kArgs, kName), evt_arg(EVT_KIND_INT, kArgs + 28, 4),
                             evt_arg(EVT_KIND_INT, kArgs + 32, 4), evt_arg(EVT_KIND_STRING, kArgs + 36, 64)};
const EventArg kUnmarshall[] = {evt_arg(EVT_KIND_STRING, kArgs, kName), evt_arg(EVT_KIND_INT, kArgs + 28, 4),
                                evt_arg(EVT_KIND_STRING, kArgs + 32, 64)};
const EventArg kTwoNumbers[] = {evt_arg(EVT_KIND_INT, kArgs, 4), evt_arg(EVT_KIND_INT, kArgs + 4, 4)};
const EventArg kRowDuration[] = {
    evt_arg(EVT_KIND_STRING, kArgs, kName), evt_arg(EVT_KIND_STRING, kArgs + 28, kTableWidth),
    evt_arg(EVT_KIND_INT, kArgs + 28 + kTableWidth, 4), evt_arg(EVT_KIND_INT, kArgs + 32 + kTableWidth, 4),
    evt_arg(EVT_KIND_STRING, kArgs + 36 + kTableWidth, 32)};
const EventArg kTableDuration[] = {
    evt_arg(EVT_KIND_STRING, kArgs, kName), evt_arg(EVT_KIND_STRING, kArgs + 28, kTableWidth),
    evt_arg(EVT_KIND_INT, kArgs + 28 + kTableWidth, 1), evt_arg(EVT_KIND_INT, kArgs + 32 + kTableWidth, 4),
    evt_arg(EVT_KIND_INT, kArgs + 36 + kTableWidth, 4)};
const EventArg kNameSigPid[] = {evt_arg(EVT_KIND_STRING, kArgs, kName), evt_arg(EVT_KIND_STRING, kArgs + 28, kName),
                                evt_arg(EVT_KIND_INT, kArgs + 56, 4)};
const EventArg kBadFragment[] = {evt_arg(EVT_KIND_INT, kArgs, 4), evt_arg(EVT_KIND_INT, kArgs + 4, 4),
                                 evt_arg(EVT_KIND_INT, kArgs + 8, 4)};

// The size of an event whose last argument is `last`.
template <size_t N>
constexpr uint32_t size_of(const EventArg (&args)[N]) {
  const EventArg& last = args[N - 1];
  return align4((last.word & loadmod::EVT_ARG_OFFSET_MASK) + last.size);
}

template <size_t N>
constexpr EventRecord record(uint32_t id, uint32_t level, const char* format, const EventArg (&args)[N]) {
  return {id, size_of(args), 0, level, format, uint32_t(N), args};
}

constexpr EventRecord bare(uint32_t id, uint32_t level) { return {id, kArgs, 0, level, nullptr, 0, nullptr}; }

}  // namespace

const EventRecord embmgtevt_dup_hunt_sig =
    record(0x290000, 3, "[%s] Duplicate CAIRN_HUNT_SIG received from 0x%x", kNamePid);
const EventRecord embmgtevt_attached = record(0x290001, 7, "[%s] Found embedded management broker 0x%x", kNamePid);
const EventRecord embmgtevt_detached = record(0x290002, 3, "[%s] Lost connection to broker 0x%x", kNamePid);
const EventRecord embmgtevt_sig_vers_mismatch =
    record(0x290003, 2, "[%s] Mismatched %s signal version - expected %x, got %x", kNameSigTwo);
const EventRecord embmgtevt_reqid_mismatch =
    record(0x290004, 3, "[%s] Mismatched request id for %s signal - expected %x, got %x", kNameSigTwo);
const EventRecord embmgtevt_tableid_mismatch = record(0x290005, 3, "[%s] Invalid table id %d in %s signal", kNameIdSig);
const EventRecord embmgtevt_init_done_sig_sent =
    record(0x290006, 7, "[%s] Init done signal sent after replaying table %s", kNameTable);
const EventRecord embmgtevt_premature_cleanup =
    record(0x290007, 7, "[%s] Library cleanup called before de-registering tables", kName1);
const EventRecord embmgtevt_cleanup = record(0x290008, 7, "[%s] Library cleanup called", kName1);
const EventRecord embmgtevt_regerror =
    record(0x290009, 3, "[%s] Failed registering for %s with error %d", kNameTableResult);
const EventRecord embmgtevt_resourcelimit = record(0x29000A, 3, "[%s] Allocation of %d %s of %s failed", kResource);
const EventRecord embmgtevt_table_oper_err =
    record(0x29000B, 7,
           "[%s] Application returned error %d for signal 0x%X on table %s during replay or observer signal", kOperErr);
const EventRecord embmgtevt_unmarshall_err =
    record(0x29000C, 3, "[%s] Failed unmarshalling signal 0x%X on table %s", kUnmarshall);
const EventRecord embmgtevt_unexpected_pushmsg_state =
    record(0x29000D, 7, "[%s] Found an existing pushmessage cookie for management pid %x", kNamePid);
const EventRecord embmgtevt_registering_tables = bare(0x29000E, 7);
const EventRecord embmgtevt_replaying_tables = bare(0x29000F, 7);
const EventRecord embmgtevt_replay_done = bare(0x290010, 7);
const EventRecord embmgtevt_outofheap_in_receive =
    record(0x290011, 3, "Failed allocating %u bytes from heap in cairn_receive for sigNo %x", kTwoNumbers);
const EventRecord embmgtevt_row_replay_duration =
    record(0x290012, 6, "%s STARTUP_PROFILING %s R %lu %lu %s", kRowDuration);
const EventRecord embmgtevt_table_replay_duration =
    record(0x290013, 6, "%s STARTUP_PROFILING %s %c %lu %lu", kTableDuration);
const EventRecord embmgtevt_unhandled_signal =
    record(0x290014, 3, "[%s] Unhandled signal 0x%X recieved while waiting for a response from CAIRNBroker", kNamePid);
const EventRecord embmgtevt_bad_fragment =
    record(0x290015, 3, "Dropped a piece of sigNo %x of %u bytes from 0x%x in cairn_receive", kBadFragment);
const EventRecord embmgtevt_not_from_broker =
    record(0x290016, 7, "[%s] Dropped a %s signal from 0x%x, which is not the broker", kNameSigPid);

namespace {

const EventRecord* const kRecords[] = {
    &embmgtevt_dup_hunt_sig,
    &embmgtevt_attached,
    &embmgtevt_detached,
    &embmgtevt_sig_vers_mismatch,
    &embmgtevt_reqid_mismatch,
    &embmgtevt_tableid_mismatch,
    &embmgtevt_init_done_sig_sent,
    &embmgtevt_premature_cleanup,
    &embmgtevt_cleanup,
    &embmgtevt_regerror,
    &embmgtevt_resourcelimit,
    &embmgtevt_table_oper_err,
    &embmgtevt_unmarshall_err,
    &embmgtevt_unexpected_pushmsg_state,
    &embmgtevt_registering_tables,
    &embmgtevt_replaying_tables,
    &embmgtevt_replay_done,
    &embmgtevt_outofheap_in_receive,
    &embmgtevt_row_replay_duration,
    &embmgtevt_table_replay_duration,
    &embmgtevt_unhandled_signal,
    &embmgtevt_bad_fragment,
    &embmgtevt_not_from_broker,
    nullptr,
};

const loadmod::EventTable kEventTable(kRecords);

}  // namespace

}  // namespace cairn
