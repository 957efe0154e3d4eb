// The control point's component framework: the start-up states handed to
// the nine components, the closures with which they report asynchronous
// work done, the step machine that moves from one start-up step to the
// next, the statistics tick's fan-out and the receive-and-dispatch loop in
// which every handler of the process runs to completion.
//
// Start-up steps (initState) and the state the components were last handed:
//   initState 1 pre-phase 1  state 0   waits for the ten pre-phase-1 closures
//             2 phase 1            1   C14 command processor, VI provider, memories
//             3 pre-phase 2        1
//             4 phase 2            3   the engines' base configuration
//             5 pre-phase 3        3
//             6 phase 3            5   waits for the nine up closures
//             7 up                 6
// A closure only sets its flag (and, when it completes the gate of the
// running step, stepDone); the next step always starts from the main loop,
// never inside the component code that reported the closure.
#pragma once

#include <cstdint>

#include "duza/system/c14m/c14mgr_bm.h"
#include "duza/system/c14m/c14mgr_c14prov.h"
#include "duza/system/c14m/c14mgr_c14status.h"
#include "duza/system/c14m/c14mgr_cngMgt.h"
#include "duza/system/c14m/c14mgr_component.h"
#include "duza/system/c14m/c14mgr_rosterlayer.h"
#include "duza/system/c14m/c14mgr_sblock.h"
#include "duza/system/c14m/c14mgr_smm.h"
#include "duza/system/c14m/c14mgr_standins.h"
#include "duza/system/c14m/c14mgr_tte.h"
#include "ose/ose.h"
#include "utils/dispatch.h"

namespace kos {
struct DdalClient;
struct DdalHandle;
}  // namespace kos

namespace duza::c14m {

// The ten event counters DUZAStatus reports: the framework counts the ticks,
// VipaMgr the rest.
class C14EvtCounters {
 public:
  uint64_t vipaWakeupRcvd = 0;
  uint64_t viUnknownEvents = 0;
  uint64_t viPciInterrupts = 0;
  uint64_t viIntMsgRcvd = 0;
  uint64_t timerTicks = 0;
  uint64_t vipaWakeupSent = 0;
  uint64_t viNewRequests = 0;
  uint64_t viNewSuccess = 0;
  uint64_t viNewFailures = 0;
  uint64_t viMessagesProcessed = 0;

  void resetVipaWakeupRcvd() { vipaWakeupRcvd = 0; }
  void resetViUnknownEvents() { viUnknownEvents = 0; }
  void resetViPciInterrupts() { viPciInterrupts = 0; }
  void resetViIntMsgRcvd() { viIntMsgRcvd = 0; }
  void resetTimerTicks() { timerTicks = 0; }
  void resetVipaWakeupSent() { vipaWakeupSent = 0; }
  void resetViNewRequests() { viNewRequests = 0; }
  void resetViNewSuccess() { viNewSuccess = 0; }
  void resetViNewFailures() { viNewFailures = 0; }
  void resetViMessagesProcessed() { viMessagesProcessed = 0; }
};

// A child's supervisor: the child found by its name (the hunt's reply comes
// from it), to which the phase-3 notice goes. The end of a child, recorded
// or not, is the slice's: a warning, the child's event, slice fatal.
struct C14MgrChildMgmt {
  uint8_t active = 0;  // a child is recorded
  ose::PROCESS pid = 0;
  const ose::SIGNAL* hunt = nullptr;  // the hunt's signal while handed to the kernel
};
struct c14mgr_capDump_Mgmt : C14MgrChildMgmt {
  static int32_t s_debugLevel;
  void attachToCapDump();
  void processCapDumpAlive(ose::SIGNAL** sig);
  [[noreturn]] void processCapDumpDead(ose::PROCESS dead);
};
struct c14mgr_scrub_Mgmt : C14MgrChildMgmt {
  static int32_t s_debugLevel;
  void attachToScrub();
  void processScrubAlive(ose::SIGNAL** sig);
  [[noreturn]] void processScrubDead(ose::PROCESS dead);
};

// The components' data, one object for the process.
struct C14MgrGdata {
  bool startupTimerActive = false;
  uint32_t state = C14MGR_PRE_PHASE_1;  // only 0, 1, 3, 5 and 6
  ose::PROCESS taskPid = 0;
  ose::OSTMOREF alarmInfo{};              // the watchdog's alarm, while armed
  uint32_t alarmAt = 0;                   // the calendar second it fires at, while armed
  bool initStatus[kInitClosureIds] = {};  // by status bit
  // The device access opened at pre-phase 1: the context, the command
  // processor and, on a platform with the SSL hardware, the Nitrox.
  kos::DdalClient* ddal = nullptr;
  kos::DdalHandle* c14cmp = nullptr;
  kos::DdalHandle* nitrox1 = nullptr;
  BmTable bmTable;
  SBlockTable sBlockTable;
  SmmPageLimitTable smmPageLimitTable;
  ProvisioningTable provisioningTable;
  C14StatusTable c14StatusTable;
  C14MgrRosterLayer rosterLayer;
  TteTable tteTable;
  CngMgmt cngMgmt;
  VipaMgr vipaMgr;
  c14mgr_capDump_Mgmt capDumpMgmt;
  c14mgr_scrub_Mgmt scrubMgmt;
  C14EvtCounters evtCounters;
  bool scrubSubscriber = true;    // C14M_SCRUB_SUB
  uint32_t statPollTimeout = 30;  // seconds; statPollTimeout
  uint32_t useDle = 0;
  // The roster hunt's and attach's signals while handed to the kernel: a
  // 0x872 or 0x873 is taken only as the buffer given.
  const void* rosterHunt = nullptr;
  const void* rosterAttach = nullptr;
};

extern C14MgrGdata gC14MgrData;

// The framework state and its operations (all on process-wide data).
class C14MgrFrameWork {
 public:
  static int32_t s_debugLevel;  // C14M_C14MGR_DEBUG

