// The simulator's Gigabit port: nothing of its own but its construction.
#pragma once

#include "hal/agent/hw/np4gsx/npport/npport_ge.h"

namespace hal {

class NPPort_GE_Sim : public NPPort_GE {
 public:
  using NPPort_GE::NPPort_GE;
};

}  // namespace hal
