// The agent's own hunt and attach signals that carry a process path
// (AgentNetHuntSig's layout: +4 the path's length without its NUL, +8 the
// path), shared by the agent network and the switch-fabric link.
#pragma once

#include "ose/ose.h"

namespace hal {

// The path the signal carries, when it lies whole within it; null otherwise.
const char* hunt_path_of(ose::SIGNAL** sig);
// A signal `number` carrying `path` (from kalloc); null when none can be had.
ose::SIGNAL* hunt_path_signal(ose::SIGSELECT number, const char* path);
// Whether process `pid` has the name that `path` ends in: the answer to a
// hunt comes from the process hunted.
bool holds_hunted_name(ose::PROCESS pid, const char* path);

}  // namespace hal
