// The framework's own work in the start-up steps: device access, the two
// services awaited in the name service, the C14's three boot phases, the
// children, the report to the local system monitor, the start-up watchdog
// and the statistics tick.
#include <cstring>
#include <ctime>
#include <utility>

#include "duza/system/c14acc.h"
#include "hw/api/boot/c14boot.h"
#include "duza/system/c14cfg.h"
#include "appmgr/signals/bulk_crypto_signals.h"
#include "appmgr/signals/ddal_signals.h"
#include "duza/system/c14m/c14children.h"
#include "duza/system/c14m/c14lib.h"
#include "duza/system/c14m/c14m_evt.h"
#include "duza/system/c14m/c14m_signals.h"
#include "duza/system/c14m/c14mProc.h"
#include "duza/system/c14m/c14mgr.h"
#include "duza/system/c14m/c14mgr_errHnd.h"
#include "duza/system/c14m/c14mgr_stats.h"
#include "duza/system/c14m/vipa_events.h"
#include "duza/system/c14m_debug.h"
#include "duza/system/c14vi_prov_call.h"
#include "duza/system/c14viprov.h"
#include "duza/system/util/oasputil.h"
#include "duza/system/util/util_line.h"
#include "hw/api/c14sys.h"
#include "kos/ddal.h"
#include "loadmod/heap/heap.h"
#include "rndmgr/rnd.h"
#include "ose/bytes.h"
#include "utils/app.h"
#include "utils/cfgutil.h"
#include "utils/ezns.h"
#include "utils/kalloc.h"
#include "utils/platinfo.h"

