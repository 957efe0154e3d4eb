// The fast path's single global object, created at start-up and never
// freed; its address is published in g_gdata_p and as the block variable
// "OASPFP_FPGDATA_PTR" (which the fatal action reads).
//
// So far the members that the frame, its queues and the diagnostics use;
// the start-up adds the configuration tables, peers and engines.
#pragma once

#include <cstdint>

#include "duza/fastpath/block_mgr.h"
#include "duza/fastpath/context_registry.h"
#include "duza/fastpath/ctx_blk_mgr.h"
#include "duza/fastpath/fp_iq.h"
#include "duza/fastpath/fp_output.h"
#include "duza/fastpath/fpssmm.h"
#include "duza/fastpath/fp_startup.h"
#include "duza/fastpath/scpiframe.h"
#include "duza/fastpath/scpifulcrum.h"
#include "duza/fastpath/scpipolicy.h"
#include "duza/fastpath/scpisblock.h"
#include "duza/fastpath/scpistats.h"
#include "duza/fastpath/scpisup.h"
#include "duza/fastpath/scpitable.h"
#include "duza/fastpath/short_timer.h"
#include "duza/fastpath/srvflood.h"
#include "duza/fastpath/tls_crypto.h"
#include "duza/fastpath/tls_sid_cache.h"
#include "duza/fastpath/xtte_engines.h"
#include "duza/mgmt/osm_timer.h"
#include "duza/system/c14vi.h"
#include "ose/ose.h"
#include "utils/app.h"
#include "utils/dispatch.h"

namespace kos {
struct DdalClient;
struct DdalHandle;
}  // namespace kos
namespace utils {
class EZNS;
}

namespace duza {

// The application types of virtual services (values of osmAppSvcType_t).
enum : osmAppSvcType_t {
  APPSVC_L4 = 1,
  APPSVC_L4_SSL = 2,
  APPSVC_HTTP = 5,
  APPSVC_HTTP_SSL = 6,
  APPSVC_FTP = 9,
  APPSVC_FTP_SSL = 10,
  APPSVC_FTP_DATA = 4096,
  APPSVC_FTP_DATA_SSL = 4097,
};

inline constexpr uint32_t kFpMaxVsId = 1024;
inline constexpr uint32_t kFpRandomPools = 2;
inline constexpr uint32_t kFpNoncePool = 0;
inline constexpr uint32_t kFpPreMasterPool = 1;
// The SRP's GOCs: engine 6. Their answers carry no user handle: the VI
// takes only an arena address or nothing, and refuses any other word as a
// slice error.
inline constexpr uint32_t kFpSrpEngine = 6;
// The engines count unexpected C14 statuses of their returns by kind in
// these (dfa_err_count_str of fp_shell.h names them).
inline constexpr uint32_t kFpDfaErrCounters = 13;

struct fp_GlobalData;
using fp_QuiesceCallback = void (*)(fp_GlobalData* gd);

// The watchdog of a quiesce (deactivation) in progress, by periodic tick.
struct fp_QuiesceWatchdog {
  uint8_t active = 0;
  fp_QuiesceCallback callback = nullptr;
  int32_t remaining = 0;
  int32_t reload = 1;
};

// The clients the HTTP engine refused for want of its buffers, and the
// last log line's count and time (http_flow.cpp).
struct ClientRefusals {
  uint64_t refused = 0;
  uint64_t told = 0;
  ose::OSTICK toldAt = 0;
};

struct fp_GlobalData : fp::fp_FatalSettings {
  C14Vi* vi = nullptr;
  // The descriptor the command processor makes readable when a return lands
  // on `vi` while the loop waits (-1: the provider's wake-up 0x834 only).
  int viWake = -1;
  uint32_t debugBits = 0;
  iqUnblock unblockQ;
  iqInterlayer interlayerQ;
  ShortTimer shortTimers;
  ContextRegistry contextRegistry;
  // By scpiframe_Kind.
  scpiframe_StateMachine requestContexts[SCPIFRAME_KINDS];

