// The events of the protocol layer framework (event module 0x2d). The
// comment after each names its arguments: layer and interface names and
// other texts, and 32-bit numbers.
#pragma once

#include <cstdarg>

#include "strata/layer/layer_types.h"
#include "loadmod/event.h"

namespace strata {

// The layers' and interfaces' own texts (LOGEVT), by priority 8, 7, 6.
extern const loadmod::EventRecord layer_evt_trace_msg;  // text
extern const loadmod::EventRecord layer_evt_debug_msg;  // text
extern const loadmod::EventRecord layer_evt_info_msg;   // text

extern const loadmod::EventRecord layer_evt_bad_procname;                    // layer, actual, expected
extern const loadmod::EventRecord layer_evt_bad_generic_lcm;                 // layer, number, destination, source
extern const loadmod::EventRecord layer_evt_unknown_generic_lcm;             // layer, number
extern const loadmod::EventRecord layer_evt_bad_hunt;                        // layer, +8, +12
extern const loadmod::EventRecord layer_evt_rcvd_bad_hunt;                   // layer, who, sender
extern const loadmod::EventRecord layer_evt_bad_if_cairninit;                // layer, index
extern const loadmod::EventRecord layer_evt_failed_connect;                  // layer, requester, requested
extern const loadmod::EventRecord layer_evt_reject_connect;                  // layer, requester
extern const loadmod::EventRecord layer_evt_reject_disconnect;               // layer, sender, receiver
extern const loadmod::EventRecord layer_evt_ignore_connect;                  // layer, peer, interface
extern const loadmod::EventRecord layer_evt_rxd_detach;                      // layer, pid (never raised)
extern const loadmod::EventRecord layer_evt_rxd_hal_detach;                  // layer, pid
extern const loadmod::EventRecord layer_evt_rxd_layer_detach;                // layer, who
extern const loadmod::EventRecord layer_evt_invalid_linkstate;               // layer, index
extern const loadmod::EventRecord layer_evt_invalid_delete_if;               // layer, index
extern const loadmod::EventRecord layer_evt_failed_delete_if;                // layer, index
extern const loadmod::EventRecord layer_evt_pdu_from_unknown;                // layer, source, peer, peer index
extern const loadmod::EventRecord layer_evt_reject_if_connect_unknown;       // interface, requester
extern const loadmod::EventRecord layer_evt_reject_if_connect_already;       // interface, requester
extern const loadmod::EventRecord layer_evt_invalid_ifconnected;             // interface, responder, sender
extern const loadmod::EventRecord layer_evt_if_reject_disconnect;            // interface, peer, sender
extern const loadmod::EventRecord layer_evt_ignore_linkstate;                // interface, state, sender
extern const loadmod::EventRecord layer_evt_connect_timedout_hunting;        // interface, peer, seconds
extern const loadmod::EventRecord layer_evt_connect_timedout_hunting_debug;  // interface, peer, seconds
extern const loadmod::EventRecord layer_evt_if_create;                       // layer, direction, id, index
extern const loadmod::EventRecord layer_evt_if_delete;                       // interface
extern const loadmod::EventRecord layer_evt_cairn_ifstats;                   // interface, index
extern const loadmod::EventRecord layer_evt_cairn_ifconfig;                  // interface, index
extern const loadmod::EventRecord layer_evt_cairn_ifstackconfig;             // interface, index
extern const loadmod::EventRecord layer_evt_cairn_ifstackstatus;             // interface, index
extern const loadmod::EventRecord layer_evt_cairn_ifstackmap;                // interface, index
extern const loadmod::EventRecord layer_evt_cairn_ifstackconnect;            // interface
extern const loadmod::EventRecord layer_evt_cairn_ifstackdisconnect;         // interface
extern const loadmod::EventRecord layer_evt_cairn_ifconfig_replay;           // interface, index
extern const loadmod::EventRecord layer_evt_cairn_ifstack_replay;            // interface, index
extern const loadmod::EventRecord layer_evt_ifstate_uninited;                // interface
extern const loadmod::EventRecord layer_evt_rxd_evtmgr_detach;               // layer, pid
extern const loadmod::EventRecord layer_evt_rxd_tandem_detach;               // layer, pid
extern const loadmod::EventRecord layer_evt_bad_stack_save;                  // interface, peer
// Instance (1 after a signal, 2 after a time-out), running sum, wait, the
// signal, its number, handling time, time-out, time left, start and end
// (texts, in milliseconds), periods due, the periods run.
extern const loadmod::EventRecord layer_evt_time_running_too_high;

// The widths of the text arguments, terminating NUL included.
inline constexpr uint32_t kLayerEvtNameBytes = 32;
inline constexpr uint32_t kLayerEvtTextBytes = 204;

// The argument areas of the layer types' events, one after the other
// behind the header: a text; up to two names, then 32-bit numbers.
namespace layer_evt_args {

inline constexpr uint32_t kBase = loadmod::EVT_HEADER_BYTES;

// The n-th name.
constexpr loadmod::EventArg name(uint32_t n) {
  return loadmod::evt_arg(loadmod::EVT_KIND_STRING, kBase + kLayerEvtNameBytes * n, kLayerEvtNameBytes);
}
// The n-th number after `names` names.
constexpr loadmod::EventArg number(uint32_t n, uint32_t names = 1) {
  return loadmod::evt_arg(loadmod::EVT_KIND_INT, kBase + kLayerEvtNameBytes * names + 4 * n, 4);
}

inline constexpr loadmod::EventArg aText[] = {loadmod::evt_arg(loadmod::EVT_KIND_STRING, kBase, kLayerEvtTextBytes)};
inline constexpr loadmod::EventArg aNumber[] = {number(0, 0)};
inline constexpr loadmod::EventArg aTwo[] = {number(0, 0), number(1, 0)};
inline constexpr loadmod::EventArg aThree[] = {number(0, 0), number(1, 0), number(2, 0)};
inline constexpr loadmod::EventArg aName[] = {name(0)};
inline constexpr loadmod::EventArg aNameNumber[] = {name(0), number(0)};
inline constexpr loadmod::EventArg aNameTwo[] = {name(0), number(0), number(1)};
inline constexpr loadmod::EventArg aNameThree[] = {name(0), number(0), number(1), number(2)};
inline constexpr loadmod::EventArg aNameFive[] = {name(0), number(0), number(1), number(2), number(3), number(4)};
inline constexpr loadmod::EventArg aTwoNames[] = {name(0), name(1)};
inline constexpr loadmod::EventArg aTwoNamesNumber[] = {name(0), name(1), number(0, 2)};

}  // namespace layer_evt_args

// The three text events of a layer type's event module, which its LOGEVT
// raises for priorities 6, 7 and 8.
struct LayerTextEvents {
  const loadmod::EventRecord* info;
  const loadmod::EventRecord* debug;
  const loadmod::EventRecord* trace;
};

// The text of a LOGEVT as one of `events`: priorities 6 and 7 when they do
// not exceed `printLevel`, 8 only with `packetTrace`; others not at all.
void raiseText(const LayerTextEvents& events, EvtPri priority, int32_t printLevel, bool packetTrace, const char* format,
               va_list args);

}  // namespace strata