  uint32_t initState = 0;
  bool stepDone = false;
  bool startedByLsm = false;
  bool tickPending = false;
  uint32_t* acceptedSignals = nullptr;

  // Argument checks, keys, set-up and the loop; never returns.
  [[noreturn]] void c14m_mainloop(int argc, char** argv);
  // Creates the process's services and starts pre-phase 1.
  void initMainLoop(bool startedByLsm);
  // The next start-up step when stepDone is set.
  void processStateChange();
  // Receives and dispatches one signal.
  void receiveAndDispatch();

  void c14mgr_appFrameworkInit();
  void c14mgr_appPhaseTransition(c14mgr_State state);
  // The tick: the previous poll's accounting (a warning from 10 seconds of
  // unfinished reads on, the NMI dump and slice fatal from the stat-poll
  // time-out on, never with a time-out of 0), then every component's tick.
  void c14mgr_appTimerTick();
  void c14mgr_appComponentTicks();
  void c14mgr_Transition_ClosureCb(InitClosureId id);
  // Whether the gate in front of `next` is complete (1: pre-phase 1; 3, 5:
  // always; 6: up); any other value makes the slice fatal.
  bool ready_for_Phase(c14mgr_State next);
  void c14mgrPrePhaseComplete(bool ok);
  void c14mgrPhaseComplete(bool ok);
  const uint32_t* getAcceptedSignals();
  void clearAcceptedSignals();
  // The last fallback for a signal no map handles: the warning. Returns 0.
  static int c14mgr_NonCallbackSigProcess(ose::SIGNAL* sig);
  // The watchdog's status word: bit i for the i-th completion flag.
  static uint32_t initStatusWord();

  // The start-up steps.
  void startPrePhase1Init();
  void c14mgr_Pre_Phase_1_Init();
  void c14mgr_Phase_1_Init();
  void c14mgr_Pre_Phase_2_Init();
  void c14mgr_Phase_2_Init();
  void c14mgr_Pre_Phase_3_Init();
  void c14mgr_Phase_3_Init();
  void startInitialized();
  void c14mgr_transitionToUp();
  void c14mgr_cancelWatchDog();
  void c14mgr_tickPending(bool pending) { tickPending = pending; }
  // Arms the next statistics tick `seconds` from now: only from phase 3 on,
  // for a period other than 0, and when none is pending.
  void c14mgr_InitializePeriodicTimerCb(uint32_t seconds);

  // The name service's callbacks of pre-phase 1: the bulk crypto service's
  // name and the random service's.
  static void c14mgr_sslBulkCryptoAdded(const char* name, const char* path, uint32_t user);
  static void c14mgr_sslBulkCryptoDeleted(const char* name, const char* path, uint32_t user);
  static void c14mgr_rndServiceAdded(const char* name, const char* path, uint32_t user);
  static void c14mgr_rndServiceDeleted(const char* name, const char* path, uint32_t user);

  // The handlers of the framework's dispatch map.
  static int c14mgr_processInitTimerExpiry(ose::SIGNAL* sig, uint32_t user);
  static int c14mgr_statTimerExpiry(ose::SIGNAL* sig, uint32_t user);
};

// A signal that came from a process other than the one its protocol names:
// a line ("Signal 0x.. from pid 0x.. is not <expected>: freed"); 0, so the
// loop frees it.
int c14mgr_refuse(ose::SIGNAL* sig, const char* expected);

// Adds a component's handlers to `dispatcher`; a refusal raises its event
// and ends the slice.
void c14mgr_registerMap(const utils::dispatch_map_s* map, uint32_t entries, utils::Dispatcher* dispatcher);

// Arms the next statistics tick (C14MgrFrameWork::c14mgr_InitializePeriodicTimerCb).
void c14mgr_InitializePeriodicTimer(uint32_t seconds);

// The start-up watchdog's time.
inline constexpr uint32_t kC14mWatchdogSeconds = 120;

// The children: spawned and started with the application object; the end of
// either kills C14M.
void c14m_StartCapDump(utils::Application* appHandle);
void c14m_StartScrub(utils::Application* appHandle);

// The dispatch map of the framework (8 entries), registered in pre-phase 1.
extern const utils::dispatch_map_s c14mgr_defaultDispatch[];
inline constexpr uint32_t kC14mgrDefaultDispatchEntries = 8;

int c14m_HandleCapDumpAlive(ose::SIGNAL* sig, uint32_t user);
int c14m_HandleCapDumpDead(ose::SIGNAL* sig, uint32_t user);
int c14m_HandleScrubAlive(ose::SIGNAL* sig, uint32_t user);
int c14m_HandleScrubDead(ose::SIGNAL* sig, uint32_t user);
int c14m_HandleROSTERAlive(ose::SIGNAL* sig, uint32_t user);
int c14m_HandleROSTERDead(ose::SIGNAL* sig, uint32_t user);

}  // namespace duza::c14m
