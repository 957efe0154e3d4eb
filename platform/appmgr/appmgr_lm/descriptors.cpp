// The application manager's process description.

#include "appmgr/appmgr_lm/app_manager.h"
#include "loadmod/lmdef.h"

namespace appmgr {

VAZI_POCDEF(appMgr_main, loadmod::VAZI_ANCHOR_ADDRESS + 0x30, "appMgr_main", "1.0", 0, appMgr_main, 16384, 20, 0,
            262144, loadmod::vazi_default_sigsizes, 131072, 0, "%p");

}  // namespace appmgr
