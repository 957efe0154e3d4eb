// The process descriptions of strata.

#include "strata/eth/eth_mod.h"
#include "loadmod/lmdef.h"

namespace strata {

using loadmod::VAZI_ANCHOR_ADDRESS;

VAZI_POCDEF(ethMod_main, VAZI_ANCHOR_ADDRESS + 0x30, "ethMod_main", "1.0", 0, ethMod_main, 8192, 20, 0, 0,
            loadmod::vazi_default_sigsizes, 256000, 0, "eth.%u");

}  // namespace strata
