// The web commands of the table pages' tests and fuzzer over the tables of
// test/schema/table_pages_test.ktc: hosts with keys and a list field (all
// rights), the same table as "vSwitch resource portBandwidth" (read-only
// for a vSwitch administrator), a keyless table with a view that keeps a
// column only while it has a value, a table of type-based views, clearable
// and plottable counters (also in views of another order, and under a
// vRouter's command), the alarm monitor's request table, actions (one
// without fields, one that answers a status and a text) and accounts with a
// password.
#pragma once

#include <cstdint>

#include "cairn/httpd/httpcmd_arg.h"

namespace cairn::test::tp {

// A command of `table` with its views, offering every row action.
httpcmd_arg command(smdb_table* table, const char* name, uint8_t nviews, const httpcmd_show* const* views);

// Registers the commands once; later calls do nothing.
void register_commands();

}  // namespace cairn::test::tp
