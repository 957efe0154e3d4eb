// The simulator's Fast Ethernet port: nothing of its own but its construction.
#pragma once

#include "hal/agent/hw/np4gsx/npport/npport_fe.h"

namespace hal {

class NPPort_FE_Sim : public NPPort_FE {
 public:
  using NPPort_FE::NPPort_FE;
};

}  // namespace hal
