// The events of the SNMP module (event module 0x39) that the SNMP engine
// and the agent process raise, in either SNMP process, with
// loadmod::genevent.
#pragma once

#include "loadmod/event.h"

namespace cairn {

// Level 6, no arguments: the agent's start is done.
extern const loadmod::EventRecord snmpevt_ready;  // 0x390000
// Level 7, "%s": a debug text (one text argument, 191 characters at most).
extern const loadmod::EventRecord snmpevt_generic_debug;  // 0x390001
// Level 3, "%X": a signal the agent's main loop has no handler for.
extern const loadmod::EventRecord snmpevt_unknown_sig;  // 0x390002
// Level 3, three numbers: the agent's OS error handler was called.
extern const loadmod::EventRecord snmpevt_error_handler;  // 0x390006
// Level 3, no arguments: a community or user without its snmpusers row.
extern const loadmod::EventRecord snmpevt_improperly_cfg_user;  // 0x390007
// Level 3, no arguments: an SNMPv3 context name that selects nothing.
extern const loadmod::EventRecord snmpevt_v3_context_ignored;  // 0x390008
// Level 4, no arguments: a message that failed its authentication.
extern const loadmod::EventRecord snmpevt_auth_fail;  // 0x39000a
// Level 3, no arguments: the agent's start ran out of memory, or of signal
// buffers.
extern const loadmod::EventRecord snmpevt_memory_pool;  // 0x39000b
extern const loadmod::EventRecord snmpevt_signal_pool;  // 0x39000c

}  // namespace cairn
