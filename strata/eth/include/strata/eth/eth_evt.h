// The events of the Ethernet module and its port layers (event module 50).
// The comment after each names its arguments.
#pragma once

#include "strata/layer/layer_evt.h"
#include "loadmod/event.h"

namespace strata {

// The texts of the module's and the ports' LOGEVT, by priority 8, 7, 6.
extern const loadmod::EventRecord eth_evt_trace_msg;  // text
extern const loadmod::EventRecord eth_evt_debug_msg;  // text
extern const loadmod::EventRecord eth_evt_info_msg;   // text

extern const loadmod::EventRecord eth_evt_halport_reg_failed;    // layer, ifIndex (never raised)
extern const loadmod::EventRecord eth_evt_bad_lcm;               // layer, number, destination, source
extern const loadmod::EventRecord eth_evt_unknown_lcm;           // layer, number, destination, source
extern const loadmod::EventRecord eth_evt_mac_not_set;           // layer
extern const loadmod::EventRecord eth_evt_no_base_mac;           // none
extern const loadmod::EventRecord eth_evt_bad_hal_rqstid;        // layer, request id, number
extern const loadmod::EventRecord eth_evt_link_up;               // layer, ifIndex
extern const loadmod::EventRecord eth_evt_link_down;             // layer, ifIndex
extern const loadmod::EventRecord eth_evt_create_portBandwidth;  // vSwitch, ifIndex
extern const loadmod::EventRecord eth_evt_remove_portBandwidth;  // vSwitch, ifIndex

// The three text records, as LOGEVT of the module and the ports raises them.
extern const LayerTextEvents kEthTextEvents;

}  // namespace strata
