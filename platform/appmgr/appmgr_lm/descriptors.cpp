// The application manager's process description.

#include "appmgr/appmgr_lm/app_manager.h"
#include "loadmod/lmdef.h"

namespace appmgr {

// Its pool holds an attach for each process it started (80 bytes with its
// header: 250 vSwitches' 2,250 processes take 176 KiB) and, when a module
// starts again, a start and a ready notice for each of that module's
// processes at once (480 bytes: a thousand vRouter layers take 470 KiB),
// beside the 110 KiB of the box's own start. 128 KiB ran dry, and the
// manager ended, when corral's module came back under a hundred vSwitches.
VAZI_POCDEF(appMgr_main, loadmod::VAZI_ANCHOR_ADDRESS + 0x30, "appMgr_main", "1.0", 0, appMgr_main, 16384, 20, 0,
            262144, loadmod::vazi_default_sigsizes, 0x100000, 0, "%p");

}  // namespace appmgr
