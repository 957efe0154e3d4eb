// The control-point process: its entry, argument checks, configuration keys,
// services and loop.
#include "duza/system/c14m/c14mProc.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "cairn/embmgt/em.h"
#include "hw/api/boot/c14boot.h"
#include "duza/system/c14m/c14children.h"
#include "duza/system/c14m/c14m_evt.h"
#include "duza/system/c14m/c14mgr_errHnd.h"
#include "duza/system/c14m/c14mgr_stats.h"
#include "duza/system/c14m/c14shell.h"
#include "duza/system/c14m_debug.h"
#include "duza/system/c14viprov.h"
#include "duza/system/vipa_mgr.h"
#include "duza/system/util/util_line.h"
#include "loadmod/lmdef.h"
#include "utils/app.h"
#include "utils/cfgutil.h"
#include "utils/dispatch.h"
#include "utils/ezns.h"

namespace duza::c14m {

// Holds the main loop itself beside the library handles that initMainLoop fills in, so assigning a
// fresh value to it also replaces the loop's state.
c14mproc_GlobalData c14mprocGlobalData;

namespace {

// The start argument from which on the starter's texts follow, and the one
// with which the local system monitor says it started the process.
constexpr int kFirstStarterArgument = 4;
// Argument 4 is read by index, so argc must be at least 5.
constexpr int kLeastArguments = 5;
// The length every key's value is read with (99 characters and the zero).
constexpr uint32_t kKeyValueBytes = 100;

// The line number comes in as an argument because __LINE__ in here would name this function, not
// the caller.
duzaOstringstream& line(int at) { return utilLine(__FILE__, at, "", 0); }

// The key is hexadecimal: "10" sets level 16. A missing or malformed key sets 0, whereas
// c14m_readDebugKey leaves its level as it was.
void read_global_debug() {
  int32_t level = 0;
  if (!c14m_readKey("C14M_GLOBAL_DEBUG", 16, &level)) {
    g_debug = 0;
    return;
  }
  g_debug = level;
  if (level >= 0) handleOut(line(__LINE__) << "C14M: Found cfgUtil, setting global debug level=" << level << oEndl);
}

void read_framework_keys() {
  c14m_readDebugKey("C14M_C14MGR_DEBUG", &C14MgrFrameWork::s_debugLevel);
  // The children trace at the framework's level. It is copied here, before initMainLoop starts
  // them.
  c14mgr_capDump_Mgmt::s_debugLevel = C14MgrFrameWork::s_debugLevel;
  c14mgr_scrub_Mgmt::s_debugLevel = C14MgrFrameWork::s_debugLevel;

  int32_t scrub = 0;
  C14MgrGdata& g = gC14MgrData;
  // Only a readable zero turns the scrub subscriber off; a missing key and a malformed one both
  // leave it on.
  if (!c14m_readKey("C14M_SCRUB_SUB", 16, &scrub)) {
    g.scrubSubscriber = true;
    if (C14MgrFrameWork::s_debugLevel >= 0)
      handleOut(line(__LINE__) << "C14M: Did not find C14M_SCRUB_SUB in cfgUtil, setting scrub subscriber to TRUE"
                               << oEndl);
  } else {
    g.scrubSubscriber = scrub != 0;
    if (C14MgrFrameWork::s_debugLevel >= 0)
      handleOut(line(__LINE__) << (scrub != 0 ? "C14M: Found nonzero C14M_SCRUB_SUB in cfgUtil, setting scrub "
                                                "subscriber to TRUE"
                                              : "C14M: Found zero C14M_SCRUB_SUB in cfgUtil, setting scrub "
                                                "subscriber to FALSE")
                               << oEndl);
  }
  int32_t useDle = 0;
  // Unlike the debug keys this one is decimal, and 0 stands in when it can't be read.
  g.useDle = c14m_readKey("useDle", 10, &useDle) ? uint32_t(useDle) : 0;
  g.statPollTimeout = utils::cfgUtilGetFieldLong(nullptr, "statPollTimeout", 30);
}

// Started by the monitor: only a first start goes on.
void check_start_reason(uint32_t reason) {
  // Reported before the reason is judged, so a refused start leaves two events: this one, then the
  // restart event for reasons 1 and 2 or the error event for 3 and up. Both then end in
  // errSliceFatal.
  loadmod::genevent(&c14m_started_by_lsm, reason);
  if (reason == 0) return;
  if (reason <= 2) {
    loadmod::genevent(&c14m_restarted_by_lsm, reason);
  } else {
    loadmod::genevent(&c14m_started_by_lsm_error, reason);
  }
  C14MgrErrHandler::errSliceFatal();
}

// Argument 4 as a decimal number (0 for none).
long starter_word(const char* text) {
  if (text == nullptr) return 0;
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  // The whole text must be a number: "1" gives 1, while "1x" and an empty text give 0 and so don't
  // count as a start by the monitor.
  return end != text && *end == '\0' ? value : 0;
}

}  // namespace

// Writes `*value` only when it returns true, so callers may preset a default. Values from
// 0x80000000 up turn negative: "FFFFFFFF" in base 16 gives -1, which the debug keys' callers take
// as a level that prints nothing.
bool c14m_readKey(const char* name, int base, int32_t* value) {
  char text[kKeyValueBytes];
  uint32_t length = sizeof text;
  if (utils::cfgUtilGetField(nullptr, name, text, &length) != 0) return false;
  // Ends the text whatever length comes back: 12 puts the zero at text[12], 100 or more at
  // text[99].
  text[length < sizeof text ? length : sizeof text - 1] = '\0';
  char* end = nullptr;
  // strtoul reports overflow through errno and never clears it, so an old value would make a good
  // key look bad.
  errno = 0;
  const unsigned long number = std::strtoul(text, &end, base);
  // In turn: no digits at all, trailing characters, overflow of unsigned long, and a value over 32
  // bits where unsigned long is wider.
  if (end == text || *end != '\0' || errno != 0 || number > 0xFFFFFFFFul) {
    handleOut(line(__LINE__) << "C14M: cfgUtil key " << name << " is no " << (base == 16 ? "hexadecimal" : "decimal")
                             << " number (" << text << "): not used" << oEndl);
    return false;
  }
  *value = int32_t(uint32_t(number));
  return true;
}

void c14m_readDebugKey(const char* name, int32_t* level) {
  if (!c14m_readKey(name, 16, level)) return;
  if (*level >= 0) handleOut(line(__LINE__) << "C14M: Found cfgUtil, setting " << name << "=" << *level << oEndl);
}

void c14m_Main(int argc, char** argv) {
  // The handlers go in first, ahead of the key reading, which may already print. The last call
  // loops for ever, so nothing placed after it would run.
  c14mgr_installReportHandlers();
  read_global_debug();
  c14shell_installCmds();
  c14mprocGlobalData.mainLoop.c14m_mainloop(argc, argv);
}

void C14MgrFrameWork::c14m_mainloop(int argc, char** argv) {
  if (argc < kLeastArguments) {
    C14M_RAISE(c14m_internal_app_error, "Too few args provided to C14m by LSM, stopping process");
    C14MgrErrHandler::errSliceFatal();
  }
  const bool byLsm = starter_word(argv[kFirstStarterArgument]) == 1;
  // The runtime passes the start reason as a number, not as text.
  if (byLsm) check_start_reason(loadmod::vazi_entryWord(argc, argv, 1));
  // Must precede initMainLoop, which tests s_debugLevel and starts the children with the levels
  // set here.
  read_framework_keys();
  initMainLoop(byLsm);
  // Finished steps are worked off before the loop waits for a signal. One state change may
  // complete the next step by itself, so stepDone is tested again each time; waiting with it set
  // would stall the boot until some unrelated signal came.
  for (;;) {
    while (stepDone) processStateChange();
    receiveAndDispatch();
  }
}

// The order follows the handles: the name server, application and CAIRN libraries take the
// dispatch handle, and the two children take the application handle. The first boot phase starts
// last, when all of them are in place.
void C14MgrFrameWork::initMainLoop(bool byLsm) {
  c14mproc_GlobalData& d = c14mprocGlobalData;
  clearAcceptedSignals();
  initState = 0;
  uint32_t result = utils::dispatch_Init(&d.signalDispatchHandle);
  if (result != 0) {
    C14M_RAISE(c14m_unexpected_dispatch_return, result);
    C14MgrErrHandler::errSliceFatal();
  }
  result = utils::ezns_Init(&d.eznsHandle, d.signalDispatchHandle);
  if (result != 0) {
    C14M_RAISE(c14m_unexpected_ezns_return, result);
    C14MgrErrHandler::errSliceFatal();
  }
  result = utils::app_Init(d.signalDispatchHandle, &d.appHandle);
  if (result != 0) {
    C14M_RAISE(c14m_internal_app_error, "app_Init return code not sucess");
    C14MgrErrHandler::errSliceFatal();
  }
  if (s_debugLevel >= 1) handleOut(line(__LINE__) << "Looking for CAIRN..." << oEndl);
  d.emHandle = cairn::em_Init(d.signalDispatchHandle, 0, nullptr);
  if (s_debugLevel >= 1) handleOut(line(__LINE__) << "CAIRN Found!" << oEndl);
  startedByLsm = byLsm;
  c14m_StartCapDump(d.appHandle);
  c14m_StartScrub(d.appHandle);
  startPrePhase1Init();
}

// Puts the module's globals back to their starting values. The tables forget their contents before
// gC14MgrData is overwritten, and the pointers are nulled so that none outlives what it pointed
// to. New global state needs a line here too, or it carries over into the next start.
void c14m_reset() {
  c14mprocGlobalData.mainLoop.clearAcceptedSignals();
  gC14MgrData.provisioningTable.forget();
  gC14MgrData.c14StatusTable.forget();
  gC14MgrData.rosterLayer.forget();
  gC14MgrData.bmTable.forget();
  gC14MgrData.sBlockTable.forget();
  sBlock_p = nullptr;
  gC14MgrData.tteTable.forget();
  gC14MgrData.cngMgmt.forget();
  rosterLayer_p = nullptr;
  tte_p = nullptr;
  cngMgmt_p = nullptr;
  TteTable::s_debugLevel = 0;
  CngMgmt::s_debugLevel = 0;
  SBlockTable::s_debugLevel = 0;
  prov_p = nullptr;
  smm_p = nullptr;
  c14stat_p = nullptr;
  c14ReadBuffer = nullptr;
  c14ReadBufferInUse = false;
  ProvisioningTable::s_debugLevel = 0;
  SmmPageLimitTable::s_debugLevel = 0;
  C14StatusTable::s_debugLevel = 0;
  C14MgrRosterLayer::s_debugLevel = 0;
  c14capDumpGData = {};
  c14scrubGData = {};
  C14Boot::s_calls = {};
  C14Boot::c14 = {};
  // Not everything restarts at zero: this count goes back to its full number, and the boot debug
  // level below to 9.
  C14BootCap::s_numLargeMemsLeft = C14BootCap::kNumLargeMems;
  C14Boot::s_debug = 9;
  C14mStandIns::s_heldClosures = 0;
  VipaMgr::forgetEarly();
  C14ViProv::reset();
  duza::VipaMgr::reset();
  c14mprocGlobalData = {};
  gC14MgrData = {};
  C14MgrFrameWork::s_debugLevel = 0;
  c14mgr_capDump_Mgmt::s_debugLevel = 0;
  c14mgr_scrub_Mgmt::s_debugLevel = 0;
  readsInFlight = 0;
  lastStatPollCompleted = false;
  accumIncompletePolls = 0;
}

}  // namespace duza::c14m
