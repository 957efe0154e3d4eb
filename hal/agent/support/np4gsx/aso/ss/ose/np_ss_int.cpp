// Interrupt masks and time: the driver's interrupts arrive as signals of its
// process, and it keeps no clock of its own.

#include "hal/agent/support/np4gsx/aso/ss/ose/np_ss.h"

namespace hal {

uint32_t np_ss_mask_set() { return 0; }
uint32_t np_ss_mask_reset(uint32_t) { return 0; }
uint32_t np_ss_get_time() { return 0; }
uint32_t np_ss_get_date() { return 0; }

}  // namespace hal
