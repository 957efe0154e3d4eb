// The agent network.

#include "hal/agent/agent_net.h"

#include <cstring>

#include "hal/agent/anvil.h"
#include "hal/agent/anvil_rc.h"
#include "hal/agent/hal_signals.h"
#include "hal/agent/haltrace.h"
#include "hal/agent/hunt_path.h"
#include "loadmod/runtime.h"
#include "ose/bytes.h"
#include "utils/dispatch.h"
#include "utils/ezns.h"
#include "utils/fmt.h"
#include "utils/kalloc.h"

namespace hal {
namespace {

const char* avail_text(uint8_t available) { return available == 1 ? "T" : "F"; }

// Fits a member handler to the dispatcher's plain callback. The user value is the handle given at
// registration; when it no longer leads to an object, the signal is left unconsumed. The three
// handlers return false and free nothing, so the buffer stays with the dispatcher's caller.
template <bool (AgentNet::*handler)(ose::SIGNAL**)>
int dispatch_to(ose::SIGNAL* sig, uint32_t user) {
  AgentNet* net = AgentNet::ofHandle(user);
  return net ? (net->*handler)(&sig) : 0;
}

const utils::dispatch_map_s agentnet_dispatch_map[] = {
    {AgentNetHuntSig::kHunt, dispatch_to<&AgentNet::handle_agent_hunt_sig>},
    {AgentNetHuntSig::kAttach, dispatch_to<&AgentNet::handle_agent_attach_sig>},
    {AgentNetAdvertSig::kNumber, dispatch_to<&AgentNet::handle_agent_advert_sig>},
};

}  // namespace

AgentNet::AgentNet(Anvil& agent) : agent(agent) {
  // Known from the platform alone: set with the object, so that the service
  // modules read it also where the network is never started.
  const agent_plat_type_t platform = agent.platType;
  // Dulvex gets blade 3 and port 65, SimTrelis 0 and 0, any other platform blade 2 and port 65.
  cpTargetBlade = platform == agent_plat_type_t::SimTrelis ? 0 : platform == agent_plat_type_t::Dulvex ? 3 : 2;
  cpTargetPort = platform == agent_plat_type_t::SimTrelis ? 0 : 65;
}

// The handlers are registered before the name is subscribed to, because each name reported starts
// a hunt whose answer arrives as a signal. Each failure is fatal and ends the process, so nothing
// is undone along the way.
void AgentNet::init() {
  if (utils::dispatch_Register(agent.getDispHandle(), agentnet_dispatch_map, std::size(agentnet_dispatch_map),
                               &dispatchRegistration, handle()) != utils::DISPATCH_DONE)
    throwException(exception_level_t::Fatal, DISPATCH_REG_FAIL, "agent network");
  if (utils::ezns_RegisterName(agent.getEZNSHandle(), kAgentNetName) != utils::EZNS_DONE)
    throwException(exception_level_t::Fatal, EZNS_REG_FAIL, kAgentNetName);
  if (utils::ezns_SubscribeName(agent.getEZNSHandle(), kAgentNetName, agentnet_ezns_addcb, agentnet_ezns_rmcb,
                                handle()) != utils::EZNS_DONE)
    throwException(exception_level_t::Fatal, EZNS_SUB_FAIL, kAgentNetName);
  // The service modules tell the master agent by its process: the agent
  // process named after the master's fabric address, when that is this one.
  char master[32];
  utils::snprintf(master, sizeof master, "anvil:255.%u", Anvil::masterFabricAddr(agent.platType));
  ose::PROCESS found = 0;
  // Stays 0 when the master is another process; masterAgentProcess then looks for it among the
  // peers.
  master_ = ose::hunt(master, 0, &found, nullptr) && found == ose::current_process() ? found : 0;
}

ose::PROCESS AgentNet::masterAgentProcess() const {
  if (master_) return master_;
  const uint32_t masterAddr = Anvil::masterFabricAddr(agent.platType);
  // An entry's address means something only once the peer has advertised it. Until the master has
  // done so the result is 0, which callers must expect.
  for (const auto& [pid, peer] : peers)
    if (peer.advertised && peer.fabricAddr == masterAddr) return pid;
  return 0;
}

// Undoes init in reverse, so no new hunt starts once the handlers are gone. The peers are dropped
// without an advert event.
void AgentNet::cleanup() {
  if (utils::ezns_UnsubscribeName(agent.getEZNSHandle(), kAgentNetName) != utils::EZNS_DONE)
    throwException(exception_level_t::Fatal, EZNS_UNSUB_FAIL, kAgentNetName);
  if (utils::ezns_DeregisterName(agent.getEZNSHandle(), kAgentNetName) != utils::EZNS_DONE)
    throwException(exception_level_t::Fatal, EZNS_DEREG_FAIL, kAgentNetName);
  if (utils::dispatch_Deregister(agent.getDispHandle(), dispatchRegistration) != utils::DISPATCH_DONE)
    throwException(exception_level_t::Fatal, DISPATCH_DEREG_FAIL, "agent network");
  dispatchRegistration = 0;
  peers.clear();
}

void AgentNet::agentnet_ezns_addcb(const char* name, const char* path, uint32_t user) {
  HALTRACE(HAL_COMP_AGENT, HAL_LVL_DEBUG, "agentnet_ezns_addcb: name(%s), path(%s)", name ? name : "",
           path ? path : "");
  AgentNet* net = ofHandle(user);
  // Compares only the length of kAgentNetName, so a name that continues after it is accepted too.
  if (!net || !name || !path || std::strncmp(name, kAgentNetName, std::strlen(kAgentNetName)) != 0) return;
  net->huntPeer(path);
}

// Only traces: a peer is removed when the kernel reports its end through the attach signal, not
// when its name goes.
void AgentNet::agentnet_ezns_rmcb(const char* name, const char* path, uint32_t) {
  HALTRACE(HAL_COMP_AGENT, HAL_LVL_DEBUG, "agentnet_ezns_rmcb: name(%s), path(%s)", name ? name : "", path ? path : "");
}

// The hunt does not wait. Its signal comes back to handle_agent_hunt_sig once the process exists,
// with that process as sender, and carries the path so that the handler can check the sender
// against it. If the signal cannot be made, there is no hunt.
void AgentNet::huntPeer(const char* path) {
  ose::SIGNAL* hunt = hunt_path_signal(AgentNetHuntSig::kHunt, path);
  if (hunt) ose::hunt(path, 0, nullptr, &hunt);
}

bool AgentNet::handle_agent_hunt_sig(ose::SIGNAL** sig) {
  const ose::PROCESS peer = ose::sender(sig);
  HALTRACE(HAL_COMP_AGENT, HAL_LVL_DEBUG, "hunt sig received from 0x%X", peer);
  const char* path = hunt_path_of(sig);
  // Only the answer to a hunt of ours: its sender holds the name hunted.
  if (!path || !holds_hunted_name(peer, path)) {
    HALTRACE(HAL_COMP_AGENT, HAL_LVL_ERR, "hunt sig from 0x%X dropped", peer);
    return false;
  }
  // This agent publishes the same name it subscribes to, so it can find itself. A peer already
  // known must not be attached to a second time.
  if (peer == ose::current_process() || peers.count(peer)) return false;
  ose::SIGNAL* watch = hunt_path_signal(AgentNetHuntSig::kAttach, path);
  // Without a watch signal the peer is not added, as its end would go unnoticed and the entry
  // would stay for good.
  if (!watch) return false;
  addAgent(peer, path, ose::attach(&watch, peer));
  return false;
}

bool AgentNet::handle_agent_attach_sig(ose::SIGNAL** sig) {
  const ose::PROCESS ended = ose::sender(sig);
  HALTRACE(HAL_COMP_AGENT, HAL_LVL_DEBUG, "attach sig received from 0x%X", ended);
  // Only the kernel's report of a peer's end.
  if (!hunt_path_of(sig) || !peers.count(ended) || !loadmod::is_death_notice(ended)) {
    HALTRACE(HAL_COMP_AGENT, HAL_LVL_ERR, "attach sig from 0x%X dropped", ended);
    return false;
  }
  // The reference is used up with the delivery and must not be taken for a live attach.
  peers[ended].attachRef = 0;  // delivered
  remAgent(ended);
  return false;
}

// The entry starts as not advertised, and no advert goes out here. The exchange begins when either
// side enters or leaves Enabled.
void AgentNet::addAgent(ose::PROCESS pid, const char* path, ose::OSATTREF attachRef) {
  HALTRACE(HAL_COMP_AGENT, HAL_LVL_DEBUG, "Adding Agent: pid(0x%X), path(%s), ref(%u)", pid, path, attachRef);
  AgentNetEntry entry;
  entry.attachRef = attachRef;
  entry.path = path;
  peers.try_emplace(pid, std::move(entry));
}

void AgentNet::remAgent(ose::PROCESS pid) {
  HALTRACE(HAL_COMP_AGENT, HAL_LVL_DEBUG, "Removing Agent: pid(0x%X)", pid);
  auto it = peers.find(pid);
  if (it == peers.end()) return;
  // Observers hear of the loss only if they could have heard of the peer before. They get
  // availability 0 with the address and types last advertised.
  if (it->second.advertised) {
    AgentNetAdvertData data{0, it->second.fabricAddr, it->second.hwType, it->second.platType, pid};
    advertEvent.trigger(&data);
  }
  // Erased after the event, so observers still find the entry, and by pid, which also holds if one
  // of them has removed it meanwhile.
  peers.erase(pid);
}

void AgentNet::observeEvent(AgentEvent* event, void* data) {
  // The id decides what data points to, so it is checked before the cast.
  if (event->id() == kEventAgentState) handleEventAgentState(*static_cast<const AgentStateData*>(data));
}

void AgentNet::handleEventAgentState(const AgentStateData& data) {
  const bool was = data.oldState == agent_state_t::Enabled, is = data.newState == agent_state_t::Enabled;
  // Only crossing the Enabled boundary is advertised: Initialized to Disabled sends nothing,
  // Disabled to Enabled sends 1, and Enabled to Disabled sends 0.
  if (was == is) return;
  for (const auto& [pid, entry] : peers) txAdvert(pid, is ? 1 : 0, agent.fabricAddr, agent.hwType, agent.platType);
}

void AgentNet::txAdvert(ose::PROCESS pid, uint8_t available, uint32_t fabricAddr, agent_hw_type_t hwType,
                        agent_plat_type_t platType) {
  HALTRACE(HAL_COMP_AGENT, HAL_LVL_DEBUG, "txAdvert: pid(0x%X), avail(%s), addr(%u), hw_type(%s), plat_type(%s)", pid,
           avail_text(available), fabricAddr, str_agent_hw_type(hwType), str_agent_plat_type(platType));
  ose::SIGNAL* advert = utils::bkalloc(AgentNetAdvertSig::kSize, AgentNetAdvertSig::kNumber);
  // The advert is dropped without a retry; the peer keeps its earlier view until the next one.
  if (!advert) return;
  ose::put8(advert, AgentNetAdvertSig::kAvailable, available);
  ose::put32(advert, AgentNetAdvertSig::kFabricAddr, fabricAddr);
  ose::put32(advert, AgentNetAdvertSig::kHwType, uint32_t(hwType));
  ose::put32(advert, AgentNetAdvertSig::kPlatType, uint32_t(platType));
  ose::send(&advert, pid);
}

bool AgentNet::handle_agent_advert_sig(ose::SIGNAL** sig) {
  const ose::PROCESS from = ose::sender(sig);
  HALTRACE(HAL_COMP_AGENT, HAL_LVL_DEBUG, "agent advert sig received from 0x%X", from);
  // The size is checked before the fields are read, and only version 0 is understood. The
  // enumerations are taken over as they come, without a range check.
  if (ose::sigsize(sig) < AgentNetAdvertSig::kSize || ose::get32(*sig, HalHeader::kVersion) != 0) return false;
  rxAdvert(from, ose::get8(*sig, AgentNetAdvertSig::kAvailable), ose::get32(*sig, AgentNetAdvertSig::kFabricAddr),
           agent_hw_type_t(ose::get32(*sig, AgentNetAdvertSig::kHwType)),
           agent_plat_type_t(ose::get32(*sig, AgentNetAdvertSig::kPlatType)));
  return false;
}

void AgentNet::rxAdvert(ose::PROCESS pid, uint8_t available, uint32_t fabricAddr, agent_hw_type_t hwType,
                        agent_plat_type_t platType) {
  HALTRACE(HAL_COMP_AGENT, HAL_LVL_DEBUG, "rxAdvert: pid(0x%X), avail(%s), addr(%u), hw_type(%s), plat_type(%s)", pid,
           avail_text(available), fabricAddr, str_agent_hw_type(hwType), str_agent_plat_type(platType));
  auto it = peers.find(pid);
  // An advert from a process that has not been hunted and attached is ignored.
  if (it == peers.end()) return;
  AgentNetEntry& entry = it->second;
  // The first advert from a peer is answered with our own, later ones are not, which ends the
  // exchange. If A becomes enabled, it adverts to B; B answers; A, hearing B for the first time,
  // answers once more; B already has A marked and stays quiet.
  if (!entry.advertised)
    txAdvert(pid, agent.state == agent_state_t::Enabled ? 1 : 0, agent.fabricAddr, agent.hwType, agent.platType);
  entry.advertised = 1;
  entry.fabricAddr = fabricAddr;
  entry.hwType = hwType;
  entry.platType = platType;
  AgentNetAdvertData data{available, fabricAddr, hwType, platType, pid};
  // Raised for each advert of a known peer, including one that repeats the same values.
  advertEvent.trigger(&data);
}

// Takes over the signal: each wanted peer gets a copy, and the original is freed and never sent,
// even when no peer matches. This process is not among the peers, so it gets no copy. A copy that
// fails is traced and the remaining peers are still served.
template <class Wanted>
void AgentNet::sendCopies(ose::SIGNAL** sig, Wanted wanted) {
  if (!*sig) return;
  for (const auto& [pid, entry] : peers) {
    if (!wanted(entry)) continue;
    ose::SIGNAL* copy = utils::sig_copy(*sig);
    if (copy)
      ose::send(&copy, pid);
    else
      HALTRACE(HAL_COMP_AGENT, HAL_LVL_ERR, "no copy of signal %u for 0x%X", ose::get32(*sig, 0), pid);
  }
  ose::free_buf(sig);
}

// Reaches each attached peer, whether or not it has advertised.
void AgentNet::broadcast(ose::SIGNAL** sig) {
  sendCopies(sig, [](const AgentNetEntry&) { return true; });
}

// The type is the one last advertised; a peer that has not advertised is matched by its entry's
// initial value.
void AgentNet::multicast(ose::SIGNAL** sig, agent_hw_type_t hwType) {
  sendCopies(sig, [hwType](const AgentNetEntry& entry) { return entry.hwType == hwType; });
}

// Raises an event and throws nothing in the C++ sense: with Fatal the process is killed, with Warn
// the call returns and the caller carries on.
void AgentNet::throwException(exception_level_t level, uint32_t rc, const char* text) {
  exceptionEvent.toss(level, rc, text);
}

}  // namespace hal
