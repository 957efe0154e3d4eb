// The redundancy process's management tables.

#include "tandem_tables.h"

#include <string>

#include "cairn/embmgt/em_lib.h"
#include "tandem/tandem_agent.h"
#include "cairn/embmgt/signals/cairn_signals.h"
#include "ose/bytes.h"
#include "tandem/tandem_trace.h"
#include "tandem_ip_schema.h"
#include "tandem_schema.h"

namespace tandem {
namespace {

using cairn::cairn_err;
using cairn::CAIRN_INVALID_FIELD;
using cairn::CAIRN_NO_ENTRY;
using cairn::CAIRN_SUCCESS;

constexpr uint32_t kSystemWide = 0xff00;  // subscriber 255, realm 0
constexpr uint32_t kNoVRouter = 255;
constexpr uint32_t kOperDown = 0, kOperUp = 1;
constexpr uint32_t kMaster = 1, kBackup = 2, kIncapable = 3;

// The row's defaults, as the document gives them.
constexpr uint32_t kDefaultPreference = 100, kDefaultIncrease = 100, kDefaultHelloTime = 1, kDefaultMissing = 3;

// A table object of the agent, system-wide.
template <class Codec>
class AgentTable : public Codec {
 public:
  explicit AgentTable(cairn::em_Lib* lib) : Codec(lib, cairn::OWNER, kSystemWide) {}

 protected:
  // The answer with message `number` (0: none), field `fx` in error (or
  // none) and `result`.
  cairn_err refuse(cairn_err result, uint8_t number, int fx = -1) {
    if (number) this->message(number);
    if (fx >= 0) this->flagField(unsigned(fx));
    return result;
  }
  // The value of field `fx`, or `otherwise` when the request leaves it out.
  uint32_t valueOr(unsigned fx, uint32_t value, uint32_t otherwise) const {
    return this->isPresent(fx) ? value : otherwise;
  }
  // Whether field `fx`, when present, lies in [low, high]; flagged when not.
  bool inRange(unsigned fx, uint32_t value, uint32_t low, uint32_t high) {
    if (!this->isPresent(fx) || (value >= low && value <= high)) return true;
    this->flagField(fx);
    return false;
  }
  bool changes(unsigned fx, uint32_t value, uint32_t now) const { return this->isPresent(fx) && value != now; }
  // The node and the peer of a row's keys; none without the agent.
  static TANDEM_Node* nodeOf(uint32_t nodeId) { return pAgent ? pAgent->findNode(nodeId) : nullptr; }
  // The node of `nodeId`, or else the next one: where a walk goes on.
  static TANDEM_Node* nodeOrNext(uint32_t nodeId) {
    TANDEM_Node* node = nodeOf(nodeId);
    return node || !pAgent ? node : pAgent->nextNode(nodeId);
  }
  static TANDEM_Peer* peerOf(uint32_t nodeId, uint32_t peerId) {
    TANDEM_Node* node = nodeOf(nodeId);
    return node ? node->findPeer(peerId) : nullptr;
  }
};

// ---------------------------------------------------------------------------
// The node

class TANDEMNodeTable : public AgentTable<TANDEMNodeBaseTable> {
 public:
  using AgentTable::AgentTable;
  enum Message : uint8_t { kOneNode = 2 };

 protected:
  cairn_err create_imp() override {
    if (!pAgent) return CAIRN_NO_ENTRY;
    if (!valuesOk()) return CAIRN_INVALID_FIELD;
    if (pAgent->firstNode()) return refuse(CAIRN_INVALID_FIELD, kOneNode, nodeId_fx);
    TANDEM_Node* node = pAgent->createNode(nodeId, uint8_t(valueOr(adminState_fx, adminState, kTandemEnabled)));
    if (!node) return CAIRN_NO_ENTRY;
    node->setElectionPreference(uint16_t(valueOr(electionPreference_fx, electionPreference, kDefaultPreference)));
    node->setElectedIncrease(uint16_t(valueOr(electedIncrease_fx, electedIncrease, kDefaultIncrease)));
    node->helloTime = uint16_t(valueOr(helloTime_fx, helloTime, kDefaultHelloTime));
    node->missingHelloCount = uint16_t(valueOr(missingHelloCount_fx, missingHelloCount, kDefaultMissing));
    node->port = uint16_t(valueOr(port_fx, port, kTandemDefaultPort));
    return CAIRN_SUCCESS;
  }

