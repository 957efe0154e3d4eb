// The standard-notification events.

#include "cairn/snmp/rfc_traps.h"

namespace cairn {
namespace {

using loadmod::EventArg;
using loadmod::EventRecord;
using loadmod::evt_arg;
using loadmod::EVT_HEADER_BYTES;
using loadmod::EVT_KIND_INT;

// No format consumes the arguments: they are data for the trap process.
const EventArg kLinkArgs[] = {evt_arg(EVT_KIND_INT, EVT_HEADER_BYTES, 4, false),
                              evt_arg(EVT_KIND_INT, EVT_HEADER_BYTES + 4, 4, false),
                              evt_arg(EVT_KIND_INT, EVT_HEADER_BYTES + 8, 4, false)};

// The new master's address; the sender's address and the failure's kind.
const EventArg kVrrpArgs[] = {evt_arg(EVT_KIND_INT, EVT_HEADER_BYTES, 4, false),
                              evt_arg(EVT_KIND_INT, EVT_HEADER_BYTES + 4, 4, false)};

// The seven records below all use this level, so a change here changes every one of them.
constexpr uint32_t kLevel = 7;

}  // namespace

// The three 4-byte arguments start 0, 4 and 8 bytes past the header, so the last one ends at 12,
// the amount added to the header size. A change to kLinkArgs must be carried into this length and
// the count of 3, both here and in rfc_trap_link_up.
const EventRecord rfc_trap_link_down = {0x3b0000, EVT_HEADER_BYTES + 12, 0, kLevel, nullptr, 3, kLinkArgs};
const EventRecord rfc_trap_link_up = {0x3b0001, EVT_HEADER_BYTES + 12, 0, kLevel, nullptr, 3, kLinkArgs};
const EventRecord rfc_trap_auth_fail = {0x3b0004, EVT_HEADER_BYTES, 0, kLevel, nullptr, 0, nullptr};
const EventRecord rfc_trap_new_root = {0x3b0005, EVT_HEADER_BYTES, 0, kLevel, nullptr, 0, nullptr};
const EventRecord rfc_trap_topology_change = {0x3b0006, EVT_HEADER_BYTES, 0, kLevel, nullptr, 0, nullptr};
// The count of 1 takes just the first entry of kVrrpArgs, hence 4 bytes past the header; the next
// record takes both entries and 8 bytes.
const EventRecord rfc_trap_vrrp_new_master = {0x3b0007, EVT_HEADER_BYTES + 4, 0, kLevel, nullptr, 1, kVrrpArgs};
const EventRecord rfc_trap_vrrp_auth_failure = {0x3b0008, EVT_HEADER_BYTES + 8, 0, kLevel, nullptr, 2, kVrrpArgs};

namespace {

const EventRecord* const kRecords[] = {
    &rfc_trap_link_down,       &rfc_trap_link_up,         &rfc_trap_auth_fail,         &rfc_trap_new_root,
    &rfc_trap_topology_change, &rfc_trap_vrrp_new_master, &rfc_trap_vrrp_auth_failure, nullptr};
// Stays below the records and the list, because objects in one source file are initialized in the
// order of their definitions.
const loadmod::EventTable kTable(kRecords);

}  // namespace

}  // namespace cairn
