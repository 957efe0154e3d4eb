// The Gigabit port of the Vorn board: nothing of its own but its
// construction.
#pragma once

#include "hal/agent/hw/np4gsx/npport/npport_ge_tbi.h"

namespace hal {

class NPPort_GE_Vorn : public NPPort_GE_TBI {
 public:
  using NPPort_GE_TBI::NPPort_GE_TBI;
};

}  // namespace hal
