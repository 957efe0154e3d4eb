// Koval's OC-48 port.

#include "hal/agent/hw/np4gsx/npport/npport_oc48_koval.h"

#include "hal/agent/haltrace.h"

namespace hal {

uint32_t NPPort_OC48_Koval::initConfig() {
  HALTRACE(HAL_COMP_HW, HAL_LVL_DEBUG, "NPPort_OC48_Koval::initConfig(): initializing Port Config for port %u",
           getPortId());
  const uint32_t rc = NPPort_OC48::initConfig();
  // The Koval step runs only after the base configuration has succeeded; otherwise the base's code
  // is returned and setIPIfEnable is skipped.
  if (rc == 0) setIPIfEnable(1);
  return rc;
}

}  // namespace hal
