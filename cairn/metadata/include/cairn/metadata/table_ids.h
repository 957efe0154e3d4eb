// The broker's table ids: the index of each table's name in tableproperties.
#pragma once

#include <cstdint>

namespace cairn {

// The id of tableproperties, the first index a table name gets.
inline constexpr uint32_t kFirstTableId = 256;

// Gives every registered table the index of its name in tableproperties as
// its id, its row made first when there is none (described as its record
// says, ready). The broker does it once at start, after the store restored
// itself; a table whose row can be neither read nor made keeps its id.
void assign_table_ids();

}  // namespace cairn
