// The process description of roster.

#include "loadmod/lmdef.h"
#include "roster/roster.h"

namespace roster {

using loadmod::VAZI_ANCHOR_ADDRESS;

// Its block's pool holds its stack and every signal it sends: the events,
// broker requests and process starts of a vSwitch made on the heels of
// another are in flight at once. A pool of its stack alone runs dry there,
// and a start that finds no buffer waits a minute for its retry.
VAZI_POCDEF(roster_main, VAZI_ANCHOR_ADDRESS + 0x30, "roster", "1.0", 0, roster_main, 6144, 20, 0, 20480,
            loadmod::vazi_default_sigsizes, 0x18000, 0, "%p:%s.%r");

}  // namespace roster