  cairn_err remove_imp() override {
    if (!nodeOf(nodeId)) return CAIRN_NO_ENTRY;
    pAgent->deleteNode(nodeId);
    return CAIRN_SUCCESS;
  }

  // NOLINTNEXTLINE(readability-function-cognitive-complexity): the modify's steps in their order, in one place
  cairn_err modify_imp() override {
    TANDEM_Node* node = nodeOf(nodeId);
    if (!node) return CAIRN_NO_ENTRY;
    if (!valuesOk()) return CAIRN_INVALID_FIELD;
    bool changed = false, restart = false;
    if (changes(electionPreference_fx, electionPreference, node->electionPreference)) {
      node->setElectionPreference(uint16_t(electionPreference));
      changed = true;
    }
    if (changes(electedIncrease_fx, electedIncrease, node->electedIncrease)) {
      node->setElectedIncrease(uint16_t(electedIncrease));
      changed = true;
    }
    if (changes(helloTime_fx, helloTime, node->helloTime)) {
      node->helloTime = uint16_t(helloTime);
      changed = true;
    }
    if (changes(missingHelloCount_fx, missingHelloCount, node->missingHelloCount)) {
      node->missingHelloCount = uint16_t(missingHelloCount);
      changed = true;
    }
    if (changes(port_fx, port, node->port)) {
      node->port = uint16_t(port);
      if (node->adminState == kTandemEnabled) {
        node->adminState = kTandemDisabled;
        node->deactivateNode();
        node->adminState = kTandemEnabled;
        restart = true;
      }
    }
    if (changes(adminState_fx, adminState, node->adminState)) {
      node->adminState = uint8_t(adminState);
      restart = false;
      if (adminState == kTandemEnabled)
        node->activateNode();
      else
        node->deactivateNode();
    }
    if (restart) node->activateNode();
    if (changed) {
      node->sendFirstPeerHellos();
      node->runElection();
    }
    return CAIRN_SUCCESS;
  }

 private:
  // The value types' ranges, which the broker checks first.
  bool valuesOk() {
    bool ok = inRange(port_fx, port, 1, 65535);
    ok = inRange(electionPreference_fx, electionPreference, 0, 65535) && ok;
    ok = inRange(electedIncrease_fx, electedIncrease, 0, 65535) && ok;
    ok = inRange(helloTime_fx, helloTime, 1, 65535) && ok;
    ok = inRange(adminState_fx, adminState, kTandemDisabled, kTandemEnabled) && ok;
    return inRange(missingHelloCount_fx, missingHelloCount, 1, 10) && ok;
  }
};

class TANDEMNodeDynamicTable : public AgentTable<TANDEMNodeDynamicBaseTable> {
 public:
  using AgentTable::AgentTable;

 protected:
  cairn_err get_imp() override { return fill(nodeOf(nodeId)); }
  cairn_err next_imp() override { return fill(pAgent ? pAgent->nextNode(nodeId) : nullptr); }

 private:
  cairn_err fill(const TANDEM_Node* node) {
    if (!node) return CAIRN_NO_ENTRY;
    set_nodeId(node->id);
    set_operStatus(node->isOperational() ? kOperUp : kOperDown);
    set_electedState(node->isActive() ? kMaster : kBackup);
    set_currentElectionPreference(node->currentElectionPreference);
    set_electionChanges(node->electionChanges);
    return CAIRN_SUCCESS;
  }
};

// ---------------------------------------------------------------------------
// The peer

class TANDEMPeerTable : public AgentTable<TANDEMPeerBaseTable> {
 public:
  using AgentTable::AgentTable;
  enum Message : uint8_t { kNodeNotFound = 2, kOnePeer = 3 };

