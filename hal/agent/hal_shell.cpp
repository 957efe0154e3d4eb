// The agent's side of the HAL debug shell.

#include "hal/agent/hal_shell.h"

#include "loadmod/runtime.h"

namespace hal {
namespace {

// One shell per module, for its agents.
ose::PROCESS g_agent = 0;
const loadmod::ModuleStateForgetter forget_agent([] { g_agent = 0; });

}  // namespace

void hal_shell_init() { g_agent = ose::current_process(); }

ose::PROCESS hal_shell_agent() { return g_agent; }

}  // namespace hal
