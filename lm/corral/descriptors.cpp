// The process descriptions of corral.

#include "loadmod/lmdef.h"
#include "strata/babel/process/babel_process.h"
#include "strata/corral/corral.h"

namespace strata {

using loadmod::VAZI_ANCHOR_ADDRESS;

// The virtual-services layer of a vSwitch, "corral.<vSwitch>": its signal
// classes, and a pool of 4 MiB for the HAL requests of whole service groups.
const uint32_t kCorralSigSizes[] = {16, 64, 128, 256, 1024, 4096, 8192, 12288, 0};
VAZI_POCDEF(corral_main, VAZI_ANCHOR_ADDRESS + 0x30, "corral", "1.0", 0, corral_main, 12288, 20, 0, 100000,
            kCorralSigSizes, 0x400000, 0, "corral.%s");

// The policy compiler of a vSwitch, "babel.<vSwitch>": a deep stack for the
// compiler's recursion over nested sources.
VAZI_POCDEF(babel_main, VAZI_ANCHOR_ADDRESS + 0x40, "babel", "1.0", 0, babel::babel_main, 262144, 22, 0, 100000,
            loadmod::vazi_default_sigsizes, 0, 0, "babel.%s");

}  // namespace strata
