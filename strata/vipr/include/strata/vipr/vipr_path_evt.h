// The events of the IP layer's packet paths (event module 0x2e): receive
// checks, the management-port filter, the uplink and the send path. The
// comment after each names its arguments.
#pragma once

#include "loadmod/event.h"

namespace strata {

extern const loadmod::EventRecord vipr_evt_bad_proto;                 // interface, protocol
extern const loadmod::EventRecord vipr_evt_bad_ver;                   // interface, four source octets, version
extern const loadmod::EventRecord vipr_evt_bad_hdrlen;                // interface, four source octets, length
extern const loadmod::EventRecord vipr_evt_bad_opts;                  // interface, four source octets
extern const loadmod::EventRecord vipr_evt_bad_cksum;                 // interface, four source octets
extern const loadmod::EventRecord vipr_evt_bad_src;                   // interface, four source octets
extern const loadmod::EventRecord vipr_evt_bad_dst;                   // interface, four source, four destination octets
extern const loadmod::EventRecord vipr_evt_forwarding_filter;         // four source, four destination octets
extern const loadmod::EventRecord vipr_evt_acl_rule_applied;          // list, direction, rule index, interface
extern const loadmod::EventRecord vipr_evt_acl_default_rule_applied;  // list, direction, interface

extern const loadmod::EventRecord vipr_evt_rcvd_bad_protoreg_lcm;       // uplink, ifIndex
extern const loadmod::EventRecord vipr_evt_uplink_not_connected;        // uplink, connection state
extern const loadmod::EventRecord vipr_evt_uplink_not_connected_debug;  // uplink, connection state
extern const loadmod::EventRecord vipr_evt_uplink_rcv_protoreg;         // uplink, peer
extern const loadmod::EventRecord vipr_evt_uplink_add_addr;             // uplink, peer
extern const loadmod::EventRecord vipr_evt_uplink_rm_addr;              // uplink, peer

extern const loadmod::EventRecord vipr_evt_bad_sendpdu;        // four destination octets, protocol, length
extern const loadmod::EventRecord vipr_evt_invalid_fwd_entry;  // four destination, four next-hop octets, ifIndex
extern const loadmod::EventRecord vipr_evt_can_not_determine_sa_from_nh;  // destination octets, interface, next hop

}  // namespace strata
