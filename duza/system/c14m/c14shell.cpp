// The control point's debug shell.
#include "duza/system/c14m/c14shell.h"

#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "duza/system/c14acc.h"
#include "duza/system/c14m/c14lib.h"
#include "duza/system/c14m/c14m_signals.h"
#include "duza/system/c14m/c14mProc.h"
#include "duza/system/c14m/c14mgr.h"
#include "duza/system/c14m/c14mgr_errHnd.h"
#include "duza/system/c14m/tcbMgr.h"
#include "duza/system/c14m_debug.h"
#include "duza/system/c14viprov.h"
#include "duza/system/util/oasputil.h"
#include "duza/system/util/util.h"
#include "duza/system/util/util_line.h"
#include "hw/api/boot/c14boot.h"
#include "hw/api/c14sys.h"
#include "tte_spec_class_vregs.h"
#include "common_spec_class_vregs.h"
#include "srp_spec_class_vregs.h"
#include "kos/dozud.h"
#include "ose/bytes.h"
#include "ose/ose.h"
#include "ose/services.h"
#include "utils/platinfo.h"
#include "utils/shell.h"

namespace duza::c14m {

Address ccbBaseAddress = 0;

namespace {

constexpr uint32_t kShellType = 0, kShellPriority = 20;
constexpr uint32_t kMaxLevel = 20;
constexpr uint32_t kReadWords = 128;
// A connection control block's bytes: block n lies at the base + 128 n.
constexpr uint32_t kCcbBytes = 128;
// Between two fields of a structure's printout.
constexpr char kFieldSeparator[] = "\n\t";
constexpr Address kNmiRegister = 0xD0010000;  // a 2 raises the NMI
constexpr uint32_t kNmiForce = 2;
constexpr uint32_t kRandomLeast = 32, kRandomMost = 256;

uint32_t s_sequence = 0;  // of the requests to the control point
uint32_t s_readBuffer[kReadWords];

const char kSetDbgUsage[] =
    "c14shell_setDbg {vi|vipa|c14mgr|tcbmgr\n\t|bh|c14prov|c14status|sblock|smm|tte|rosterylayer|all} level";

// The control point of the caller's slot; false, with the line, when the
// hunt finds none.
bool c14mHunt(ose::PROCESS* pid) {
  char name[32];
  oasputil_formProcessName_slot(name, sizeof name, "C14M", int(oasputil_GetSlotId()));
  if (ose::hunt(name, 0, pid, nullptr)) return true;
  kos::dozudPrintf("Hunt did not find C14M\n");
  return false;
}

// Sends `request` to the control point and waits up to 40 s for its reply
// `reply`: only the one that carries the request's sequence number (offset
// 8) is taken, any other is freed with a line. Null after the time-out.
ose::SIGNAL* askC14m(ose::PROCESS c14m, ose::SIGNAL* request, ose::SIGSELECT reply) {
  const uint32_t sequence = ++s_sequence;
  ose::put32(request, 8, sequence);
  ose::send(&request, c14m);
  const ose::SIGSELECT selection[] = {1, reply};
  // The kernel's ticks are milliseconds.
  const ose::OSTICK until = ose::get_ticks() + kShellWaitMs;
  for (;;) {
    const ose::OSTICK now = ose::get_ticks();
    if (int32_t(until - now) <= 0) return nullptr;
    ose::SIGNAL* answer = ose::receive_from(until - now, selection, c14m);
    if (answer == nullptr) return nullptr;
    if (ose::sigsize(&answer) > 8 && ose::get32(answer, 8) == sequence) return answer;
    kos::dozudPrintf("Reply 0x%x of an earlier request (sequence %u): freed\n", unsigned(reply),
                     ose::sigsize(&answer) > 8 ? unsigned(ose::get32(answer, 8)) : 0u);
    ose::free_buf(&answer);
  }
}

// A request of `bytes` numbered `number`, zero but for its number.
ose::SIGNAL* request(ose::OSBUFSIZE bytes, ose::SIGSELECT number) {
  ose::SIGNAL* sig = ose::alloc(bytes, number);
  std::memset(reinterpret_cast<uint8_t*>(sig) + 4, 0, bytes - 4);
  return sig;
}

// A number argument (with "%i"'s bases); false when it is none.
bool number(const char* text, long long* value) {
  char* end = nullptr;
  *value = std::strtoll(text, &end, 0);
  return end != text && *end == '\0';
}

// A 40-bit C14 address argument (parselonglong's forms); false, with a line,
// for one that is no number or is wider.
bool address(const char* text, Address* at) {
  if (text == nullptr || !std::isdigit(static_cast<unsigned char>(text[0]))) {
    kos::dozudPrintf("Address %s is not a number\n", text != nullptr ? text : "");
    return false;
  }
  *at = parselonglong(text);
  if (*at >> 40 != 0) {
    kos::dozudPrintf("Address %s exceeds 40 bits\n", text);
    return false;
  }
  return true;
}

bool sendC14Read(Address at, uint32_t count, uint32_t* destination) {
  if (count == 0 || count > kReadWords) {
    kos::dozudPrintf("Length exceeds %d\n", int(kReadWords));
    return false;
  }
  kos::dozudPrintf("Reading address: *(0x%02lx.%08lx)\n", static_cast<unsigned long>(at >> 32),
                   static_cast<unsigned long>(at & 0xFFFFFFFF));
  kos::dozudPrintf("Word count     : %d\n", int(count));
  ose::PROCESS c14m = 0;
  if (!c14mHunt(&c14m)) return false;
  ose::SIGNAL* sig = request(kC14mReadRequestBytes, kC14mReadRequest);
  ose::put32(sig, kC14mOffAddrHigh, uint32_t(at >> 32));
  ose::put32(sig, kC14mOffAddrLow, uint32_t(at));
  ose::put32(sig, kC14mOffCount, count);
  ose::SIGNAL* reply = askC14m(c14m, sig, kC14mReadReply);
  if (reply == nullptr) {
    kos::dozudPrintf("Timed out reading C14 DFA data from C14M\n");
    return false;
  }
  const uint32_t status = ose::get32(reply, kC14mOffStatus);
  if (status != kC14mReadDone) {
    kos::dozudPrintf("Response status not C14READ_SUCCESS, %d\n", int(status));
    ose::free_buf(&reply);
    return false;
  }
  for (uint32_t i = 0; i < count; ++i) destination[i] = ose::get32(reply, kC14mOffWords + 4 * i);
  ose::free_buf(&reply);
  return true;
}

bool allzeros(const uint32_t* words, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i)
    if (words[i] != 0) return false;
  return true;
}

void printdump(Address at, const uint32_t* words, uint32_t count) {
  if (count > 1 && allzeros(words, count)) {
    kos::dozudPrintf("   * (all zero)\n");
    return;
  }
  std::string text;
  char piece[40];
  for (uint32_t i = 0; i < count; ++i) {
    if (i % 8 == 0) {
      const Address word = at + 4 * Address(i);
      std::snprintf(piece, sizeof piece, "\n[0x%02lx%08lx] ", static_cast<unsigned long>(word >> 32 & 0xFF),
                    static_cast<unsigned long>(word & 0xFFFFFFFF));
      text += piece;
    }
    std::snprintf(piece, sizeof piece, "%08lx ", static_cast<unsigned long>(words[i]));
    text += piece;
  }
  kos::dozudPrintf("%s\n", text.c_str());
}

// The levels "c14shell_setDbg" sets, by word.
struct Level {
  const char* word;
  int32_t* level;  // null: the VI provider's
  const char* listed;
};
const Level kLevels[] = {
    {"vi", nullptr, "C14M_VI_DEBUG          %8d\n"},
    {"vipa", &duza::VipaMgr::s_debugLevel, "C14M_VIPA_DEBUG        %8d\n"},
    {"c14mgr", &C14MgrFrameWork::s_debugLevel, "C14M_C14MGR_DEBUG      %8d\n"},
    {"tcbmgr", &TcbMgr::s_debugLevel, "C14M_TCBMGR_DEBUG      %8d\n"},
    {"bh", &BmTable::s_debugLevel, "C14M_BH_DEBUG          %8d\n"},
    {"c14prov", &ProvisioningTable::s_debugLevel, "C14M_C14PROV_DEBUG     %8d\n"},
    {"c14status", &C14StatusTable::s_debugLevel, "C14M_C14STATUS_DEBUG   %8d\n"},
    {"dle", &SBlockTable::s_debugLevel, "C14M_SBLOCK_DEBUG      %8d\n"},
    {"smm", &SmmPageLimitTable::s_debugLevel, "C14M_SMM_DEBUG         %8d\n"},
    {"tte", &TteTable::s_debugLevel, "C14M_TTE_DEBUG         %8d\n"},
    {"rosterlayer", &C14MgrRosterLayer::s_debugLevel, "C14M_ROSTERLAYER_DEBUG    %8d\n"},
};
constexpr size_t kVi = 0, kTte = 9, kRosterLayer = 10;

int32_t levelOf(const Level& l) {
  if (l.level != nullptr) return *l.level;
  return C14ViProv::s_provVip != nullptr ? int32_t(C14ViProv::s_provVip->debugLevel) : 0;
}

void setLevel(const Level& l, int32_t value) {
  if (l.level != nullptr)
    *l.level = value;
  else
    C14ViProv::s_provVip->debugLevel = uint32_t(value);
}

// Every level, the roster layer's before the TTE's.
void c14shell_printDebugLevels() {
  for (size_t i = 0; i < std::size(kLevels); ++i) {
    const Level& l = kLevels[i == kTte ? kRosterLayer : i == kRosterLayer ? kTte : i];
    kos::dozudPrintf(l.listed, int(levelOf(l)));
  }
}

bool providerOrLine() {
  if (C14ViProv::s_provVip != nullptr) return true;
  kos::dozudPrintf("C14M vi provider object not initialized, debug level left at default\n");
  return false;
}

void rule() { kos::dozudPrintf("____________________________________________________________\n"); }

// The TCB read of `id` (a template's with `asTemplate`), printed: 0 or 20.
int readTcbOnce(ose::PROCESS c14m, uint32_t id, bool asTemplate) {
  ose::SIGNAL* sig = request(kC14mTcbReadBytes, kC14mTcbReadRequest);
  ose::put32(sig, kC14mTcbReadOffId, id);
  ose::put32(sig, kC14mTcbReadOffIsTemplate, asTemplate ? 1 : 0);
  ose::SIGNAL* reply = askC14m(c14m, sig, kC14mTcbReadReply);
  if (reply == nullptr) {
    kos::dozudPrintf("Timed out reading C14 Tcb data from C14M\n");
    return kShellFailed;
  }
  const bool done = ose::get32(reply, kC14mTcbReadOffStatus) == 0;
  if (done) {
    Tcb tcb;
    std::memcpy(tcb.bytes, reinterpret_cast<const uint8_t*>(reply) + kC14mTcbReadOffTcb, Tcb::kBytes);
    c14lib_printTcb(tcb);
  }
  ose::free_buf(&reply);
  return done ? 0 : kShellFailed;
}

// Runs `op` with an accessor on a VI of the command's own (chip 0, vSwitch
// 0), closed afterwards; false, with `missing`, without the VI provider.
template <class Op>
bool onOwnVi(Op op, const char* missing = "C14M vi provider object not initialized\n") {
  if (C14ViProv::s_provVip == nullptr) {
    kos::dozudPrintf("%s", missing);
    return false;
  }
  C14Vi* vi = C14Vi::open(C14ChipNum::DUZA, 0, false);
  if (vi == nullptr) {
    kos::dozudPrintf("%s", missing);
    return false;
  }
  {
    C14Acc acc(vi);
    op(&acc);
  }
  vi->close();
  return true;
}

// A capture command that takes no words.
int captureCommand(int argc, char** argv, void (*op)(C14Acc*)) {
  if (argc > 1) {
    std::printf("%s\n", argv[0]);
    return kShellFailed;
  }
  return onOwnVi(op) ? 0 : kShellFailed;
}

enum class Dump { plain, chunnel, flash };

int c14shell_c14DumpGuts(int argc, char** argv, Dump kind) {
  if (argc > 2) {
    std::printf("%s [dump_level]\n", argv[0]);
    return kShellFailed;
  }
  long long level = 0;
  if (argc == 2 && !number(argv[1], &level)) {
    std::printf("%s [dump_level]\n", argv[0]);
    return kShellFailed;
  }
  std::printf(" Capture dumping...\n");
  std::fflush(stdout);
  const bool ran = onOwnVi([&](C14Acc* acc) {
    if (kind == Dump::flash) {
      if (level != 0) std::printf("Level setting ignored for flash dumps\n");
      C14Boot::captureFlash(acc);
    } else if (kind == Dump::chunnel) {
      C14Boot::captureChun(acc, uint32_t(level));
    } else {
      C14Boot::captureDump(acc, uint32_t(level));
    }
  });
  if (!ran) return kShellFailed;
  std::printf(" Capture dumping DONE\n");
  std::fflush(stdout);
  return 0;
}

struct Command {
  const char* name;
  const char* usage;  // null: the name
  const char* description;
  const char* registryHelp;  // null: the description; "": not registered
  int (*handler)(int argc, char** argv);
};
const Command kCommands[] = {
    {"c14shell_showStat", nullptr, "Show C14M Status", nullptr, c14shell_showStatus},
    {"c14shell_showTcbMgrStat", nullptr, "Show C14M Status", "Show C14M Tcb Mgr Status", c14shell_showTcbMgrStatus},
    {"c14shell_setDbg", kSetDbgUsage, "Set C14M component debug level", nullptr, c14shell_setDebug},
    {"c14shell_setViDbg", "c14shell_setViDbg <pid> <level>", "Set vi debug bits", nullptr, c14shell_setViDebug},
    {"c14shell_showRoster", nullptr, "Show Roster layer status.", nullptr, c14shell_showRoster},
    {"c14shell_showBm", nullptr, "Show Per-Sub Buffer Manager", nullptr, c14shell_showBm},
    {"c14shell_showSBlock", nullptr, "Show Per-Sub Policy Memory", nullptr, c14shell_showSBlock},
    {"c14shell_readC14", nullptr, "Read C14 DFA Address", nullptr, c14shell_readC14},
    {"c14shell_pokeC14", nullptr, "Poke C14 DFA Address", nullptr, c14shell_pokeC14},
    {"c14shell_readTcb", "c14shell_readTcb <id> [<templateIdSpaceFlag>]", "Read TTE Tcb", nullptr, c14shell_readTcb},
    {"c14shell_ccbBase", "c14shell_ccbBase [<addr>]", "To Get/Set Ccb Base Address", "", c14shell_ccbBase},
    {"c14shell_start", nullptr, "Start trace", nullptr, c14shell_c14Start},
    {"c14shell_stop", nullptr, "Stop trace", nullptr, c14shell_c14Stop},
    {"c14shell_trigger", nullptr, "Trigger trace", nullptr, c14shell_c14Trigger},
    {"c14shell_epilog", nullptr, "Epilog test", nullptr, c14shell_c14Epilog},
    {"c14shell_dump", "c14shell_dump [dump_level]", "Dump c14", nullptr, c14shell_c14Dump},
    {"c14shell_dump_chun", "c14shell_dump_chun [dump_level]", "Dump c14 over chunnel", nullptr, c14shell_c14DumpChun},
    {"c14shell_flash", nullptr, "Capture dump to flash", nullptr, c14shell_c14Flash},
    {"c14shell_perf", "c14shell_perf [action]", "Performance counters", "c14 perf counters", c14shell_c14Perf},
    {"c14shell_nmi", "c14shell_nmi [action]", "NMI Dumping/ causing", "", c14shell_c14Nmi},
    {"c14shell_random", "c14shell_random <numbytes 32-256>", "Get cryptographically strong random bytes", nullptr,
     c14shell_random},
};

}  // namespace