  // By engine type; null for the types whose engines take their responses
  // through callbacks of their own (HTTP, L4).
  const xtteStt* stt[kXtteEngineTypes] = {};
  MFP mfp;
  OPE ope;
  PCM pcm;
  HISM hism;
  FPSharedStreamMM sharedStream;
  BlockMgr testBlockMgr;  // the developer hooks' "test_blk@<pid>"
  PIPMgr_Agent pipAgent;
  Capi capi;
  Hapi hapi;
  TlssSidCache sidCache;
  TlsRandom random[kFpRandomPools];

  // The application type of each configured virtual service (0: none), by id.
  uint32_t vsAppType[kFpMaxVsId + 1] = {};

  utils::Dispatcher* dispatcher = nullptr;
  utils::Application* application = nullptr;
  // The slot's control point, followed: 0 from its end until the hunt
  // finds the one its module started again. c14mFollow is the 0x908
  // awaited, the attach's while it lives, else the hunt's.
  ose::PROCESS c14m = 0;
  ose::SIGNAL* c14mFollow = nullptr;
  ose::PROCESS scp = 0;  // the parent that relays shutdowns
  Timer timerWheel;
  uint32_t runSlice = 1;  // microseconds between yields
  fp_QuiesceWatchdog quiesce;
  bool preShutdown = false;
  // The guaranteed-memory statuses last recorded (1: below the minimum),
  // and whether the capacity-managed block managers serve guaranteed
  // memory only.
  uint32_t subGMinMemStatus = 0;
  uint32_t sliceMemStatus = 0;
  bool blockMgrQuiesce = false;

  fp_Settings settings;
  C14BootDleSpe dle;
  ErrorHandler errorHandler;
  pcre2_real_code_8* ftpPattern = nullptr;
  uint8_t subscriber = 0;
  uint64_t ticksPerUsec = 0;
  kos::DdalClient* ddal = nullptr;
  kos::DdalHandle* nitrox = nullptr;  // with the crypto devices only
  utils::EZNS* nameService = nullptr;
  scpisup_Peer peers[SCPISUP_PEERS];
  scpisup_PeerHooks peerHooks;
  bool babelChunkOutstanding = false;  // a policy-program chunk asked of BABEL
  // The receivers of the control point's TCB-allocation answers 0x835, by
  // the side the answer names: the virtual services' (1), the real
  // services' (2).
  scpiframe_C14ViReceiver c14viReceivers[2] = {};
  uint32_t wmurRcvLimitCount = 0;
  uint32_t dfaErrCount[kFpDfaErrCounters] = {};
  uint32_t noPktDescCount = 0;
  ClientRefusals clientRefusals;
  uint32_t nextCtxSerial = 1;
  _srvfloodContext srvflood;                                   // the server-flood generator's one flood
  scpitable_Tables tables;                                     // the slice's configuration
  scpi_fulcrum fulcrum{&tables, &peers[SCPISUP_SHC].process};  // server selection
  scpipolicy_SorryWrites sorryWrites;
  scpiSBlockManager sblock;  // the subscriber's block of policy memory
  scpistats_State stats;     // the reports to the subscriber manager
  // Deactivating a service aborts its connections in the TTE; off, it
  // only stops taking new ones.
  bool globAbort = true;
  // A policy-program chunk on its way to the DLE, read by DMA until the
  // WriteMem returns.
  uint8_t policyChunkStaging[512] = {};

  // Set up by the first provisioning update: the engine contexts, the SSL
  // record buffers, with C14 chip 2 the DLE's object and transform buffers,
  // with chip 6 the SRP's object buffers. Last, away from what the loop
  // reads on every pass.
  CtxBlkMgr tlsContexts;
  CtxBlkMgr fwdContexts;
  HttpSessBlkMgr httpSessions;  // the HTTP engine's server sessions
  BlockMgr sslBuffers;
  DleGorBlkMgr dleGorBuffers;
  XFormBlkMgr xformBuffers;
  GORBlkMgr srpGorBuffers{kFpSrpEngine, nullptr, nullptr};
  bool blockMgrsSetUp = false;
};

}  // namespace duza
