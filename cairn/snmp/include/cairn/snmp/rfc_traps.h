// The standard-notification events (event module 0x3b): raised with
// loadmod::genevent where the standard notifications start, and turned into
// SNMP notifications by the trap process. They carry no text and are of
// level 7.
#pragma once

#include "loadmod/event.h"

namespace cairn {

// Interface index, admin status, MIB operational status (three numbers).
extern const loadmod::EventRecord rfc_trap_link_down;  // 0x3b0000
extern const loadmod::EventRecord rfc_trap_link_up;    // 0x3b0001
// No arguments: "authenticationFailure", raised by the SNMP engine when a
// message fails its authentication and the authentication traps are on.
extern const loadmod::EventRecord rfc_trap_auth_fail;  // 0x3b0004
// No arguments: "newRoot" and "topologyChange" of the bridge MIB.
extern const loadmod::EventRecord rfc_trap_new_root;         // 0x3b0005
extern const loadmod::EventRecord rfc_trap_topology_change;  // 0x3b0006
// "vrrpTrapNewMaster" (the new master's IPv4 address) and
// "vrrpTrapAuthFailure" (the sender's address, the failure's kind) of the
// VRRP MIB.
extern const loadmod::EventRecord rfc_trap_vrrp_new_master;    // 0x3b0007
extern const loadmod::EventRecord rfc_trap_vrrp_auth_failure;  // 0x3b0008

}  // namespace cairn