void c14shell_installCmds() {
  const bool daemon = utils::shell_daemon_present();
  for (const Command& c : kCommands) {
    const char* usage = c.usage != nullptr ? c.usage : c.name;
    // The card's shell daemon runs it in a process of this module's block,
    // through a proxy that ends with the control point; the registration
    // that follows gives the module's registry its attributes.
    if (daemon) utils::shell_add_cmd_bindProxyWithAttach(c.name, usage, c.description, c.handler, "bid", 0, 0, 0);
    ose::shell_add_cmd_attrs(c.name, usage, c.description, c.handler, kShellType, kShellPriority, nullptr);
    if (c.registryHelp == nullptr || c.registryHelp[0] != '\0')
      kos::dozudInstallCmd(c.name, c.registryHelp != nullptr ? c.registryHelp : c.description, c.handler);
  }
}

int c14shell_showStatus(int, char**) {
  const C14MgrGdata& g = gC14MgrData;
  const c14mproc_GlobalData& d = c14mprocGlobalData;
  kos::dozudPrintf(">> DuZA C14M - Status\n");
  rule();
  kos::dozudPrintf("\ngC14MgrData\n");
  kos::dozudPrintf("------------------------------------------------------------\n");
  kos::dozudPrintf("startupTimerActive         : %d\n", int(g.startupTimerActive));
  kos::dozudPrintf("state                      : %d\n", int(g.state));
  kos::dozudPrintf("task pid                   : 0x%08x\n", unsigned(g.taskPid));
  kos::dozudPrintf("isr pid                    : 0x%08x\n", 0u);
  kos::dozudPrintf("alarmInfo                  : 0x%08x\n", unsigned(reinterpret_cast<uintptr_t>(&g.alarmInfo)));
  kos::dozudPrintf("tcbMgr                     : 0x%08x\n", unsigned(reinterpret_cast<uintptr_t>(&g.bmTable)));
  struct Flag {
    const char* label;
    InitClosureId id;
  };
  static constexpr Flag kFlags[] = {
      {"tcbMgr", CLOSURE_TCB_MGR},
      {"c14Status", CLOSURE_C14_STATUS},
      {"bmStats", CLOSURE_BM_STATS},
      {"bhg", CLOSURE_BHG},
      {"bhgStats", CLOSURE_BHG_STATS},
      {"sbmStats", CLOSURE_SBM_STATS},
      {"sBlock", CLOSURE_SBLOCK},
      {"sBlockStats", CLOSURE_SBLOCK_STATS},
      {"subSBlock", CLOSURE_SUB_SBLOCK},
      {"subSBlockStats", CLOSURE_SUB_SBLOCK_STATS},
      {"c14Prov", CLOSURE_C14_PROV},
      {"smm", CLOSURE_SMM},
      {"tte", CLOSURE_TTE},
      {"ddal", CLOSURE_DDAL},
      {"bulkCrypto", CLOSURE_BULK_CRYPTO},
      {"rnd", CLOSURE_RND},
      {"cngMgr", CLOSURE_CNG_MGR},
      {"bwResource", CLOSURE_BW_RESOURCE},
  };
  for (const Flag& f : kFlags) {
    const std::string label = std::string("initStatus.") + f.label;
    kos::dozudPrintf("%-27s: %d\n", label.c_str(), int(g.initStatus[c14mgr_closureInfo(f.id).statusBit]));
  }
  kos::dozudPrintf("\nc14mprocGlobalData\n");
  kos::dozudPrintf("------------------------------------------------------------\n");
  kos::dozudPrintf("signalDispatchHandle : 0x%08x\n", unsigned(reinterpret_cast<uintptr_t>(d.signalDispatchHandle)));
  kos::dozudPrintf("mainLoop             : 0x%08x\n", unsigned(reinterpret_cast<uintptr_t>(&d.mainLoop)));
  kos::dozudPrintf("emHandle             : 0x%08x\n", unsigned(d.emHandle));
  kos::dozudPrintf("rndPid               : 0x%08x\n", unsigned(d.rndPid));
  kos::dozudPrintf("\nvipaGlobal\n");
  kos::dozudPrintf("------------------------------------------------------------\n");
  kos::dozudPrintf("viProviderPid        : 0x%08x\n", unsigned(C14ViProv::s_provPid));
  return 0;
}

