// The process descriptions of corral.

#include "loadmod/lmdef.h"
#include "strata/babel/process/babel_process.h"
#include "strata/corral/corral.h"

namespace strata {

using loadmod::VAZI_ANCHOR_ADDRESS;

// The virtual-services layer of a vSwitch, "corral.<vSwitch>": its signal
// classes, and a pool for the HAL requests of whole service groups. Its
// 4 MiB are what the process is described with; it held at most 340 KiB of
// them configuring a hundred services and their thousand real services and
// replaying them after a restart, in a box of a hundred such vSwitches:
// each vSwitch's process gets 1 MiB, so that a hundred fit the module's
// arena.
const uint32_t kCorralSigSizes[] = {16, 64, 128, 256, 1024, 4096, 8192, 12288, 0};
VAZI_POCDEF(corral_main, VAZI_ANCHOR_ADDRESS + 0x30, "corral", "1.0", 0, corral_main, 12288, 20, 0, 100000,
            kCorralSigSizes, 0x400000, 0, "corral.%s", 0x100000);

// The policy compiler of a vSwitch, "babel.<vSwitch>": a deep stack for the
// compiler's recursion over nested sources.
VAZI_POCDEF(babel_main, VAZI_ANCHOR_ADDRESS + 0x40, "babel", "1.0", 0, babel::babel_main, 262144, 22, 0, 100000,
            loadmod::vazi_default_sigsizes, 0, 0, "babel.%s");

}  // namespace strata
