// The agent object: one per agent process "anvil:255.<NP>", the only
// program that talks to its network processor.
//
// init brings up the management process "halMgmt", the dispatcher and the
// name-service client, the driver's support (virtual), the agent network,
// the device and the service modules (virtual), and leaves the agent
// Initialized; the first service module whose NP comes up makes it Enabled.
// receiveLoop serves signals until the stop signal; cleanup undoes init in
// its own order and leaves the agent in Genesis.
#pragma once

#include <cstdint>
#include <memory>

#include "hal/agent/agent_event.h"
#include "hal/agent/agent_net.h"
#include "hal/agent/agent_types.h"
#include "hal/agent/hal_signals.h"
#include "ose/ose.h"

namespace utils {
class Dispatcher;
class EZNS;
}  // namespace utils

namespace hal {

class HALDevice;
class SvcMod;

class Anvil : public AgentEventObserver {
 public:
  Anvil(uint32_t fabricAddr, agent_hw_type_t hwType, agent_plat_type_t platType, const anvil_plat_config_s& config,
        HALDevice& device);
  ~Anvil() override;
  Anvil(const Anvil&) = delete;
  Anvil& operator=(const Anvil&) = delete;

  // A service module reaching Up makes the agent Enabled.
  void observeEvent(AgentEvent* event, void* data) override;
  // The module of `id`, null for an unknown id.
  virtual SvcMod* getSvcMod(svcmod_id_t id) = 0;
  virtual void initSupport() = 0;
  virtual void cleanupSupport() = 0;
  virtual void initSvcMods() = 0;
  virtual void cleanupSvcMods() = 0;
  // Makes the upcalls of the answers the driver has ready for the agent
  // (those its calls gave at once), before the loop's next receive.
  virtual void deliverReadyUpcalls() {}

  void init();
  void cleanup();
  // Dispatches every signal until the stop signal comes from a process of
  // the agent's own module; re-creates halMgmt when it ends.
  void receiveLoop();

  // Makes the module observe the device and the agent network (a null
  // module is Fatal INVALID_ARG), or stop observing them.
  void registerSvcMod(SvcMod* module);
  void deregisterSvcMod(SvcMod* module);

  // Remembers the state and triggers the state event {old, new}.
  void setState(agent_state_t state);

  utils::Dispatcher* getDispHandle() const { return dispatcher_; }
  utils::EZNS* getEZNSHandle() const { return ezns_; }

  // Tosses the exception event; level Fatal ends the process.
  void throwException(exception_level_t level, uint32_t rc, const char* text);

  // Whether this agent serves the system-wide services: the agent of NP 0 on
  // the simulator, of NP 3 on Dulvex, of NP 2 on every other platform. The
  // four answer the same test.
  bool tmMaster() const { return isMaster(); }
  bool corralMaster() const { return isMaster(); }
  bool policyMaster() const { return isMaster(); }
  bool L2L3Master() const { return isMaster(); }
  // The fabric address of the master agent on `platType`.
  static uint32_t masterFabricAddr(agent_plat_type_t platType);

  // Starts a new "halMgmt" (stack 4096, priority 20), watches it and sends
  // it its start signal.
  void createMgmtProcess();
  ose::PROCESS halMgmtProcess() const { return halMgmt_; }

  agent_plat_type_t platType;
  anvil_plat_config_s platConfig;
  AgentNet agentNet;
  HALDevice& device;
  uint32_t fabricAddr;
  agent_hw_type_t hwType;
  agent_state_t state = agent_state_t::Genesis;
  Event_AgentState stateEvent;
  Event_Exception exceptionEvent;

 protected:
  // The system libraries' handles; a test agent may change them.
  utils::Dispatcher* dispatcher_ = nullptr;
  utils::EZNS* ezns_ = nullptr;

 private:
  bool isMaster() const { return fabricAddr == masterFabricAddr(platType); }
  void initSystemLibs();
  void cleanupSystemLibs();
  // Whether `from` may stop the agent: a process of its own module.
  static bool fromOwnModule(ose::PROCESS from);

  ose::PROCESS halMgmt_ = 0;
};

}  // namespace hal
