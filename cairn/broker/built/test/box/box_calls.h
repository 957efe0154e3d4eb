// What a management process of a box test's module asks on its card: the
// first row of a table through the broker, and the shell daemon to run a
// command line.
#pragma once

#include <cstdint>

#include "cairn/embmgt/signals/cairn_err.h"

namespace cairn {
class smdb_table;
}

namespace cairn::box_test {

// The code of a request for the first row of `table`.
cairn_err first_row(smdb_table& table);

// The shell daemon's status for running `line`: 0 started; all ones when
// the daemon is not there or does not answer.
uint32_t run_shell_command(const char* line);

}  // namespace cairn::box_test
