// The runtime's globals and the signals that the shared libraries of a load
// module rely on. The runtime's main and control processes set the globals as
// the module starts.
#pragma once

#include <cstdint>

#include "loadmod/heap/module_base.h"
#include "loadmod/signals/control_signals.h"
#include "ose/ose.h"

namespace loadmod {

// The main process and the control process (dedido_pid and vazi_pid) and
// the module's variables (vazi_getenv) are the module heap's:
// loadmod/heap/module_base.h.
// The control process's name, as the application manager gave it.
extern char vazi_name[16];
// The block of the card's process "main" (0 when there is none).
extern ose::PROCESS main_bid;
// True until the control process's first initialisation has run.
extern bool vazi_coldstart;

// Whether `pid` is a live process of this load module.
bool is_module_process(ose::PROCESS pid);

// Forgets the runtime's state, as in a load module that has just started. A
// load module's Linux process runs one kernel, so it never needs this; a test
// that runs kernels one after the other in one Linux process calls it at the
// start of each.
void reset_module_state();

}  // namespace loadmod
