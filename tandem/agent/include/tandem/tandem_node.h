// The redundancy protocol's objects: the local node with its election state
// and the virtual services registered with it, the peer (the other
// appliance) as its last HELLO described it, and the sessions to the peer,
// one per vRouter and address.
//
// The object model keeps lists, but the tables allow one node and one peer:
// the election and every lookup of "the first" node or peer are written for
// that case. Everything runs in the redundancy process, one thing at a time.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>

#include "ose/ose.h"

namespace tandem {

class TANDEM_Agent;
class TANDEM_Node;
class TANDEM_Peer;
class TANDEM_Session;

inline constexpr uint8_t kTandemDisabled = 0, kTandemEnabled = 1;
inline constexpr uint32_t kTandemActive = 1, kTandemBackup = 2;         // electedState
inline constexpr uint32_t kTandemIndividual = 1, kTandemAllOrNone = 2;  // electionMode
inline constexpr uint32_t kTandemNoElectedNode = 65535;                 // electedNodeId before the first election
inline constexpr uint16_t kTandemDefaultPort = 4121;
inline constexpr uint16_t kTandemFirstElectionDelay = 60;    // ticks after a node is made
inline constexpr uint16_t kTandemChassisElectionDelay = 10;  // ticks after a group B chassis event
inline constexpr unsigned kTandemVRouters = 255;             // vRouters 0 to 254

// What the sessions do on the network: the TCP sessions that carry the
// HELLO messages and the listening socket of each vRouter. They come with
// the sessions' own code; until one is installed (TANDEM_Agent::transport)
// no session opens and no HELLO leaves, so no peer is ever alive.
class TANDEM_Transport {
 public:
  virtual ~TANDEM_Transport() = default;
  // Opens the listening socket of `vRouter` on the node's port; whether it
  // is open.
  virtual bool openListener(TANDEM_Node& node, uint8_t vRouter) = 0;
  virtual void closeListener(TANDEM_Node& node, uint8_t vRouter) = 0;
  // Opens the session towards its peer; whether it is open.
  virtual bool openSession(TANDEM_Session& session) = 0;
  virtual void closeSession(TANDEM_Session& session) = 0;
  // Sends a HELLO on an open session, saying what the node's state is now.
  virtual void sendHello(TANDEM_Session& session) = 0;
};

// A virtual service that a virtual-services layer registered; `owner` is
// told of every change of its state.
class TANDEM_Service {
 public:
  static constexpr uint32_t kInactive = 1, kActive = 2;

  TANDEM_Service(TANDEM_Node& node, uint8_t subscriber, uint32_t id, ose::PROCESS owner)
      : node(node), subscriber(subscriber), id(id), owner(owner) {}

  // Sets the state and tells the owner (0x3c02 / 0x3c03); a signal that
  // cannot be allocated is lost with an error trace, the state set anyway.
  void activate();
  void deactivate();
  // Tells the owner that the peer's redirect addresses changed (0x3c15).
  void redirectAddrChange();

  TANDEM_Node& node;
  uint8_t subscriber;
  uint32_t id;
  uint32_t state = kInactive;
  ose::PROCESS owner;

 private:
  void send(ose::SIGSELECT number, ose::OSBUFSIZE size);
};

// {subscriber, service id}, ordered subscriber first, both unsigned.
struct tandem_service_key_t {
  uint8_t subscriber;
  uint32_t id;
};
struct tandemServiceLessThan {
  bool operator()(const tandem_service_key_t& a, const tandem_service_key_t& b) const {
    return a.subscriber != b.subscriber ? a.subscriber < b.subscriber : a.id < b.id;
  }
};

// A session to the peer over one vRouter, towards one of the peer's
// addresses. What it tells of the peer's HELLOs is set by the HELLO
// handling (setContact, the counters).
class TANDEM_Session {
 public:
  TANDEM_Session(TANDEM_Peer& peer, uint8_t vRouter, uint32_t ipAddress, std::string vRouterName, uint8_t adminState)
      : peer(peer),
        vRouter(vRouter),
        ipAddress(ipAddress),
        vRouterName(std::move(vRouterName)),
        adminState(adminState) {}
  // A session destroyed with its peer (`deleting`) deletes its own row.
  ~TANDEM_Session();

  // Opens or closes the session through the transport; closing clears the
  // contact.
  void open();
  void close();
  bool isOpen() const { return opened; }
  // Sends a HELLO when the session is open.
  void sendHello();
  // Whether a valid HELLO came since the session was last opened.
  bool hasContact() const { return contact; }
  void setContact(bool value) { contact = value; }
  // The session's order: vRouter name, then address.
  bool precedes(const std::string& name, uint32_t address) const {
    return vRouterName != name ? vRouterName < name : ipAddress < address;
  }

  TANDEM_Peer& peer;
  uint8_t vRouter;
  uint32_t ipAddress;
  std::string vRouterName;
  uint8_t adminState;
  bool deleting = false;
  uint16_t peerHelloTime = 0;
  uint16_t secondsSincePeerHello = 0;
  uint32_t hellosSent = 0;
  uint32_t validHellosReceived = 0;
  uint32_t invalidHellosReceived = 0;

