// The events of the SNMP module (event module 0x39) that the SNMP engine
// raises, in either SNMP process, with loadmod::genevent.
#pragma once

#include "loadmod/event.h"

namespace cairn {

// Level 7, "%s": a debug text (one text argument, 191 characters at most).
extern const loadmod::EventRecord snmpevt_generic_debug;  // 0x390001
// Level 3, no arguments: a community or user without its snmpusers row.
extern const loadmod::EventRecord snmpevt_improperly_cfg_user;  // 0x390007
// Level 3, no arguments: an SNMPv3 context name that selects nothing.
extern const loadmod::EventRecord snmpevt_v3_context_ignored;  // 0x390008
// Level 4, no arguments: a message that failed its authentication.
extern const loadmod::EventRecord snmpevt_auth_fail;  // 0x39000a

}  // namespace cairn
