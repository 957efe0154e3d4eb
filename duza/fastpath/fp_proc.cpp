// The fast path's entry and start-up, its dispatch table, and the SCP's
// entry and descriptor.
#include "duza/fastpath/fp_proc.h"

#include <cstdio>
#include <new>
#include <string>

#include "duza/fastpath/block_mgr.h"
#include "duza/fastpath/fp_main.h"
#include "duza/fastpath/fp_provisioning.h"
#include "duza/fastpath/fp_shell.h"
#include "duza/fastpath/fp_vi.h"
#include "duza/fastpath/fpssmm.h"
#include "duza/fastpath/scpifulcrum.h"
#include "duza/fastpath/scpipolicy.h"
#include "duza/fastpath/scpipipp.h"
#include "duza/fastpath/scpirs.h"
#include "duza/fastpath/scpisblock.h"
#include "duza/fastpath/scpistats.h"
#include "duza/fastpath/scpisg.h"
#include "duza/fastpath/scpivs_requests.h"
#include "duza/fastpath/fpframe.h"
#include "duza/fastpath/scp.h"
#include "duza/fastpath/scpisup.h"
#include "duza/mgmt/duza_events.h"
#include "duza/system/util/oasputil.h"
#include "duza/system/util/util_line.h"
#include "appmgr/signals/ddal_signals.h"
#include "kos/ddal.h"
#include "loadmod/heap/heap.h"
#include "ose/arena.h"
#include "ose/bytes.h"
#include "utils/app.h"
#include "utils/cfgutil.h"
#include "utils/ezns.h"
#include "utils/platinfo.h"

