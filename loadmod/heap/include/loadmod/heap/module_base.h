// What the module heap, and the libraries below the runtime, know of their
// load module: its main and control processes, its variables, and where its
// messages go. The runtime's main and control processes set the ids as the
// module starts.
#pragma once

#include "ose/ose.h"

namespace loadmod {

// The main process ("DEDIDO:<identity>"), and the control process: 0 until
// the control process runs, so the libraries can tell that the module is
// still starting.
extern ose::PROCESS dedido_pid;
extern ose::PROCESS vazi_pid;

// A variable of the caller's block, else of the module's (where the lines of
// the configuration text are), as an OS buffer the caller frees; null when
// neither has it.
char* vazi_getenv(const char* key);

// Writes `text` onto the caller's descriptor 1 (outside any process: onto
// stderr).
void vazi_puts(const char* text);

}  // namespace loadmod
