// The board layer's BIOS entries of a card, as every module of the card sees
// them: "kos_pool_info" gives the calling process a buffer of its own pool,
// or says no when the pool is exhausted; "new_dbgprintf" hands out the card's
// debug ring; "DMP_PROC" and "DMP_SECT" reach the box's dump store directly
// (the dump service of the slot-0 card); "rootbios" controls the card's
// devices (devices.h).
#pragma once

#include <cstdint>
#include <string>

namespace board {

// Installs the entries on the running kernel, for the debug ring at
// arena address `ring` (debug_ring.h) and the dump store under `root`. The
// module frame calls it as each module starts.
void install_board_bios(uint32_t ring, const std::string& root);

}  // namespace board
