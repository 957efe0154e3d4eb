// The agent's CPU profiler, registered on the agent's dispatcher by
// anvil_main once the agent is initialised.
#pragma once

namespace utils {
class Dispatcher;
}

namespace hal {

// The profiler's entries, its requests (4897, 4899) and its shell commands
// come with the object layer; until then nothing is registered.
void profile_register(utils::Dispatcher* dispatcher);

}  // namespace hal
