// The redundancy process "tandem" (one per appliance, system-wide) and its
// agent object: the local node and its election, the virtual services the
// virtual-services layers register, the chassis events that force or
// prepare an election, the state query of the IP layers' VRRP monitors, and
// the management tables of the node, its peer and their sessions.
#pragma once

#include <cstdint>
#include <list>
#include <memory>

#include "ose/ose.h"
#include "tandem/tandem_node.h"

namespace utils {
class Dispatcher;
class EZNS;
}  // namespace utils

namespace cairn {
class em_Table;
}  // namespace cairn

namespace tandem {

// The agent's own signals: the one-second tick (44 bytes) that the alarm
// service delivers, the hunt reply for the event manager and the attach
// signal of its death (4 bytes each), and the end of the configuration
// replay (4 bytes).
inline constexpr ose::SIGSELECT TANDEM_TIMER_SIG = 0x3c0f;
inline constexpr ose::SIGSELECT TANDEM_EVTMGR_HUNT_SIG = 0x3c11;
inline constexpr ose::SIGSELECT TANDEM_EVTMGR_ATTACH_SIG = 0x3c12;
inline constexpr ose::SIGSELECT TANDEM_REPLAY_DONE_SIG = 0x0a19;
inline constexpr ose::OSBUFSIZE kTandemTimerSize = 44, kTandemShortSize = 4;

// The chassis manager's events, in the order the agent observes them.
inline constexpr uint32_t kTandemChassisEvents[] = {0x250028, 0x25002c, 0x25002d, 0x25002a, 0x25001e,
                                                    0x250025, 0x250029, 0x250024, 0x250015};
// Group A elects at once; group B lowers the preference and elects later.
bool tandem_isChassisGroupA(uint32_t event);
bool tandem_isChassisGroupB(uint32_t event);

class TANDEM_Agent {
 public:
  // Hunts the event manager (the reply waits until the loop runs).
  TANDEM_Agent();
  ~TANDEM_Agent();
  TANDEM_Agent(const TANDEM_Agent&) = delete;
  TANDEM_Agent& operator=(const TANDEM_Agent&) = delete;

  // The dispatcher, name-service client and management agent, the tables,
  // the replays and the timer signal; a failed step is traced and (but for
  // the first three) ends the set-up there.
  void init();
  void cleanup();
  // Receives and dispatches forever.
  void receiveLoop();
  void startTimer();
  void stopTimer();

  // The node list. findNode: exactly that id; nextNode: the smallest id
  // above `id`; firstNode: the smallest id, 0 included.
  TANDEM_Node* createNode(uint32_t id, uint8_t adminState);
  TANDEM_Node* findNode(uint32_t id) const;
  TANDEM_Node* nextNode(uint32_t id) const;
  TANDEM_Node* firstNode() const;
  void deleteNode(uint32_t id);

  // A HELLO on every open session of the first node's first peer.
  void sendAllHellos();

  // The local redirect map, from the IP layer's ipRedirectTraffic rows.
  // Each change goes out at once in HELLOs. add: the record of the vSwitch
  // and vRouter, named through the broker; false when it cannot be made or
  // named. remove: false when there is none.
  bool addNodeRedirectAddr(uint16_t vSwitch, uint16_t vRouter, uint32_t address);
  bool removeNodeRedirectAddr(uint16_t vSwitch, uint16_t vRouter, uint32_t address);
  // The area of the next HELLO: the entries of the map in key order that
  // fit the 16-bit HELLO length; copyStringsToBuf writes them.
  uint16_t getStringsLength() const;
  void copyStringsToBuf(uint8_t* area, uint16_t length) const;

  // The signal handlers: 1 when the handler kept the signal, 0 when the
  // loop frees it.
  int handleRegisterServiceSig(ose::SIGNAL* sig);
  int handleDeregisterServiceSig(ose::SIGNAL* sig);
  int handleTimerSig(ose::SIGNAL* sig);
  void hunt_evtMgr();
  int register_evtMgr(ose::SIGNAL* sig);
  int handleEvtmgrAttach(ose::SIGNAL* sig);
  int handleEvtmgrEvent(ose::SIGNAL* sig);
  int handleCairnInitComplete(ose::SIGNAL* sig);
  int handleRedirectAddrRequest(ose::SIGNAL* sig);
  int handleQueryRequest(ose::SIGNAL* sig);

  // The row objects the peers and sessions delete their own rows through.
  cairn::em_Table* peerTable = nullptr;
  cairn::em_Table* sessionTable = nullptr;
  uint32_t emHandle = 0;
  utils::Dispatcher* dispatcher = nullptr;
  uint32_t dispatchRegistration = 0;
  utils::EZNS* ezns = nullptr;
  ose::OSTMOREF alarm = 0;
  ose::SIGNAL* timerSig = nullptr;
  bool replayDone = false;
  std::list<std::unique_ptr<TANDEM_Node>> nodes;
  TandemRedirectMap redirects;
  // The event manager the observations were registered with; 0 while none.
  ose::PROCESS evtMgr = 0;

 private:
  struct Tables;
  bool registerTables();
  std::unique_ptr<Tables> tables_;
};

// The agent; null until its constructor has run.
extern TANDEM_Agent* pAgent;

// The entry of the process "tandem".
void tandem_main(int argc, char** argv);

}  // namespace tandem
