// The agent's side of the HAL debug shell.
//
// A stand-in until the debug shell: hal_shell_init records the agent
// process the shell's commands would address; nothing registers commands
// yet, so the shell's platform initialisation command (4356) and the
// others come from whoever sends them.
#pragma once

#include "ose/ose.h"

namespace hal {

// Called first by every agent process: the calling process becomes the
// shell's agent.
void hal_shell_init();
// The agent the shell addresses; 0 before any agent started.
ose::PROCESS hal_shell_agent();

}  // namespace hal
