// The agent process: anvil_main chooses the board from the platform, builds
// the platform configuration (on the simulator waiting for the debug
// shell's platform initialisation command when the simulator's keys are
// missing), builds the board agent, initialises it and runs its receive
// loop until the stop signal; then it cleans up and ends the process.
#pragma once

#include <cstdint>

#include "hal/agent/agent_types.h"

namespace hal {

// The process entry: argv[3] (a value) is the realm, the agent's default
// fabric address. It never returns.
void anvil_main(int argc, char** argv);

// The agent's board family for the local slot's platform type; an unknown
// type (or 0) is the simulator, with a debug line.
agent_plat_type_t platform_type_to_agent_plat_type(uint32_t platformType);

// The fabric address: the realm, or on platform types 8 and 11 1 on slot 2
// and 0 on any other.
uint32_t agent_fabric_address(uint32_t platformType, uint32_t realm, uint32_t slot);

// The boot mode of NP `np` from "/ftl0/anvil.parms" ("np<N>=<mode>" lines),
// or without that file from the key "np<N>-boot": mode 1 normal, 2
// diagnostics POST, 3 extended POST; test 1 for diagnostics test mode (mode
// then 1). Defaults and any fault of the file: test 0, mode 1.
struct AnvilDiagParms {
  uint32_t test = 0;
  uint32_t mode = 1;
};
AnvilDiagParms anvil_read_diag_parms(uint32_t np);

// The boot-mode flags of a hardware agent for those parameters.
uint32_t anvil_boot_mode(const AnvilDiagParms& parms);

}  // namespace hal