 protected:
  cairn_err create_imp() override {
    TANDEM_Node* node = nodeOf(nodeId);
    if (!node) return refuse(CAIRN_NO_ENTRY, pAgent ? kNodeNotFound : 0);
    if (!valuesOk()) return CAIRN_INVALID_FIELD;
    if (node->firstPeer()) return refuse(CAIRN_INVALID_FIELD, kOnePeer, peerId_fx);
    TANDEM_Peer* peer = node->createPeer(peerId, uint8_t(valueOr(adminState_fx, adminState, kTandemEnabled)));
    if (!peer) return CAIRN_NO_ENTRY;
    peer->port = uint16_t(valueOr(port_fx, port, kTandemDefaultPort));
    return CAIRN_SUCCESS;
  }

  cairn_err remove_imp() override {
    TANDEM_Peer* peer = peerOf(nodeId, peerId);
    if (!peer) return CAIRN_NO_ENTRY;
    peer->node.deletePeer(peerId);
    return CAIRN_SUCCESS;
  }

  cairn_err modify_imp() override {
    TANDEM_Peer* peer = peerOf(nodeId, peerId);
    if (!peer) return CAIRN_NO_ENTRY;
    TANDEM_Node* node = &peer->node;
    if (!valuesOk()) return CAIRN_INVALID_FIELD;
    bool restart = false;
    if (changes(port_fx, port, peer->port)) {
      peer->port = uint16_t(port);
      if (peer->adminState == kTandemEnabled) {
        peer->adminState = kTandemDisabled;
        peer->deactivatePeer();
        peer->adminState = kTandemEnabled;
        restart = true;
      }
    }
    if (changes(adminState_fx, adminState, peer->adminState)) {
      peer->adminState = uint8_t(adminState);
      restart = false;
      if (adminState == kTandemEnabled && node->adminState == kTandemEnabled)
        peer->activatePeer();
      else
        peer->deactivatePeer();
    }
    if (restart) peer->activatePeer();
    return CAIRN_SUCCESS;
  }

 private:
  bool valuesOk() {
    const bool ok = inRange(port_fx, port, 1, 65535);
    return inRange(adminState_fx, adminState, kTandemDisabled, kTandemEnabled) && ok;
  }
};

class TANDEMPeerDynamicTable : public AgentTable<TANDEMPeerDynamicBaseTable> {
 public:
  using AgentTable::AgentTable;

 protected:
  cairn_err get_imp() override { return fill(peerOf(nodeId, peerId)); }
  cairn_err next_imp() override {
    const TANDEM_Node* node = nodeOrNext(nodeId);
    return fill(node ? node->nextPeer(peerId) : nullptr);
  }

 private:
  cairn_err fill(const TANDEM_Peer* peer) {
    if (!peer) return CAIRN_NO_ENTRY;
    set_nodeId(peer->node.id);
    set_peerId(peer->id);
    set_operStatus(peer->isOperational() ? kOperUp : kOperDown);
    set_lastReportedElectedState(peer->lastReportedElectedState == kTandemActive ? kMaster : kBackup);
    set_lastReportedElectionPreference(peer->lastReportedElectionPreference);
    uint32_t local = kMaster;
    if (!peer->isAlive())
      local = kIncapable;
    else if (peer->node.electedNodeId != peer->id)
      local = kBackup;
    set_locallyDeterminedElectedState(local);
    return CAIRN_SUCCESS;
  }
};

// ---------------------------------------------------------------------------
// Sessions

class TANDEMSessionTable : public AgentTable<TANDEMSessionBaseTable> {
 public:
  using AgentTable::AgentTable;
  enum Message : uint8_t { kNodeNotFound = 2, kPeerNotFound = 3 };

 protected:
  cairn_err create_imp() override {
    if (!pAgent) return CAIRN_NO_ENTRY;
    if ((vRouter.index & 0xff) == kNoVRouter) return refuse(CAIRN_INVALID_FIELD, 0, vRouter_fx);
    if (!inRange(adminState_fx, adminState, kTandemDisabled, kTandemEnabled)) return CAIRN_INVALID_FIELD;
    TANDEM_Node* node = pAgent->findNode(nodeId);
    if (!node) return refuse(CAIRN_NO_ENTRY, kNodeNotFound);
    TANDEM_Peer* peer = node->findPeer(peerId);
    if (!peer) return refuse(CAIRN_NO_ENTRY, kPeerNotFound);
    const std::string name = vRouter.name() ? vRouter.name() : "";
    const uint8_t state = uint8_t(valueOr(adminState_fx, adminState, kTandemEnabled));
    return peer->createSession(uint8_t(vRouter.index), ipAddress, name, state) ? CAIRN_SUCCESS : CAIRN_NO_ENTRY;
  }

