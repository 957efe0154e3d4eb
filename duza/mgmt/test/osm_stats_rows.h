// The manager's statistics tables as the management agent's dispatcher
// reads them: the table registered at a position, and a get of one row.
#pragma once

#include <cstddef>
#include <cstdint>

#include "duza/mgmt/osm_global_data.h"
#include "duza/mgmt/osm_stats_tables.h"

namespace duza::test {

template <class Table>
Table& table(osm_GlobalData& g, size_t position) {
  return *static_cast<Table*>(g.statsTables[position]);
}

// The row of `index`, read into `t`: the table's answer.
template <class Table>
cairn::cairn_err get(Table& t, uint32_t index) {
  t.clearKeys();
  t.set_name(cairn::cairn_NamedIndex_t(index, nullptr));
  return t.get_imp();
}

}  // namespace duza::test
