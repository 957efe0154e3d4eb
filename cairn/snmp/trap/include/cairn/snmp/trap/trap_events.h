// The events of the notification process "trap" (event module 0x3a),
// raised with loadmod::genevent.
#pragma once

#include "loadmod/event.h"

namespace cairn {

// Level 6, no arguments: the start is done.
extern const loadmod::EventRecord trapevt_ready;  // 0x3a0000
// Level 7, "%s": a debug text (191 characters at most).
extern const loadmod::EventRecord trapevt_generic_debug;  // 0x3a0001
// Level 3, "%X": a signal no handler took, or one from a process it is not
// taken from.
extern const loadmod::EventRecord trapevt_unknown_sig;  // 0x3a0002
// Level 7: declared, never raised by the process.
extern const loadmod::EventRecord trapevt_invalid_sig_version;  // 0x3a0003
extern const loadmod::EventRecord trapevt_evt_update;           // 0x3a0004
// Level 7, an error and a service ("evtMgr", "logMgr"): a name
// subscription failed (tried again in 5 s).
extern const loadmod::EventRecord trapevt_ezns_err;  // 0x3a0005
// Level 7, "%X": a broker request for a table the process does not own.
extern const loadmod::EventRecord trapevt_unknown_table;  // 0x3a0006
// Level 3, three numbers: the OS error handler was called.
extern const loadmod::EventRecord trapevt_error_handler;  // 0x3a0007
// Level 7, "%X": the event manager refused a registration.
extern const loadmod::EventRecord trapevt_evtmgr_reg_fail;  // 0x3a0008
// Level 5, no arguments: the cold start of the notification process.
extern const loadmod::EventRecord trapevt_cold_start;  // 0x3a0009
// Level 3, an error text, a signal number and a table name: a broker
// request that wants no answer failed.
extern const loadmod::EventRecord trapevt_err_in_handling_noresp_sig;  // 0x3a000a
// Level 7, "%X": an event of the standard-trap module the process knows no
// notification for.
extern const loadmod::EventRecord trapevt_rcv_unknown_event;  // 0x3a000b

}  // namespace cairn
