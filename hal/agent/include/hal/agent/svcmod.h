// The service-module framework: the base of every module that serves HAL
// requests in an agent, and of the NP4GS3 modules.
//
// A module registers its static dispatch map with the agent's dispatcher
// between init and cleanup; each map entry's handler is a free function
// (svcmod_dispatch) that finds the module by the user argument and calls its
// member. A handler writes the reply number (request + 1) first, checks the
// version (assertSigVersion), does the work and answers in the same buffer
// (returnToSender), or hands the buffer to an object that answers later.
//
// The module observes the agent's device (its own NP up or down) and the
// agent network's adverts (peer NPs up or down); its state goes Up with its
// NP, and the agent observes that state.
#pragma once

#include <cstdint>

#include "hal/agent/agent_event.h"
#include "hal/agent/agent_types.h"
#include "hal/agent/handled.h"
#include "ose/ose.h"
#include "utils/dispatch.h"

namespace hal {

class Anvil;
class AnvilNP;

class SvcMod : public AgentEventObserver, public Handled<SvcMod> {
 public:
  SvcMod(svcmod_id_t id, Anvil* agent);

  // Device state (Enabled: localDeviceUp and Up; Disabled: localDeviceDown
  // and Down) and agent-net adverts (remoteDeviceUp or remoteDeviceDown).
  void observeEvent(AgentEvent* event, void* data) override;

  // Registers with the agent (observing its device and its network), makes
  // the agent observe the module's state and registers the dispatch map.
  // Returns 0.
  virtual int init();
  // The reverse. Returns 0.
  virtual int cleanup();

  virtual const utils::dispatch_map_s* getDispatchMap() const = 0;
  virtual uint32_t getDispatchMapSize() const = 0;
  virtual void localDeviceUp(uint32_t np) = 0;
  virtual void localDeviceDown(uint32_t np) = 0;
  virtual void remoteDeviceUp(ose::PROCESS pid, uint32_t np, agent_hw_type_t hwType) = 0;
  virtual void remoteDeviceDown(ose::PROCESS pid, uint32_t np, agent_hw_type_t hwType) = 0;

  // A null map or a count of 0 is Fatal INVALID_ARG; a refusal of the
  // dispatcher Fatal DISPATCH_REG_FAIL.
  void registerDispatch(const utils::dispatch_map_s* map, uint32_t count);
  // Fatal DISPATCH_DEREG_FAIL without a registration or when the dispatcher
  // refuses.
  void deregisterDispatch();

  // Remembers the state and triggers the state event {old, new, id}.
  void setState(svcmod_state_t state);

  // Whether the request's version is `expected`. Otherwise the request is
  // answered at once (status 1, SIG_VERSION_MISMATCH, detail `expected`), or
  // freed when it is shorter than a HAL header; false, *sig consumed.
  bool assertSigVersion(ose::SIGNAL** sig, uint32_t expected);
  // The common steps of a request before its fields are read: the reply
  // number written (unless `reply` is false: a notice), the version checked
  // (unless `checkVersion` is false), and a request shorter than `size`
  // answered INVALID_ARG (a notice freed). False when the request was
  // answered or freed, *sig consumed. Traces go to `component`.
  // Whether a request that changes the NP comes from a process of the
  // agent's own module (its shell, its management); else it is freed with
  // a log line naming `what`, *sig consumed.
  static bool fromOwnModule(ose::SIGNAL** sig, uint32_t component, const char* what);
  bool acceptRequest(ose::SIGNAL** sig, ose::OSBUFSIZE size, uint32_t component, bool reply = true,
                     bool checkVersion = true);
  // Answers the request with status, return code and detail, sent to `to`
  // or, for 0, to its sender; with the no-reply flag it is freed untouched.
  // Consumes *sig.
  void returnToSender(ose::SIGNAL** sig, uint8_t status, uint32_t rc, uint32_t detail, ose::PROCESS to = 0);

  void throwException(exception_level_t level, uint32_t rc, const char* text);

  svcmod_id_t id;
  svcmod_state_t state = svcmod_state_t::Genesis;
  Event_SvcModState stateEvent;
  Event_Exception exceptionEvent;
  uint32_t dispatchRegistration = 0;  // 0: not registered
  Anvil* agent;

 private:
  void handleEventDeviceState(const DeviceStateData& data);
  void handleEventAgentNetAdvert(const AgentNetAdvertData& data);
};

// The base of the NP4GS3 modules: the set of NPs whose tables it keeps.
// Its own NP up, it brings every active NP up to date (addNp of all); a
// peer's NP advertised up while its own is up, that one NP; its own NP
// down, it withdraws them all.
class SvcMod_NP : public SvcMod {
 public:
  SvcMod_NP(svcmod_id_t id, AnvilNP* agent);

  void localDeviceUp(uint32_t np) override;
  void localDeviceDown(uint32_t np) override;
  // Only for peers of hardware type NP4GS3.
  void remoteDeviceUp(ose::PROCESS pid, uint32_t np, agent_hw_type_t hwType) override;
  void remoteDeviceDown(ose::PROCESS pid, uint32_t np, agent_hw_type_t hwType) override;

  // Bring the NPs of the mask up to date, or withdraw them: nothing here.
  virtual void addNp(np_mask_t) {}
  virtual void removeNp(np_mask_t) {}

  AnvilNP* npAgent;
  np_mask_t activeNps = 0;
  uint8_t localNpUp = 0;
  ose::PROCESS creator;  // the agent process
};

// The dispatcher's handler of a request that `serve` of a `Module` takes:
// the user argument names the module; 0 (the loop frees the signal) when it
// names none.
template <class Module, bool (Module::*serve)(ose::SIGNAL** sig)>
int svcmod_dispatch(ose::SIGNAL* sig, uint32_t user) {
  auto* module = static_cast<Module*>(SvcMod::ofHandle(user));
  if (!module) return 0;
  return (module->*serve)(&sig) ? 1 : 0;
}

}  // namespace hal
