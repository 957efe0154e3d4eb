// The "hal corral" menu: the agent's virtual-service module by hand.
#include "shell_menus.h"

namespace hal {

const menu_entry_s corralMenu[] = {
    {"pico", picoMenu, "Pico counters query", nullptr},
    {nullptr, nullptr, nullptr, nullptr},
};

}  // namespace hal
