// The notices of a change of a stored row to the processes that observe the
// table: nobody waits for them.
//
// The broker's iterator of persistent tables (sigcdb_iterator) tells the
// observers after the owners agreed; the broker's own metadata tables tell
// only the observers, and only of what their rows say is ready.
#pragma once

#include "cairn/cdb/smdb_cdb_iterator.h"

namespace cairn {

// Tells the observers whose registration matches the row (table,
// vSwitch/vRouter masked to the table's level, keys) of the change `op` of
// the iterator's row: 0, or 41 when no notice could be built.
cairn_err tell_observers(smdb_cdb_iterator& it, smdb_iterator::op_t op);
// The same when field `ready` of the row is true; 0 without a notice
// otherwise.
cairn_err tell_observers_when_ready(smdb_cdb_iterator& it, smdb_iterator::op_t op, unsigned ready);

// Sends the notice `sig` (the iterator's row) to the matching observers:
// its header refilled from the iterator's environment, the observer type and
// "no answer" flagged. Takes the signal.
void send_to_observers(smdb_cdb_iterator& it, cairn_Signal_t* sig);

}  // namespace cairn
