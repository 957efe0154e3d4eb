// The roster layer: the share of the function card each vSwitch of the
// slice gets (its guaranteed minimum gMin and absolute maximum aMax, in
// percent), as roster's table serviceEngineBandwidthResource gives it, one
// record per vSwitch, and the callbacks through which the other components
// learn of a vSwitch created, modified, scrubbed or deleted.
//
// The layer observes roster's rows of its own slot and slice (registered and
// replayed at pre-phase 3; the replay's end, 0x87b, is closure 10). A create
// is refused (with its event, the record unchanged) when the vSwitch is
// already created with other values, still has a forwarding process or a
// scrub, or when it would raise the sum of gMin over the served vSwitches
// 0..61 above 100; a create of the same values again (a replay) changes
// nothing. A modify is refused likewise when the sum without the vSwitch's
// own stored gMin would exceed 100. A remove clears gMin and aMax at once;
// while a forwarding process or a scrub is there, its delete waits for the
// scrub's end. Every table request is answered 0, refused or not.
//
// Callbacks run in registration order, inside the operation that raised
// them.
//
// The forwarding process of a vSwitch registers as it asks for its first VI
// (the agent asks the layer): denied while roster has not created the
// vSwitch, pended while the vSwitch is scrubbed (or, when a vSwitch-fatal
// error does not reboot the card, once a process of it has registered
// before), else accepted and attached to once, its end coming back as
// 0x87c. A registered process gets the provisioning update 0x874 after each
// VI granted and each modify of its vSwitch; it reports 0x875 whether its
// guaranteed minimum of memory is met. The first vSwitch whose minimum is
// not met makes the layer tell every other registered process not told yet
// (the slice's memory status 1); the last one met again clears the told
// marks and sends nothing.
#pragma once

#include <cstdint>
#include <set>

#include "duza/system/c14m/c14mgr_component.h"
#include "duza/system/dbl_ll.h"
#include "ose/ose.h"

namespace duza::c14m {

class serviceEngineBandwidthResourceTable;

enum RosterCbOperType : uint32_t {
  ROSTER_CB_CREATE = 0,
  ROSTER_CB_DELETE = 1,
  ROSTER_CB_MODIFY = 2,
  ROSTER_CB_SCRUB = 3,
  ROSTER_CB_POST_SCRUB = 4,
};
using RosterCallback = void (*)(RosterCbOperType operation, unsigned char vSwitch, unsigned int user);

class C14MgrRosterLayer {
 public:
  static int32_t s_debugLevel;  // C14M_ROSTERLAYER_DEBUG
  // The vSwitches a slice serves: 0 to 61.
  static constexpr uint32_t kServedVSwitches = 62;
  static constexpr uint32_t kDefaultScrubTimeoutSecs = 600;
  // The run interval every forwarding process starts from, microseconds.
  static constexpr uint32_t kBaseRunInterval = 800000;

  enum memUseState_t : uint32_t { MEM_USE_GMIN_MET = 0, MEM_USE_GMIN_NOT_MET = 1 };
  struct MemUse {
    void init() { *this = MemUse{}; }
    memUseState_t state = MEM_USE_GMIN_MET;
    bool updateSent = false;
  };
  struct SubRecord {
    bool created = false;
    bool fpRegistered = false;
    bool fpWasRegistered = false;
    bool scrubPending = false;
    uint32_t gMin = 0;
    uint32_t aMax = 0;
    MemUse memUse;
    ose::PROCESS fpPid = 0;
  };

  void phaseTransition(c14mgr_State state);
  // The scrub's time-out: while scrubs are outstanding each tick adds the
  // statistics period; past the time-out, slice fatal.
  void timerTick();

  // State 0: the registry emptied, the served records cleared.
  void initRosterLayer();
  // State 4: roster's rows of this slot and slice observed and replayed
  // (0x87b at the end), the layer's dispatch map registered.
  void readSubConfig();

  void subscriberCreate(unsigned char vSwitch, unsigned int gMin, unsigned int aMax);
  void subscriberModify(unsigned char vSwitch, unsigned int gMin, unsigned int aMax);
  void subscriberRemove(unsigned char vSwitch);
  // The sum of gMin over the served vSwitches.
  unsigned int getSumGMin() const;

  // Appends a callback; its handle, or null without memory (nothing
  // registered then). A null handle deregisters nothing.
  void* registerCallback(RosterCallback function, unsigned int user);
  void deregisterCallback(void* handle);

