// The events of the socket layer (event module 0x30, "sock.evt"). The
// comment after each names its arguments. The warnings are raised only
// while the print level of the layer (or of its downlink) is 4 or more.
#pragma once

#include "loadmod/event.h"
#include "strata/layer/layer_evt.h"

namespace strata {

// The texts of LOGEVT of the layer and its downlink, by priority 8, 7, 6.
extern const loadmod::EventRecord sock_evt_trace_msg;  // text
extern const loadmod::EventRecord sock_evt_debug_msg;  // text
extern const loadmod::EventRecord sock_evt_info_msg;   // text

// layer, protocol, the source's four bytes, the destination's four bytes,
// source port, destination port
extern const loadmod::EventRecord sock_evt_bad_prot;
extern const loadmod::EventRecord sock_evt_bad_lcm;             // layer, number, to, from
extern const loadmod::EventRecord sock_evt_unknown_lcm;         // layer, number, to, from
extern const loadmod::EventRecord sock_evt_bad_protoreg_lcm;    // layer, to, from
extern const loadmod::EventRecord sock_evt_bad_add_addr_lcm;    // layer, to, from
extern const loadmod::EventRecord sock_evt_malloc_addr_failed;  // layer, address
extern const loadmod::EventRecord sock_evt_add_addr_failed;     // layer, address, the list's text
extern const loadmod::EventRecord sock_evt_bad_rm_addr_lcm;     // layer, to, from
extern const loadmod::EventRecord sock_evt_rm_addr_failed;      // layer, address, the list's text
extern const loadmod::EventRecord sock_evt_bad_protoreg;        // downlink, from

extern const LayerTextEvents kSockTextEvents;

}  // namespace strata