namespace duza::c14m {
namespace {

// Same helper as in the tables' source: a stream tagged with this file and the given line number,
// ended with oEndl by the caller.
duzaOstringstream& line(int at) { return utilLine(__FILE__, at, "", 0); }

bool tracing() { return C14MgrFrameWork::s_debugLevel >= 1; }

// The name service's callbacks and the signal handlers are static, so they reach the one framework
// object through this.
C14MgrFrameWork& framework() { return c14mprocGlobalData.mainLoop; }

// Signal sizes in bytes, each including the four-byte signal number that every OSE signal starts
// with.
constexpr ose::OSBUFSIZE kAlarmBytes = 16;
constexpr ose::OSBUFSIZE kTickBytes = 8;
constexpr ose::OSBUFSIZE kRndHuntBytes = 8;
constexpr uint32_t kRandomBytes = 4;
constexpr uint32_t kCapDumpStack = 4096;
constexpr uint32_t kScrubStack = 16384;

// The calendar second now.
uint32_t calendar_now() {
  ose::TimePair now{};
  ose::rtc_get_time(&now);
  return now.seconds;
}

// A calendar second as "Thu Jan  1 00:02:00 1970".
void put_calendar(duzaOstringstream& out, uint32_t seconds) {
  const std::time_t t = std::time_t(seconds);
  std::tm tm{};
  // The seconds are shown as UTC. The text in this format has 24 characters plus the terminator,
  // so the 32-byte buffer holds it.
  gmtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%a %b %e %H:%M:%S %Y", &tm);
  out << text;
}

// The device `name` queried and opened into *handle; a failure raises
// c14m_ddal_failed with the step's text and makes the slice fatal.
void open_device(const char* name, const char* shown, kos::DdalHandle** handle) {
  // The query hands back a description that the caller owns. It is needed only for the open and is
  // freed before the result is looked at, so success and failure both release it.
  char* description = nullptr;
  char what[48];
  if (kos::ddal_sync_query(gC14MgrData.ddal, appmgr::DDAL_QUERY_DEVICE, name, "", &description) != kos::DDAL_SUCCESS) {
    std::snprintf(what, sizeof what, "ddal_sync_query of %s", shown);
    C14M_RAISE(c14m_ddal_failed, what);
    C14MgrErrHandler::errSliceFatal();
  }
  const int32_t opened = kos::ddal_sync_open(gC14MgrData.ddal, description, "", handle);
  loadmod::free(description);
  if (opened != kos::DDAL_SUCCESS) {
    std::snprintf(what, sizeof what, "ddal_sync_open of %s", shown);
    C14M_RAISE(c14m_ddal_failed, what);
    C14MgrErrHandler::errSliceFatal();
  }
}

// Device access: the context, the command processor, and the Nitrox on a
// platform with the SSL hardware.
void open_devices() {
  // The DDAL context comes first, as each query and open below goes through it. The Nitrox handle
  // is left as it was when the platform lacks the feature.
  C14MgrGdata& g = gC14MgrData;
  if (kos::ddal_sync_init(&g.ddal) != kos::DDAL_SUCCESS) {
    C14M_RAISE(c14m_ddal_failed, "DDAL Init Registration Failed");
    C14MgrErrHandler::errSliceFatal();
  }
  if (tracing()) handleOut(line(__LINE__) << "C14M DDAL Init succeeded." << oEndl);
  open_device("C14CMP", "C14CMP", &g.c14cmp);
  const uint8_t* platform = utils::platGetInfoWait();
  if (platform == nullptr) {
    handleSliceError(line(__LINE__) << "%Error: "
                                    << "Couldn't get platform info!" << oEndl);
  }
  if (utils::platHasFeature(platform, 1) != 0) open_device("NITROX1", "Nitrox1", &g.nitrox1);
}

// The watchdog: an alarm of the real-time clock 120 seconds from now.
void arm_watchdog() {
  // The clock is read once, so the alarm, the stored alarmAt and the trace agree: at 1000 the
  // alarm is set for 1120. alarmInfo is kept for the cancel and alarmAt for watchdog_left_ms.
  C14MgrGdata& g = gC14MgrData;
  const uint32_t now = calendar_now();
  const ose::TimePair at{now + kC14mWatchdogSeconds, 0};
  ose::SIGNAL* alarm = ose::alloc(kAlarmBytes, kC14mInitTimerExpiry);
  // Clears the payload only. The first four bytes hold the signal number that alloc wrote, and the
  // dispatcher needs it.
  std::memset(reinterpret_cast<uint8_t*>(alarm) + 4, 0, kAlarmBytes - 4);
  g.alarmInfo = ose::request_rtc_alarm(&at, 0, &alarm);
  g.alarmAt = at.seconds;
  g.startupTimerActive = true;
  if (!tracing()) return;
  handleOut(line(__LINE__) << "Setting watchdog timer, "
                           << " for " << oDec << kC14mWatchdogSeconds << " secs from "
                           << " now=" << now << " at=" << at.seconds << oEndl);
  duzaOstringstream& expiry = line(__LINE__) << "..Date time for expiration=";
  put_calendar(expiry, at.seconds);
  handleOut(expiry << oEndl);
}

// How long a wait of start-up may still take: what is left of the
// watchdog's time, its whole time when it is not armed.
ose::OSTIME watchdog_left_ms() {
  const C14MgrGdata& g = gC14MgrData;
  if (!g.startupTimerActive) return ose::OSTIME(kC14mWatchdogSeconds) * 1000;
  const uint32_t now = calendar_now();
  // With the alarm at 1120 and the clock at 1050 this gives 70000 ms. The comparison guards the
  // unsigned subtraction: at or past the alarm time the answer is 0, not a huge wait.
  return g.alarmAt > now ? ose::OSTIME(g.alarmAt - now) * 1000 : 0;
}

// Both callbacks are registered under one name, and a refused subscription is fatal, since
// start-up could not learn that the service has arrived.
void subscribe(const char* name, utils::ezns_callback added, utils::ezns_callback removed) {
  const uint32_t result = utils::ezns_SubscribeName(c14mprocGlobalData.eznsHandle, name, added, removed, 0);
  if (result != 0) {
    C14M_RAISE(c14m_unexpected_ezns_return, result);
    C14MgrErrHandler::errSliceFatal();
  }
}

// The random service's process, found by the hunt for `path`: its hunt
// signal alone, waited for as long as the watchdog leaves; another 0x4206 is
// freed with a line. 0 when it did not come in time.
ose::PROCESS hunt_random_service(const char* path) {
  ose::SIGNAL* hunt = ose::alloc(kRndHuntBytes, kC14mRndHunt);
  // The hunt takes the signal over and returns the same buffer once the process is found. Its
  // address is kept only to recognise it and must not be used to reach the contents.
  const void* handedOver = hunt;
  if (tracing()) handleOut(line(__LINE__) << "Hunting for " << path << oEndl);
  ose::hunt(path, 0, nullptr, &hunt);
  // A select list starts with the count of numbers that follow. Signals with other numbers stay
  // queued for the main loop while this waits.
  static constexpr ose::SIGSELECT kHuntOnly[] = {1, kC14mRndHunt};
  for (;;) {
    // Worked out afresh on each round, so stray signals cannot stretch the total wait beyond the
    // watchdog's time. With nothing left, no receive is tried and the hunt counts as failed.
    const ose::OSTIME left = watchdog_left_ms();
    ose::SIGNAL* found = left > 0 ? ose::receive_w_tmo(left, kHuntOnly) : nullptr;
    if (found == nullptr) return 0;
    if (found == handedOver) {
      // The sender of the returned hunt signal is the process that was found. It has to be read
      // before the buffer is freed.
      const ose::PROCESS pid = ose::sender(&found);
      ose::free_buf(&found);
      return pid;
    }
    handleOut(line(__LINE__) << "Signal 0x" << oHex << ose::get32(found, 0) << " from pid 0x" << ose::sender(&found)
                             << " is not the hunt for the random service: freed" << oEndl);
    ose::free_buf(&found);
  }
}

// Common end for a hunt that found nobody and a random request that failed. Being noreturn, it
// lets its caller go on without a further check.
[[noreturn]] void no_random() {
  C14M_RAISE(c14m_internal_app_error, "Failed to get random");
  C14MgrErrHandler::errSliceFatal();
}

// A child of C14M: "<base>.<slot>", at C14M's priority; its end kills C14M.
ose::PROCESS start_child(utils::Application* app, const char* base, ose::OSENTRYPOINT entry, uint32_t stack,
                         utils::app_DeathCallback died) {
  // The slot number in the name keeps the children of different slots apart. The child takes over
  // this process's priority and block.
  char name[32];
  oasputil_formProcessName_slot(name, sizeof name, base, int(oasputil_GetSlotId()));
  const ose::PROCESS self = ose::current_process();
  const ose::PROCESS child =
      utils::app_SpawnChild(app, ose::OS_PRI_PROC, name, std::move(entry), stack, ose::get_pri(self), 0,
                            ose::get_bid(self), nullptr, 0, 0, utils::APP_CALLBACK, died);
  // A spawned process does not run until it is started. A result of 0 means there is nothing to
  // start, and it is passed on for the caller to store as the pid.
  if (child != 0) ose::start(child);
  return child;
}

// A phase-3 notice {number, 1} to a child.
void tell_booted(ose::SIGSELECT number, ose::PROCESS child) {
  // Pid 0 stands for a child that was not started, so there is nobody to tell.
  if (child == 0) return;
  ose::SIGNAL* booted = ose::alloc(kC14mBootedBytes, number);
  ose::put32(booted, 4, 1);
  ose::send(&booted, child);
}

}  // namespace

// The end of a child, as the application tells it: the supervisor's.
[[noreturn]] uint32_t capDumpEnded(uint32_t pid) { gC14MgrData.capDumpMgmt.processCapDumpDead(pid); }
// The result type is the one the application's callback signature asks for, but neither function
// returns: the supervisor's handling of a dead child does not come back.
[[noreturn]] uint32_t scrubEnded(uint32_t pid) { gC14MgrData.scrubMgmt.processScrubDead(pid); }

// The pid is stored before the attach, which takes no argument and so depends on what capDumpMgmt
// already holds. The same order applies to the scrubber below.
void c14m_StartCapDump(utils::Application* appHandle) {
  gC14MgrData.capDumpMgmt.pid = start_child(appHandle, "CAPDUMP", c14capDump_Proc, kCapDumpStack, capDumpEnded);
  gC14MgrData.capDumpMgmt.attachToCapDump();
}

void c14m_StartScrub(utils::Application* appHandle) {
  gC14MgrData.scrubMgmt.pid = start_child(appHandle, "SCRUB", c14scrub_Proc, kScrubStack, scrubEnded);
  gC14MgrData.scrubMgmt.attachToScrub();
}

// ---------------------------------------------------------------------------
// The steps

void C14MgrFrameWork::c14mgr_Pre_Phase_1_Init() {
  // Brings the shared state to a known start, opens the devices, registers the default signal
  // handlers and then waits for two services. The step ends here only if everything it needs is
  // already in; otherwise the callbacks for the added names report the missing closures later.
  C14MgrGdata& g = gC14MgrData;
  utils::platGetInfoWait();
  g.startupTimerActive = false;
  g.state = C14MGR_PRE_PHASE_1;
  g.taskPid = ose::current_process();
  // The flags are cleared ahead of CLOSURE_DDAL, the first closure this step reports itself.
  for (bool& flag : g.initStatus) flag = false;
  open_devices();
  c14mgr_Transition_ClosureCb(CLOSURE_DDAL);
  uint32_t id = 0;
  const uint32_t result = utils::dispatch_Register(c14mprocGlobalData.signalDispatchHandle, c14mgr_defaultDispatch,
                                                   kC14mgrDefaultDispatchEntries, &id, 0);
  if (result != utils::DISPATCH_DONE) {
    C14M_RAISE(c14m_unexpected_dispatch_return, result);
    C14MgrErrHandler::errSliceFatal();
  }
  C14EvtCounters& counters = g.evtCounters;
  counters.resetVipaWakeupRcvd();
  counters.resetViUnknownEvents();
  counters.resetViPciInterrupts();
  counters.resetViIntMsgRcvd();
  counters.resetTimerTicks();
  counters.resetVipaWakeupSent();
  counters.resetViNewRequests();
  counters.resetViNewSuccess();
  counters.resetViNewFailures();
  counters.resetViMessagesProcessed();
  c14mgr_appFrameworkInit();
  c14mgr_appPhaseTransition(C14MGR_PRE_PHASE_1);
  // Armed before the subscriptions, so that the hunt made when the random service's name is added
  // is bounded by what remains of this alarm.
  arm_watchdog();
  subscribe(appmgr::kSslBulkProcessorReady, c14mgr_sslBulkCryptoAdded, c14mgr_sslBulkCryptoDeleted);
  subscribe(rndmgr::kRandomService, c14mgr_rndServiceAdded, c14mgr_rndServiceDeleted);
  if (ready_for_Phase(C14MGR_PHASE_1)) c14mgrPrePhaseComplete(true);
}

// The order is a chain of dependencies: the platform library before those that take its platform,
// the device handles before the command processor boots, that boot before the VI provider, and the
// provider before the memory phase, which runs through it.
void C14MgrFrameWork::c14mgr_Phase_1_Init() {
  gC14MgrData.state = C14MGR_PHASE_1;
  c14mgr_appPhaseTransition(C14MGR_PHASE_1);
  c14lib_Plat.init();
  c14lib_Srp.init(c14lib_Plat.platform);
  c14lib_Tte.init(c14lib_Plat.platform);
  c14lib_Smm.init(c14lib_Plat.platform);
  c14lib_Dle.init(c14lib_Plat.platform);
  // Uses the DDAL context and the command processor handle that open_devices filled in the step
  // before.
  C14Cfg::c14.setDevice(gC14MgrData.ddal, gC14MgrData.c14cmp);
  C14Sys::open();
  if (tracing()) handleOut(line(__LINE__) << "Start to boot CMP." << oEndl);
  {
    // No VI exists yet at this point, so the accessor is made without one. The braces end its life
    // before the provider is set up.
    C14Acc pciOnly(C14Acc::kNoVi);
    C14Boot::bootCmp(&pciOnly);
  }
  if (tracing()) handleOut(line(__LINE__) << "CMP boot complete." << oEndl);
  if (tracing()) handleOut(line(__LINE__) << "Start to boot vi provider." << oEndl);
  // The control point is the provider: its own VI calls go to it directly.
  c14ViSetProvider(&C14ViProvCall::kBinding);
  C14ViProv::providerInitialize();
  if (tracing()) handleOut(line(__LINE__) << "vi provider boot complete." << oEndl);
  // Read only after providerInitialize. All later accessors in the boot phases are built on this
  // VI.
  C14Vi* provider = C14ViProv::s_provVip;
  // The handler for unknown events goes in for all events first and the interrupt's own handler
  // after it, so that the interrupt event ends up with the specific one.
  provider->eventSetAllCallbacks(VipaMgr::vipa_ProcessUnknownEvent, nullptr);
  provider->eventSetCallback(kViInterruptEvt, VipaMgr::vipa_ProcessVIInterruptEvent, nullptr);
  char text[100];
  uint32_t length = sizeof text;
  if (utils::cfgUtilGetField(nullptr, "C14M_VI_DEBUG_LEVEL", text, &length) == 0) {
    // The field is terminated here by hand. A length of 2 puts the zero at text[2]; a length of
    // 100 or more puts it at text[99] and gives up the last character. Text that is not a number
    // makes strtol return 0.
    text[length < sizeof text ? length : sizeof text - 1] = '\0';
    C14ViProv::s_debug = int(std::strtol(text, nullptr, 10));
    provider->debugLevel = uint32_t(C14ViProv::s_debug);
    handleOut(line(__LINE__) << "C14M: Found cfgUtil, setting C14ViProv::debug=" << C14ViProv::s_debug << oEndl);
  }
  if (tracing()) handleOut(line(__LINE__) << "Start to boot C14 mem phase." << oEndl);
  {
    C14Acc onProvider(provider);
    C14Boot::bootMem(&onProvider);
  }
  if (tracing()) handleOut(line(__LINE__) << "C14 boot mem phase complete." << oEndl);
  c14mgrPhaseComplete(true);
}

// Nothing is awaited in this step: the components are told and it completes at once.
// gC14MgrData.state is not changed here, so a watchdog report made during this step can still show
// phase 1.
void C14MgrFrameWork::c14mgr_Pre_Phase_2_Init() {
  c14mgr_appPhaseTransition(C14MGR_PRE_PHASE_2);
  c14mgrPrePhaseComplete(true);
}

// Boots the base through the provider's VI that phase 1 set up, and completes in the same call
// without waiting for a signal.
void C14MgrFrameWork::c14mgr_Phase_2_Init() {
  gC14MgrData.state = C14MGR_PHASE_2;
  c14mgr_appPhaseTransition(C14MGR_PHASE_2);
  if (tracing()) handleOut(line(__LINE__) << "Start to boot C14 base." << oEndl);
  {
    C14Acc onProvider(C14ViProv::s_provVip);
    C14Boot::bootBase(&onProvider);
  }
  if (tracing()) handleOut(line(__LINE__) << "Complete boot C14 base." << oEndl);
  c14mgrPhaseComplete(true);
}

void C14MgrFrameWork::c14mgr_Pre_Phase_3_Init() {
  c14mgr_appPhaseTransition(C14MGR_PRE_PHASE_3);
  c14mgrPrePhaseComplete(true);
}

// Setting the state first matters to the statistics: c14mgr_InitializePeriodicTimerCb ignores
// requests made before C14MGR_PHASE_3, so components may ask for the tick from this transition on.
// The children are told afterwards. If something needed for C14MGR_UP is still open, the phase is
// not completed here.
void C14MgrFrameWork::c14mgr_Phase_3_Init() {
  gC14MgrData.state = C14MGR_PHASE_3;
  c14mgr_appPhaseTransition(C14MGR_PHASE_3);
  tell_booted(kC14mCapDumpBooted, gC14MgrData.capDumpMgmt.pid);
  tell_booted(kC14mScrubBooted, gC14MgrData.scrubMgmt.pid);
  if (ready_for_Phase(C14MGR_UP)) c14mgrPhaseComplete(true);
}

void C14MgrFrameWork::startInitialized() {
  loadmod::genevent(&c14m_boot_transition, "starting", 4);
  // This takes the watchdog off before the report below, so an alarm that expires late no longer
  // ends the slice.
  c14mgr_transitionToUp();
  loadmod::genevent(&c14m_boot_done);
  initState = 7;
  stepDone = false;
  clearAcceptedSignals();
  // The monitor hears from C14M only when it was the one that started it. Without it, start-up is
  // finished here.
  if (!startedByLsm) return;
  ose::PROCESS lsm = 0;
  // With no signal supplied, the hunt answers at once and does not wait. A monitor that cannot be
  // found at this moment is fatal.
  if (!ose::hunt("lsm", 0, &lsm, nullptr)) {
    loadmod::genevent(&c14m_hunt_failed, "lsm", "Unable to send C14M-Up signal, halting");
    C14MgrErrHandler::errSliceFatal();
  }
  ose::SIGNAL* up = ose::alloc(appmgr::LSM_C14M_REPORT_BYTES, kC14mLsmReport);
  ose::put32(up, appmgr::LSM_OFF_WORD, 0);
  ose::put32(up, appmgr::LSM_OFF_STATUS, appmgr::LSM_STATUS_UP);
  ose::send(&up, lsm);
  if (tracing()) handleOut(line(__LINE__) << "C14M-Up signal sent to LSM - PID=" << oHex << lsm << oEndl);
}

// The cancel comes first, so the components move to C14MGR_UP with no start-up alarm running.
void C14MgrFrameWork::c14mgr_transitionToUp() {
  c14mgr_cancelWatchDog();
  gC14MgrData.state = C14MGR_UP;
  c14mgr_appPhaseTransition(C14MGR_UP);
}

// ---------------------------------------------------------------------------
// The name service's callbacks

void C14MgrFrameWork::c14mgr_sslBulkCryptoAdded(const char*, const char*, uint32_t) {
  if (g_debug >= 0) handleOut(line(__LINE__) << "C14M:  BULK_SSL_SERVICE Name Added" << oEndl);
  // Reporting the closure may complete the awaited step. The removal callback below only writes a
  // line and does not take the closure back.
  framework().c14mgr_Transition_ClosureCb(CLOSURE_BULK_CRYPTO);
}

void C14MgrFrameWork::c14mgr_sslBulkCryptoDeleted(const char*, const char*, uint32_t) {
  if (g_debug >= 0) handleOut(line(__LINE__) << "C14M:  BULK_SSL_SERVICE Name Deleted" << oEndl);
}

// Blocks this process while it hunts for the service at the given path, for no longer than the
// watchdog leaves. A failure of the hunt or of the random request ends the slice.
void C14MgrFrameWork::c14mgr_rndServiceAdded(const char*, const char* path, uint32_t) {
  c14mproc_GlobalData& d = c14mprocGlobalData;
  if (g_debug >= 0) handleOut(line(__LINE__) << "C14M:  RANDOM_SERVICE Name Added. Path is " << path << oEndl);
  // Cleared first, so that the pid of an earlier instance is not kept while the new one is being
  // looked for.
  d.rndPid = 0;
  const ose::PROCESS found = hunt_random_service(path);
  if (found == 0) no_random();
  d.rndPid = found;
  if (tracing()) handleOut(line(__LINE__) << "Attaching to PID=" << oHex << found << oEndl);
  // The attach makes the kernel send this process a signal when the random service dies.
  ose::attach(nullptr, found);
  uint8_t bytes[kRandomBytes] = {};
  if (utils::platGetRandom(found, kRandomBytes, bytes) != 1) no_random();
  // The four random bytes are stored before CLOSURE_RND is reported, because that report can move
  // start-up on to steps that rely on the value being there.
  gC14MgrData.tteTable.synCookieSecret = ose::get32(bytes, 0);
  framework().c14mgr_Transition_ClosureCb(CLOSURE_RND);
}

// Only the pid is forgotten. The SYN cookie value already drawn stays in use.
void C14MgrFrameWork::c14mgr_rndServiceDeleted(const char*, const char*, uint32_t) {
  c14mprocGlobalData.rndPid = 0;
  if (g_debug >= 0) handleOut(line(__LINE__) << "C14M:  RANDOM_SERVICE Name Deleted" << oEndl);
}

// ---------------------------------------------------------------------------
// The watchdog

void C14MgrFrameWork::c14mgr_cancelWatchDog() {
  if (tracing()) handleOut(line(__LINE__) << "Request to cancel init watchdog timer." << oEndl);
  // Makes a second cancel, or one after the expiry was handled, do nothing. The flag is dropped
  // before the alarm is cancelled, so an expiry signal already in the queue is ignored by
  // c14mgr_processInitTimerExpiry.
  if (!gC14MgrData.startupTimerActive) return;
  gC14MgrData.startupTimerActive = false;
  ose::SIGNAL* alarm = ose::cancel_rtc_alarm(&gC14MgrData.alarmInfo);
  // The cancel gives back the signal buffer that was lent to the alarm, when there is one, and it
  // is freed here.
  if (alarm != nullptr) ose::free_buf(&alarm);
}

int C14MgrFrameWork::c14mgr_processInitTimerExpiry(ose::SIGNAL* sig, uint32_t) {
  if (ose::sender(&sig) != ose::current_process()) return c14mgr_refuse(sig, "C14M's own watchdog alarm");
  if (tracing()) handleOut(line(__LINE__) << "Handling watchdog timer expiration signal" << oEndl);
  C14MgrGdata& g = gC14MgrData;
  // The alarm can have fired just before start-up finished and been handled only after the cancel.
  // Such a late signal is dropped.
  if (!g.startupTimerActive) return 0;
  g.startupTimerActive = false;
  g.alarmInfo = {};
  // The state and the status word go into the event to show which phase was reached and what had
  // been reported when time ran out.
  loadmod::genevent(&c14m_boot_failed_msg_status, "C14 Init failed due to timer expiration.", g.state,
                    initStatusWord());
  C14MgrErrHandler::errSliceFatal();
}

// ---------------------------------------------------------------------------
// The statistics tick

void c14mgr_InitializePeriodicTimer(uint32_t seconds) { framework().c14mgr_InitializePeriodicTimerCb(seconds); }

void C14MgrFrameWork::c14mgr_InitializePeriodicTimerCb(uint32_t seconds) {
  // Three reasons to do nothing: it is too early in start-up, a period of 0 asks for no polling,
  // or a tick is already on its way. The last keeps at most one time-out outstanding, however many
  // callers ask.
  if (gC14MgrData.state < C14MGR_PHASE_3 || seconds == 0 || tickPending) return;
  ose::SIGNAL* tick = utils::kalloc(kTickBytes, kC14mStatTimerExpiry);
  if (tick == nullptr) {
    handleSliceError(line(__LINE__) << "%Error: "
                                    << "C14M Stats: Could not alloc signal to request TOSV stat poll event." << oEndl);
  }
  ose::put16(tick, 4, 0);
  if (tracing())
    handleOut(line(__LINE__) << "Request stat poll wakeup one-shot event in=" << oDec << seconds * 1000
                             << " milliseconds" << oEndl);
  // A one-shot time-out, so the tick handler must ask again each time. A period of 5 seconds is
  // requested as 5000 ms.
  ose::request_tmo(ose::OSTIME(seconds) * 1000, &tick);
  c14mgr_tickPending(true);
}

int C14MgrFrameWork::c14mgr_statTimerExpiry(ose::SIGNAL* sig, uint32_t) {
  if (ose::sender(&sig) != ose::current_process()) return c14mgr_refuse(sig, "C14M's own statistics time-out");
  C14MgrFrameWork& f = framework();
  // Must come before the new request at the end, which would otherwise see a tick still pending,
  // return at once and stop the polling.
  f.c14mgr_tickPending(false);
  ++gC14MgrData.evtCounters.timerTicks;
  if (tracing()) handleOut(line(__LINE__) << "Update C14 stats...tick..." << oEndl);
  f.c14mgr_appTimerTick();
  // The period is read anew at each tick, so a changed setting takes effect from the next one. If
  // it has become 0, the ticks stop until c14mgr_InitializePeriodicTimer is called again. Asking
  // after the work means that two ticks lie a little more than the period apart.
  f.c14mgr_InitializePeriodicTimerCb(gC14MgrData.provisioningTable.StatPollPeriod);
  return 0;
}

void C14MgrFrameWork::c14mgr_appTimerTick() {
  c14mgr_statPollAccounting();
  // Turns unfinished polls into seconds: 2 of them at a period of 5 give 10, which is just enough
  // for the warning. The accounting runs first, before the count is read.
  const uint32_t accumulated = accumIncompletePolls * gC14MgrData.provisioningTable.StatPollPeriod;
  if (accumulated >= 10) {
    handleSliceWarn(line(__LINE__) << "%Warning: "
                                   << "Stat poll timer tick entry, accumulated  " << oDec << accumulated
                                   << " seconds without completing previous stat polling tasks." << oEndl);
  }
  const uint32_t timeout = gC14MgrData.statPollTimeout;
  // A time-out of 0 switches this check off. With 30 seconds and a period of 5, the sixth
  // unfinished poll reaches it. The registers are dumped before the error is raised, so the dump
  // is on record ahead of whatever the error handling does.
  if (timeout != 0 && accumulated >= timeout) {
    C14Boot::c14.board.dumpNmiRegs(true);
    handleSliceError(line(__LINE__) << "%Error: "
                                    << "Stat poll timer tick entry, accumulated " << oDec << accumulated
                                    << " seconds without completing previous stat polling tasks." << oEndl);
  }
  // The components get their tick last, after the check on polls still unfinished from earlier
  // ticks.
  c14mgr_appComponentTicks();
}

}  // namespace duza::c14m
