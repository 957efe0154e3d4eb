// The agent's own tables: its state, its registrations and its replay queue,
// each keyed by the process name so that every process serves its own rows,
// and the start-up profiling switch that every process takes.
#pragma once

#include <memory>

namespace cairn {

class em_Lib;
class em_Table;

// Creates the four tables of `agent` into `tables`, registers them and
// replays the profiling table. False when memory is exhausted.
bool make_debug_tables(em_Lib& agent, std::unique_ptr<em_Table> (&tables)[4]);

}  // namespace cairn
