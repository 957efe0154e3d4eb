// The base of the agent's device: the network processor it drives, as the
// agent and its service modules see it.
//
// The device owns the link to the switch-fabric driver, which paces its
// bring-up: devInit starts the link, the driver's Up (in Genesis) starts
// the device (init), the fabric port's Down boots it and its Up opens it.
// The device's state changes trigger its state event, which the link and
// every service module observe. A device made without its agent (a part's
// test) has no link: devInit and devCleanup then do nothing.
#pragma once

#include <memory>

#include "hal/agent/agent_event.h"
#include "hal/agent/agent_types.h"

namespace hal {

class Anvil;
class FabricComm;

class HALDevice : public AgentEventObserver {
 public:
  HALDevice();
  explicit HALDevice(Anvil& agent);
  ~HALDevice() override;
  HALDevice(const HALDevice&) = delete;
  HALDevice& operator=(const HALDevice&) = delete;

  // The fabric link observes the device's state and starts; devCleanup
  // ends it and cleans the device up.
  virtual void devInit();
  virtual void devCleanup();

  // The fabric driver's and the fabric port's events.
  void observeEvent(AgentEvent* event, void* data) override;

  virtual void init() = 0;
  virtual void cleanup() = 0;
  virtual void reset() = 0;
  virtual void boot() = 0;
  virtual void open() = 0;
  virtual void close() = 0;
  virtual void enable() = 0;
  virtual void disable() = 0;

  void registerObserver(AgentEventObserver* observer) { stateEvent_.addObserver(observer); }
  void deregisterObserver(AgentEventObserver* observer) { stateEvent_.remObserver(observer); }

  // Remembers the state and triggers the state event {old, new}.
  void setState(device_state_t state);
  device_state_t state() const { return state_; }

  // Raises the exception event {level, rc, text}; at level Fatal the agent
  // process then ends (the call does not return).
  void throwException(exception_level_t level, uint32_t rc, const char* text) { exceptionEvent_.toss(level, rc, text); }
  Event_Exception& exceptionEvent() { return exceptionEvent_; }

  // The link to the fabric driver; null without the agent.
  FabricComm* fabric() const { return fabric_.get(); }

 private:
  device_state_t state_ = device_state_t::Genesis;
  Event_DeviceState stateEvent_;
  Event_Exception exceptionEvent_;
  std::unique_ptr<FabricComm> fabric_;
};

}  // namespace hal