int c14shell_showTcbMgrStatus(int, char**) {
  kos::dozudPrintf(">> DuZA C14M - TcbMgr Status\n");
  rule();
  if (tcbMgr_p == nullptr) return 0;
  const TcbMgr& t = *tcbMgr_p;
  kos::dozudPrintf("\nGeneral State\n");
  kos::dozudPrintf("No. provisioned      : %d\n", int(t.noProvisioned()));
  kos::dozudPrintf("No. free             : %d\n", int(t.noFree()));
  kos::dozudPrintf("No. in use           : %d\n", int(t.noProvisioned() - t.noFree()));
  kos::dozudPrintf("No. in use peak      : %d\n", int(t.peakInUse()));
  kos::dozudPrintf("No. walk free        : %d\n", int(t.getWalkFree()));
  kos::dozudPrintf("Session ID offset    : %x\n", unsigned(t.sessionIdOffset()));
  kos::dozudPrintf("\nSubscriber State\n");
  for (uint32_t v = 0; v < TcbMgr::kInitVSwitches; ++v) {
    const auto s = uint8_t(v);
    if (t.getSubInUse(s) == 0) continue;
    kos::dozudPrintf("\nSub[%4d] gmin    : %d\n", int(v), int(t.getSubGMin(s)));
    kos::dozudPrintf("Sub[%4d] amax    : %d\n", int(v), int(t.getSubAMax(s)));
    kos::dozudPrintf("Sub[%4d] in use  : %d\n", int(v), int(t.getSubInUse(s)));
    kos::dozudPrintf("Sub[%4d] peak use: %d\n", int(v), int(t.getSubPeakTcbsInUse(s)));
    uint32_t key = 0;
    uint32_t session = 0;
    for (void* at = t.walkSubList(s, &key, &session, nullptr); at != nullptr; at = t.walkSubList(s, &key, &session, at))
      kos::dozudPrintf(" (key,sid)   : (%8d,%8d)\n", int(key), int(session));
  }
  return 0;
}

