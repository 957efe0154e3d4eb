// The agent network: the agents of one system, one per NP, find each other
// through the name "ANVILNET", watch each other, and tell each other when
// their NP becomes available or goes away, so that every service module
// knows which peer NPs are up.
//
// Discovery: every agent that publishes the name is hunted with the hunt
// signal 4392; the found process (not the agent itself) is attached with
// 4393 and recorded as a peer. A peer's end (its attach signal) removes it,
// and when it had advertised, the advert event tells every module that its
// NP is gone. When the agent becomes Enabled (or stops being so) it sends
// its advert 4384 to every peer in ascending process order; the first
// advert of a peer is answered with the agent's own.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "hal/agent/agent_event.h"
#include "hal/agent/agent_types.h"
#include "hal/agent/handled.h"
#include "ose/ose.h"

namespace hal {

class Anvil;

// One peer agent. The advertised values are 0 until its first advert.
struct AgentNetEntry {
  uint32_t advertised = 0;
  ose::OSATTREF attachRef = 0;
  uint32_t fabricAddr = 0;
  agent_hw_type_t hwType = agent_hw_type_t::NP4GS3;
  agent_plat_type_t platType = agent_plat_type_t(0);
  std::string path;  // its name as published
};

class AgentNet : public AgentEventObserver, public Handled<AgentNet> {
 public:
  explicit AgentNet(Anvil& agent);

  // Registers the dispatch map (Fatal DISPATCH_REG_FAIL), publishes the
  // name (Fatal EZNS_REG_FAIL) and follows it (Fatal EZNS_SUB_FAIL); looks
  // up the master agent's process.
  void init();
  // Withdraws the subscription (Fatal EZNS_UNSUB_FAIL), the name (Fatal
  // EZNS_DEREG_FAIL) and the map (Fatal DISPATCH_DEREG_FAIL), and forgets
  // the peers without events.
  void cleanup();

  // Records a peer; one already recorded stays as it is.
  void addAgent(ose::PROCESS pid, const char* path, ose::OSATTREF attachRef);
  // Forgets a peer; one that had advertised is announced gone first.
  void remAgent(ose::PROCESS pid);
  void rxAdvert(ose::PROCESS pid, uint8_t available, uint32_t fabricAddr, agent_hw_type_t hwType,
                agent_plat_type_t platType);
  void txAdvert(ose::PROCESS pid, uint8_t available, uint32_t fabricAddr, agent_hw_type_t hwType,
                agent_plat_type_t platType);

  void registerObserver(AgentEventObserver* observer) { advertEvent.addObserver(observer); }
  void deregisterObserver(AgentEventObserver* observer) { advertEvent.remObserver(observer); }
  // The agent's state: Enabled, or no longer, is advertised to every peer.
  void observeEvent(AgentEvent* event, void* data) override;

  // Sends a copy of the whole signal to every peer in ascending process
  // order (a peer whose copy cannot be had gets none) and frees the signal;
  // a null signal does nothing. multicast does the same for the peers of
  // one hardware type.
  void broadcast(ose::SIGNAL** sig);
  void multicast(ose::SIGNAL** sig, agent_hw_type_t hwType);

  void throwException(exception_level_t level, uint32_t rc, const char* text);

  // The master agent's process when it is this agent's own, else 0.
  ose::PROCESS masterProcess() const { return master_; }
  // The master agent's process as the network knows it: this agent's own,
  // or the peer that advertised the master's fabric address; 0 when none.
  ose::PROCESS masterAgentProcess() const;

  // The dispatch map's members and the name-service callbacks.
  bool handle_agent_hunt_sig(ose::SIGNAL** sig);
  bool handle_agent_attach_sig(ose::SIGNAL** sig);
  bool handle_agent_advert_sig(ose::SIGNAL** sig);
  static void agentnet_ezns_addcb(const char* name, const char* path, uint32_t user);
  static void agentnet_ezns_rmcb(const char* name, const char* path, uint32_t user);

  Anvil& agent;
  uint32_t dispatchRegistration = 0;
  Event_AgentNetAdvert advertEvent;
  Event_Exception exceptionEvent;
  std::map<ose::PROCESS, AgentNetEntry> peers;
  // Where the NPs reach the control point, by the agent's platform: blade 0
  // port 0 on the simulator, blade 3 port 65 on Dulvex, else blade 2 port
  // 65.
  uint16_t cpTargetBlade = 0;
  uint8_t cpTargetPort = 0;

 private:
  void handleEventAgentState(const AgentStateData& data);
  void huntPeer(const char* path);
  template <class Wanted>
  void sendCopies(ose::SIGNAL** sig, Wanted wanted);

  ose::PROCESS master_ = 0;
};

}  // namespace hal
