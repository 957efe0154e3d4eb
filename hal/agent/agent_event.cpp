// The agent's in-process events.

#include "hal/agent/agent_event.h"

#include <algorithm>

#include "hal/agent/anvil_rc.h"
#include "hal/agent/hal_evt.h"
#include "hal/agent/haltrace.h"
#include "ose/ose.h"
#include "utils/fmt.h"

namespace hal {

// The base step of each trigger: the subclass puts its data into words and the result is traced.
// data must point to the structure that this event's dataToText casts to, since nothing checks the
// type.
void AgentEvent::trigger(void* data) {
  dataToText(text_, data);
  // Ends the text even if a dataToText filled the whole buffer without a terminator.
  text_[kTextBytes - 1] = '\0';
  HALTRACE(HAL_COMP_UTIL, HAL_LVL_INFO, "Event: 0x%08X (%s): %s", id_, getName(), text_);
}

// Adding an observer twice has no effect, so it is told once per trigger. New ones go to the
// front: the last added is told first.
void AgentEventObservable::addObserver(AgentEventObserver* observer) {
  if (std::find(observers_.begin(), observers_.end(), observer) == observers_.end()) observers_.push_front(observer);
}

void AgentEventObservable::remObserver(AgentEventObserver* observer) { observers_.remove(observer); }

void AgentEventObservable::trigger(void* data) {
  AgentEvent::trigger(data);
  // The list is walked in place, so an observer must not remove itself from within observeEvent.
  for (AgentEventObserver* observer : observers_) observer->observeEvent(this, data);
}

// Raises the system event first, then traces and tells the observers through the base class.
// dataToText runs twice, into eventText_ here and into text_ in AgentEvent::trigger, so it should
// do nothing but format.
void AgentSystemEvent::trigger(void* data) {
  dataToText(eventText_, data);
  eventText_[kTextBytes - 1] = '\0';
  const loadmod::EventRecord* rec = record(data);
  // A record without arguments is raised bare. Any other gets the id, the name and the text in
  // this order, which its format has to match.
  if (rec->nargs == 0)
    loadmod::genevent(rec);
  else
    loadmod::genevent(rec, id(), getName(), eventText_);
  AgentEventObservable::trigger(data);
}

void Event_AgentState::dataToText(char* buffer, void* data) {
  const auto& d = *static_cast<const AgentStateData*>(data);
  utils::snprintf(buffer, kTextBytes, "%s >> %s", str_agent_state(d.oldState), str_agent_state(d.newState));
}

// Reaching Enabled has a record of its own: Disabled >> Enabled takes hal_agentStateUp_event,
// Enabled >> Disabled the general one.
const loadmod::EventRecord* Event_AgentState::record(void* data) const {
  return static_cast<const AgentStateData*>(data)->newState == agent_state_t::Enabled ? &hal_agentStateUp_event
                                                                                      : &hal_agentState_event;
}

void Event_SvcModState::dataToText(char* buffer, void* data) {
  const auto& d = *static_cast<const SvcModStateData*>(data);
  utils::snprintf(buffer, kTextBytes, "[%s] %s >> %s", str_svcmod_id(d.id), str_svcmod_state(d.oldState),
                  str_svcmod_state(d.newState));
}

const loadmod::EventRecord* Event_SvcModState::record(void*) const { return &hal_svcModState_event; }

void Event_DeviceState::dataToText(char* buffer, void* data) {
  const auto& d = *static_cast<const DeviceStateData*>(data);
  utils::snprintf(buffer, kTextBytes, "%s >> %s", str_device_state(d.oldState), str_device_state(d.newState));
}

const loadmod::EventRecord* Event_DeviceState::record(void*) const { return &hal_deviceState_event; }

// The data carries only the new state, so there is no "old >> new" text as in the other state
// events.
void Event_FabricDriverState::dataToText(char* buffer, void* data) {
  utils::snprintf(buffer, kTextBytes, "%s",
                  str_fabric_driver_state(static_cast<const FabricDriverStateData*>(data)->state));
}

const loadmod::EventRecord* Event_FabricDriverState::record(void*) const { return &hal_fabricDriverState_event; }

void Event_FabricPortState::dataToText(char* buffer, void* data) {
  utils::snprintf(buffer, kTextBytes, "%s",
                  str_fabric_port_state(static_cast<const FabricPortStateData*>(data)->state));
}

const loadmod::EventRecord* Event_FabricPortState::record(void*) const { return &hal_fabricPortState_event; }

void Event_AgentNetAdvert::dataToText(char* buffer, void* data) {
  const auto& d = *static_cast<const AgentNetAdvertData*>(data);
  // Only the value 1 prints as T; any other prints as F.
  utils::snprintf(buffer, kTextBytes, "Avail: %s, Addr: %u, HW: %s, Plat: %s, Pid: 0x%X", d.available == 1 ? "T" : "F",
                  d.fabricAddr, str_agent_hw_type(d.hwType), str_agent_plat_type(d.platType), d.pid);
}

const loadmod::EventRecord* Event_AgentNetAdvert::record(void*) const { return &hal_net_event; }

void Event_NPDMUState::dataToText(char* buffer, void* data) {
  const auto& d = *static_cast<const NpDmuStateData*>(data);
  utils::snprintf(buffer, kTextBytes, "[%s] %s >> %s", str_npdmu_id(d.dmu), str_npdmu_state(d.oldState),
                  str_npdmu_state(d.newState));
}

const loadmod::EventRecord* Event_NPDMUState::record(void* data) const {
  const auto& d = *static_cast<const NpDmuStateData*>(data);
  // Only a fall from Up to Down counts as the unit going down; Genesis to Down is an ordinary
  // state event.
  return d.oldState == npdmu_state_t::Up && d.newState == npdmu_state_t::Down ? &hal_dmu_down : &hal_dmu_event;
}

void Event_Exception::dataToText(char* buffer, void* data) {
  const auto& d = *static_cast<const ExceptionData*>(data);
  // The text is optional; a null one must not reach the %s, so the shorter form is used.
  if (d.text)
    utils::snprintf(buffer, kTextBytes, "level: %s, rc: [0x%08X] (%s), %s", str_exception_level(d.level), d.rc,
                    str_anvil_rc(d.rc), d.text);
  else
    utils::snprintf(buffer, kTextBytes, "level: %s, rc: [0x%08X] (%s)", str_exception_level(d.level), d.rc,
                    str_anvil_rc(d.rc));
}

void Event_Exception::toss(exception_level_t level, uint32_t rc, const char* text) {
  // Lives on the stack for the length of the trigger, so an observer that needs the data later has
  // to copy it.
  ExceptionData data{level, rc, text};
  trigger(&data);
  // Comes after the trigger, so that the trace and the observers still get the exception. It kills
  // whichever process made the call.
  if (level == exception_level_t::Fatal) ose::kill_proc(ose::current_process());
}

}  // namespace hal
