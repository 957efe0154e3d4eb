// The events of VRRP.

#include "strata/vrrp/vrrp_evt.h"

#include "strata/layer/layer_evt.h"

namespace strata {
namespace {

using loadmod::evt_record;
using namespace layer_evt_args;

constexpr uint32_t id(uint32_t number) { return 0x56u << 16 | number; }

constexpr loadmod::EventArg aLongText[] = {loadmod::evt_arg(loadmod::EVT_KIND_STRING, kBase, kLayerEvtTextBytes)};
constexpr loadmod::EventArg aN[] = {number(0, 0)};
constexpr loadmod::EventArg aSN[] = {name(0), number(0)};
constexpr loadmod::EventArg aSNNN[] = {name(0), number(0), number(1), number(2)};
constexpr loadmod::EventArg aNSSS[] = {number(0, 3), name(0), name(1), name(2)};
constexpr loadmod::EventArg aNSS[] = {number(0, 2), name(0), name(1)};

}  // namespace

const loadmod::EventRecord vrrpevt_generic_debug = evt_record(id(0x0), 7, "%s", aLongText);
const loadmod::EventRecord vrrpevt_socket_debug = evt_record(id(0x1), 7, "%s %d", aSN);
const loadmod::EventRecord vrrpevt_unknown_sig = evt_record(id(0x2), 3, "Unknown or unhandled signal 0x%X", aN);
const loadmod::EventRecord vrrpevt_unexpected_state_transition =
    evt_record(id(0x3), 3, "Unexpected state transition for %s: old state = %d, event = %d, new state = %d", aSNNN);
const loadmod::EventRecord vrrpevt_state_transition =
    evt_record(id(0x4), 7, "State transition for %s: old state = %d, event = %d, new state = %d", aSNNN);
const loadmod::EventRecord vrrpevt_state_change =
    evt_record(id(0x5), 6, "The virtual router with VRID = %d and ifIndex = %s changed from %s to %s", aNSSS);
const loadmod::EventRecord vrrpevt_advertisement_discarded = evt_record(
    id(0x6), 6, "The virtual router with VRID = %d and ifIndex = %s discarded a advertisement due to %s", aNSS);
const loadmod::EventRecord vrrpevt_invalid_version =
    evt_record(id(0x7), 6, "Advertisement received with an invalid version = %d", aN);
const loadmod::EventRecord vrrpevt_invalid_cksum =
    evt_record(id(0x8), 6, "Advertisement received with an invalid checksum");
const loadmod::EventRecord vrrpevt_unknown_vrid =
    evt_record(id(0x9), 6, "Advertisement received with an unknown VRID = %d", aN);

namespace {

// The event list "vrrp.evt", registered with the module's others at start.
const loadmod::EventRecord* const kRecords[] = {
    &vrrpevt_generic_debug,
    &vrrpevt_socket_debug,
    &vrrpevt_unknown_sig,
    &vrrpevt_unexpected_state_transition,
    &vrrpevt_state_transition,
    &vrrpevt_state_change,
    &vrrpevt_advertisement_discarded,
    &vrrpevt_invalid_version,
    &vrrpevt_invalid_cksum,
    &vrrpevt_unknown_vrid,
    nullptr,
};
const loadmod::EventTable kEventTable(kRecords);

}  // namespace

}  // namespace strata
