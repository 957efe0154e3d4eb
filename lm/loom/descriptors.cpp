// The process description of loom.

#include "loadmod/lmdef.h"
#include "loom/loom.h"

namespace loom_lm {

using loadmod::VAZI_ANCHOR_ADDRESS;

// The image list, one for the card, under its plain name "loom" (no suffix):
// requesters outside the system hunt it by that name.
VAZI_POCDEF(loom_main, VAZI_ANCHOR_ADDRESS + 0x30, "loom", "1.0", 0, loom::loom_main, 4096, 20, 0, 0,
            loadmod::vazi_default_sigsizes, 0, 0, "%p");

}  // namespace loom_lm
