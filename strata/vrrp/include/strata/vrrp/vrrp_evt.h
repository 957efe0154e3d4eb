// The events of VRRP (event module 0x56, ids 0x560000 + number), raised by
// the engine and the redundancy-service monitor. The comment after each
// names its arguments in the order of the text: texts of at most 203
// characters (the first of generic_debug), names of at most 31, and 32-bit
// numbers.
#pragma once

#include "loadmod/event.h"

namespace strata {

extern const loadmod::EventRecord vrrpevt_generic_debug;                // text
extern const loadmod::EventRecord vrrpevt_socket_debug;                 // name, number (never raised)
extern const loadmod::EventRecord vrrpevt_unknown_sig;                  // number (never raised)
extern const loadmod::EventRecord vrrpevt_unexpected_state_transition;  // name, old state, event, new state
extern const loadmod::EventRecord vrrpevt_state_transition;             // name, old state, event, new state
extern const loadmod::EventRecord vrrpevt_state_change;                 // VRID, interface, old name, new name
extern const loadmod::EventRecord vrrpevt_advertisement_discarded;      // VRID, interface, reason
extern const loadmod::EventRecord vrrpevt_invalid_version;              // version
extern const loadmod::EventRecord vrrpevt_invalid_cksum;                // none
extern const loadmod::EventRecord vrrpevt_unknown_vrid;                 // VRID

}  // namespace strata
