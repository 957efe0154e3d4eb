// Koval's OC-48 port, always port 0 of its DMU: its IP interface is
// enabled from the start.
#pragma once

#include "hal/agent/hw/np4gsx/npport/npport_oc48.h"

namespace hal {

class NPPort_OC48_Koval : public NPPort_OC48 {
 public:
  explicit NPPort_OC48_Koval(NPDMU& dmu) : NPPort_OC48(0, dmu) {}
  uint32_t initConfig() override;
};

}  // namespace hal
