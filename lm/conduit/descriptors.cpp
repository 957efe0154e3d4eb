// The process descriptions of conduit.

#include "duza/fastpath/fp_proc.h"
#include "loadmod/lmdef.h"

namespace conduit {

using loadmod::VAZI_ANCHOR_ADDRESS;

// The forwarding process of a subscriber on the slice, "SCP.<vSwitch>.<index>":
// the fast path's own description.
const loadmod::PocdefRegistration kScpRegistration{VAZI_ANCHOR_ADDRESS + 0x30, &duza::oFwdMain_pocdef};

}  // namespace conduit
