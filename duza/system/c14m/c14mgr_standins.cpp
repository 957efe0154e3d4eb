// The components as they stand until each is built.
#include "duza/system/c14m/c14mgr_standins.h"

#include <cstdio>
#include <cstring>

#include "duza/system/c14m/c14mgr.h"
#include "duza/system/c14m/c14mProc.h"
#include "duza/system/c14m/c14m_evt.h"
#include "duza/system/c14m/c14mgr_errHnd.h"
#include "duza/system/c14m/c14mgr_rosterlayer.h"
#include "duza/system/c14vi_signals.h"
#include "duza/system/c14viprov.h"
#include "duza/system/util/util_line.h"
#include "hw/api/c14sys.h"
#include "kos/ddal.h"
#include "ose/bytes.h"
#include "utils/dispatch.h"

namespace duza::c14m {

bool C14mStandIns::s_holdClosures = false;
uint32_t C14mStandIns::s_heldClosures = 0;

namespace {

void report(const InitClosureId* ids, uint32_t count) {
  if (C14mStandIns::s_holdClosures) return;
  for (uint32_t i = 0; i < count; ++i)
    if ((C14mStandIns::s_heldClosures & 1u << ids[i]) == 0) c14mgr_Transition_Closure(ids[i]);
}

}  // namespace

void StandInComponent::phaseTransition(c14mgr_State state) {
  if (track_) header.state = state;
  if (C14MgrFrameWork::s_debugLevel >= 1)
    handleOut(utilLine(__FILE__, __LINE__, "", 0) << name_ << " phaseTransition state=" << unsigned(state) << oEndl);
}

void StandInComponent::timerTick() {
  if (C14MgrFrameWork::s_debugLevel >= 1)
    handleOut(utilLine(__FILE__, __LINE__, "", 0) << name_ << " timerTick" << oEndl);
}

namespace {

// The agent's requests: the VI signals, and the attach signals of the owners
// it watches (which the agent tells apart from another's).
constexpr utils::dispatch_map_s kAgentDispatch[] = {
    {vi_signals::kViInterrupt, VipaMgr::vipa_serveAgent},   {vi_signals::kViNew, VipaMgr::vipa_serveAgent},
    {vi_signals::kViCloseDrain, VipaMgr::vipa_serveAgent},  {vi_signals::kViCloseFinal, VipaMgr::vipa_serveAgent},
    {vi_signals::kViSetCallback, VipaMgr::vipa_serveAgent}, {vi_signals::kRegisterMem, VipaMgr::vipa_serveAgent},
    {vi_signals::kDeregisterMem, VipaMgr::vipa_serveAgent}, {ose::OS_ATTACH_SIG, VipaMgr::vipa_serveAgent},
};

bool agentRequest(ose::SIGSELECT number) {
  for (const utils::dispatch_map_s& entry : kAgentDispatch)
    if (entry.number == number && number != ose::OS_ATTACH_SIG) return true;
  return false;
}

// The roster layer registers a forwarding process and sends it its
// provisioning update once its VI is granted.
uint32_t registerFp(ose::PROCESS pid, duza::Subscr vSwitch) {
  return rosterLayer_p->subscriberRegisterFp(vSwitch, pid);
}
void provisionFp(ose::PROCESS, duza::Subscr vSwitch) {
  rosterLayer_p->sendProvUpdateToFp(vSwitch, C14MgrRosterLayer::MEM_USE_GMIN_MET);
}

// The new-VI requests as the status table counts them, each with its
// event and line; one refused before the provider was asked is counted
// only.
void viAsked(ose::PROCESS pid) {
  ++gC14MgrData.evtCounters.viNewRequests;
  handleOut(utilLine(__FILE__, __LINE__, "", 0) << "Received new vi request, from pid=" << oHex << pid << oEndl);
  loadmod::genevent(&c14m_vipa_vi_request, pid);
}
void viAnswered(ose::PROCESS pid, uint32_t, const duza::C14ViRecord* record, bool providerAsked) {
  if (record != nullptr) {
    ++gC14MgrData.evtCounters.viNewSuccess;
    char name[8];
    std::snprintf(name, sizeof name, "vi%03x", unsigned(record->vinum));
    handleOut(utilLine(__FILE__, __LINE__, "", 0)
              << "Vi request succeded, vin=" << name << " for PID=" << oHex << pid << oEndl);
    loadmod::genevent(&c14m_vipa_vi_request_succeded, pid, record->vinum);
    return;
  }
  ++gC14MgrData.evtCounters.viNewFailures;
  if (!providerAsked) return;
  handleOut(utilLine(__FILE__, __LINE__, "", 0) << "Vi request failed for PID=" << oHex << pid << oEndl);
  loadmod::genevent(&c14m_vipa_vi_request_failed, pid);
}

// The command processor's driver controls (board/devices.h): the notice
// of each interrupt ({process, signal}, the service's id answered) and its
// re-enable; each answers 1 when done.
constexpr uint32_t kEnableInterrupt = 0x40000000;
constexpr uint32_t kInstallInterrupt = 0x40000004;
constexpr int32_t kDriverDone = 1;

void ddalFailed(const char* what) {
  C14M_RAISE(c14m_ddal_failed, what);
  C14MgrErrHandler::errSliceFatal();
}

// Has the driver post 0x801 to this process on each C14 interrupt: its
// service is the only sender of 0x801 the agent takes.
void installInterrupt() {
  C14MgrGdata& g = gC14MgrData;
  const uint32_t notice[2] = {ose::current_process(), vi_signals::kViInterrupt};
  uint32_t service = 0;
  if (kos::ddal_sync_ioctl(&g.ddal, &g.c14cmp, kInstallInterrupt, notice, sizeof notice, &service, sizeof service) !=
      kDriverDone) {
    ddalFailed("Error calling ddal_xioctl to install ISR");
    return;
  }
  duza::VipaMgr::setInterruptService(service);
  if (VipaMgr::s_debugLevel >= 1) handleOut(utilLine(__FILE__, __LINE__, "", 0) << "ISR installed via DDAL" << oEndl);
}

void rearmInterrupt() {
  C14MgrGdata& g = gC14MgrData;
  if (kos::ddal_sync_ioctl(&g.ddal, &g.c14cmp, kEnableInterrupt, nullptr, 0, nullptr, 0) != kDriverDone)
    ddalFailed("Error calling ddal_xioctl to reenable interrupt");
}

void viDrained() { ++gC14MgrData.evtCounters.viMessagesProcessed; }

}  // namespace

void VipaMgr::phaseTransition(c14mgr_State state) {
  StandInComponent::phaseTransition(state);
  if (state == C14MGR_PRE_PHASE_1) {
    // The provider's own level, before it opens its VIs at phase 1.
    s_debugLevel = 0;
    c14m_readDebugKey("C14M_VIPA_DEBUG", &s_debugLevel);
    int32_t level = 0;
    c14m_readDebugKey("C14M_C14VIPROV_DEBUG", &level);
    C14ViProv::s_debug = level;
    atomicAccess = vipa_installAtomicAccess(header.appHandle);
  }
  if (state == C14MGR_PHASE_1) installInterrupt();
  if (state != C14MGR_PHASE_3) return;
  duza::VipaMgr::observe(viAsked, viAnswered, viDrained);
  duza::VipaMgr::init(registerFp, provisionFp, rearmInterrupt);
  c14mgr_registerMap(kAgentDispatch, sizeof kAgentDispatch / sizeof kAgentDispatch[0], header.dispatcher);
  // An interrupt raised before its service ran (the returns of the C14
  // writes of the earlier states) stays pending until acknowledged, and one
  // noticed since waits among the early requests: served here as its notice
  // would have been.
  duza::VipaMgr::interruptNotice();
  for (ose::SIGNAL* early : s_early)
    if (!duza::VipaMgr::serve(&early)) ose::free_buf(&early);
  s_early.clear();
  static constexpr InitClosureId kViProvider[] = {CLOSURE_VI_PROVIDER};
  report(kViProvider, 1);
}

int VipaMgr::vipa_serveAgent(ose::SIGNAL* sig, uint32_t) {
  const bool interrupt = ose::get32(sig, 0) == vi_signals::kViInterrupt;
  if (!duza::VipaMgr::serve(&sig)) return 0;
  if (interrupt) ++gC14MgrData.evtCounters.vipaWakeupRcvd;
  return 1;
}

std::vector<ose::SIGNAL*> VipaMgr::s_early;

void VipaMgr::forgetEarly() { s_early.clear(); }

int VipaMgr::vipa_NonCallbackSigProcess(ose::SIGNAL** sig) {
  const ose::SIGSELECT number = ose::get32(*sig, 0);
  if (number != vi_signals::kViNew) {
    // The owner of a VI that outlived the last run uses it while this one
    // boots: its requests wait for the agent (phase 3).
    if (!agentRequest(number)) return 0;
    s_early.push_back(*sig);
    *sig = nullptr;
    return 1;
  }
  handleSliceWarn(utilLine(__FILE__, __LINE__, "", 0) << "%Warning: "
                                                      << "vipa_NonCallbackSigProcess"
                                                      << " sigNo=" << oHex << vi_signals::kViNew << oEndl);
  ose::SIGNAL* refused = ose::alloc(vi_signals::kViNewAnswerBytes, vi_signals::kViNewAnswer);
  ose::put32(refused, 4, 0);
  ose::put32(refused, 8, vi_signals::kStatusFailed);
  ose::put32(refused, 12, 0);
  ose::put32(refused, 16, 0);
  ose::send(&refused, ose::sender(sig));
  ++gC14MgrData.evtCounters.viNewFailures;
  return 1;
}

}  // namespace duza::c14m
