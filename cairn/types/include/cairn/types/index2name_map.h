// index2name_map: the broker's record of the indexes it gave to names.
//
// One entry per base table and index within a vSwitch/vRouter context:
// in the table whose id is `tableid`, the name `name` has the index
// `index`. The broker adds an entry when a row with a named-index key is
// created and drops it when the row goes; every lookup of a name from an
// index reads it (the management applications through the broker). The
// table is automatic, so it is never saved: the restore of the saved
// configuration rebuilds it. Every management load module carries the
// table; only the broker's copy holds entries.
#pragma once

#include <cstdint>

namespace cairn {

class cairn_env;
class smdb_iterator;
class smdb_table;

extern smdb_table smdb_table__index2name_map;

// Its fields.
enum : unsigned { I2N_TABLEID = 0, I2N_INDEX = 1, I2N_NAME = 2 };

// The factory of the table's record: in the broker the iterator over the
// broker's store (index2name_map_base_iterator), in a management
// application the broker client. Each build defines it.
smdb_iterator* index2name_map_makeIterator(cairn_env* env);

// Sets the keys of `it`'s row (an iterator of index2name_map) to the entry
// (tableId, index), both present.
void setIndex2NameKeys(smdb_iterator& it, uint32_t tableId, uint32_t index);

}  // namespace cairn
