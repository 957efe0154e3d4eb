// The process description of roster.

#include "loadmod/lmdef.h"
#include "roster/roster.h"

namespace roster {

using loadmod::VAZI_ANCHOR_ADDRESS;

VAZI_POCDEF(roster_main, VAZI_ANCHOR_ADDRESS + 0x30, "roster", "1.0", 0, roster_main, 6144, 20, 0, 20480,
            loadmod::vazi_default_sigsizes, 0, 0, "%p:%s.%r");

}  // namespace roster
