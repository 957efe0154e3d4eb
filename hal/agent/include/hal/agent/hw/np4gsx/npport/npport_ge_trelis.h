// The Gigabit port of the Trelis board: nothing of its own but its
// construction.
#pragma once

#include "hal/agent/hw/np4gsx/npport/npport_ge_tbi.h"

namespace hal {

class NPPort_GE_Trelis : public NPPort_GE_TBI {
 public:
  using NPPort_GE_TBI::NPPort_GE_TBI;
};

}  // namespace hal
