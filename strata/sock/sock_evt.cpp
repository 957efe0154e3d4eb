// The events of the socket layer.

#include "strata/sock/sock_evt.h"

namespace strata {
namespace {

using loadmod::EventArg;
using loadmod::EventRecord;
using loadmod::evt_arg;

// Describes the events the socket layer can raise, pairing each printf-style format with a table
// of where its arguments lie in the event's bytes. The small builders turn an argument's place
// into a descriptor, and record() joins the descriptors with a number, a level and flags. The
// records' addresses then go into a null-ended list from which the event table is built, and the
// three plain text records also into the set used for layer texts.
constexpr uint32_t kBase = loadmod::EVT_HEADER_BYTES;
// A text of at most 200 characters, a name of at most 31, each with its
// NUL.
constexpr uint32_t kText = 201, kName = 32;

constexpr EventArg str(uint32_t at, uint32_t size) { return evt_arg(loadmod::EVT_KIND_STRING, at, size); }
// The name takes its full 32 bytes however short it is, so the words have fixed places: word(2)
// lies at kBase + 32 + 8 = kBase + 40.
constexpr EventArg word(uint32_t n) { return evt_arg(loadmod::EVT_KIND_INT, kBase + kName + 4 * n, 4); }

constexpr EventArg aText[] = {str(kBase, kText)};
constexpr EventArg aNameWord[] = {str(kBase, kName), word(0)};
constexpr EventArg aNameWords2[] = {str(kBase, kName), word(0), word(1)};
constexpr EventArg aNameWords3[] = {str(kBase, kName), word(0), word(1), word(2)};
// The text follows the single word, at kBase + 36.
constexpr EventArg aNameWordText[] = {str(kBase, kName), word(0), str(kBase + kName + 4, kText)};
// One word for each %d of the format: word 0 the protocol, 1 to 4 the source's bytes, 5 to 8 the
// destination's, 9 and 10 the ports.
constexpr EventArg aBadProt[] = {str(kBase, kName), word(0), word(1), word(2), word(3), word(4),
                                 word(5),           word(6), word(7), word(8), word(9), word(10)};

constexpr uint32_t kMessageFlags = 0x118, kOtherFlags = 0x60;

template <size_t N>
constexpr EventRecord record(uint32_t number, uint32_t level, const char* format, const EventArg (&args)[N],
                             uint32_t flags = kOtherFlags) {
  // The shift binds before the |, so number 12 becomes the id 0x30000C.
  EventRecord r = loadmod::evt_record(0x30u << 16 | number, level, format, args);
  r.reserved = flags;
  return r;
}

}  // namespace

// Trace and debug texts share level 7; only the ids 0x300000 and 0x300001 tell them apart.
const EventRecord sock_evt_trace_msg = record(0, 7, "%s", aText, kMessageFlags);
const EventRecord sock_evt_debug_msg = record(1, 7, "%s", aText, kMessageFlags);
const EventRecord sock_evt_info_msg = record(2, 6, "%s", aText, kMessageFlags);
const EventRecord sock_evt_bad_prot =
    record(3, 4, "%s received unknown protocol %d from %d.%d.%d.%d to %d.%d.%d.%d src port %d dst port %d", aBadProt);
const EventRecord sock_evt_bad_lcm =
    record(4, 4, "%s dropping IP LCM 0x%x to invalid i/f 0x%0x from i/f 0x%0x", aNameWords3);
const EventRecord sock_evt_unknown_lcm =
    record(5, 4, "%s dropping unknown LCM 0x%x to i/f 0x%0x from i/f 0x%0x", aNameWords3);
const EventRecord sock_evt_bad_protoreg_lcm =
    record(6, 4, "%s rxd ip proto-reged msg on invalid i/f 0x%0x from i/f 0x%0x", aNameWords2);
const EventRecord sock_evt_bad_add_addr_lcm =
    record(7, 4, "%s rxd ip add address msg on invalid i/f 0x%0x from i/f 0x%0x", aNameWords2);
// The address is one word printed in decimal: 0x0A000005 shows as 167772165.
const EventRecord sock_evt_malloc_addr_failed = record(8, 4, "%s: could not malloc memory for address %d.", aNameWord);
const EventRecord sock_evt_add_addr_failed =
    record(9, 4, "%s: could not add address %d to the address list - %s", aNameWordText);
const EventRecord sock_evt_bad_rm_addr_lcm =
    record(10, 4, "%s rxd IP remove address msg on invalid i/f 0x%0x from i/f 0x%0x", aNameWords2);
const EventRecord sock_evt_rm_addr_failed =
    record(11, 4, "%s: could not remove address %d from the address list - %s", aNameWordText);
const EventRecord sock_evt_bad_protoreg =
    record(12, 4, "%s dropping protocol-registered msg from invalid i/f 0x%0x", aNameWord);

namespace {

// The null closes the list, so a new record goes in before it.
const EventRecord* const kRecords[] = {
    &sock_evt_trace_msg,
    &sock_evt_debug_msg,
    &sock_evt_info_msg,
    &sock_evt_bad_prot,
    &sock_evt_bad_lcm,
    &sock_evt_unknown_lcm,
    &sock_evt_bad_protoreg_lcm,
    &sock_evt_bad_add_addr_lcm,
    &sock_evt_malloc_addr_failed,
    &sock_evt_add_addr_failed,
    &sock_evt_bad_rm_addr_lcm,
    &sock_evt_rm_addr_failed,
    &sock_evt_bad_protoreg,
    nullptr,
};
const loadmod::EventTable kEventTable(kRecords);

}  // namespace

// Filled by position as info, debug, trace, the reverse of their numbering; swapping two would
// still compile.
const LayerTextEvents kSockTextEvents{&sock_evt_info_msg, &sock_evt_debug_msg, &sock_evt_trace_msg};

}  // namespace strata