  // The end of the replay (0x87b, only from the management agent, that is
  // C14M itself): closure 10. Not consumed: the loop frees the signal.
  static int rosterLayerReplayTableBwResourceDone(ose::SIGNAL* sig, uint32_t user);

  // The registration of `pid`, the forwarding process of vSwitch `v`
  // (1..253), as it asks for a VI: 0 accepted, 1 denied, 2 pending.
  unsigned int subscriberRegisterFp(unsigned char vSwitch, ose::PROCESS pid);
  // 0x874 to the registered process of `vSwitch`, which then counts as told
  // and in memory state `state`; nothing without one. No buffer: slice
  // fatal.
  void sendProvUpdateToFp(unsigned char vSwitch, memUseState_t state);
  // A registered process's memory status (1 not met, else met).
  void processFpStatusUpdate(unsigned char vSwitch, uint32_t status);
  // 0x875: the status of the sender, a registered process of a vSwitch
  // 1..61; from anyone else a warning. Not consumed.
  static int rosterLayerSubscriberProvStatus(ose::SIGNAL* sig, uint32_t user);
  // Whether `pid` is the registered process of a vSwitch 0..61.
  bool getIsPidAttached(ose::PROCESS pid) const;
  // The vSwitch 1..61 whose registered process `pid` is; 0 for none.
  unsigned char getSubIdFromPid(ose::PROCESS pid) const;
  // 1 while some vSwitch's minimum of memory is not met, else 0.
  uint32_t getSliceMemUseStatus() const;
  // 0x874 to every vSwitch in state met not told yet.
  void sendGMinNotMetUpdates();
  // With no vSwitch in state not met, every vSwitch counts as not told.
  void checkClearAllSubNotified();

  // 0x87c, a registered process's end (the attach signal, from that
  // process, of an attach the layer made; anything else is freed with a
  // line): its vSwitch scrubbed. Not consumed.
  static int rosterLayerFpAttachDied(ose::SIGNAL* sig, uint32_t user);
  void subscriberFpAttachDied(unsigned char vSwitch, ose::PROCESS pid);
  // The other components told (3), the engines cleaned by SCRUB (0x3f03);
  // with scrub-subscriber off the vSwitch is declared fatal instead.
  void subscriberScrub(unsigned char vSwitch);
  // 0x3f04, only from the recorded SCRUB: subscriberScrubDone. Not consumed.
  static int rosterLayerSubscriberScrubDone(ose::SIGNAL* sig, uint32_t user);
  // The post-scrub callbacks (4), then modify (2) for a kept vSwitch or
  // delete (1) for a removed one.
  void subscriberScrubDone(unsigned char vSwitch);

  // The link to roster. State 0: the layer follows the name "ROSTER"; a
  // name added detaches from the roster known and hunts the new one (0x872
  // with the next sequence number).
  void c14m_InitEZNS();
  static void c14m_ROSTERNSAdded(const char* name, const char* path, unsigned int user);
  static void c14m_ROSTERNSDeleted(const char* name, const char* path, unsigned int user);
  // The hunt's return (handed over, checked by the framework): of the last
  // hunt, roster is told the slice (0x4401) and attached to (0x873).
  void rosterAlive(ose::SIGNAL* sig);
  // The attach's return: of the last hunt, roster is gone.
  void rosterDead(ose::SIGNAL* sig);
  // Lets go of the table object and the callbacks (the process is gone).
  void forget();

  C14MgrComponentHeader header;
  ose::PROCESS rosterPid = 0;
  uint32_t rosterHuntSeq = 0;
  uint32_t rosterAttachRef = 0;
  serviceEngineBandwidthResourceTable* bwTable = nullptr;
  uint32_t scrubsOutstanding = 0;
  bool scrubTimeoutEnabled = true;
  uint32_t scrubTimeoutSecs = kDefaultScrubTimeoutSecs;
  uint32_t scrubDoneTimeoutAccumSecs = 0;
  SubRecord subs[256];
  dbl_ll_list callbacks;
  // The processes attached to (0x87c comes only from one of them).
  std::set<ose::PROCESS> attached;

 private:
  void raise(RosterCbOperType operation, unsigned char vSwitch);
  void readKeys();
  // 0x4402 or 0x4403 of vSwitch `v` to roster, when roster is known.
  void tellRoster(ose::SIGSELECT number, unsigned char v);
};

// The one layer, from state 0 on.
extern C14MgrRosterLayer* rosterLayer_p;

}  // namespace duza::c14m