int c14shell_setDebug(int argc, char** argv) {
  if (argc != 3) {
    kos::dozudPrintf("%s\n\n", kSetDbgUsage);
    c14shell_printDebugLevels();
    rule();
    return 0;
  }
  const uint32_t value = parselong(argv[2]);
  if (value > kMaxLevel) {
    kos::dozudPrintf("parselong value of %s returned %d, exceeds max 20\n", argv[2], int(value));
    return kShellFailed;
  }
  const char* word = argv[1];
  if (std::strcmp(word, "all") == 0) {
    if (!providerOrLine()) return kShellFailed;
    for (const Level& l : kLevels) setLevel(l, int32_t(value));
    return 0;
  }
  for (size_t i = 0; i < std::size(kLevels); ++i) {
    if (std::strcmp(word, kLevels[i].word) != 0) continue;
    if (i == kVi && !providerOrLine()) return kShellFailed;
    setLevel(kLevels[i], int32_t(value));
    return 0;
  }
  kos::dozudPrintf("component %s unknown, requested level %d\n", word, int(value));
  return kShellFailed;
}

int c14shell_setViDebug(int argc, char** argv) {
  if (argc < 2) {
    kos::dozudPrintf("%s <level>\n", argv[0]);
    return kShellFailed;
  }
  long long level = 0;
  if (!number(argv[1], &level)) {
    kos::dozudPrintf("%s <level>\n", argv[0]);
    return kShellFailed;
  }
  if (!providerOrLine()) return kShellFailed;
  C14ViProv::s_provVip->debugLevel = uint32_t(level);
  return 0;
}

