// The control point's component framework: closures, gates, the step
// machine, the fan-outs and the framework's handlers.
#include "duza/system/c14m/c14mgr.h"

#include "duza/system/c14m/c14m_evt.h"
#include "duza/system/c14m/c14m_signals.h"
#include "duza/system/c14m/c14mProc.h"
#include "duza/system/c14m/c14mgr_errHnd.h"
#include "duza/system/c14m/c14mgr_stats.h"
#include "duza/system/util/oasputil.h"
#include "duza/system/util/util_line.h"
#include "loadmod/heap/heap.h"
#include "ose/bytes.h"
#include "utils/dispatch.h"

namespace duza::c14m {

// Drives the boot as numbered steps and runs the signal loop. Components report in through
// closures, which set bits in gC14MgrData.initStatus; depending on the state, one closure or a
// completed gate sets stepDone, and processStateChange moves initState on and starts the next
// init. The fan-outs pass a common header, the phase changes and the ticks to the components held
// in gC14MgrData. receiveAndDispatch offers incoming signals to the registered handlers and frees
// those that nobody kept.
C14MgrGdata gC14MgrData;
int32_t C14MgrFrameWork::s_debugLevel = 0;
int32_t c14mgr_capDump_Mgmt::s_debugLevel = 0;
int32_t c14mgr_scrub_Mgmt::s_debugLevel = 0;

namespace {

// Indexed by InitClosureId, so the order of the rows matters. The number is the bit in initStatus
// and need not match the row: row 4 sets bit 6, while row 14 sets bit 4. Each bit from 0 to 18 is
// used once. The flag picks the gate that waits for the closure: true for the one that ends
// pre-phase 1, false for the one before C14MGR_UP.
constexpr ClosureInfo kClosures[kInitClosureIds] = {
    {"Vs and Rs TCP config template resource manager", 0, false},
    {"Quorlan status", 1, true},
    {"vSwitch buffer handler resource status", 2, false},
    {"Quorlan buffer handler status", 3, true},
    {"Dle memory resource manager", 6, true},
    {"Dle memory status", 7, true},
    {"Dle vSwitch memory resource manager", 8, false},
    {"Dle vSwitch memory status", 9, false},
    {"C14M initialization keys configuration", 10, true},
    {"Smm resource manager", 11, false},
    {"roster layer resource manager", 12, false},
    {"vi provider resource manager", 13, false},
    {"ddal initialization", 14, true},
    {"Tte resource manager", 15, false},
    {"buffer handler group configuration", 4, true},
    {"buffer handler group stats", 5, true},
    {"Quorlan congestion monitoring", 16, false},
    {"SSL bulk crypto init synchronization", 17, true},
    {"Random Manager synchronization", 18, true},
};

duzaOstringstream& line(int at) { return utilLine(__FILE__, at, "", 0); }

bool tracing() { return C14MgrFrameWork::s_debugLevel >= 1; }

C14MgrFrameWork& framework() { return c14mprocGlobalData.mainLoop; }

// Whether every closure of one gate has arrived.
bool gate_complete(bool prePhase1Gate) {
  for (const ClosureInfo& c : kClosures)
    if (c.prePhase1Gate == prePhase1Gate && !gC14MgrData.initStatus[c.statusBit]) return false;
  return true;
}

// Hunt and attach returns (roster's, the children's): only the buffer
// handed over; anything else is freed with a line.
bool handed_back(ose::SIGNAL* sig, const void* handedOver, const char* which) {
  // Compares addresses only, so the buffer's content plays no part. With no hunt or attach
  // outstanding the expected pointer is null and every signal is refused.
  if (handedOver != nullptr && sig == handedOver) return true;
  c14mgr_refuse(sig, which);
  return false;
}

}  // namespace

const ClosureInfo& c14mgr_closureInfo(InitClosureId id) { return kClosures[id]; }

// Logs the signal but does not free it here. The buffer goes back in receiveAndDispatch, once the
// dispatch is done and nothing was kept.
int c14mgr_refuse(ose::SIGNAL* sig, const char* expected) {
  handleOut(line(__LINE__) << "Signal 0x" << oHex << ose::get32(sig, 0) << " from pid 0x" << ose::sender(&sig)
                           << " is not " << expected << ": freed" << oEndl);
  return 0;
}

void c14mgr_registerMap(const utils::dispatch_map_s* map, uint32_t entries, utils::Dispatcher* dispatcher) {
  uint32_t id = 0;
  const uint32_t result = utils::dispatch_Register(dispatcher, map, entries, &id, 0);
  // Any other result is fatal, as the signals in the map would be left without their handlers.
  if (result != utils::DISPATCH_DONE) {
    C14M_RAISE(c14m_unexpected_dispatch_return, result);
    C14MgrErrHandler::errSliceFatal();
  }
}

void c14mgr_Transition_Closure(InitClosureId id) { framework().c14mgr_Transition_ClosureCb(id); }

const utils::dispatch_map_s c14mgr_defaultDispatch[kC14mgrDefaultDispatchEntries] = {
    {kC14mInitTimerExpiry, C14MgrFrameWork::c14mgr_processInitTimerExpiry},
    {kC14mStatTimerExpiry, C14MgrFrameWork::c14mgr_statTimerExpiry},
    {kC14mCapDumpAlive, c14m_HandleCapDumpAlive},
    {kC14mScrubAlive, c14m_HandleScrubAlive},
    {kC14mRosterAlive, c14m_HandleROSTERAlive},
    {kC14mRosterDead, c14m_HandleROSTERDead},
};

int c14m_HandleCapDumpAlive(ose::SIGNAL* sig, uint32_t) {
  c14mgr_capDump_Mgmt& m = gC14MgrData.capDumpMgmt;
  if (!handed_back(sig, m.hunt, "the hunt for CAPDUMP")) return 0;
  // Passes the address of the pointer, so the callee is able to take the buffer over. The hunt
  // field is not cleared here, unlike the ROSTER handlers below, which clear theirs themselves.
  m.processCapDumpAlive(&sig);
  return 0;
}
int c14m_HandleScrubAlive(ose::SIGNAL* sig, uint32_t) {
  c14mgr_scrub_Mgmt& m = gC14MgrData.scrubMgmt;
  if (!handed_back(sig, m.hunt, "the hunt for SCRUB")) return 0;
  m.processScrubAlive(&sig);
  return 0;
}
int c14m_HandleROSTERAlive(ose::SIGNAL* sig, uint32_t) {
  if (!handed_back(sig, gC14MgrData.rosterHunt, "the hunt for ROSTER")) return 0;
  // Cleared before the call, so a new hunt stored while rosterAlive runs is not wiped afterwards.
  // A second return of the same buffer is then refused.
  gC14MgrData.rosterHunt = nullptr;
  gC14MgrData.rosterLayer.rosterAlive(sig);
  return 0;
}
int c14m_HandleROSTERDead(ose::SIGNAL* sig, uint32_t) {
  if (!handed_back(sig, gC14MgrData.rosterAttach, "the attach to ROSTER")) return 0;
  gC14MgrData.rosterAttach = nullptr;
  gC14MgrData.rosterLayer.rosterDead(sig);
  return 0;
}

// ---------------------------------------------------------------------------
// Closures, gates and steps

void C14MgrFrameWork::c14mgr_Transition_ClosureCb(InitClosureId id) {
  // The cast turns a negative id into a large one, so this single test covers both ends of
  // kClosures. The lookups below count on errSliceFatal not returning.
  if (uint32_t(id) >= kInitClosureIds) {
    C14M_RAISE(c14m_internal_app_error, "C14 Pre Phase Init Closure call back, unknown id");
    C14MgrErrHandler::errSliceFatal();
  }
  // The bit is set in every state, so a closure that arrives early still counts when its gate is
  // checked later. Setting it twice changes nothing in the gates.
  gC14MgrData.initStatus[kClosures[id].statusBit] = true;
  loadmod::genevent(&c14m_phase_change_event_msg, kClosures[id].componentName);
  switch (gC14MgrData.state) {
    case C14MGR_PRE_PHASE_1:
      // Only the closure that fills the last gap in the gate ends the step; earlier ones are just
      // recorded.
      if (ready_for_Phase(C14MGR_PHASE_1)) c14mgrPrePhaseComplete(true);
      break;
    case C14MGR_PHASE_1:
    // No gate applies in these two states: one closure, whichever it is, ends the step.
    case C14MGR_PHASE_2: c14mgrPrePhaseComplete(true); break;
    case C14MGR_PHASE_3:
      if (ready_for_Phase(C14MGR_UP)) c14mgrPhaseComplete(true);
      break;
    default: break;
  }
}

// Tells whether the gate in front of the given state is open. Phases 2 and 3 have no gate of their
// own. The default branch returns no value and so depends on errSliceFatal not coming back.
bool C14MgrFrameWork::ready_for_Phase(c14mgr_State next) {
  switch (next) {
    case C14MGR_PHASE_1: return gate_complete(true);
    case C14MGR_PHASE_2:
    case C14MGR_PHASE_3: return true;
    case C14MGR_UP: return gate_complete(false);
    default: C14M_RAISE(c14m_internal_app_error, "Unknown next state"); C14MgrErrHandler::errSliceFatal();
  }
}

void C14MgrFrameWork::c14mgrPrePhaseComplete(bool ok) {
  if (tracing()) handleOut(line(__LINE__) << "C14M Pre-phase init complete, current initState=" << initState << oEndl);
  if (!ok) {
    loadmod::genevent(&c14m_boot_failed, initState);
    C14MgrErrHandler::errSliceFatal();
  }
  // Only marks the step as finished. The move to the next step happens in processStateChange, so
  // the next init does not run inside the closure callback that got here.
  stepDone = true;
}

void C14MgrFrameWork::c14mgrPhaseComplete(bool ok) {
  if (tracing()) handleOut(line(__LINE__) << "C14M Phase init complete, current initstate=" << initState << oEndl);
  if (!ok) {
    loadmod::genevent(&c14m_boot_failed, initState);
    C14MgrErrHandler::errSliceFatal();
  }
  stepDone = true;
}

// Packs the status flags into one word, flag n in bit n. With only flags 0 and 4 set the result is
// 0x11. The 19 flags fit in 32 bits.
uint32_t C14MgrFrameWork::initStatusWord() {
  uint32_t word = 0;
  for (uint32_t bit = 0; bit < kInitClosureIds; ++bit)
    if (gC14MgrData.initStatus[bit]) word |= 1u << bit;
  return word;
}

void C14MgrFrameWork::processStateChange() {
  const uint32_t ended = initState;
  // stepDone is cleared, and initState set below, before the next init is called. An init whose
  // closure arrives while it is still running can then set stepDone again without losing it.
  stepDone = false;
  switch (ended) {
    case 0:
    // Step 1 is what startPrePhase1Init sets, and 0 is treated alike. From here odd steps are the
    // pre-phases and even steps the phases: when step 2 ends, phase 1 is reported complete and
    // step 3 starts pre-phase 2.
    case 1:
      loadmod::genevent(&c14m_boot_transition, "starting", 1);
      initState = 2;
      c14mgr_Phase_1_Init();
      break;
    case 2:
      loadmod::genevent(&c14m_boot_transition, "completed", 1);
      if (tracing()) handleOut(line(__LINE__) << "Start pre-phase 2 init" << oEndl);
      initState = 3;
      c14mgr_Pre_Phase_2_Init();
      break;
    case 3:
      loadmod::genevent(&c14m_boot_transition, "starting", 2);
      initState = 4;
      c14mgr_Phase_2_Init();
      break;
    case 4:
      loadmod::genevent(&c14m_boot_transition, "completed", 2);
      if (tracing()) handleOut(line(__LINE__) << "Start pre-phase 3 init." << oEndl);
      initState = 5;
      c14mgr_Pre_Phase_3_Init();
      break;
    case 5:
      loadmod::genevent(&c14m_boot_transition, "starting", 3);
      initState = 6;
      c14mgr_Phase_3_Init();
      break;
    case 6:
      loadmod::genevent(&c14m_boot_transition, "completed", 3);
      startInitialized();
      break;
    default: break;
  }
}

void C14MgrFrameWork::startPrePhase1Init() {
  if (tracing()) handleOut(line(__LINE__) << "Start pre-phase 1 init" << oEndl);
  initState = 1;
  // Cleared ahead of the init for the same reason as in processStateChange.
  stepDone = false;
  c14mgr_Pre_Phase_1_Init();
}

// ---------------------------------------------------------------------------
// Fan-outs

void C14MgrFrameWork::c14mgr_appFrameworkInit() {
  C14MgrGdata& g = gC14MgrData;
  C14MgrComponentHeader header;
  header.rosterLayer = &g.rosterLayer;
  header.emHandle = c14mprocGlobalData.emHandle;
  header.appHandle = c14mprocGlobalData.appHandle;
  header.eznsHandle = c14mprocGlobalData.eznsHandle;
  header.dispatcher = c14mprocGlobalData.signalDispatchHandle;
  header.slot = oasputil_GetSlotId();
  header.slice = oasputil_GetSliceId();
  header.closure = c14mgr_Transition_Closure;
  for (C14MgrComponentHeader* h :
       {&g.bmTable.header, &g.sBlockTable.header, &g.smmPageLimitTable.header, &g.provisioningTable.header,
        &g.c14StatusTable.header, &g.rosterLayer.header, &g.tteTable.header, &g.cngMgmt.header, &g.vipaMgr.header}) {
    // The common header is copied over the whole of each component's header, so the component's
    // own state is saved first and put back after.
    const uint32_t state = h->state;
    *h = header;
    h->state = state;
  }
}

void C14MgrFrameWork::c14mgr_appPhaseTransition(c14mgr_State s) {
  const bool odd = (s & 1u) != 0;
  // Odd values start a phase and even ones announce the phase to come. For example, 3 gives
  // "start" 2, as (3 + 1) / 2 is 2, and 2 gives "pre" 2, as 3 / 2 rounds down to 1 and 1 is added.
  loadmod::genevent(&c14m_phase_change_event, odd ? "start" : "pre", odd ? (s + 1) / 2 : (s + 1) / 2 + 1);
  C14MgrGdata& g = gC14MgrData;
  // The buffer manager goes ahead of the roster layer, so in C14MGR_PHASE_1 its callbacks are
  // registered before the roster layer handles that same transition.
  g.bmTable.phaseTransition(s);
  g.sBlockTable.phaseTransition(s);
  g.smmPageLimitTable.phaseTransition(s);
  g.provisioningTable.phaseTransition(s);
  g.c14StatusTable.phaseTransition(s);
  g.rosterLayer.phaseTransition(s);
  g.vipaMgr.phaseTransition(s);
  g.tteTable.phaseTransition(s);
  g.cngMgmt.phaseTransition(s);
}

void C14MgrFrameWork::c14mgr_appComponentTicks() {
  C14MgrGdata& g = gC14MgrData;
  g.bmTable.timerTick();
  g.sBlockTable.timerTick();
  g.smmPageLimitTable.timerTick();
  g.provisioningTable.timerTick();
  g.c14StatusTable.timerTick();
  g.rosterLayer.timerTick();
  g.vipaMgr.timerTick();
  g.tteTable.timerTick();
  g.cngMgmt.timerTick();
}

// ---------------------------------------------------------------------------
// The loop

const uint32_t* C14MgrFrameWork::getAcceptedSignals() {
  // The list is built once and kept until clearAcceptedSignals. If the allocation fails, the
  // caller gets the constant list instead and the next call tries again.
  if (acceptedSignals == nullptr) {
    acceptedSignals = static_cast<uint32_t*>(loadmod::malloc(sizeof(uint32_t)));
    // Every signal.
    if (acceptedSignals != nullptr) acceptedSignals[0] = 0;
  }
  return acceptedSignals != nullptr ? acceptedSignals : ose::kAnySignal;
}

void C14MgrFrameWork::clearAcceptedSignals() {
  loadmod::free(acceptedSignals);
  acceptedSignals = nullptr;
}

// Only warns; the buffer still belongs to receiveAndDispatch, which frees it.
int C14MgrFrameWork::c14mgr_NonCallbackSigProcess(ose::SIGNAL* sig) {
  handleSliceWarn(line(__LINE__) << "%Warning: "
                                 << "c14mgr_NonCallbackSigProcess, current state=" << oHex << gC14MgrData.state
                                 << " sigNo=" << ose::get32(sig, 0) << oEndl);
  return 0;
}

void C14MgrFrameWork::receiveAndDispatch() {
  ose::SIGNAL* sig = ose::receive(getAcceptedSignals());
  if (sig == nullptr) return;
  // Read before the dispatch, because a handler may take the buffer and it must not be touched
  // after that.
  const uint32_t number = ose::get32(sig, 0);
  if (s_debugLevel >= 10) handleOut(line(__LINE__) << "Received signal, signo=" << oHex << number << oEndl);
  uint8_t kept = 0;
  const uint32_t result = utils::dispatch_DispatchSignal(c14mprocGlobalData.signalDispatchHandle, sig, &kept);
  if (result == utils::DISPATCH_DONE) {
    // A handler has kept the buffer and owns it now, so freeing it here would pull it from under
    // its owner.
    if (kept != 0) return;
  } else if (result == utils::DISPATCH_NO_HANDLER) {
    C14M_RAISE(c14m_unexpected_signal, number);
    // VipaMgr is offered the signal first, and the warning is written only if it returns 0. It
    // gets the address of the pointer and may clear it, hence the null test before the free below.
    if (VipaMgr::vipa_NonCallbackSigProcess(&sig) == 0) c14mgr_NonCallbackSigProcess(sig);
  } else {
    C14M_RAISE(c14m_unexpected_dispatch_return, result);
  }
  if (sig != nullptr) ose::free_buf(&sig);
}

}  // namespace duza::c14m