 private:
  bool opened = false;
  bool contact = false;
};

class TANDEM_Peer {
 public:
  TANDEM_Peer(TANDEM_Node& node, uint32_t id, uint8_t adminState);
  // Destroys the sessions (each deleting its row); a peer destroyed with
  // its node (`deleting`) then deletes its own row.
  ~TANDEM_Peer();

  // The session of (vRouter, address), made when it does not exist
  // (enabled: opened when its node and peer are); the one that exists is
  // returned as it is.
  TANDEM_Session* createSession(uint8_t vRouter, uint32_t ipAddress, const std::string& vRouterName,
                                uint8_t adminState);
  TANDEM_Session* findSession(uint8_t vRouter, uint32_t ipAddress) const;
  // The session after (name, address) in the session order; none at the end.
  TANDEM_Session* nextSession(const std::string& vRouterName, uint32_t ipAddress) const;
  void deleteSession(uint8_t vRouter, uint32_t ipAddress);
  TANDEM_Session* firstSession() const { return sessions.empty() ? nullptr : sessions.front().get(); }

  // What the peer's last valid HELLO said.
  void setLastReported(uint16_t preference, uint32_t electedState) {
    lastReportedElectionPreference = preference;
    lastReportedElectedState = electedState;
  }

  // At least one session had a valid HELLO since it was opened.
  bool isAlive() const;
  // Enabled, with at least one open session.
  bool isOperational() const;
  // Opens the listener and the session of every enabled session; closes
  // every enabled one.
  void activatePeer();
  void deactivatePeer();
  void sendAllHellos();

  std::list<std::unique_ptr<TANDEM_Session>> sessions;
  TANDEM_Agent& agent;
  uint32_t id;
  uint16_t lastReportedElectionPreference = 0;
  uint32_t lastReportedElectedState = kTandemBackup;
  uint16_t port = kTandemDefaultPort;
  TANDEM_Node& node;
  uint8_t adminState;
  bool deleting = false;
};

class TANDEM_Node {
 public:
  TANDEM_Node(TANDEM_Agent& agent, uint32_t id, uint8_t adminState);
  // Withdraws the name, closes the listeners, destroys the peers (each
  // deleting its row) and drops the services without a word to their owners.
  ~TANDEM_Node();

  // Peers: createPeer returns the one that exists; null when it cannot be
  // made. nextPeer(id) is the peer of the smallest id above `id`;
  // firstPeer() the peer of the smallest id, 0 included.
  TANDEM_Peer* createPeer(uint32_t id, uint8_t adminState);
  TANDEM_Peer* findPeer(uint32_t id) const;
  TANDEM_Peer* nextPeer(uint32_t id) const;
  TANDEM_Peer* firstPeer() const;
  void deletePeer(uint32_t id);

  // Services: a registration answers the owner at once (activate when the
  // node is active in mode "All-or-none", else deactivate); a registration
  // of a key that exists replaces its owner.
  void registerService(uint8_t subscriber, uint32_t id, ose::PROCESS owner);
  void deregisterService(uint8_t subscriber, uint32_t id);
  void activateAll();
  void deactivateAll();
  void redirectAddrChange();

  // The election and the preference arithmetic.
  void runElection();
  void setElectionPreference(uint16_t value);
  void setElectedIncrease(uint16_t value);
  void reduceElectionPreference(uint16_t value);

  // One tick: the listeners, the peers' ticks, the pending election.
  void periodicAction();
  // Enabling publishes the name and opens the sessions; disabling withdraws
  // it, closes them and elects.
  void activateNode();
  void deactivateNode();
  bool isOperational() const;
  bool isActive() const { return electedState == kTandemActive; }

  void registerTandemService();
  void deregisterTandemService();
  // The vRouter's listening socket, through the transport.
  void openListener(uint8_t vRouter);
  void closeListener(uint8_t vRouter);
  // Sends a HELLO on every open session of the first peer.
  void sendFirstPeerHellos();

  TANDEM_Agent& agent;
  uint32_t id;
  std::map<tandem_service_key_t, std::unique_ptr<TANDEM_Service>, tandemServiceLessThan> services;
  uint32_t electionMode = kTandemAllOrNone;
  uint16_t helloTime = 1;
  uint16_t missingHelloCount = 3;
  uint8_t adminState;
  uint16_t currentElectionPreference = 0;
  uint16_t electionPreference = 0;
  uint16_t electedIncrease = 100;
  uint32_t electedState = kTandemBackup;
  uint32_t electedNodeId = kTandemNoElectedNode;
  uint32_t electionChanges = 0;
  std::list<std::unique_ptr<TANDEM_Peer>> peers;
  uint16_t electionDelay = kTandemFirstElectionDelay;
  uint16_t port = kTandemDefaultPort;
  bool listening[kTandemVRouters] = {};
  uint32_t listenerCount = 0;
};

}  // namespace tandem
