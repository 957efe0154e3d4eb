// The tests' hold on the broker's store, whose tables are statics that
// outlive the kernel of one test: its rows lie in that kernel's heap.
#pragma once

namespace cairn::test {

// Every row of every table of the default store goes (the sets stay).
// Call it inside the kernel whose processes made the rows.
void clear_stored_rows();

}  // namespace cairn::test
