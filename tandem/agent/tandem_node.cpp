// The node, its peers, their sessions and the registered services.

#include "tandem/tandem_node.h"

#include <algorithm>
#include <new>

#include "loadmod/event.h"
#include "ose/bytes.h"
#include "tandem/tandem_agent.h"
#include "tandem/tandem_evt.h"
#include "tandem/tandem_signals.h"
#include "tandem/tandem_trace.h"
#include "tandem_lists.h"
#include "tandem_tables.h"
#include "utils/ezns.h"
#include "kosInetApi/ksl.h"
#include "utils/kalloc.h"

namespace tandem {
namespace {

// Runs the redundancy node: it decides by election whether the local node is active and tells the
// owners of the registered services by signal. The node owns its peers and services, and each peer
// owns its sessions. Contact on the sessions makes a peer alive, living peers count in the
// election, and a changed result sets the node's role, signals the services and sends HELLOs to
// the first peer. The periodic action runs down the same chain and also counts down a delayed
// election. Children leave their list before they are destroyed, because their closing may search
// it.
constexpr int32_t kMaxPreference = 65535;

}  // namespace

// ---------------------------------------------------------------------------
// Services

void TANDEM_Service::send(ose::SIGSELECT number, ose::OSBUFSIZE size) {
  // When there is no buffer the signal is dropped, and a state set by the caller beforehand stays
  // as set.
  ose::SIGNAL* sig = utils::kalloc(size, number);
  if (!sig) {
    TANDEM_TRACE(TANDEM_ERR, "can't get buffer");
    return;
  }
  ose::put32(sig, TandemHeader::kZero, 0);
  ose::put32(sig, TandemHeader::kTag, TandemHeader::kClientTag);
  ose::put32(sig, TandemHeader::kWord, node.id);
  // Only a signal with room for the service fields gets them. The subscriber goes in the top byte:
  // 2 becomes 0x02000000.
  if (size >= TandemServiceSig::kSize) {
    ose::put32(sig, TandemHeader::kVSwitch, uint32_t(subscriber) << 24);
    ose::put32(sig, TandemServiceSig::kService, id);
  }
  // The signal belongs to the receiver from here on and must not be touched again.
  ose::send(&sig, owner);
}

void TANDEM_Service::activate() {
  state = kActive;
  send(TANDEM_ACTIVATE_SERVICE, TandemServiceSig::kSize);
}

void TANDEM_Service::deactivate() {
  state = kInactive;
  send(TANDEM_DEACTIVATE_SERVICE, TandemServiceSig::kSize);
}

// A mere notice: unlike the two calls above it leaves `state` alone.
void TANDEM_Service::redirectAddrChange() { send(TANDEM_REDIRECT_ADDRESSES_CHANGED, kTandemChangedSize); }

// ---------------------------------------------------------------------------
// Peers

TANDEM_Peer::TANDEM_Peer(TANDEM_Node& node, uint32_t id, uint8_t adminState)
    : agent(node.agent), id(id), node(node), adminState(adminState) {}

// Each session goes out of the list before it is destroyed, so that what
// its closing does finds the others only.
TANDEM_Peer::~TANDEM_Peer() {
  while (!sessions.empty()) {
    std::unique_ptr<TANDEM_Session> gone = std::move(sessions.front());
    sessions.pop_front();
    // Has to be set before the end of the loop body, where `gone` destroys the session and its
    // destructor can look at the flag.
    gone->deleting = true;
  }
  // The table row is removed only if `deleting` was set beforehand, as the node's destructor does.
  // deletePeer doesn't set it.
  if (deleting && agent.peerTable) tandem_deletePeerRow(*agent.peerTable, node.id, id);
}

// A session is identified by vRouter and address. If it exists it is returned as it is, and the
// name and state passed in are ignored. The result is null only when memory runs out.
TANDEM_Session* TANDEM_Peer::createSession(uint8_t vRouter, uint32_t ipAddress, const std::string& vRouterName,
                                           uint8_t state) {
  if (TANDEM_Session* existing = findSession(vRouter, ipAddress)) {
    TANDEM_TRACE(TANDEM_ERR, "trying to create session that already exists- realm: %u, ip_address: %u.%u.%u.%u",
                 vRouter, ipAddress >> 24, ipAddress >> 16 & 0xff, ipAddress >> 8 & 0xff, ipAddress & 0xff);
    return existing;
  }
  auto* session = new (std::nothrow) TANDEM_Session(node, *this, vRouter, ipAddress, vRouterName, state);
  if (!session) return nullptr;
  TANDEM_TRACE(TANDEM_DEBUG, "creating session from node: %u to peer %u, realm: %u, ip_address: %u.%u.%u.%u", node.id,
               id, vRouter, ipAddress >> 24, ipAddress >> 16 & 0xff, ipAddress >> 8 & 0xff, ipAddress & 0xff);
  // The session is in the list before it is opened, so a lookup made during the opening finds it.
  sessions.emplace_back(session);
  if (session->allEnabled()) session->openSession();
  return session;
}

TANDEM_Session* TANDEM_Peer::findSession(uint8_t vRouter, uint32_t ipAddress) const {
  auto it = std::find_if(sessions.begin(), sessions.end(),
                         [&](const auto& s) { return s->vRouter == vRouter && s->ipAddress == ipAddress; });
  return it == sessions.end() ? nullptr : it->get();
}

// Orders by name, then by address, and returns the smallest session after the given pair, which
// need not exist itself. With ("a", 5), ("a", 9) and ("b", 1), the one after ("a", 5) is ("a", 9),
// and the one after that is ("b", 1). The list is unsorted, so all of it is searched.
TANDEM_Session* TANDEM_Peer::nextSession(const std::string& vRouterName, uint32_t ipAddress) const {
  TANDEM_Session* best = nullptr;
  for (const auto& s : sessions) {
    const bool after = s->vRouterName != vRouterName ? s->vRouterName > vRouterName : s->ipAddress > ipAddress;
    if (after && (!best || s->precedes(best->vRouterName, best->ipAddress))) best = s.get();
  }
  return best;
}

void TANDEM_Peer::deleteSession(uint8_t vRouter, uint32_t ipAddress) {
  TANDEM_TRACE(TANDEM_DEBUG, "deleting session - realm: %u, ip_address: %u.%u.%u.%u", vRouter, ipAddress >> 24,
               ipAddress >> 16 & 0xff, ipAddress >> 8 & 0xff, ipAddress & 0xff);
  auto it = std::find_if(sessions.begin(), sessions.end(),
                         [&](const auto& s) { return s->vRouter == vRouter && s->ipAddress == ipAddress; });
  if (it == sessions.end()) return;
  std::unique_ptr<TANDEM_Session> gone = std::move(*it);
  sessions.erase(it);
}

// Contact on one session is enough, and the peer's admin state plays no part. Callers that care,
// such as the election, test that state themselves.
bool TANDEM_Peer::isAlive() const {
  return std::any_of(sessions.begin(), sessions.end(), [](const auto& s) { return s->hasContact(); });
}

bool TANDEM_Peer::isOperational() const {
  return adminState == kTandemEnabled &&
         std::any_of(sessions.begin(), sessions.end(), [](const auto& s) { return s->isOperational(); });
}

void TANDEM_Peer::activatePeer() {
  for (const auto& s : sessions) {
    if (s->adminState != kTandemEnabled) continue;
    // The listener for the session's vRouter is asked for before the session opens. Sessions
    // sharing a vRouter ask for it once each.
    node.openListener(s->vRouter);
    s->openSession();
  }
}

// Closing leaves the sessions in the list, ready for activatePeer to open them again. closeSession
// must not remove entries from that list while this loop runs.
void TANDEM_Peer::deactivatePeer() {
  for (const auto& s : sessions)
    if (s->adminState == kTandemEnabled) s->closeSession();
}

void TANDEM_Peer::sendAllHellos() {
  for (const auto& s : sessions)
    if (s->isOperational()) s->sendHello();
}

void TANDEM_Peer::periodicAction() {
  for (const auto& s : sessions) s->periodicAction();
}

// ---------------------------------------------------------------------------
// The node

TANDEM_Node::TANDEM_Node(TANDEM_Agent& agent, uint32_t id, uint8_t adminState)
    : agent(agent), id(id), adminState(adminState) {
  if (adminState == kTandemEnabled) registerTandemService();
}

// Disabled first, so that no session keeps a listener open; each peer goes
// out of the list before it is destroyed.
TANDEM_Node::~TANDEM_Node() {
  deregisterTandemService();
  adminState = kTandemDisabled;
  for (unsigned v = 0; v < kTandemVRouters; ++v)
    if (listening[v]) closeListener(uint8_t(v));
  while (!peers.empty()) {
    std::unique_ptr<TANDEM_Peer> gone = std::move(peers.front());
    peers.pop_front();
    gone->deleting = true;
  }
  // The services go after the peers, so an election caused by a closing session would still find
  // them in place.
  services.clear();
  for (KslRecord& record : kslRecords_)
    if (record.env) kosInetApi::ksl_env_Cleanup(record.env, agent.dispatcher);
}

// `state` counts only for a new peer; one that already exists is returned with its admin state
// unchanged.
TANDEM_Peer* TANDEM_Node::createPeer(uint32_t peerId, uint8_t state) {
  if (TANDEM_Peer* existing = findPeer(peerId)) {
    TANDEM_TRACE(TANDEM_DEBUG, "Node: %u, peer %u already exists", id, peerId);
    return existing;
  }
  auto* peer = new (std::nothrow) TANDEM_Peer(*this, peerId, state);
  if (!peer) {
    TANDEM_TRACE(TANDEM_ERR, "Node: %u, can't create peer %u", id, peerId);
    return nullptr;
  }
  peers.emplace_back(peer);
  TANDEM_TRACE(TANDEM_DEBUG, "Node: %u, created peer %u", id, peerId);
  return peer;
}

TANDEM_Peer* TANDEM_Node::findPeer(uint32_t peerId) const { return find_by_id(peers, peerId); }
TANDEM_Peer* TANDEM_Node::nextPeer(uint32_t peerId) const { return next_by_id(peers, peerId); }
TANDEM_Peer* TANDEM_Node::firstPeer() const { return first_by_id(peers); }
// A peer that was alive takes its vote with it.
void TANDEM_Node::deletePeer(uint32_t peerId) {
  const TANDEM_Peer* peer = findPeer(peerId);
  // Must be asked before the erase, after which `peer` points to a destroyed object. The election
  // in turn follows the erase, so that the peer is no longer counted.
  const bool alive = peer && peer->isAlive();
  erase_by_id(peers, peerId);
  if (alive) runElection();
}

// --- Services

void TANDEM_Node::registerService(uint8_t subscriber, uint32_t serviceId, ose::PROCESS owner) {
  const tandem_service_key_t key{subscriber, serviceId};
  TANDEM_Service* service = nullptr;
  if (auto it = services.find(key); it != services.end()) {
    TANDEM_TRACE(TANDEM_ERR, "Node: %u, service %u already exists", id, serviceId);
    service = it->second.get();
    // Registering again hands the service to the new owner, who then gets the signal below like a
    // first-time owner.
    service->owner = owner;
  } else {
    service = new (std::nothrow) TANDEM_Service(*this, subscriber, serviceId, owner);
    if (!service) {
      TANDEM_TRACE(TANDEM_ERR, "Node: %u, can't create service %u", id, serviceId);
      return;
    }
    services.emplace(key, service);
    TANDEM_TRACE(TANDEM_DEBUG, "Node: %u, created service %u", id, serviceId);
  }
  // Every successful registration is answered at once, so the owner learns its role without
  // waiting for an election. Outside the all-or-none mode the answer is to deactivate, even on an
  // active node.
  if (electionMode == kTandemAllOrNone && isActive())
    service->activate();
  else
    service->deactivate();
}

void TANDEM_Node::deregisterService(uint8_t subscriber, uint32_t serviceId) {
  auto it = services.find({subscriber, serviceId});
  if (it == services.end()) {
    TANDEM_TRACE(TANDEM_ERR, "Node: %u, can't delete service %u", id, serviceId);
    return;
  }
  TANDEM_TRACE(TANDEM_ERR, "Node: %u, deleting service %u", id, serviceId);
  // The owner gets no signal about this; the service merely drops out of later notices.
  services.erase(it);
}

void TANDEM_Node::activateAll() {
  for (auto& [key, service] : services) service->activate();
}

void TANDEM_Node::deactivateAll() {
  for (auto& [key, service] : services) service->deactivate();
}

void TANDEM_Node::redirectAddrChange() {
  for (auto& [key, service] : services) service->redirectAddrChange();
}

// --- The election

void TANDEM_Node::sendFirstPeerHellos() {
  // HELLOs go only to the peer with the smallest id, and there only on operational sessions.
  if (TANDEM_Peer* peer = firstPeer()) peer->sendAllHellos();
}

void TANDEM_Node::runElection() {
  // The local node always stands, so the election has a result even without any peer.
  uint32_t candidate = id;
  const uint16_t preference = currentElectionPreference;
  for (const auto& peer : peers) {
    // Peers without contact or disabled by configuration don't take part, whatever preference they
    // last reported.
    if (!peer->isAlive() || peer->adminState != kTandemEnabled) continue;
    if (peer->lastReportedElectionPreference > preference ||
        (peer->lastReportedElectionPreference == preference && peer->id > candidate))
      candidate = peer->id;
  }
  // An unchanged result ends here, so repeated elections raise no events, send no signals and
  // don't count as changes.
  if (candidate == electedNodeId) return;
  TANDEM_TRACE(TANDEM_DEBUG, "Node: %u, Election results: old: %u. new: %u", id, electedNodeId, candidate);
  ++electionChanges;
  const uint32_t old = electedNodeId;
  electedNodeId = candidate;
  // The role is tested before electedState is changed below. That is how a real change of the
  // local role is told from a change between other nodes.
  if (candidate != id && isActive()) {
    TANDEM_TRACE(TANDEM_DEBUG, "Node: %u (Local) is no longer active", id);
    loadmod::genevent(&tandemEvtRec_LocalNodeUnelected, candidate, id);
    loadmod::genevent(&tandemIntEvtRec_LocalNodeUnelected, candidate, id);
    // Takes back the bonus of the active role, but never raises the value. With a preference of
    // 100, 120 drops to 100, while a value already reduced to 60 stays 60.
    if (currentElectionPreference > electionPreference) currentElectionPreference = electionPreference;
    // The new role is set before services and peers are told, so whatever they trigger already
    // sees it.
    electedState = kTandemBackup;
    deactivateAll();
    sendFirstPeerHellos();
  } else if (candidate == id && !isActive()) {
    TANDEM_TRACE(TANDEM_DEBUG, "Node: %u (Local) has become active", id);
    loadmod::genevent(&tandemEvtRec_LocalNodeElected, candidate, old);
    loadmod::genevent(&tandemIntEvtRec_LocalNodeElected, candidate, id);
    // The bonus applies only while the sum stays below 65535. Preference 100 with increase 20
    // gives 120; with 65500 and 35 the test is 35 > 35, so the current value stays as it was.
    if (kMaxPreference - int32_t(electionPreference) > int32_t(electedIncrease))
      currentElectionPreference = uint16_t(electionPreference + electedIncrease);
    electedState = kTandemActive;
    activateAll();
    sendFirstPeerHellos();
  } else {
    // The local role is unaffected here, so neither signals nor HELLOs are sent.
    TANDEM_TRACE(TANDEM_DEBUG, "Node: %u (Non-local) has become active", candidate);
    loadmod::genevent(&tandemEvtRec_OtherNodeElected, candidate, old);
  }
}

// Replaces the current value as well, so earlier reductions are forgotten. No election is run
// here; the value counts from the next one.
void TANDEM_Node::setElectionPreference(uint16_t value) {
  electionPreference = value;
  if (isActive() && kMaxPreference - int32_t(value) > int32_t(electedIncrease))
    currentElectionPreference = uint16_t(value + electedIncrease);
  else
    currentElectionPreference = value;
}

// On an active node the old bonus is taken out before the new one goes in: 120 with an increase of
// 20 changed to 50 goes to 100, then 150. Either step is skipped if it would leave the 16-bit
// range. An inactive node only stores the value for its next election.
void TANDEM_Node::setElectedIncrease(uint16_t value) {
  if (isActive()) {
    if (currentElectionPreference > electedIncrease) currentElectionPreference -= electedIncrease;
    if (kMaxPreference - int32_t(currentElectionPreference) > int32_t(value)) currentElectionPreference += value;
  }
  electedIncrease = value;
}

// 0 asks for the lowest preference, not for no change. Other values are subtracted only if
// something remains: from 30, a value of 10 leaves 20, and a value of 30 leaves 30.
void TANDEM_Node::reduceElectionPreference(uint16_t value) {
  if (value == 0)
    currentElectionPreference = 0;
  else if (currentElectionPreference > value)
    currentElectionPreference -= value;
}

// --- Life

void TANDEM_Node::periodicAction() {
  if (listenerCount > 0) checkListeners();
  for (const auto& peer : peers) peer->periodicAction();
  // A delay of 3 runs the election on the third call, and 0 means none is pending. It comes after
  // the peers' own work, so it uses their latest state.
  if (electionDelay != 0 && --electionDelay == 0) runElection();
}

void TANDEM_Node::activateNode() {
  registerTandemService();
  for (const auto& peer : peers)
    if (peer->adminState == kTandemEnabled) peer->activatePeer();
}

void TANDEM_Node::deactivateNode() {
  deregisterTandemService();
  for (const auto& peer : peers) {
    if (peer->adminState != kTandemEnabled) continue;
    peer->deactivatePeer();
    if (TANDEM_Session* first = peer->firstSession()) closeListener(first->vRouter);
  }
  // Runs after the sessions are closed, so that it judges the peers by the contact they have left.
  runElection();
}

bool TANDEM_Node::isOperational() const {
  return std::any_of(peers.begin(), peers.end(), [](const auto& p) { return p->isOperational(); });
}

// A failure is only traced, and the node carries on without the name being registered.
void TANDEM_Node::registerTandemService() {
  if (utils::ezns_RegisterName(agent.ezns, kTandemServiceName) == utils::EZNS_DONE)
    TANDEM_TRACE(TANDEM_DEBUG, "Registered %s service on Name Server\n", kTandemServiceName);
  else
    TANDEM_TRACE(TANDEM_ERR, "Unable to register %s service on Name Server!\n", kTandemServiceName);
}

void TANDEM_Node::deregisterTandemService() {
  if (utils::ezns_DeregisterName(agent.ezns, kTandemServiceName) == utils::EZNS_DONE)
    TANDEM_TRACE(TANDEM_DEBUG, "Deregistered %s service on Name Server\n", kTandemServiceName);
  else
    TANDEM_TRACE(TANDEM_ERR, "Unable to deregister %s service on Name Server!\n", kTandemServiceName);
}

}  // namespace tandem
