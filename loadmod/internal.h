// What the parts of the runtime share among themselves.
#pragma once

#include "ose/ose.h"

namespace loadmod {

// Formats (the system's formatter) onto the caller's descriptor 1.
void vazi_print(const char* format, ...);

// Whether a request that changes the module may come from `pid`: one of its
// own processes, the application manager ("appMgr"), or the box itself
// ("appliance"), which stops modules.
bool may_change_module(ose::PROCESS pid);

// Whether a signal numbered as an attach return came from the kernel: its
// sender, the watched process, is dead.
bool is_death_notice(ose::PROCESS sender);

// 252 for a started process (the control process's loop).
void vazi_process_died(ose::SIGNAL** sig);

}  // namespace loadmod
