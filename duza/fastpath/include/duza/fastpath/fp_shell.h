// The fast path's developer commands, run from the card's shells.
#pragma once

#include <cstdint>

namespace duza {

// The name under which the fast path publishes the id of its process, beside
// its global data (fp::kFpGlobalDataVar), in its block.
inline constexpr char kFpPidVar[] = "OASPFP_PID";

// Registers every command as "S<subscriber>_<name>" with the OS shell and
// with the debug shell, both bound to the same handler. A command finds the
// fast path through the variables of the calling process's block.
void fpshell_installCmds(uint8_t subscriber);

// The name of DFA error counter `index` of the global data, "UNKN" beyond
// the thirteen.
const char* dfa_err_count_str(uint32_t index);

}  // namespace duza