  cairn_err remove_imp() override {
    TANDEM_Peer* peer = peerOf(nodeId, peerId);
    if (!peer || !peer->findSession(uint8_t(vRouter.index), ipAddress)) return CAIRN_NO_ENTRY;
    peer->deleteSession(uint8_t(vRouter.index), ipAddress);
    return CAIRN_SUCCESS;
  }

  cairn_err modify_imp() override {
    TANDEM_Peer* peer = peerOf(nodeId, peerId);
    TANDEM_Session* session = peer ? peer->findSession(uint8_t(vRouter.index), ipAddress) : nullptr;
    if (!session) return CAIRN_NO_ENTRY;
    if (!isPresent(adminState_fx) || adminState == session->adminState) return CAIRN_SUCCESS;
    if (!inRange(adminState_fx, adminState, kTandemDisabled, kTandemEnabled)) return CAIRN_INVALID_FIELD;
    session->adminState = uint8_t(adminState);
    if (adminState == kTandemEnabled) {
      if (peer->adminState == kTandemEnabled && peer->node.adminState == kTandemEnabled) session->openSession();
    } else if (session->sessionState != TANDEM_Session::kClosed) {
      session->closeSession();
    }
    return CAIRN_SUCCESS;
  }
};

class TANDEMSessionDynamicTable : public AgentTable<TANDEMSessionDynamicBaseTable> {
 public:
  using AgentTable::AgentTable;

 protected:
  cairn_err get_imp() override {
    const TANDEM_Peer* peer = peerOf(nodeId, peerId);
    return fill(peer ? peer->findSession(uint8_t(vRouter.index), ipAddress) : nullptr);
  }
  cairn_err next_imp() override {
    const TANDEM_Node* node = nodeOrNext(nodeId);
    const TANDEM_Peer* peer = node ? node->findPeer(peerId) : nullptr;
    if (!peer && node) peer = node->nextPeer(peerId);
    return fill(peer ? peer->nextSession(vRouter.name() ? vRouter.name() : "", ipAddress) : nullptr);
  }

 private:
  cairn_err fill(const TANDEM_Session* session) {
    if (!session) return CAIRN_NO_ENTRY;
    set_nodeId(session->peer.node.id);
    set_peerId(session->peer.id);
    set_vRouter(cairn::cairn_NamedIndex_t(session->vRouter, nullptr));
    set_ipAddress(session->ipAddress);
    set_operStatus(session->isOperational() ? kOperUp : kOperDown);
    set_peerHelloTime(session->peerHelloTime);
    set_secondsSincePeerHello(session->secondsSincePeerHello);
    set_hellosSent(session->hellosSent);
    set_validHellosReceived(session->validHellosReceived);
    set_invalidHellosReceived(session->invalidHellosReceived);
    return CAIRN_SUCCESS;
  }
};

// ---------------------------------------------------------------------------
// The IP layer's redirect-traffic addresses, of which the agent is a second
// owner in every vSwitch and vRouter. Its handlers never fail a request.

#define QUAD(a) (a) >> 24, (a) >> 16 & 0xff, (a) >> 8 & 0xff, (a)&0xff

class TANDEMIpRedirectTrafficTable : public ipRedirectTrafficBaseTable {
 public:
  explicit TANDEMIpRedirectTrafficTable(cairn::em_Lib* lib)
      : ipRedirectTrafficBaseTable(lib, cairn::OBSERVER, cairn::kWildcardSubRealm) {}