namespace duza {

fp_GlobalData* g_gdata_p = nullptr;

namespace {

constexpr char kFp[] = "fp";
constexpr ose::SIGSELECT kC14mHuntSig = 0x908;
constexpr uint32_t kFpCryptoFeature = 1;  // the platform's crypto devices

using fp::fp_hex;

// A start-up failure: the slice error, then the process ends.
[[noreturn]] void fail(int line, const std::string& text) {
  fp::fp_errorLine(kFp, line, text.c_str());
  ose::kill_proc(ose::current_process());
  __builtin_unreachable();
}

int fp_contextSignal(ose::SIGNAL* sig, uint32_t user) {
  return fpframe_processSignalEvent(sig, ose::fromWord32<fp_GlobalData>(user));
}

const uint32_t kSigsizes[] = {8, 16, 64, 128, 256, 1024, 4096, 32768, 0};

// The slot's control point: now when it exists, else its hunt signal is
// waited for without a limit (a hunt signal comes also when the name is
// there, so it is sent only when it is not).
ose::PROCESS find_c14m() {
  char name[32];
  oasputil_formProcessName_slot(name, sizeof name, "C14M", int(oasputil_GetSlotId()));
  ose::PROCESS pid = 0;
  if (ose::hunt(name, 0, &pid, nullptr) && pid != 0) return pid;
  ose::SIGNAL* hunt = ose::alloc(8, kC14mHuntSig);
  ose::put32(hunt, 4, 1);
  ose::hunt(name, 0, &pid, &hunt);
  const ose::SIGSELECT sel[] = {1, kC14mHuntSig};
  ose::SIGNAL* found = ose::receive(sel);
  pid = ose::sender(&found);
  ose::free_buf(&found);
  return pid;
}

void open_services(fp_GlobalData* gd) {
  uint32_t rc = utils::dispatch_Init(&gd->dispatcher);
  if (rc != 0) fail(__LINE__, "Dispatch Init Failed: rc(" + fp_hex(rc) + ")");
  uint32_t id = 0;
  rc = utils::dispatch_Register(gd->dispatcher, fp_defaultDispatch, kFpDispatchRows, &id, ose::toWord32(gd));
  if (rc != 0) fail(__LINE__, "Dispatch Register Failed: rc(" + fp_hex(rc) + ")");
  rc = utils::app_Init(gd->dispatcher, &gd->application);
  if (rc != 0) fail(__LINE__, "App Init Failed: rc(" + fp_hex(rc) + ")");
  rc = utils::ezns_Init(&gd->nameService, gd->dispatcher);
  if (rc != 0) fail(__LINE__, "EZNS Init Failed: rc(" + fp_hex(rc) + ")");
  gd->scp = utils::app_GetParent();
}

// A crypto start-up step that failed: its warning, then its fatal event.
template <typename... Args>
void crypto_failed(int line, const std::string& warning, const loadmod::EventRecord* event, Args... args) {
  fp::fp_warnLine(kFp, line, warning.c_str());
  fp::fpErrHandler::errSubscriberFatal(event, args...);
}

// The device layer's failure as the warnings print it: its text and code.
std::string ddal_failure(int32_t rc) { return std::string(kos::ddal_err(rc)) + " (" + std::to_string(rc) + ")"; }

// The Nitrox device found and opened; false (reported) when either fails.
// The device's name is released once, after the open.
bool open_nitrox(fp_GlobalData* gd) {
  char* name = nullptr;
  int32_t rc = kos::ddal_sync_query(gd->ddal, appmgr::DDAL_QUERY_DEVICE, "NITROX1", "", &name);
  if (rc != kos::DDAL_SUCCESS) {
    crypto_failed(__LINE__, "Couldn't query for Nitrox1 device name: " + ddal_failure(rc), &duza_ddal_query_failure,
                  "Nitrox1", kos::ddal_err(rc), int(rc));
    return false;
  }
  rc = kos::ddal_sync_open(gd->ddal, name, "x", &gd->nitrox);
  loadmod::free(name);
  if (rc != kos::DDAL_SUCCESS) {
    crypto_failed(__LINE__, "Couldn't open Nitrox1 device: " + ddal_failure(rc), &duza_ddal_open_failure, "Nitrox1",
                  kos::ddal_err(rc), int(rc));
    return false;
  }
  return true;
}

// The crypto devices and what the TLS engines build on them. A failed step
// ends the start-up of the crypto layer: nothing is built on a step that
// did not come up (the fatal action returns only to a process restarted
// after inspection).
void open_crypto(fp_GlobalData* gd) {
  if (!open_nitrox(gd)) return;
  if (gd->capi.init(gd->ddal, gd->nitrox, ose::current_process()) == 0) {
    return crypto_failed(__LINE__, "Couldn't initialize Cavium API!", &duza_capi_init_failure);
  }
  if (gd->hapi.init(gd->ddal) == 0) {
    return crypto_failed(__LINE__, "Couldn't initialize Hifn API!", &duza_hapi_init_failure);
  }
  if (gd->random[kFpNoncePool].init(&gd->capi, 32, 2047) == 0) {
    return crypto_failed(__LINE__, "Couldn't initialize TlsRandom for nonces!", &duza_rand_init_failure, "nonces");
  }
  if (gd->random[kFpPreMasterPool].init(&gd->capi, 48, 1365) == 0) {
    return crypto_failed(__LINE__, "Couldn't initialize TlsRandom for pre-master secrets!", &duza_rand_init_failure,
                         "pre-master secrets");
  }
  if (!gd->sidCache.init(128)) {
    return crypto_failed(__LINE__, "Couldn't initialize TlssSidCache!", &duza_tlss_cache_init_failure);
  }
}

// The policy compiler found: a virtual service's or group's configure
// waiting for it goes on.
void resume_policy_memory(fp_GlobalData* gd) {
  scpivs_resumePolicyMemory(gd);
  scpisg_resumePolicyMemory(gd);
}

// The engines bound to the fast path: the HTTP engine's handler of the
// policy engine's new sessions, then the engines themselves.
void bind_engines(fp_GlobalData* gd) {
  gd->mfp.setHandler(MFP::NewSession, httpcb_NEWSESSIONC, gd);
  // The policy engine's replies bring the global data back as this word.
  gd->mfp.passThrough = ose::arena::toWord32(gd);
  gd->ope.initialize(gd->vi, &gd->mfp, &gd->dleGorBuffers, &gd->xformBuffers);
  install_ope_commands(gd->subscriber);
  gd->pcm.initialize(gd);
  gd->hism.init(gd);
  gd->sharedStream.initialize(gd, fp_fpssmmInitCb, nullptr);
}

// Ticks of the time base per microsecond, counted over a 1000 ms delay.
uint64_t measure_ticks_per_usec() {
  const uint64_t start = utils::gettbr();
  ose::delay(1000);
  return (utils::gettbr() - start) / 1000000;
}

// The process's own variables serve its fatal action; the block's the
// debug commands, which run in other processes of the block.
void publish_fast_path(fp_GlobalData* gd) {
  const ose::PROCESS self = ose::current_process();
  const ose::PROCESS block = ose::get_bid(self);
  ose::set_envp(self, kFpPidVar, self);
  ose::set_envp(block, fp::kFpGlobalDataVar, reinterpret_cast<ose::OSADDRESS>(static_cast<fp::fp_FatalSettings*>(gd)));
  ose::set_envp(block, kFpPidVar, self);
}

}  // namespace

const utils::dispatch_map_s fp_defaultDispatch[kFpDispatchRows] = {
    {0x911, scpivs_processShutdownRequest},
    {0x913, fp_processPreShutdownSig},
    {0x904, fp_contextSignal},
    {0x3606, fp_contextSignal},
    {0x906, scpisup_HandleOSMAlive},
    {0x907, scpisup_HandleOSMDead},
    {0x90a, scpisup_HandleSHCAlive},
    {0x90b, scpisup_HandleSHCDead},
    {0x90c, scpisup_HandleBABELAlive},
    {0x90d, scpisup_HandleBABELDead},
    {0x90e, scpisup_HandleCvAlive},
    {0x90f, scpisup_HandleCvDead},
    {kFpProvisioningUpdate, fp_UpdateProvisioning},
    {kFpDeleteRangesDone, scpipipp_processFpDeleteRangesDoneSignal},
    {0x1908, scpisg_processOsmConfigureSignal},  // the service groups'
    {0x1909, scpisg_processOsmDeconfigureSignal},
    {0x190a, scpisg_processOsmSetStateSignal},
    {0x1902, scpivs_processOsmConfigureSignal},  // the virtual services'
    {0x1903, scpivs_processOsmDeconfigureSignal},
    {0x1904, scpivs_processOsmSetStateSignal},
    {0x190b, scpirs_processOsmConfigureSignal},  // the real services'
    {0x190c, scpirs_processOsmDeconfigureSignal},
    {0x190d, scpirs_processOsmSetStateSignal},
    {0x1905, scpiqp_processOsmConfigureSignal},  // the request policies'
    {0x1906, scpiqp_processOsmDeconfigureSignal},
    {0x1907, scpiqp_processOsmSetStateSignal},
    {0x1914, scpipp_processOsmConfigureSignal},  // the response policies'
    {0x1915, scpipp_processOsmDeconfigureSignal},
    {0x1916, scpipp_processOsmSetStateSignal},
    {OS_VRAD, scpipipp_processOsmAddRangesSignal},
    {OS_VRDL, scpipipp_processOsmDeleteRangesSignal},
    {OS_SBCF, scpisblock_processOsmConfigureSignal},
    {OS_SBDC, scpisblock_processOsmDeconfigureSignal},
    {OS_STAK, scpistats_processStatsAckSignal},
    {OS_CPPM, scpisblock_processOsmCopyPolicyMemoryChunkSignal},
    {0x3002, scpivs_processBabelRequestPolicyChunkSignal},
    {0x3004, scpisg_processBabelResponsePolicyChunkSignal},
    {0x835, scpiframe_processC14VISignal},
    {kC14mAllocSBlockAnswer, scpisblock_processC14MAllocSBlockResponseSignal},
    {kC14mFreeSBlockAnswer, scpisblock_processC14MFreeSBlockResponseSignal},
    {kShcTargetTableUpdate, scpifulcrum_processShcUpdateSignal},
    {kIlShcTimer, scpifulcrum_processIlShcTimerSignal},
    {0x916, fp_testBlkMgrSignal},
    {0x917, fp_testBlkMgrSignal},
    {0x918, fp_testBlkMgrSignal},
    {0x919, fp_testBlkMgrSignal},
};

fp_GlobalData* fp_Initialize() {
  const uint8_t* info = utils::platGetInfoWait();
  void* memory = ose::arena::alloc_pages(sizeof(fp_GlobalData));
  if (memory == nullptr) fail(__LINE__, "Couldn't allocate the FP Global Data!");
  auto* gd = new (memory) fp_GlobalData();
  gd->errorHandler.init(ose::current_process());
  gd->killOnFatal = true;
  fp_readEngineKeys(gd->settings, gd->killOnFatal, gd->dle);
  if (oasputil_getSubIdFromEnv(&gd->subscriber) == 0) fail(__LINE__, "Could not get vSwitch ID");
  scpivs_ListenSweep(gd->subscriber);
  if (kos::ddal_sync_init(&gd->ddal) != kos::DDAL_SUCCESS) fail(__LINE__, "Couldn't initialize DDAL Handle!");
  scpiframe_nameContexts(gd->requestContexts);
  fp_readDebugKeys(gd->settings);
  gd->debugBits = gd->settings.debugBits;
  scpiframe_setDebug(gd->requestContexts, gd->debugBits);
  open_services(gd);
  gd->c14m = find_c14m();
  fp_FollowC14m(gd);
  gd->c14viReceivers[0] = scpivs_processC14VIAllocTCBResponseSignal;
  gd->c14viReceivers[1] = scpirs_processC14VIAllocTCBResponseSignal;
  gd->peerHooks.babelFound = resume_policy_memory;
  gd->peerHooks.osmFound = scpistats_osmFound;
  gd->peerHooks.shcFound = scpifulcrum_registerForShcSgUpdates;
  gd->peerHooks.shcDetached = scpifulcrum_shcDetached;
  gd->fulcrum.start(scpi_fulcrum::readSettings());
  fp_InitializeVi(gd);
  fp_InitializePeriodicTimer(gd);
  fpframe_initializeSTT(gd);
  scpisup_Initialize(gd);
  fp_registerViRegions(gd);
  gd->ticksPerUsec = measure_ticks_per_usec();
  bind_engines(gd);
  fp::fp_publishFatalSettings(gd);
  if (info == nullptr) fail(__LINE__, "Couldn't get platform info!");
  if (utils::platHasFeature(info, kFpCryptoFeature) != 0) open_crypto(gd);
  gd->pipAgent.init(oasputil_GetSlotId(), gd->settings.pipPortCount);
  gd->ftpPattern = fp_compileFtpPattern();
  fpshell_installCmds(gd->subscriber);
  return gd;
}

void fp_Proc() {
  if (utils::cfgUtilGetFieldLong(nullptr, "duzaMalloc", 0) != 0) {
    ose::set_envp(ose::current_process(), "VAZI_MALLOC_DEBUG", 1);
  }
  utilSetAppTag("FP");
  // The forwarding processes' streams format without checking themselves.
  duzaOstringstream::setChecked(false);
  g_gdata_p = fp_Initialize();
  publish_fast_path(g_gdata_p);
  loadmod::genevent(&duza_fp_fast_path_active);
  fp_MainLoop(g_gdata_p);
}

uint32_t fp_PlatformType(const uint8_t* info) {
  return utils::platGetPlatType(info != nullptr ? info : utils::platGetInfoWait());
}

int vipaDebug() {
  // Kept in memory, so that a breakpoint here shows it.
  fp_GlobalData* volatile gd =
      reinterpret_cast<fp_GlobalData*>(ose::get_envp(ose::current_process(), fp::kFpGlobalDataVar));
  static_cast<void>(gd);
  return 0;
}

void oFwdMain(int /*argc*/, char** /*argv*/) { scp_Run(fp_Proc); }

// The block's pool holds, beside the SCP's stack, the fast path's stack and
// every signal of both: the configuration requests of the OSM and the
// events of the slice's VI. Without a pool of its own the block had only
// the stack's 4 KiB, and the fast path died of an exhausted pool at its
// first VI events.
constexpr uint32_t kScpPoolBytes = 0x200000;
loadmod::pocdef oFwdMain_pocdef = {"SCP", "1.0",   0,         oFwdMain,      4096, 20,
                                   0,     0x40000, kSigsizes, kScpPoolBytes, 0,    "SCP.%s.%l"};

}  // namespace duza
