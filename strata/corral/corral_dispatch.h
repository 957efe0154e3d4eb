// The dispatch entries that more than one of the layer's links registers.
#pragma once

#include <cstdint>

#include "ose/ose.h"

namespace strata {

// The process tick (0x270b), taken only from the layer's own time-out.
int handle_corral_timer_tick(ose::SIGNAL* sig, uint32_t user);

}  // namespace strata
