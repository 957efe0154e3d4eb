// The process descriptions of anvil.

#include "hal/agent/anvil_main.h"
#include "loadmod/lmdef.h"

namespace anvil {

using loadmod::VAZI_ANCHOR_ADDRESS;

// One agent per network processor: "anvil:255.<NP>".
VAZI_POCDEF(anvil_main, VAZI_ANCHOR_ADDRESS + 0x30, "anvil", "1.0", 0, hal::anvil_main, 16384, 20, 0, 4194304,
            loadmod::vazi_default_sigsizes, 3145728, 0, "%p:%s.%r");

}  // namespace anvil
