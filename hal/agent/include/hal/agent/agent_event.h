// The agent's in-process events: state changes of the agent, its service
// modules, its device, the fabric and the data mover units, the adverts of
// peer agents, and exceptions.
//
// Triggering an event formats its data as text, traces it, raises the
// event's system event (hal_evt.h) where it has one, and calls every
// observer synchronously, the most recently added first. Everything runs in
// the agent process; an observer that triggers events nests the calls.
// Observers are neither added nor removed while their event triggers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>

#include "hal/agent/agent_types.h"

namespace loadmod {
struct EventRecord;
}

namespace hal {

class AgentEvent;

class AgentEventObserver {
 public:
  virtual ~AgentEventObserver() = default;
  // `data` is the event's record (below), valid during the call only.
  virtual void observeEvent(AgentEvent* event, void* data) = 0;
};

// The event identities.
enum AgentEventId : uint32_t {
  kEventAgentState = 0,
  kEventSvcModState = 1,
  kEventDeviceState = 2,
  kEventFabricDriverState = 3,
  kEventFabricPortState = 4,
  kEventException = 5,
  kEventAgentNetAdvert = 6,
  kEventNpDmuState = 0x10000,
};

// The records each event carries.
struct AgentStateData {
  agent_state_t oldState, newState;
};
struct SvcModStateData {
  svcmod_state_t oldState, newState;
  svcmod_id_t id;
};
struct DeviceStateData {
  device_state_t oldState, newState;
};
struct FabricDriverStateData {
  fabric_driver_state_t state;
};
struct FabricPortStateData {
  fabric_port_state_t state;
};
struct ExceptionData {
  exception_level_t level;
  uint32_t rc;
  const char* text;  // null: none
};
struct AgentNetAdvertData {
  uint8_t available;  // 1: the peer is Enabled
  uint32_t fabricAddr;
  agent_hw_type_t hwType;
  agent_plat_type_t platType;
  uint32_t pid;
};
struct NpDmuStateData {
  npdmu_id_t dmu;
  npdmu_state_t oldState, newState;
};

class AgentEvent {
 public:
  static constexpr uint32_t kTextBytes = 100;  // texts of at most 99 characters

  explicit AgentEvent(uint32_t id) : id_(id) {}
  virtual ~AgentEvent() = default;
  AgentEvent(const AgentEvent&) = delete;
  AgentEvent& operator=(const AgentEvent&) = delete;

  // Formats the data into the event's text and traces it.
  virtual void trigger(void* data);
  virtual const char* getName() const = 0;
  // Writes the text of `data` into `buffer` (kTextBytes), cut to 99
  // characters.
  virtual void dataToText(char* buffer, void* data) = 0;

  uint32_t id() const { return id_; }
  // The text of the last trigger.
  const char* text() const { return text_; }

 private:
  uint32_t id_;
  char text_[kTextBytes] = {};
};

class AgentEventObservable : public AgentEvent {
 public:
  using AgentEvent::AgentEvent;

  // Adds an observer at the front of the list, unless it is in it.
  void addObserver(AgentEventObserver* observer);
  // Removes it (nothing when absent).
  void remObserver(AgentEventObserver* observer);
  // AgentEvent::trigger, then every observer, the most recently added first.
  void trigger(void* data) override;

  size_t observerCount() const { return observers_.size(); }

 private:
  std::list<AgentEventObserver*> observers_;
};

// An event with a system event: the text is formatted a second time for it.
class AgentSystemEvent : public AgentEventObservable {
 public:
  using AgentEventObservable::AgentEventObservable;
  void trigger(void* data) override;

 protected:
  // The system event that `data` raises.
  virtual const loadmod::EventRecord* record(void* data) const = 0;

 private:
  char eventText_[kTextBytes] = {};
};

class Event_AgentState : public AgentSystemEvent {
 public:
  Event_AgentState() : AgentSystemEvent(kEventAgentState) {}
  const char* getName() const override { return "AGENT_STATE"; }
  void dataToText(char* buffer, void* data) override;

 protected:
  // hal_agentStateUp_event when the agent becomes Enabled.
  const loadmod::EventRecord* record(void* data) const override;
};

class Event_SvcModState : public AgentSystemEvent {
 public:
  Event_SvcModState() : AgentSystemEvent(kEventSvcModState) {}
  const char* getName() const override { return "SVCMOD_STATE"; }
  void dataToText(char* buffer, void* data) override;

 protected:
  const loadmod::EventRecord* record(void* data) const override;
};

class Event_DeviceState : public AgentSystemEvent {
 public:
  Event_DeviceState() : AgentSystemEvent(kEventDeviceState) {}
  const char* getName() const override { return "DEVICE_STATE"; }
  void dataToText(char* buffer, void* data) override;

 protected:
  const loadmod::EventRecord* record(void* data) const override;
};

class Event_FabricDriverState : public AgentSystemEvent {
 public:
  Event_FabricDriverState() : AgentSystemEvent(kEventFabricDriverState) {}
  const char* getName() const override { return "FABRIC_DRIVER_STATE"; }
  void dataToText(char* buffer, void* data) override;

 protected:
  const loadmod::EventRecord* record(void* data) const override;
};

class Event_FabricPortState : public AgentSystemEvent {
 public:
  Event_FabricPortState() : AgentSystemEvent(kEventFabricPortState) {}
  const char* getName() const override { return "FABRIC_PORT_STATE"; }
  void dataToText(char* buffer, void* data) override;

 protected:
  const loadmod::EventRecord* record(void* data) const override;
};

class Event_AgentNetAdvert : public AgentSystemEvent {
 public:
  Event_AgentNetAdvert() : AgentSystemEvent(kEventAgentNetAdvert) {}
  const char* getName() const override { return "AGENT_NET_ADVERT"; }
  void dataToText(char* buffer, void* data) override;

 protected:
  const loadmod::EventRecord* record(void* data) const override;
};

class Event_NPDMUState : public AgentSystemEvent {
 public:
  Event_NPDMUState() : AgentSystemEvent(kEventNpDmuState) {}
  const char* getName() const override { return "NPDMU_STATE"; }
  void dataToText(char* buffer, void* data) override;

 protected:
  // hal_dmu_down when a DMU goes from Up to Down.
  const loadmod::EventRecord* record(void* data) const override;
};

// An exception: traced, no system event; level Fatal ends the process.
class Event_Exception : public AgentEventObservable {
 public:
  Event_Exception() : AgentEventObservable(kEventException) {}
  const char* getName() const override { return "EVENT_EXCEPTION"; }
  void dataToText(char* buffer, void* data) override;

  // Triggers the event with {level, rc, text}; at level Fatal the calling
  // process then kills itself (the call does not return).
  void toss(exception_level_t level, uint32_t rc, const char* text);
};

}  // namespace hal
