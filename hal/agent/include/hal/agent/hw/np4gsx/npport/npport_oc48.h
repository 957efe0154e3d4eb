// The OC-48 port.
#pragma once

#include "hal/agent/hw/np4gsx/npport/npport_pos.h"

namespace hal {

class NPPort_OC48 : public NPPort_POS {
 public:
  // The port type is fixed here; subclasses supply only port number and DMU.
  NPPort_OC48(uint8_t portNumber, NPDMU& dmu) : NPPort_POS(portNumber, kNpPortTypeOC48, dmu) {}
  // Adds no step: NPPort_POS forwards to NPPort::initConfig.
  uint32_t initConfig() override { return NPPort_POS::initConfig(); }
};

}  // namespace hal
