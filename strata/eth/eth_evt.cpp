// The events of the Ethernet module and its port layers.

#include "strata/eth/eth_evt.h"

#include "strata/layer/layer_evt.h"

namespace strata {
namespace {

using loadmod::evt_record;
using namespace layer_evt_args;

constexpr uint32_t id(uint32_t number) { return 50u << 16 | number; }

}  // namespace

const loadmod::EventRecord eth_evt_trace_msg = evt_record(id(0), 7, "%s", aText);
const loadmod::EventRecord eth_evt_debug_msg = evt_record(id(1), 7, "%s", aText);
const loadmod::EventRecord eth_evt_info_msg = evt_record(id(2), 6, "%s", aText);
const loadmod::EventRecord eth_evt_halport_reg_failed =
    evt_record(id(3), 4, "%s network processor port registration failed for 0x%0x", aNameNumber);
const loadmod::EventRecord eth_evt_bad_lcm =
    evt_record(id(4), 4, "%s dropping eth LCM 0x%x to invalid ifIndex 0x%0x from i/f 0x%0x", aNameThree);
const loadmod::EventRecord eth_evt_unknown_lcm =
    evt_record(id(5), 4, "%s dropping unknown eth LCM 0x%x to invalid ifIndex 0x%0x from i/f 0x%0x", aNameThree);
const loadmod::EventRecord eth_evt_mac_not_set = evt_record(id(6), 4, "%s MAC not set", aName);
const loadmod::EventRecord eth_evt_no_base_mac = evt_record(id(7), 4, "MAC address not returned from platform call");
const loadmod::EventRecord eth_evt_bad_hal_rqstid =
    evt_record(id(8), 4, "%s invalid request id 0x%x in response from network processor for signal 0x%x", aNameTwo);
const loadmod::EventRecord eth_evt_link_up = evt_record(id(9), 6, "Ethernet link up for %s ifIndex 0x%0x", aNameNumber);
const loadmod::EventRecord eth_evt_link_down =
    evt_record(id(10), 6, "Ethernet link down for %s ifIndex 0x%0x", aNameNumber);
const loadmod::EventRecord eth_evt_create_portBandwidth =
    evt_record(id(11), 6, "Creating port bandwidth for vswitch %d ifIndex 0x%0x", aTwo);
const loadmod::EventRecord eth_evt_remove_portBandwidth =
    evt_record(id(12), 6, "Removing port bandwidth for vswitch %d ifIndex 0x%0x", aTwo);

namespace {

const loadmod::EventRecord* const kRecords[] = {
    &eth_evt_trace_msg,
    &eth_evt_debug_msg,
    &eth_evt_info_msg,
    &eth_evt_halport_reg_failed,
    &eth_evt_bad_lcm,
    &eth_evt_unknown_lcm,
    &eth_evt_mac_not_set,
    &eth_evt_no_base_mac,
    &eth_evt_bad_hal_rqstid,
    &eth_evt_link_up,
    &eth_evt_link_down,
    &eth_evt_create_portBandwidth,
    &eth_evt_remove_portBandwidth,
    nullptr,
};
const loadmod::EventTable kEventTable(kRecords);

}  // namespace

const LayerTextEvents kEthTextEvents{&eth_evt_info_msg, &eth_evt_debug_msg, &eth_evt_trace_msg};

}  // namespace strata
