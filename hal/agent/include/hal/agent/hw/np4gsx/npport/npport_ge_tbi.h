// The Gigabit port behind a DMU in TBI mode.
#pragma once

#include "hal/agent/hw/np4gsx/npport/npport_ge.h"

namespace hal {

class NPPort_GE_TBI : public NPPort_GE {
 public:
  using NPPort_GE::NPPort_GE;
};

}  // namespace hal
