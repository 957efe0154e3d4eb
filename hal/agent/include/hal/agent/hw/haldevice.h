// The base of the agent's device: the network processor it drives, as the
// agent and its service modules see it.
//
// devInit and devCleanup start and stop the device (from the agent's init
// and cleanup); the device's state changes trigger its state event, which
// every service module observes.
#pragma once

#include "hal/agent/agent_event.h"
#include "hal/agent/agent_types.h"

namespace hal {

class HALDevice {
 public:
  HALDevice() = default;
  virtual ~HALDevice() = default;
  HALDevice(const HALDevice&) = delete;
  HALDevice& operator=(const HALDevice&) = delete;

  virtual void devInit() = 0;
  virtual void devCleanup() = 0;

  void registerObserver(AgentEventObserver* observer) { stateEvent_.addObserver(observer); }
  void deregisterObserver(AgentEventObserver* observer) { stateEvent_.remObserver(observer); }

  // Remembers the state and triggers the state event {old, new}.
  void setState(device_state_t state);
  device_state_t state() const { return state_; }

  // Raises the exception event {level, rc, text}; at level Fatal the agent
  // process then ends (the call does not return).
  void throwException(exception_level_t level, uint32_t rc, const char* text) { exceptionEvent_.toss(level, rc, text); }
  Event_Exception& exceptionEvent() { return exceptionEvent_; }

 private:
  Event_DeviceState stateEvent_;
  Event_Exception exceptionEvent_;
  device_state_t state_ = device_state_t::Genesis;
};

}  // namespace hal