int c14shell_showRoster(int, char**) {
  kos::dozudPrintf(">> DuZA C14M - Roster Layer Status.\n");
  rule();
  kos::dozudPrintf("Sum all gMin          : %d\n", rosterLayer_p != nullptr ? int(rosterLayer_p->getSumGMin()) : 0);
  return 0;
}

namespace {

void showBmType(const BmTable& bm, bufferManagerType type) {
  rule();
  kos::dozudPrintf("bm type   = %d (%s)\n", int(type), BmTable::getBmTypeString(type));
  kos::dozudPrintf("No rsrcs  = %d\n", int(bm.noRsrcTotal[type]));
  const BmTable::PoolUse use = bm.poolUse(type);
  kos::dozudPrintf("No shared = %d (RA_BhHShLimit)\n", int(use.shared));
  kos::dozudPrintf("Tot alloc = %d\n", int(use.inUse));
  kos::dozudPrintf("Sh alloc  = %d\n", int(use.sharedInUse));
  kos::dozudPrintf("Fail alloc= %d\n", int(use.failed));
  kos::dozudPrintf("Peak used = %d\n", int(use.peak));
  kos::dozudPrintf("Scale     = %d\n", int(bm.scale[type]));
  kos::dozudPrintf("\n\n");
  for (uint32_t g = 0; g < BmTable::kGroups; ++g)
    kos::dozudPrintf("Group tot limit[%4d]=%10d, totLimit=%05x, percent priv %g\n", int(g), int(bm.rsrcLimit[type][g]),
                     unsigned(bm.groupLimitImage[type][g] & 0xffffu), bm.percentPrivate[type][g]);
  kos::dozudPrintf("\n");
  kos::dozudPrintf("%3s %3s | %3s | %5s %5s | %10s %10s %10s | %4s %4s\n", "sub", "grp", "P?", "Gmin", "A.Rat", "Min",
                   "Max", "In use", "Priv", "Tot");
  std::array<double, BmTable::kGroups> sumGMin{};
  std::array<uint32_t, BmTable::kGroups> sumMins{};
  uint32_t provisioned = 0;
  for (uint32_t n = 0; n <= BmTable::kMaxClassVSwitch; ++n) {
    const auto v = uint8_t(n);
    if (!bm.subProvisioned[v]) continue;
    ++provisioned;
    uint32_t mins = 0, inUse = 0;
    for (uint32_t g = 0; g < BmTable::kGroups; ++g) {
      const BmTable::SubResourceRow& row = bm.subRows[type][v][g];
      const uint32_t used = bm.classInUse(type, v, g);
      const uint32_t limit = bm.classLimitImage[type][BmTable::classTableIndex(v, g)];
      kos::dozudPrintf("%3d %3d | %3d | %5.3g %5.3g | %10d %10d %10d | %04x %04x\n", int(v), int(g), 1,
                       bm.getGMinPercent(v), double(bm.aMaxOf(v)), int(row.minimum), int(row.maximum), int(used),
                       unsigned(limit >> 16), unsigned(limit & 0xffffu));
      mins += row.minimum;
      inUse += used;
      sumGMin[g] += bm.getGMinPercent(v);
      sumMins[g] += row.minimum;
    }
    kos::dozudPrintf("        |     |             | %10d           %10d |\n", int(mins), int(inUse));
  }
  kos::dozudPrintf("\nSums per group\n");
  for (uint32_t g = 0; g < BmTable::kGroups; ++g) {
    kos::dozudPrintf("Group %4d : sum(gMin)   = %g\n", int(g), sumGMin[g]);
    kos::dozudPrintf("Group %4d : sum(mins)   = %d\n", int(g), int(sumMins[g]));
  }
  kos::dozudPrintf("no prov.    = %d\n", int(provisioned));
}

}  // namespace

