// The agent's CPU profiler.

#include "hal/agent/hal_profiler.h"

namespace hal {

void profile_register(utils::Dispatcher*) {}

}  // namespace hal
