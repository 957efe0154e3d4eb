// The process description of roster.

#include "loadmod/lmdef.h"
#include "roster/roster.h"

namespace roster {

using loadmod::VAZI_ANCHOR_ADDRESS;

// Its block's pool holds its stack and every signal it sends: the events,
// broker requests and process starts of a vSwitch made on the heels of
// another are in flight at once. A pool of its stack alone runs dry there,
// and a start that finds no buffer waits a minute for its retry. Each
// process it started keeps a buffer of the pool as its attach (the create's
// answer, of the 128-byte class): a vSwitch's nine, 250 vSwitches' 2,250
// buffers of about 160 bytes with their headers. 96 KiB ran dry at 53
// vSwitches of a box made a hundred at once; 512 KiB hold them all beside
// what is in flight.
VAZI_POCDEF(roster_main, VAZI_ANCHOR_ADDRESS + 0x30, "roster", "1.0", 0, roster_main, 6144, 20, 0, 20480,
            loadmod::vazi_default_sigsizes, 0x80000, 0, "%p:%s.%r");

}  // namespace roster