int c14shell_showBm(int argc, char** argv) {
  kos::dozudPrintf(">> DuZA C14M - Bm Sub Status.\n");
  if (bm_p == nullptr) return 0;
  long long only = -1;
  if (argc >= 2 && !number(argv[1], &only)) return 0;
  for (uint32_t type = 0; type < BmTable::kTypes; ++type)
    if (only < 0 || only == type) showBmType(*bm_p, bufferManagerType(type));
  return 0;
}

int c14shell_showSBlock(int, char**) {
  kos::dozudPrintf(">> DuZA C14M - SBlock Sub Status.\n");
  rule();
  if (sBlock_p == nullptr) return 0;
  const SBlockTable& t = *sBlock_p;
  kos::dozudPrintf("No pages  = %d\n", int(t.noPagesTotal));
  kos::dozudPrintf("No private= %d\n", int(t.noPagesPrivate));
  kos::dozudPrintf("No shared = %d\n", int(t.noPagesShared));
  kos::dozudPrintf("No free   = %d\n", int(t.noPagesFree()));
  kos::dozudPrintf("Lgst free = %d\n", int(t.noPagesLargestFreeBlock()));
  kos::dozudPrintf("\n");
  kos::dozudPrintf("SubID | IsProv CfgState | PgsMax  PgsAlloc\n");
  uint32_t sumMax = 0, provisioned = 0;
  for (uint32_t n = 0; n < 256; ++n) {
    const auto v = uint8_t(n);
    if (!t.subProvisioned[v]) continue;
    kos::dozudPrintf("%3d   | %3d    %3d      |%8d %8d\n", int(v), 1, int(t.subConfigState[v]), int(t.pagesMax[v]),
                     int(t.noPagesAllocated(v)));
    sumMax += t.pagesMax[v];
    ++provisioned;
  }
  kos::dozudPrintf("sum(maxPgs) = %d\n", int(sumMax));
  kos::dozudPrintf("no prov.    = %d\n", int(provisioned));
  return 0;
}

