// The events of the management agent library (module 0x29). Their first
// argument is the raising process's name, except for the transport's and
// the start-up events' (em_events.h), which have none.
#pragma once

#include "cairn/embmgt/em_events.h"
#include "loadmod/event.h"

namespace cairn {

extern const loadmod::EventRecord embmgtevt_dup_hunt_sig;              // name, broker pid
extern const loadmod::EventRecord embmgtevt_attached;                  // name, broker pid
extern const loadmod::EventRecord embmgtevt_detached;                  // name, broker pid
extern const loadmod::EventRecord embmgtevt_sig_vers_mismatch;         // name, signal, expected, got
extern const loadmod::EventRecord embmgtevt_reqid_mismatch;            // name, signal, expected, got
extern const loadmod::EventRecord embmgtevt_tableid_mismatch;          // name, table id, signal
extern const loadmod::EventRecord embmgtevt_init_done_sig_sent;        // name, table
extern const loadmod::EventRecord embmgtevt_premature_cleanup;         // name
extern const loadmod::EventRecord embmgtevt_cleanup;                   // name
extern const loadmod::EventRecord embmgtevt_regerror;                  // name, table, result
extern const loadmod::EventRecord embmgtevt_resourcelimit;             // name, size, unit, resource
extern const loadmod::EventRecord embmgtevt_table_oper_err;            // name, result, signal number, table
extern const loadmod::EventRecord embmgtevt_unmarshall_err;            // name, signal number, table
extern const loadmod::EventRecord embmgtevt_unexpected_pushmsg_state;  // name, requester pid
extern const loadmod::EventRecord embmgtevt_outofheap_in_receive;      // bytes, signal number
extern const loadmod::EventRecord embmgtevt_row_replay_duration;       // name, table, s, us, ""
extern const loadmod::EventRecord embmgtevt_table_replay_duration;     // name, table, 'S', s, us
extern const loadmod::EventRecord embmgtevt_unhandled_signal;          // name, signal number
extern const loadmod::EventRecord embmgtevt_bad_fragment;              // signal number, size, sender
extern const loadmod::EventRecord embmgtevt_not_from_broker;           // name, signal, sender

}  // namespace cairn
