// The web server process "www" and its state loop.

#include "allegro/as_task.h"

#include <cmath>
#include <cstdio>
#include <string>

#include "allegro/clear_counters.h"
#include "allegro/document_root.h"
#include "allegro/kit_hooks.h"
#include "allegro/random.h"
#include "allegro/request_pool.h"
#include "allegro/server_key.h"
#include "allegro/sessions.h"
#include "allegro/sfs.h"
#include "allegro/ssi_store.h"
#include "allegro/stcp.h"
#include "allegro/www_events.h"
#include "allegro/www_signals.h"
#include "authentication/auth_api.h"
#include "authentication/auth_signals.h"
#include "cairn/embmgt/signals/cairn_signals.h"
#include "kosInetApi/ksl.h"
#include "loadmod/heap/heap.h"
#include "loadmod/runtime.h"
#include "loadmod/vazi/vazi.h"
#include "ose/files.h"
#include "utils/dbg.h"
#include "utils/dispatch.h"
#include "utils/ezns.h"
#include "utils/mms.h"
#include "utils/operator_port.h"

namespace allegro {

int (*wbInitWebBrokerApi)(utils::Dispatcher*, utils::EZNS*) = nullptr;
void (*wbResetWebBrokerApi)() = nullptr;
ose::PROCESS g_wwwMainPID = 0;

const int stt[kLoopStates][kLoopEvents] = {
    // started   polled      go down     go up       served      reconfigure
    {kPoll, kInvalid, kAdminDown, kInvalid, kInvalid, kInvalid},         // starting
    {kInvalid, kServe, kAdminDown, kInvalid, kInvalid, kConfigure},      // polling
    {kInvalid, kAdminDown, kAdminDown, kRestart, kInvalid, kAdminDown},  // down
    {kPoll, kInvalid, kInvalid, kRestart, kInvalid, kInvalid},           // restarting
    {kInvalid, kInvalid, kAdminDown, kInvalid, kPoll, kInvalid},         // serving
    {kInvalid, kInvalid, kInvalid, kInvalid, kPoll, kInvalid},           // configuring
};

namespace {

using httpd::RpData;

constexpr char kKitVariable[] = "HTTP_DATA";
constexpr char kTesseraService[] = "tesseraService";
// www's own: a listener that could not be had is tried again.
constexpr ose::SIGSELECT kListenRetry = 0x3a10;

// The process's dispatcher (its address is "DISPATCH_HANDLE") and
// name-service client.
utils::Dispatcher* g_dispatcher = nullptr;
utils::EZNS* g_ezns = nullptr;
// Hunts of the key manager not answered yet.
uint32_t g_tessera_hunts = 0;
// The wait before the next try of a listener that could not be had; 0
// while none is due.
uint32_t g_listen_retry_ms = 0;
const loadmod::ModuleStateForgetter forget_process([] {
  g_dispatcher = nullptr;
  g_ezns = nullptr;
  g_tessera_hunts = 0;
  g_listen_retry_ms = 0;
  g_wwwMainPID = 0;
});

const utils::dispatch_map_s dispatchMap[] = {
    {cairn::CAIRN_ATTACH_SIG, AsTaskAttach},
    {WWW_RESPONSE, AsTaskHandleRsp},
    {WWW_REQUEST_PROCESS_DIED, AsReqThreadAttach},
    {authentication::AUTH_CALLBACK, tqHandleAuthReqSig},
    {WWW_KEY_MANAGER_FOUND, AsHandleTesseraHuntSig},
    {WWW_KEY_MANAGER_DIED, AsHandleTesseraAttachSig},
    {WWW_COUNTERS_INSERT, AsHandleCountersInsertMapSig},
};

int AsHandleListenRetry(ose::SIGNAL* sig, uint32_t);
const utils::dispatch_map_s kOwnMap[] = {{kListenRetry, AsHandleListenRetry}};

const httpd::RpPorting& porting() {
  static const httpd::RpPorting the = [] {
    httpd::RpPorting p;
    p.tcp = stcp_port();
    p.cgi = RpExternalCgi;
    p.user_exit_init = RpUserExitInit;
    p.user_exit_deinit = RpUserExitDeInit;
    p.alloc = loadmod::malloc;
    p.free = loadmod::free;
    p.initialize_box = RpInitializeBox;
    p.session_user = tqAddSessionIdToUsername;
    p.files = sfs_port();
    p.check_query = RpCheckQuery;
    p.file_states = RpHandleFileStates;
    p.soft_page_function = RpSoftPageFunction;
    p.indexed_string = SpGetIndexedString;
    p.device_random = AcGetDeviceRandomInfo;
    p.trace = tqPrintf;
    return p;
  }();
  return the;
}

void publish_kit(RpData* kit) { ose::set_envp(ose::current_process(), kKitVariable, ose::OSADDRESS(kit)); }

// Dispatches `sig` through the process's dispatcher and frees it unless a
// handler kept it.
void dispatch_and_free(ose::SIGNAL* sig) {
  if (!sig) return;
  auto** handle = reinterpret_cast<utils::Dispatcher**>(ose::get_envp(ose::current_process(), utils::DISPATCH_HANDLE));
  uint8_t kept = 0;
  const uint32_t result = handle ? utils::dispatch_DispatchSignal(*handle, sig, &kept) : utils::DISPATCH_INVALID;
  if (result == utils::DISPATCH_NO_HANDLER)
    utils::dbgprintf("www: signal 0x%x from 0x%x has no handler, dropped\n", unsigned(ose::get32(sig, 0)),
                     unsigned(ose::sender(&sig)));
  if (result != utils::DISPATCH_DONE || !kept) ose::free_buf(&sig);
}

const char* kind_name(int kind) { return kind == httpd::kRpPortHttps ? "https" : "http"; }

enum class Listening { open, later, failed };

// Opens the kind's listener and tells the operator: open (also when it was
// open already), later (the port cannot be had now: tried again), failed.
Listening AsOpenListener(int kind, uint16_t port) {
  const int slot = StcpFindServerPortIndex(kind);
  const auto* sockets = reinterpret_cast<const int32_t*>(ose::get_envp(ose::current_process(), "HTTP_SOCK_DATA"));
  if (slot >= 0 && sockets && sockets[slot] >= 0) return Listening::open;
  int error = 0;
  const uint32_t address = utils::operator_listen_address();
  const std::string where = utils::listen_where(address, port);
  if (StcpOpenListener(kind, port, &error) == 0) {
    std::fprintf(stderr, "[www] serves %s on %s\n", kind_name(kind), where.c_str());
    return Listening::open;
  }
  // Only a port that another program holds may come free by itself.
  if (error != ose::BSD_EADDRINUSE) return Listening::failed;
  g_listen_retry_ms = g_listen_retry_ms ? utils::next_listen_retry(g_listen_retry_ms) : utils::kListenRetryFirstMs;
  std::fprintf(stderr, "[www] cannot serve %s on %s: %s; trying again in %u s\n", kind_name(kind), where.c_str(),
               utils::listen_cause(error).c_str(), unsigned(g_listen_retry_ms / 1000));
  ose::SIGNAL* retry = ose::alloc(4, kListenRetry);
  ose::request_tmo(g_listen_retry_ms, &retry);
  return Listening::later;
}

// The listeners of the access mode: false when one failed for good.
bool AsOpenListeners(const ServerControlBlock* block) {
  switch (block->accessMode) {
    case kModeHttp: return AsOpenListener(httpd::kRpPortHttp, block->httpPort) != Listening::failed;
    case kModeHttps: return AsOpenListener(httpd::kRpPortHttps, block->httpsPort) != Listening::failed;
    case kModeBoth: {
      const Listening http = AsOpenListener(httpd::kRpPortHttp, block->httpPort);
      if (http == Listening::failed) return false;
      return http == Listening::later || AsOpenListener(httpd::kRpPortHttps, block->httpsPort) != Listening::failed;
    }
    default: return true;
  }
}

int AsHandleListenRetry(ose::SIGNAL* sig, uint32_t) {
  if (ose::sender(&sig) != ose::current_process()) {
    utils::dbgprintf("www: listener retry from 0x%x dropped\n", unsigned(ose::sender(&sig)));
    return 0;
  }
  ServerControlBlock* block = ktcsDataPtr();
  if (!block || !AsKitInstance() || !block->socketLayerUp || block->adminState != kAdminEnabled) return 0;
  const uint32_t wait = g_listen_retry_ms;
  if (!AsOpenListeners(block)) AsKillSegment("a listener of the access mode cannot be opened");
  if (g_listen_retry_ms == wait) g_listen_retry_ms = 0;  // none asked for another try: all open
  return 0;
}

void abort_connections(RpData* kit, bool (*which)(const RpData*, unsigned)) {
  for (unsigned i = 0; i < httpd::kRpConnections; ++i)
    if (httpd::RpGetConnectionState(kit, i) != httpd::kRpConnectionIdle && which(kit, i))
      httpd::RpConnectionAbortTcp(kit, i);
}

void tidy_up_start(ServerControlBlock* block) {
  utils::dispatch_Cleanup(g_dispatcher);
  g_dispatcher = nullptr;
  ose::set_envp(ose::current_process(), utils::DISPATCH_HANDLE, 0);
  AllegroTaskDeInitKestraneMemory(block);
}

// Whether a connection that reads its input has some waiting. Input of one
// that waits on its CGI answer (a client that sent its request and closed)
// must not keep the loop from waiting: the request processes it waits for
// run beside www at its priority.
bool AsInputPending(const RpData* kit) {
  for (unsigned i = 0; kit && i < httpd::kRpConnections; ++i)
    if (StcpInputPending(i) && httpd::RpConnectionReadsInput(kit, i)) return true;
  return false;
}

}  // namespace

ose::OSADDRESS AsWwwVariable(const char* name) {
  const ose::OSADDRESS own = ose::get_envp(ose::current_process(), name);
  return (own || !g_wwwMainPID) ? own : ose::get_envp(g_wwwMainPID, name);
}

RpData* AsKitInstance() { return reinterpret_cast<RpData*>(AsWwwVariable(kKitVariable)); }

void AsKillSegment(const char* why) {
  std::fprintf(stderr, "[www] %s: the module ends\n", why);
  ose::SIGNAL* end = ose::alloc(16, loadmod::VAZI_END_MODULE);
  ose::send(&end, loadmod::dedido_pid);
  for (;;) ose::stop(ose::current_process());
}

uint32_t AsHeapExtensionPages(uint32_t page_size) {
  return page_size ? uint32_t(std::ceil(8192.0 / double(page_size))) : 1;
}

ose::OSADDRESS portico_err_hand(bool, ose::OSERRCODE ecode, ose::OSERRCODE) {
  if ((ecode & 0xFFFFFF) == 0x820105) loadmod::genevent(&www_evt_sys_memory_pool);
  return 0;
}

void AsTask() {
  g_wwwMainPID = ose::current_process();
  ose::set_env(g_wwwMainPID, "OSE_HEAP_EXT_PAGES", std::to_string(AsHeapExtensionPages(utils::mmsPageSize())).c_str());
  ose::create_error_handler(g_wwwMainPID, portico_err_hand, 200);
  StcpSetListenAddress(utils::operator_listen_address());
  RpData* kit = nullptr;
  ServerControlBlock* block = nullptr;
  utils::Dispatcher* dispatcher = nullptr;
  utils::EZNS* ezns = nullptr;
  if (!AsInitTask(&kit, &block, &dispatcher, &ezns)) {
    for (;;) ose::stop(g_wwwMainPID);
  }
  loadmod::genevent(&www_evt_startup);
  for (;;) {
    for (int step = 0; step < kStepsPerRound; ++step) AsTaskStep(&kit, block);
    AsTaskRoundWait(kit, block);
  }
}

int AsInitTask(RpData** kit, ServerControlBlock** block_out, utils::Dispatcher** dispatcher, utils::EZNS** ezns) {
  ServerControlBlock* block = AllegroTaskInitKestraneMemory();
  if (!block) return 0;
  InstallDocumentRoot(kDefaultWwwRoot);
  uint32_t id = 0, own_id = 0;
  if (utils::dispatch_Init(&g_dispatcher) != utils::DISPATCH_DONE) {
    AllegroTaskDeInitKestraneMemory(block);
    return 0;
  }
  ose::set_envp(ose::current_process(), utils::DISPATCH_HANDLE, ose::OSADDRESS(&g_dispatcher));
  if (utils::dispatch_Register(g_dispatcher, dispatchMap, std::size(dispatchMap), &id, 0) != utils::DISPATCH_DONE ||
      utils::dispatch_Register(g_dispatcher, kOwnMap, std::size(kOwnMap), &own_id, 0) != utils::DISPATCH_DONE) {
    tidy_up_start(block);
    return 0;
  }
  block->dispatchId = id;
  if (utils::ezns_Init(&g_ezns, g_dispatcher) == utils::EZNS_DONE)
    utils::ezns_SubscribeName(g_ezns, kTesseraService, TesseraSubscribeCallBack, TesseraRemoveCallBack, 0);
  if (wbInitWebBrokerApi) wbInitWebBrokerApi(g_dispatcher, g_ezns);
  if (kosInetApi::ksl_Init(g_dispatcher, true, loadmod::own_realm(), 0, AsHandleSocketLayerDeath, nullptr, -1,
                           AsHandleSocketLayerUp, nullptr, nullptr) != 0) {
    tidy_up_start(block);
    return 0;
  }
  StcpInitSigIo(&g_dispatcher);
  block->hwRandom = uint32_t(tqIsHwRngAvailable());
  if (block->hwRandom == 1 && tqInitHwRngDevice(block) == -1) block->hwRandom = 0;
  if (block->adminState == kAdminEnabled) {
    if (!AsTaskAdminUp(kit, block, 0)) {
      kosInetApi::ksl_Cleanup(g_dispatcher);
      tidy_up_start(block);
      return 0;
    }
    block->loopEvent = kStarted;
  } else {
    block->adminState = kAdminDisabled;
    block->loopEvent = kGoDown;
  }
  *block_out = block;
  *dispatcher = g_dispatcher;
  *ezns = g_ezns;
  return 1;
}

int AsTaskAdminUp(RpData** kit, ServerControlBlock* block, int open_listeners) {
  RpData* k = httpd::AllegroTaskInitMemory(porting());
  if (!k) return 0;
  *kit = k;
  publish_kit(k);
  bool ok = SsiSecDataStoreInit() != nullptr;
  httpd::RpSetServerPasswordTimeout(k, block->sessionTimeout * 60);
  httpd::AllegroTaskInitPort(k, block->httpPort, httpd::kRpPortHttp);
  httpd::AllegroTaskInitPort(k, block->httpsPort, httpd::kRpPortHttps);
  ok = ok && httpd::AllegroTaskInitStart(k) == 0;
  if (ok) {
    httpd::RpSetSessionStartFunction(k, tqSessionStarted);
    httpd::RpSetExternalPasswordFunction(k, SpwdGetExternalPassword);
    ok = tqInitRequestThreads(block) == 1;
  }
  if (ok) {
    block->certState = kCertInvalid;
    if (block->serverKeyIndex != -1) tqImportCertAndKey();
    if (open_listeners && block->socketLayerUp) ok = AsOpenListeners(block);
  }
  if (ok) return 1;
  tqDeInitRequestThreads(block);
  SsiSecDataStoreDeInit();
  httpd::AllegroTaskDeInit(k);
  *kit = nullptr;
  publish_kit(nullptr);
  return 0;
}

void AsTaskStep(RpData** kit, ServerControlBlock* block) {
  const int action = block->loopState < kLoopStates && block->loopEvent < kLoopEvents
                         ? stt[block->loopState][block->loopEvent]
                         : kInvalid;
  switch (action) {
    case kPoll: AsTaskCheckForSignals(block); return;
    case kAdminDown: AsTaskAdminDown(kit, block); return;
    case kRestart: AsTaskRestart(kit, block); return;
    case kServe: AsTaskCheckConnections(*kit, block); return;
    case kConfigure: AsTaskConfiguring(*kit, block); return;
    default: ose::assertion_failed("the state loop's action", __FILE__, __LINE__);
  }
}

void AsTaskCheckForSignals(ServerControlBlock* block) {
  block->loopState = kPolling;
  block->loopEvent = kPolled;
  dispatch_and_free(ose::receive_w_tmo(0, ose::kAnySignal));
}

void AsTaskRoundWait(const RpData* kit, ServerControlBlock* block) {
  // A round may end after a serve or after a plain poll: a configure step
  // shifts the alternation by one.
  const bool up = block->loopState == kServing || (block->loopState == kPolling && block->loopEvent == kPolled);
  if (!up) {
    ose::delay(kRoundWaitMs);
    return;
  }
  // A poll that waits: a signal (an answer, a client's SIGIO) ends the wait,
  // and the next step serves.
  block->loopState = kPolling;
  block->loopEvent = kPolled;
  dispatch_and_free(ose::receive_w_tmo(AsInputPending(kit) ? 0 : kRoundWaitMs, ose::kAnySignal));
}

void AsTaskAdminDown(RpData** kit, ServerControlBlock* block) {
  if (block->loopState != kDown) {
    loadmod::genevent(&www_evt_shutdown);
    block->loopState = kDown;
    block->operState = kOperDown;
    if (*kit) {
      tqDeInitRequestThreads(block);
      tqSessionCloseAll(*kit);
      SsiSecDataStoreDeInit();
      httpd::AllegroTaskDeInit(*kit);
      *kit = nullptr;
      publish_kit(nullptr);
    }
    block->certState = kCertNotApplicable;
  }
  block->loopEvent = kGoDown;
  dispatch_and_free(ose::receive(ose::kAnySignal));
}

int AsTaskRestart(RpData** kit, ServerControlBlock* block) {
  block->loopState = kRestarting;
  block->loopEvent = kGoUp;
  if (!AsTaskAdminUp(kit, block, 1)) return 0;
  if (block->socketLayerUp) block->operState = kOperUp;
  block->loopEvent = kStarted;
  loadmod::genevent(&www_evt_startup);
  return 1;
}

void AsTaskCheckConnections(RpData* kit, ServerControlBlock* block) {
  block->loopState = kServing;
  block->loopEvent = kServed;
  if (!block->socketLayerUp || !kit) return;
  for (unsigned i = 0; i < httpd::kRpConnections; ++i)
    if (httpd::RpGetConnectionState(kit, i) != httpd::kRpConnectionWaiting) httpd::AllegroConnectionTask(kit, i);
  StcpTakeWaitingClients(kit);
  httpd::AllegroTimerTask(kit);
}

void AsTaskConfiguring(RpData* kit, ServerControlBlock* block) {
  block->loopState = kConfiguring;
  if (kit) {
    if (block->httpPortChanged) AsPortChange(kit, block, httpd::kRpPortHttp);
    if (block->httpsPortChanged) AsPortChange(kit, block, httpd::kRpPortHttps);
    if (block->modeChanged) AsModeChange(kit, block);
    const uint32_t seconds = block->sessionTimeout * 60;
    httpd::RpSetServerPasswordTimeout(kit, seconds);
    httpd::RpUserAttributes user;
    for (unsigned i = 0; i < httpd::kRpUsers; ++i) {
      if (httpd::RpGetUserAttributes(kit, i, &user) != 0 || !user.name[0]) continue;
      user.timeout = seconds;
      httpd::RpSetUserAttributes(kit, i, user);
    }
  }
  block->modeChanged = block->httpPortChanged = block->httpsPortChanged = block->timeoutChanged = 0;
  block->loopEvent = kServed;
}

void AsPortChange(RpData* kit, ServerControlBlock* block, int kind) {
  const int old_port = StcpFindServerPort(kind);
  const uint16_t port = kind == httpd::kRpPortHttp ? block->httpPort : block->httpsPort;
  StcpSetServerPort(kit, kind, port);
  if (!block->socketLayerUp) return;
  const uint32_t mode = block->accessMode;
  if (mode == kModeBoth || (kind == httpd::kRpPortHttps && mode == kModeHttps) ||
      (kind == httpd::kRpPortHttp && mode == kModeHttp)) {
    StcpCloseListener(kind);
    AsOpenListener(kind, port);
  }
  for (unsigned i = 0; i < httpd::kRpConnections; ++i)
    if (httpd::RpGetConnectionState(kit, i) != httpd::kRpConnectionIdle &&
        int(httpd::RpGetConnectionLocalPort(kit, i)) == old_port)
      httpd::RpConnectionAbortTcp(kit, i);
}

void AsModeChange(RpData* kit, ServerControlBlock* block) {
  if (!block->socketLayerUp) return;
  bool ok = true;
  switch (block->accessMode) {
    case kModeHttp:
      StcpCloseListener(httpd::kRpPortHttps);
      ok = AsOpenListener(httpd::kRpPortHttp, block->httpPort) != Listening::failed;
      abort_connections(kit, httpd::RpConnectionIsSecure);
      break;
    case kModeHttps:
      StcpCloseListener(httpd::kRpPortHttp);
      ok = AsOpenListener(httpd::kRpPortHttps, block->httpsPort) != Listening::failed;
      abort_connections(kit, [](const RpData* k, unsigned i) { return !httpd::RpConnectionIsSecure(k, i); });
      break;
    case kModeBoth: ok = AsOpenListeners(block); break;
    default: break;
  }
  if (!ok) AsKillSegment("a listener of the new access mode cannot be opened");
}

void AsHandleSocketLayerUp(void*) {
  ServerControlBlock* block = ktcsDataPtr();
  if (!block) return;
  block->socketLayerUp = 1;
  if (block->adminState == kAdminEnabled && AsKitInstance() && !AsOpenListeners(block))
    AsKillSegment("a listener of the access mode cannot be opened");
  block->operState = kOperUp;
}

void AsHandleSocketLayerDeath(void*) { AsKillSegment("the socket service is gone"); }

void TesseraSubscribeCallBack(const char*, const char* path, uint32_t) {
  ose::SIGNAL* found = ose::alloc(4, WWW_KEY_MANAGER_FOUND);
  ++g_tessera_hunts;
  ose::hunt(path, 0, nullptr, &found);
}

void TesseraRemoveCallBack(const char*, const char*, uint32_t) {}

int AsTaskAttach(ose::SIGNAL* sig, uint32_t) {
  if (!loadmod::is_death_notice(ose::sender(&sig))) {
    utils::dbgprintf("www: broker death notice from 0x%x, which runs, dropped\n", unsigned(ose::sender(&sig)));
    return 0;
  }
  ServerControlBlock* block = ktcsDataPtr();
  const bool had_pool = block && block->requestPool;
  if (had_pool) tqDeInitRequestThreads(block);
  if (wbResetWebBrokerApi) wbResetWebBrokerApi();
  if (had_pool) tqInitRequestThreads(block);
  return 0;
}

int tqHandleAuthReqSig(ose::SIGNAL* sig, uint32_t) {
  ose::PROCESS auth = 0;
  const ose::PROCESS from = ose::sender(&sig);
  authentication::authRequestOrderV1 order;
  if (!ose::hunt(authentication::kAuthProcessName, 0, &auth, nullptr) || from != auth ||
      authentication::authApi_ReqOrder_ReadCallback(sig, &order) != 1) {
    utils::dbgprintf("www: auth callback from 0x%x dropped\n", unsigned(from));
    return 0;
  }
  const int type = authentication::authApi_ReqOrder_GetCallbackType(&order);
  if (type == authentication::kAuthCallbackKillSession) {
    loadmod::genevent(&www_evt_auth_callback_killsession, order.user);
    if (RpData* kit = AsKitInstance()) tqHandleAuthSessionKill(kit, &order);
  } else {
    loadmod::genevent(&www_evt_auth_callback_not_recognized, type);
  }
  return 0;
}

int AsHandleTesseraHuntSig(ose::SIGNAL* sig, uint32_t) {
  ServerControlBlock* block = ktcsDataPtr();
  if (!block || g_tessera_hunts == 0) {
    utils::dbgprintf("www: key manager found by 0x%x, not hunted, dropped\n", unsigned(ose::sender(&sig)));
    return 0;
  }
  --g_tessera_hunts;
  block->keyManagerPid = ose::sender(&sig);
  ose::SIGNAL* died = ose::alloc(4, WWW_KEY_MANAGER_DIED);
  ose::attach(&died, block->keyManagerPid);
  if (block->serverKeyIndex != -1) tqImportCertAndKey();
  return 0;
}

int AsHandleTesseraAttachSig(ose::SIGNAL* sig, uint32_t) {
  ServerControlBlock* block = ktcsDataPtr();
  const ose::PROCESS from = ose::sender(&sig);
  if (!block || !block->keyManagerPid || from != block->keyManagerPid || !loadmod::is_death_notice(from)) {
    utils::dbgprintf("www: key manager death notice from 0x%x dropped\n", unsigned(from));
    return 0;
  }
  block->keyManagerPid = 0;
  return 0;
}

}  // namespace allegro
