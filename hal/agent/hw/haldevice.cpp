// The base of the agent's device.

#include "hal/agent/hw/haldevice.h"

#include "hal/agent/haltrace.h"
#include "hal/agent/hw/fabriccomm.h"

namespace hal {

HALDevice::HALDevice() = default;

HALDevice::HALDevice(Anvil& agent) : fabric_(std::make_unique<FabricComm>(agent, *this)) {}

HALDevice::~HALDevice() = default;

void HALDevice::devInit() {
  if (!fabric_) return;
  registerObserver(fabric_.get());
  fabric_->init();
}

void HALDevice::devCleanup() {
  if (!fabric_) return;
  fabric_->cleanup();
  deregisterObserver(fabric_.get());
  cleanup();
}

void HALDevice::observeEvent(AgentEvent* event, void* data) {
  HALTRACE(HAL_COMP_HW, HAL_LVL_DEBUG, "observeEvent: got event: %u", event->id());
  switch (event->id()) {
    case kEventFabricDriverState: {
      const auto state = static_cast<const FabricDriverStateData*>(data)->state;
      HALTRACE(HAL_COMP_HW, HAL_LVL_DEBUG, "handleEventFabricDriverState: edata->state: %u, getState(): %u",
               uint32_t(state), uint32_t(state_));
      if (state == fabric_driver_state_t::Up && state_ == device_state_t::Genesis) init();
      return;
    }
    case kEventFabricPortState: {
      const auto state = static_cast<const FabricPortStateData*>(data)->state;
      HALTRACE(HAL_COMP_HW, HAL_LVL_DEBUG, "handleEventFabricPortState: edata->state: %u", uint32_t(state));
      if (state == fabric_port_state_t::Up) open();
      if (state == fabric_port_state_t::Down) boot();
      return;
    }
    default: return;
  }
}

void HALDevice::setState(device_state_t state) {
  DeviceStateData data{state_, state};
  state_ = state;
  stateEvent_.trigger(&data);
}

}  // namespace hal
