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
#pragma once

#include <cstdint>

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

  enum memUseState_t : uint32_t { MEM_USE_GMIN_MET = 0, MEM_USE_GMIN_NOT_MET = 1 };
  struct MemUse {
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
  void timerTick() {}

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

 private:
  void raise(RosterCbOperType operation, unsigned char vSwitch);
  void readKeys();
};

// The one layer, from state 0 on.
extern C14MgrRosterLayer* rosterLayer_p;

}  // namespace duza::c14m
