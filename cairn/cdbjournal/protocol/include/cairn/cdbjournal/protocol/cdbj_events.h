// The events of the configuration journal (module 0x3C), raised by the
// journal service and by the broker's journal client. Linking the records
// into a load module's event list is the unit's static initialisation, so
// both load modules carry them.
#pragma once

#include "loadmod/event.h"

namespace cairn::cdbjournal {

extern const loadmod::EventRecord cdbj_invalid_state;           // last state, last event, current event
extern const loadmod::EventRecord cdbj_unhandled_sig;           // signal number
extern const loadmod::EventRecord cdbj_table_not_found;         // table name
extern const loadmod::EventRecord cdbj_table_version_mismatch;  // table name, expected, got
extern const loadmod::EventRecord cdbj_unexpected_error;        // text, text
extern const loadmod::EventRecord cdbj_resource_limit;          // bytes, pool text
extern const loadmod::EventRecord cdbj_timedout;                // what was waited for
extern const loadmod::EventRecord cdbj_server_found;            // the service's process id
extern const loadmod::EventRecord cdbj_server_detached;         //
extern const loadmod::EventRecord cdbj_pending_entry_dropped;   // table name

}  // namespace cairn::cdbjournal
