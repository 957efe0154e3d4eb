// The fast path's main loop: one unit of work at a time from, in this
// order, the unblock ring, the inter-layer ring, an expired short timer,
// the signal in hand and the VI's responses (at most 20 in a row before the
// signal queue is looked at), with a yield to processes of equal priority
// after every run slice and a blocking receive only when nothing is pending.
#pragma once

#include <cstdint>

#include "duza/fastpath/fp_global_data.h"
#include "ose/ose.h"

namespace duza {

inline constexpr ose::SIGSELECT kFpViNotification = 0x834;
inline constexpr ose::SIGSELECT kFpPeriodicTick = 0x905;
inline constexpr ose::SIGSELECT kFpC14mHunt = 0x908;
inline constexpr ose::SIGSELECT kFpPreShutdownReq = 0x913;
inline constexpr ose::SIGSELECT kFpPreShutdownAckSig = 0x914;
inline constexpr uint32_t kFpViBurst = 20;
inline constexpr uint32_t kFpTicksPerUsec = 33;

// What the loop holds between its steps.
struct fp_LoopState {
  ose::SIGNAL* inHand = nullptr;
  uint32_t viServiced = 0;
  uint64_t lastYield = 0;
  // The pass just ended by blocking and noting the time: the next begins
  // its run slice with no time gone.
  bool sliceJustBegun = false;
};

// One pass of the loop: the yield check, then one unit of work.
void fp_RunOnce(fp_GlobalData* gd, fp_LoopState& loop);
[[noreturn]] void fp_MainLoop(fp_GlobalData* gd);

// Whether any source has work (a signal in hand included).
bool fp_WorkPending(const fp_GlobalData* gd, const fp_LoopState& loop);

void fp_ProcessReceivedSignal(fp_GlobalData* gd, ose::SIGNAL* sig);
void fp_ProcessViQueues(fp_GlobalData* gd);
void fp_ProcessUnblockIq(fp_GlobalData* gd);
void fp_ProcessInterlayerIq(fp_GlobalData* gd);
void fp_ProcessExpiredShortTimer(fp_GlobalData* gd);
ose::SIGNAL* fp_ReceiveSignal(fp_GlobalData* gd);
ose::SIGNAL* fp_ReceiveSignalTmo(fp_GlobalData* gd, ose::OSTIME timeout);

// Follows the control point found at start-up: attached with a 0x908, so
// that its end (its module started again) makes the fast path hunt the
// next by name, with a 0x908 again.
void fp_FollowC14m(fp_GlobalData* gd);

// Asks the clock for the periodic tick 0x905: in 2 seconds, then every second.
void fp_InitializePeriodicTimer(fp_GlobalData* gd);

// Dispatch handler of the SCP's pre-shutdown request 0x913.
int fp_processPreShutdownSig(ose::SIGNAL* sig, uint32_t user);

void fp_setQuiesceWatchdogTimer(fp_QuiesceCallback callback, fp_GlobalData* gd);
void fp_cancelQuiesceWatchdogTimer(fp_GlobalData* gd);
void fp_tickQuiesceWatchdogTimer(fp_GlobalData* gd);

// Once per periodic tick: the statistics reports (which come with the
// statistics), and the upkeep of the block managers the first provisioning
// update set up with the memory status it gives (fp_provisioning.cpp).
void fp_UpdateStats(fp_GlobalData* gd);
void fp_blockMgrMaintenance(fp_GlobalData* gd);

}  // namespace duza
