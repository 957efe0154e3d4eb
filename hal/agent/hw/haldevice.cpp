// The base of the agent's device.

#include "hal/agent/hw/haldevice.h"

namespace hal {

void HALDevice::setState(device_state_t state) {
  DeviceStateData data{state_, state};
  state_ = state;
  stateEvent_.trigger(&data);
}

}  // namespace hal