 protected:
  // The rows are the IP layer's to serve.
  // NOLINTBEGIN(bugprone-parent-virtual-call)
  cairn_err get_imp() override { return cairn::em_Table::get_imp(); }
  cairn_err next_imp() override { return cairn::em_Table::next_imp(); }
  // NOLINTEND(bugprone-parent-virtual-call)
  cairn_err create_imp() override {
    TANDEM_TRACE(TANDEM_DEBUG, "create for IpRedirect Address %u.%u.%u.%u, vswitch - %u, vrouter - %u", QUAD(ipAddress),
                 vSwitch(), vRouter());
    return CAIRN_SUCCESS;
  }
  cairn_err modify_imp() override {
    TANDEM_TRACE(TANDEM_DEBUG, "modify for IpRedirect Address %u.%u.%u.%u, vswitch - %u, vrouter - %u", QUAD(ipAddress),
                 vSwitch(), vRouter());
    if (pAgent && !pAgent->addNodeRedirectAddr(vSwitch(), vRouter(), ipAddress))
      TANDEM_TRACE(TANDEM_ERR, "Can't add IP address %u.%u.%u.%u", QUAD(ipAddress));
    return CAIRN_SUCCESS;
  }
  cairn_err remove_imp() override {
    TANDEM_TRACE(TANDEM_DEBUG, "remove for IpRedirect Address %u.%u.%u.%u, vswitch - %u, vrouter - %u", QUAD(ipAddress),
                 vSwitch(), vRouter());
    if (pAgent && !pAgent->removeNodeRedirectAddr(vSwitch(), vRouter(), ipAddress))
      TANDEM_TRACE(TANDEM_ERR, "Can't remove IP address %u.%u.%u.%u", QUAD(ipAddress));
    return CAIRN_SUCCESS;
  }

 private:
  // The request's vSwitch and vRouter, else the registration's.
  uint32_t requestSubRealm() const {
    return currentRequest_ ? ose::get32(currentRequest_, cairn::kSubRealm) : getSubscriberRealm();
  }
  uint16_t vSwitch() const { return uint16_t(requestSubRealm() >> 8 & 0xff); }
  uint16_t vRouter() const { return uint16_t(requestSubRealm() & 0xff); }
};

#undef QUAD

}  // namespace

std::unique_ptr<cairn::em_Table> makeTandemTable(TandemTable which, cairn::em_Lib* agent) {
  switch (which) {
    case TandemTable::Node: return std::make_unique<TANDEMNodeTable>(agent);
    case TandemTable::NodeDynamic: return std::make_unique<TANDEMNodeDynamicTable>(agent);
    case TandemTable::Peer: return std::make_unique<TANDEMPeerTable>(agent);
    case TandemTable::PeerDynamic: return std::make_unique<TANDEMPeerDynamicTable>(agent);
    case TandemTable::Session: return std::make_unique<TANDEMSessionTable>(agent);
    case TandemTable::SessionDynamic: return std::make_unique<TANDEMSessionDynamicTable>(agent);
    case TandemTable::IpRedirectTraffic: return std::make_unique<TANDEMIpRedirectTrafficTable>(agent);
  }
  return nullptr;
}

const char* tandemTableName(TandemTable which) {
  switch (which) {
    case TandemTable::Node: return "TANDEMNodeTable";
    case TandemTable::NodeDynamic: return "TANDEMNodeDynamicTable";
    case TandemTable::Peer: return "TANDEMPeerTable";
    case TandemTable::PeerDynamic: return "TANDEMPeerDynamicTable";
    case TandemTable::Session: return "TANDEMSessionTable";
    case TandemTable::SessionDynamic: return "TANDEMSessionDynamicTable";
    case TandemTable::IpRedirectTraffic: return "TANDEMIpRedirectTrafficTable";
  }
  return "";
}

void tandem_deletePeerRow(cairn::em_Table& peerTable, uint32_t nodeId, uint32_t peerId) {
  auto& t = static_cast<TANDEMPeerBaseTable&>(peerTable);
  t.clearValues();
  t.set_nodeId(nodeId);
  t.set_peerId(peerId);
  t.remove(kSystemWide);
}

void tandem_deleteSessionRow(cairn::em_Table& sessionTable, uint32_t nodeId, uint32_t peerId, uint8_t vRouter,
                             const std::string& vRouterName, uint32_t ipAddress) {
  auto& t = static_cast<TANDEMSessionBaseTable&>(sessionTable);
  t.clearValues();
  t.set_nodeId(nodeId);
  t.set_peerId(peerId);
  t.set_vRouter(cairn::cairn_NamedIndex_t(vRouter, vRouterName.c_str()));
  t.set_ipAddress(ipAddress);
  t.remove(kSystemWide);
}

}  // namespace tandem