namespace {

// The read words as a structure's bytes (its words big-endian, word 0 first).
template <class Structure>
Structure fromWords(const uint32_t* words) {
  Structure structure;
  for (uint32_t i = 0; i < sizeof structure.bytes / 4; ++i) ose::put32(structure.bytes, 4 * i, words[i]);
  return structure;
}

// The words of a structure printed on the console under `title`, each field
// a line after the first indented by a tab.
template <class Structure>
void printStructure(const char* title, const uint32_t* words) {
  oOut << fromWords<Structure>(words).dump(kFieldSeparator);
  std::printf("%s:\n%s\n", title, oOut.c_str());
  std::fflush(stdout);
  oOut.clear();
}

// A structure without a printer of its own: its words dumped under its
// title.
void printWords(const char* title, Address at, const uint32_t* words, uint32_t count) {
  std::printf("%s:\n", title);
  std::fflush(stdout);
  printdump(at, words, count);
}

struct StructureRead {
  const char* word;
  uint32_t words;
  void (*print)(const char* title, Address at, const uint32_t* words);
};

template <class Structure>
void printed(const char* title, Address, const uint32_t* words) {
  printStructure<Structure>(title, words);
}
template <uint32_t Count>
void dumped(const char* title, Address at, const uint32_t* words) {
  printWords(title, at, words, Count);
}

const StructureRead kStructures[] = {
    {"CcbId", 32, printed<Ccb>},       {"Ccb", 32, printed<Ccb>},
    {"Tcb", 64, printed<Tcb>},         {"CmpSubEvent", 4, printed<CmpSubEvent>},
    {"CmpVi", 8, printed<CmpVi>},      {"CmpFlight", 16, printed<CmpFlight>},
    {"DleSessCtxBlk", 16, dumped<16>},
};

// `c14shell_readC14 address structure [index]`.
int readStructure(Address at, int argc, char** argv) {
  const char* word = argv[2];
  const StructureRead* read = nullptr;
  for (const StructureRead& s : kStructures)
    if (std::strcmp(s.word, word) == 0) read = &s;
  if (read == nullptr) {
    kos::dozudPrintf("Data structure name not recognized, %s\n", word);
    kos::dozudPrintf("Must be one of: %s\n", "CcbId, Ccb, Tcb, CmpSubEvent, CmpVi, DleSessCtxBlk, CmpFlight");
    return kShellFailed;
  }
  std::string title = word;
  if (std::strcmp(word, "CcbId") == 0) {
    if (argc < 4) {
      kos::dozudPrintf("No index specified!\n");
      return kShellFailed;
    }
    long long index = 0;
    if (!number(argv[3], &index) || index < 0) {
      kos::dozudPrintf("Index couldn't be determined from `%s'!\n", argv[3]);
      return kShellFailed;
    }
    at = ccbBaseAddress + kCcbBytes * Address(index);
    title = "Ccb " + std::to_string(index);
  }
  if (!sendC14Read(at, read->words, s_readBuffer)) {
    kos::dozudPrintf("Read error\n");
    return kShellFailed;
  }
  read->print(title.c_str(), at, s_readBuffer);
  return 0;
}

}  // namespace

int c14shell_readC14(int argc, char** argv) {
  if (argc < 2) {
    kos::dozudPrintf("Address not specified\n");
    return kShellFailed;
  }
  Address at = 0;
  if (!address(argv[1], &at)) return kShellFailed;
  long long count = 1;
  if (argc >= 3 && !number(argv[2], &count)) return readStructure(at, argc, argv);
  const uint32_t words = count < 0 || count > 0xFFFF ? 0 : uint32_t(count);
  if (!sendC14Read(at, words, s_readBuffer)) {
    kos::dozudPrintf("Read error\n");
    return kShellFailed;
  }
  printdump(at, s_readBuffer, words);
  return 0;
}

int c14shell_pokeC14(int argc, char** argv) {
  if (argc < 3) {
    kos::dozudPrintf("%s dfaAddr hexData\n", argv[0]);
    return kShellFailed;
  }
  Address at = 0;
  if (!address(argv[1], &at)) return kShellFailed;
  unsigned data = 0;
  char rest = 0;
  if (std::sscanf(argv[2], "%x%c", &data, &rest) != 1) {
    kos::dozudPrintf("%s dfaAddr data, data not parsed\n", argv[0]);
    return kShellFailed;
  }
  ose::PROCESS c14m = 0;
  if (!c14mHunt(&c14m)) return kShellFailed;
  ose::SIGNAL* sig = request(kC14mPokeBytes + 4, kC14mPokeRequest);
  ose::put32(sig, kC14mOffAddrHigh, uint32_t(at >> 32));
  ose::put32(sig, kC14mOffAddrLow, uint32_t(at));
  ose::put32(sig, kC14mOffWord, data);
  ose::SIGNAL* reply = askC14m(c14m, sig, kC14mPokeReply);
  if (reply == nullptr) {
    kos::dozudPrintf("Timed out reading C14 Poke response from C14M\n");
    return kShellFailed;
  }
  const bool done = ose::get32(reply, kC14mOffStatus) == 0;
  ose::free_buf(&reply);
  return done ? 0 : kShellFailed;
}

