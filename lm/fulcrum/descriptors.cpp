// The process descriptions of fulcrum.

#include "fulcrum/shc_realm_master.h"
#include "loadmod/lmdef.h"

namespace fulcrum {

using loadmod::VAZI_ANCHOR_ADDRESS;

// The slot master of a vSwitch, "fulcrum:<vSwitch>.<vRouter>": it makes the
// realm master, whose probes and results process share the module's heap
// and its block's pool. They held at most 14 KiB of the pool's 1 MiB in a
// box of a hundred vSwitches of a thousand real services each: a vSwitch's
// block gets a quarter of a MiB.
VAZI_POCDEF(shc_main, VAZI_ANCHOR_ADDRESS + 0x30, "fulcrum", "1.0", 0, shc_main, 4096, 20, 0, 3145728,
            loadmod::vazi_default_sigsizes, 1048576, 0, "%p:%s.%r", 0x40000);

}  // namespace fulcrum
