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
#include <string_view>

#include "ose/ose.h"
#include "tandem/tandem_msg.h"

namespace kosInetApi {
struct ksl_env_t;
}  // namespace kosInetApi

namespace loadmod {
struct EventRecord;
}  // namespace loadmod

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

// The redirect address of one vSwitch and vRouter: the agent's own, which
// it announces, or one the peer announced, its indexes translated to this
// appliance's.
struct tandem_redirectAddr_info_t {
  uint16_t vSwitch = 0;
  uint16_t vRouter = 0;
  uint32_t address = 0;
  uint8_t change = 0;  // peer map only
  char name[131] = {};
};
inline constexpr uint8_t kRedirectUnchanged = 0, kRedirectChanged = 1, kRedirectStale = 2;
// Keyed by vSwitch index << 16 | vRouter index.
using TandemRedirectMap = std::map<uint32_t, std::unique_ptr<tandem_redirectAddr_info_t>>;
inline uint32_t tandem_redirectKey(uint16_t vSwitch, uint16_t vRouter) { return uint32_t(vSwitch) << 16 | vRouter; }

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

// A session to the peer: one TCP connection in one vRouter of this
// appliance to one address of the peer, over which both sides send HELLOs
// at their hello time. The node with the higher id connects to the peer's
// port, the other listens on its own. Every socket call goes through the
// socket-client record of the session's vRouter and none of them waits:
// connects complete by polling, reads follow a select with no time-out.
class TANDEM_Session {
 public:
  static constexpr uint32_t kClosed = 0, kConnecting = 1, kOpen = 2;

  TANDEM_Session(TANDEM_Node& node, TANDEM_Peer& peer, uint8_t vRouter, uint32_t ipAddress, std::string vRouterName,
                 uint8_t adminState);
  // Closes the session; one destroyed with its peer (`deleting`) deletes
  // its own row.
  ~TANDEM_Session();

  // Closed and all enabled: the listener (this node's id not above the
  // peer's) or the active open.
  void openSession();
  void activeOpen();
  // Takes the connection the listener accepted from the peer's address;
  // it replaces an open one.
  void passiveOpen(int socket, uint16_t port);
  void checkSessionConnect();
  // Closes the socket, the listener unless another session needs it, and
  // elects when the peer had been heard.
  void closeSession();
  // One tick: open, complete the connect, or read, count the missed
  // HELLOs and send one when due.
  void periodicAction();
  void sendHello();

  // One received message: a HELLO is validated and taken, the other
  // commands are traced.
  void processTandemMsg(const uint8_t* msg, size_t length);

  bool isOperational() const { return sessionState == kOpen; }
  // The session, its node and its peer are enabled.
  bool allEnabled() const;
  // Whether a valid HELLO came since the session was last closed.
  bool hasContact() const { return contact; }
  void setContact(bool value) { contact = value; }
  // The session's order: vRouter name, then address.
  bool precedes(const std::string& name, uint32_t address) const {
    return vRouterName != name ? vRouterName < name : ipAddress < address;
  }
  uint16_t port() const { return port_; }

  TANDEM_Node& node;
  TANDEM_Peer& peer;
  bool deleting = false;
  uint8_t adminState;
  uint32_t sessionState = kClosed;
  uint32_t peerHelloTime = 0;
  uint32_t secondsSincePeerHello = 0;
  uint32_t ticksSinceReceive = 0;
  uint32_t missedHellos = 0;
  uint32_t ticksSinceSend = 0;
  uint32_t hellosSent = 0;
  uint32_t validHellosReceived = 0;
  uint32_t invalidHellosReceived = 0;
  uint32_t ipAddress;
  uint8_t vRouter;
  std::string vRouterName;
  int socket = -1;
  TANDEM_Reassembly reassembly;

 private:
  bool selectSession();
  void receiveFromPeer();
  // Writes the whole message; a failed or short write closes the session.
  void sendToPeer(const uint8_t* msg, uint16_t length);
  void receiveHello(const uint8_t* msg, size_t length);
  bool validateHello(const uint8_t* msg, size_t length, const TandemHelloFields& hello);
  void contactLost();
  // Open now: the receive counters and the reassembly start again.
  void initOpenSession();
  // Closes the session's socket, tracing a failure.
  void closeSocket();
  // The socket-client record of the session's vRouter; null when it
  // cannot be made.
  kosInetApi::ksl_env_t* ksl() const;
  // The event of an established or lost session.
  void raise(const loadmod::EventRecord& record) const;

  bool contact = false;
  uint16_t port_;
};

class TANDEM_Peer {
 public:
  TANDEM_Peer(TANDEM_Node& node, uint32_t id, uint8_t adminState);
  // Destroys the sessions (each deleting its row); a peer destroyed with
  // its node (`deleting`) then deletes its own row.
  ~TANDEM_Peer();

  // The session of (vRouter, address), made when it does not exist
  // (enabled: opened when its node and peer are); the one that exists is
  // returned as it is. Null when it cannot be made.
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
  // A HELLO on every open session.
  void sendAllHellos();

  // The redirect addresses of one valid HELLO (an area of `length` bytes,
  // whole): the peer map becomes what it lists, names translated to this
  // appliance's indexes; the services hear of a change while the local node
  // is not the elected one. An empty area changes nothing.
  void processStringsInHello(const uint8_t* area, uint16_t length);
  void clearRedirectAddressChangeFlag();
  void addPeerRedirectAddr(std::string_view name, uint32_t address);
  void scanRedirectAddress();
  // Fills the entries and the count of a 0x3c14 answer, at most 15.
  void getRedirectAddresses(ose::SIGNAL* msg) const;
  // One tick of each session, in list order.
  void periodicAction();

  std::list<std::unique_ptr<TANDEM_Session>> sessions;
  TANDEM_Agent& agent;
  uint32_t id;
  uint16_t lastReportedElectionPreference = 0;
  uint32_t lastReportedElectedState = kTandemBackup;
  uint16_t port = kTandemDefaultPort;
  TANDEM_Node& node;
  uint8_t adminState;
  bool deleting = false;
  TandemRedirectMap redirects;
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
  // Sends a HELLO on every open session of the first peer.
  void sendFirstPeerHellos();

  // The socket side. getKslHandle: the vRouter's socket-client record,
  // made on first use (and again after its socket layer died); null when
  // it cannot be made. openListener: a listening socket on the node's port
  // in the vRouter, unless one is open. closeListener: closes it unless a
  // session of the vRouter is all enabled. checkListeners: accepts at most
  // one connection per vRouter and hands it to the session of its address,
  // or closes it.
  kosInetApi::ksl_env_t* getKslHandle(uint8_t vRouter);
  void openListener(uint8_t vRouter);
  void closeListener(uint8_t vRouter);
  void checkListeners();
  // The socket layer of a vRouter died: its record is made again on next use.
  void socketLayerDeath(uint8_t vRouter);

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

 private:
  struct KslRecord {
    TANDEM_Node* node = nullptr;
    uint8_t vRouter = 0;
    bool died = false;
    kosInetApi::ksl_env_t* env = nullptr;
  };
  static void handleSocketLayerDeath(void* record);
  void forgetListener(uint8_t vRouter);
  void acceptOn(uint8_t vRouter);

  KslRecord kslRecords_[kTandemVRouters];
  int listeners_[kTandemVRouters] = {};
};

}  // namespace tandem