int c14shell_readTcb(int argc, char** argv) {
  if (argc < 2) {
    kos::dozudPrintf("Tcb Id not specified\n");
    return kShellFailed;
  }
  long long id = 0;
  if (!number(argv[1], &id) || id < 0 || id > 0xFFFFFFFF) {
    kos::dozudPrintf("Tcb Id not specified\n");
    return kShellFailed;
  }
  const bool loop = argc >= 3 && std::strcmp(argv[2], "loop") == 0;
  const bool asTemplate = argc >= 3 && !loop;
  long long count = 60000 / 5000;
  long long period = 5000;
  if (loop && argc >= 4 && (!number(argv[3], &count) || count < 1)) {
    kos::dozudPrintf("Tcb read count %s not valid\n", argv[3]);
    return kShellFailed;
  }
  if (loop && argc >= 5 && !number(argv[4], &period)) {
    kos::dozudPrintf("Tcb read period %s not valid\n", argv[4]);
    return kShellFailed;
  }
  if (period < 100) period = 100;
  if (!loop) count = 1;
  kos::dozudPrintf("Reading Tcb %s Id : 0x%08x\n", asTemplate ? "template" : "", unsigned(id));
  ose::PROCESS c14m = 0;
  if (!c14mHunt(&c14m)) return kShellFailed;
  for (long long i = 0; i < count; ++i) {
    if (i > 0) ose::delay(ose::OSTIME(period));
    if (readTcbOnce(c14m, uint32_t(id), asTemplate) != 0) return kShellFailed;
  }
  return 0;
}

int c14shell_ccbBase(int argc, char** argv) {
  if (argc >= 2) {
    Address at = 0;
    if (!address(argv[1], &at)) return kShellFailed;
    ccbBaseAddress = at;
  }
  kos::dozudPrintf("Ccb Base Address =  0x%08x.%08x\n", unsigned(ccbBaseAddress >> 32), unsigned(ccbBaseAddress));
  return 0;
}

int c14shell_c14Nmi(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "force") == 0) {
    if (g_debug >= 0) handleOut(utilLine(__FILE__, __LINE__, "", 0) << "Forcing NMI: c14shell_nmi force" << oEndl);
    C14Sys::pciWriteLongRing(kNmiRegister, kNmiForce);
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "dump") == 0) {
    C14Boot::c14.board.dumpNmiRegs(true);
    return 0;
  }
  std::printf("%s [force|dump]\n", argv[0]);
  return kShellFailed;
}

int c14shell_random(int argc, char** argv) {
  uint32_t count = kRandomLeast;
  if (argc >= 2) {
    char* end = nullptr;
    const long long asked = std::strtoll(argv[1], &end, 0);
    if (end == argv[1] || *end != '\0') {
      kos::dozudPrintf("Invalid argument `%s'\nUsage: %s <numbytes [range 32-256]>\n", end, argv[0]);
      return kShellFailed;
    }
    if (asked < kRandomLeast || asked > kRandomMost) {
      kos::dozudPrintf("%%Error: invalid byte request (%d)\n%s <numbytes [range 32-256]>\n", int(asked), argv[0]);
      return kShellFailed;
    }
    count = uint32_t(asked);
  } else {
    kos::dozudPrintf("Normal usage: %s <numbytes [range 32-256]>\n", argv[0]);
    kos::dozudPrintf("With no user information, will retrieve a default of 32 bytes\n");
  }
  if (c14mprocGlobalData.rndPid == 0) {
    kos::dozudPrintf("%%Error: RND pid not found\n");
    return kShellFailed;
  }
  uint8_t bytes[kRandomMost];
  if (utils::platGetRandom(c14mprocGlobalData.rndPid, count, bytes) != 1) {
    kos::dozudPrintf("%%Error: platform call failed\n");
    return kShellFailed;
  }
  std::string text;
  char piece[8];
  for (uint32_t i = 0; i < count; ++i) {
    if (i % 8 == 0) text += "\n";
    std::snprintf(piece, sizeof piece, " %02x", unsigned(bytes[i]));
    text += piece;
  }
  kos::dozudPrintf("%s\n", text.c_str());
  return 0;
}

int c14shell_c14Start(int argc, char** argv) { return captureCommand(argc, argv, C14Boot::captureStart); }
int c14shell_c14Stop(int argc, char** argv) { return captureCommand(argc, argv, C14Boot::captureStop); }
int c14shell_c14Trigger(int argc, char** argv) { return captureCommand(argc, argv, C14Boot::captureTrigger); }
int c14shell_c14Epilog(int argc, char** argv) { return captureCommand(argc, argv, C14Boot::epilog); }
int c14shell_c14Dump(int argc, char** argv) { return c14shell_c14DumpGuts(argc, argv, Dump::plain); }
int c14shell_c14DumpChun(int argc, char** argv) { return c14shell_c14DumpGuts(argc, argv, Dump::chunnel); }
int c14shell_c14Flash(int argc, char** argv) { return c14shell_c14DumpGuts(argc, argv, Dump::flash); }

int c14shell_c14Perf(int argc, char** argv) {
  const bool stop = argc == 2 && std::strcmp(argv[1], "stop") == 0;
  if (argc > 2 || (argc == 2 && !stop && std::strcmp(argv[1], "start") != 0)) {
    std::printf("%s [start|stop]\n", argv[0]);
    return kShellFailed;
  }
  char missing[96];
  std::snprintf(missing, sizeof missing, "C14M vi provider object not initialized, perf action %d not invoked\n",
                stop ? 1 : 0);
  return onOwnVi(stop ? C14Boot::perfStop : C14Boot::perfStart, missing) ? 0 : kShellFailed;
}

}  // namespace duza::c14m
