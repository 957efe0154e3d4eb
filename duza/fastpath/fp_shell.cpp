// The developer commands. Each runs in the shell's process; the ones that
// read or change the fast path's structures stop the fast-path process for
// their work. While it is stopped a command makes no kernel call: a shell
// process killed in a kernel call would leave forwarding stopped for good.
// So what it prints is held and printed once the fast path runs again.
#include "duza/fastpath/fp_shell.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "duza/fastpath/fp_global_data.h"
#include "duza/fastpath/fp_output.h"
#include "kos/dozud.h"
#include "ose/ose.h"
#include "ose/services.h"
#include "scpivs_support.h"
#include "utils/shell.h"

namespace duza {
namespace {

// Returned by a command that found no fast path or lacked its argument; 0 is the answer of a
// command that ran.
constexpr int kFailed = 20;
constexpr char kUnderline[] = "______________________________________________________\n";
constexpr char kDashes[] = "-------------------------------------------------\n";
// The OS shell's attributes of every command: process type, priority, none.
constexpr uint32_t kShellType = 0, kShellPriority = 20;
// The second mask sets bits 0, 1, 9 and 11 (0x800 + 0x200 + 0x3).
constexpr uint32_t kAllDebugBits = 0xFFFFFFFF, kFpframeDebugBits = 0x00000A03;
constexpr uint32_t kAllDebugLevel = 999;
// Compared letter by letter with the name each request context carries, so a renamed context drops
// out of the level setting in set_debug without any error.
constexpr const char* kTracedContexts[] = {"SCPI_SG", "SCPI_VS", "SCPI_RS", "SCPI_QP"};
// The highest id show_table probes for each table, not a number of entries: 1000 makes it look at
// 1001 ids, 0 to 1000. kSgIds also bounds the walk over the balancer's tables.
constexpr uint32_t kVsIds = 1024, kQpIds = 1000, kSgIds = 512, kPpIds = 1000, kRsIds = 1024;
// The requester word of the shell's template request: no side of the fast
// path, so the answer is only warned (and the template given back).
constexpr uint32_t kShellTcbRequester = 999;
// The second key tried with the SS method. The label in hold_decisions spells the value out as
// text, so the two must be changed together.
constexpr uint32_t kSelectionKey = 0x007EFFC0;
// Indexed by the same number as dfaErrCount, so a name's place in the list is its meaning: a new
// counter needs its name at the same index, and kFpDfaErrCounters has to grow with it.
constexpr const char* kDfaErrCountNames[kFpDfaErrCounters] = {"AUTOSTRR_INVALIDTRGTSESSIONSTATE",
                                                              "AUTOSTRR_NOPKTDESC",
                                                              "SENDSTRR_INVALIDTRGTSESSIONSTATE",
                                                              "SENDSTRR_NOPKTDESC",
                                                              "RPARSR_OBJSCANERR",
                                                              "RPARSR_NOSTREAMID",
                                                              "GETOBJR_OBJSCANERR",
                                                              "GETOBJR_OBJPROCERR",
                                                              "GETOBJR_RCVLIMIT",
                                                              "CRSES2R_NOCONNECT",
                                                              "CRSES2R_NOSTREAMID",
                                                              "CRSES2R_NOSESSIONID",
                                                              "OTHER"};

// What a command needs to work on the fast path: its data, which the command borrows and never
// frees, and the process to stop and start around the work.
struct FastPath {
  fp_GlobalData* gd;
  ose::PROCESS pid;
};

// The fast path the caller's block names, with the header of the command
// (none when null); false after the error line when it names none.
bool find_fast_path(const char* header, FastPath& fp) {
  // Both values come from the environment seen by the calling process, so the command has to run
  // where those variables are set.
  const ose::PROCESS self = ose::current_process();
  // The variable holds the address as that of the fp_FatalSettings base. The step through the base
  // type lets static_cast correct the address if the base does not lie at the start of
  // fp_GlobalData; a direct cast to fp_GlobalData would skip that correction.
  fp.gd =
      static_cast<fp_GlobalData*>(reinterpret_cast<fp::fp_FatalSettings*>(ose::get_envp(self, fp::kFpGlobalDataVar)));
  fp.pid = ose::PROCESS(ose::get_envp(self, kFpPidVar));
  // Both are required: without the data there is nothing to show, and without the process id the
  // fast path could not be stopped. Nothing has been stopped yet, so the error can be printed at
  // once.
  if (fp.gd == nullptr || fp.pid == 0) {
    kos::dozudPrintf("ERROR - Unable to get FP info from env!\n");
    return false;
  }
  // Printed before any stop, so it comes out ahead of the held text. A command without a header
  // still gets the underline.
  if (header != nullptr) kos::dozudPrintf("%s", header);
  kos::dozudPrintf("%s", kUnderline);
  return true;
}

// The entries of `ring` from head to tail.
template <uint32_t N>
void hold_queue(const char* title, const iq<N>& ring) {
  // Reads the ring without taking entries out. It prints through dozudHold because it runs while
  // the fast path is stopped.
  kos::dozudHold("%s", title);
  // Needed before the loop, which takes the entry at head without a test: in an empty ring that
  // slot holds no waiting message, and it would be listed as one.
  if (ring.empty()) {
    kos::dozudHold(" - Q Empty -\n");
    return;
  }
  // The walk moves its own copy of the head, so the ring's head stays where the fast path left it.
  // The loop ends when iq_PeekNext has no further entry to give.
  uint32_t cursor = ring.head;
  for (const iqEntry* e = &ring.entries[cursor]; e != nullptr; e = iq_PeekNext(ring, cursor))
    kos::dozudHold("IQMsg: {t:0x%08lx, f:0x%08lx, c:%-5s, m:%-20s}\n",
                   static_cast<unsigned long>(reinterpret_cast<uintptr_t>(e->dst)),
                   static_cast<unsigned long>(reinterpret_cast<uintptr_t>(e->src)), getIqMsgTypeText(e->msgCode),
                   getIqMsgDetailText(e->msgCode));
}

// `work` on the stopped fast path; what it held printed after the restart,
// then `trailer` (if any).
template <class Work>
int while_stopped(const char* header, Work work, const char* trailer = nullptr) {
  // The one place in these commands that stops the fast path. The order is fixed: find it, stop
  // it, collect, start it, print. A failed search returns before the stop, so start has no
  // counterpart to undo. `work` must come back normally and print through dozudHold only, since
  // nothing else restarts the process.
  FastPath fp{};
  if (!find_fast_path(header, fp)) return kFailed;
  // Made before the stop and printed after the start, so its lifetime spans the whole time the
  // fast path stands still.
  kos::DozudHeld held;
  ose::stop(fp.pid);
  held.collect([&] { work(*fp.gd); });
  ose::start(fp.pid);
  held.print();
  // Follows the held output, and is left out when the fast path was not found.
  if (trailer != nullptr) kos::dozudPrintf("%s", trailer);
  return 0;
}

// Sets every debug switch in one go: the mask, the level of the contexts named in kTracedContexts,
// the balancer's flag and level, and the global level. setDbg passes all bits, 1 and 999; clrDbg
// passes three zeros, so both go through the same places and clearing undoes all that setting did.
void set_debug(fp_GlobalData& gd, uint32_t bits, uint8_t flag, uint32_t level) {
  gd.debugBits = bits;
  for (scpiframe_StateMachine& context : gd.requestContexts)
    for (const char* name : kTracedContexts)
      if (std::strcmp(context.name, name) == 0) context.debugLevel = level;
  // The balancer takes a signed level, hence the cast; both levels passed here, 0 and 999, fit.
  gd.fulcrum.debugFlag = flag;
  gd.fulcrum.debug(int32_t(level));
  fp::g_debug = level;
}

// Both queues are listed within one stop, so they show the same moment.
int fpshell_showIQ(int, char**) {
  return while_stopped(">> DuZA FP - IQ Status\n", [](fp_GlobalData& gd) {
    hold_queue("\nInterLayer Q:\n", gd.interlayerQ);
    hold_queue("\nUnblock Q:\n", gd.unblockQ);
  });
}

// The wheel prints through the function it is given. Handing it dozudHold keeps its output back
// until the restart; dozudPrintf in its place would print while forwarding stands still.
int fpshell_showTimer(int, char**) {
  return while_stopped(">> DuZA FP - Timer Status\n",
                       [](fp_GlobalData& gd) { gd.timerWheel.showTimer(kos::dozudHold); });
}

int fpshell_showShortTimer(int, char**) {
  return while_stopped(">> DuZA FP - Short Timer Status\n",
                       [](fp_GlobalData& gd) { gd.shortTimers.showTimer(kos::dozudHold); });
}

int fpshell_setDbg(int, char**) {
  return while_stopped(">> DuZA FP - Setting all FP debug bits\n",
                       [](fp_GlobalData& gd) { set_debug(gd, kAllDebugBits, 1, kAllDebugLevel); });
}

// Replaces the mask and nothing else: the context levels, the balancer's flag and level and the
// global level stay as they were, unlike with setDbg. Bits set earlier outside 0x00000A03 are
// lost.
int fpshell_setFpframeDebug(int, char**) {
  return while_stopped(">> DuZA FP - Setting FPFRAME debug bits\n",
                       [](fp_GlobalData& gd) { gd.debugBits = kFpframeDebugBits; });
}

int fpshell_clrDbg(int, char**) {
  return while_stopped(">> DuZA FP - Clearing all FP debug bits\n", [](fp_GlobalData& gd) { set_debug(gd, 0, 0, 0); });
}

int fpshell_showDbg(int, char**) {
  return while_stopped(">> DuZA FP - Debug bits\n",
                       [](fp_GlobalData& gd) { kos::dozudHold("Debug Bits: 0x%08x\n", unsigned(gd.debugBits)); });
}

// The argument is checked and read before the stop, so a missing level costs forwarding nothing.
int fpshell_setViDbg(int argc, char** argv) {
  int level = 0;
  if (argc < 2) {
    kos::dozudPrintf("%s <level>\n", argv[0]);
    return kFailed;
  }
  // %i takes the base from the text: "16", "0x10" and "020" all give 16. Text that is no number
  // leaves the level at 0.
  std::sscanf(argv[1], "%i", &level);
  // The level is captured by value. With no interface open nothing is changed, and the command
  // still answers 0.
  return while_stopped(nullptr, [level](fp_GlobalData& gd) {
    if (gd.vi != nullptr) gd.vi->debugLevel = uint32_t(level);
  });
}

// The trailer marks the end of a long dump; it goes out once the fast path runs again.
int fpshell_showPIP(int, char**) {
  return while_stopped(
      nullptr, [](fp_GlobalData& gd) { gd.pipAgent.dumpAgent(kos::dozudHold, 1); }, ">> SCPI PIP Dump Complete\n");
}

// Every present entry of one table, ids 0 to `last`.
template <auto Get, class Dump>
int show_table(uint32_t last, Dump dump, const char* trailer) {
  // The whole id range is walked within one stop, so the table cannot change under the dump and
  // forwarding waits for the full walk. `Get` is a member pointer fixed at compile time, so one
  // body serves the five tables.
  return while_stopped(
      nullptr,
      [last, dump](fp_GlobalData& gd) {
        // `last` itself is probed too. The getter's null marks an id without an entry, and such an
        // id prints nothing.
        for (uint32_t id = 0; id <= last; ++id)
          if ((gd.tables.*Get)(id) != nullptr) dump(gd.tables, id);
      },
      trailer);
}

// The dump functions differ in their parameters: those of VS and RS take one more flag than the
// others. The small lambda in each command hides that from show_table.
int fpshell_showVS(int, char**) {
  return show_table<&scpitable_Tables::getVS>(
      kVsIds, [](scpitable_Tables& t, uint32_t id) { t.dumpVSEntry(id, kos::dozudHold, false); },
      ">> SCPI VS Dump Complete\n");
}
int fpshell_showQP(int, char**) {
  return show_table<&scpitable_Tables::getQP>(
      kQpIds, [](scpitable_Tables& t, uint32_t id) { t.dumpQPEntry(id, kos::dozudHold); },
      ">> SCPI QP Dump Complete\n");
}
int fpshell_showSG(int, char**) {
  return show_table<&scpitable_Tables::getSG>(
      kSgIds, [](scpitable_Tables& t, uint32_t id) { t.dumpSGEntry(id, kos::dozudHold); },
      ">> SCPI SG Dump Complete\n");
}
int fpshell_showPP(int, char**) {
  return show_table<&scpitable_Tables::getPP>(
      kPpIds, [](scpitable_Tables& t, uint32_t id) { t.dumpPPEntry(id, kos::dozudHold); },
      ">> SCPI PP Dump Complete\n");
}
int fpshell_showRS(int, char**) {
  return show_table<&scpitable_Tables::getRS>(
      kRsIds, [](scpitable_Tables& t, uint32_t id) { t.dumpRSEntry(id, kos::dozudHold, false); },
      ">> SCPI RS Dump Complete\n");
}

// Does not stop the fast path: it sends a signal, which is a kernel call, and so must not happen
// inside while_stopped.
int fpshell_allocTCB(int argc, char** argv) {
  FastPath fp{};
  if (!find_fast_path(">> TCB Request Sent\n", fp)) return kFailed;
  // Read as decimal: "32" gives 32, while "0x20" stops at the x and gives 0. No argument gives 0
  // as well.
  const uint32_t key = argc > 1 ? uint32_t(std::strtoul(argv[1], nullptr, 10)) : 0;
  // Uses the interface's index, or 0 while no interface is open.
  scpivs::sendTcbAllocSignal(fp.gd, scpivs::kTcbAllocRequest, fp.gd->vi != nullptr ? fp.gd->vi->viIndex : 0, key,
                             kShellTcbRequester);
  return 0;
}

// The balancer writes its table to a stream and takes no print function, so the text is gathered
// in a string first and then held in one piece. It passes through "%s", so a percent sign in the
// table is not read as a format.
int fpshell_dumpFulcrumWeightTable(int, char**) {
  return while_stopped(">> DuZA FP - Dump FULCRUM Weight Table\n", [](fp_GlobalData& gd) {
    std::ostringstream out;
    gd.fulcrum.dumpTable(out);
    kos::dozudHold("%s", out.str().c_str());
  });
}

// Every selection method on one group; a result is a real-service id or a
// negative code.
void hold_decisions(scpi_fulcrum& fulcrum, uint32_t sgId) {
  // Works on the live balancer and not on a copy, so any state executeLb keeps between decisions
  // moves on with each line printed here. A negative code shows in two's complement: -1 appears as
  // ffffffff.
  kos::dozudHold("%s", kDashes);
  kos::dozudHold("Service Group: %d\n", int(sgId));
  kos::dozudHold("\tRR             : %08x\n", unsigned(fulcrum.executeLb(FULCRUM_TYPE_RR, sgId, 0)));
  kos::dozudHold("\tWRS            : %08x\n", unsigned(fulcrum.executeLb(FULCRUM_TYPE_WRS, sgId, 0)));
  kos::dozudHold("\tLC             : %08x\n", unsigned(fulcrum.executeLb(FULCRUM_TYPE_LC, sgId, 0)));
  // The SS method is run with two keys, 0 and kSelectionKey, so that the effect of the key on the
  // choice can be seen; the three methods above are given key 0.
  kos::dozudHold("\tSS (0x00000000): %08x\n", unsigned(fulcrum.executeLb(FULCRUM_TYPE_SS, sgId, 0)));
  kos::dozudHold("\tSS (0x007EFFC0): %08x\n", unsigned(fulcrum.executeLb(FULCRUM_TYPE_SS, sgId, kSelectionKey)));
  kos::dozudHold("%s", kDashes);
}

int fpshell_makeFulcrumLbd(int, char**) {
  return while_stopped(">> DuZA FP - Execute LB Decisions for all known SGs\n", [](fp_GlobalData& gd) {
    // Groups without a weight table are passed over, so executeLb is called for known groups only.
    for (uint32_t sgId = 0; sgId <= kSgIds; ++sgId)
      if (gd.fulcrum.table(sgId) != nullptr) hold_decisions(gd.fulcrum, sgId);
  });
}

// The figures of one block manager, without its blocks.
template <auto Manager>
int dump_block_mgr(int, char**) {
  // The manager is a template argument, so each instance has the plain signature of a command and
  // can stand directly in kCommands, where six of them are listed.
  return while_stopped(nullptr, [](fp_GlobalData& gd) { (gd.*Manager).dump(kos::dozudHold, false); });
}

// Reads three counters from the running fast path without a stop, and can therefore print
// directly. The figures may stem from slightly different moments.
int fpshell_showViCounters(int, char**) {
  FastPath fp{};
  if (!find_fast_path(">> DuZA FP - VI Counters\n", fp)) return kFailed;
  // Fetched once, so the three lines test and read the same pointer. With no interface open they
  // print 0.
  const C14Vi* vi = fp.gd->vi;
  kos::dozudPrintf("%s", kDashes);
  kos::dozudPrintf("VI messages sent  : %d\n", vi ? int(vi->msgsSent) : 0);
  kos::dozudPrintf("VI macros sent    : %d\n", vi ? int(vi->macrosSent) : 0);
  kos::dozudPrintf("VI responses rcvd : %d\n", vi ? int(vi->respsReceived) : 0);
  kos::dozudPrintf("%s", kDashes);
  return 0;
}

// Reads the running fast path too, so a counter may move between two lines. The name is set
// right-aligned in 40 columns and the count in 12, to stand under the heading.
int fpshell_showDfaCounters(int, char**) {
  FastPath fp{};
  if (!find_fast_path(">> DuZA FP - DFA Counters\n", fp)) return kFailed;
  kos::dozudPrintf("                              Error Code         Count\n");
  kos::dozudPrintf("%s", kUnderline);
  for (uint32_t index = 0; index < kFpDfaErrCounters; ++index)
    kos::dozudPrintf("%40s: %12u\n", dfa_err_count_str(index), unsigned(fp.gd->dfaErrCount[index]));
  return 0;
}

// Prints each generator's own description while the fast path runs on.
int fpshell_showRandom(int, char**) {
  FastPath fp{};
  if (!find_fast_path(">> DuZA FP - Random Class details\n", fp)) return kFailed;
  for (const TlsRandom& random : fp.gd->random) kos::dozudPrintf("%s", random.dump().c_str());
  return 0;
}

int fpshell_showWmurRcvLimitCount(int, char**) {
  return while_stopped(">> DuZA FP - WMUR::RCVLIMIT count\n", [](fp_GlobalData& gd) {
    kos::dozudHold("WMUR::RCVLIMIT count: 0x%08x\n", unsigned(gd.wmurRcvLimitCount));
  });
}

int fpshell_ftpTest(int, char**) { return 0; }

// The count is known only after the walk, while while_stopped takes a fixed trailer. So the work
// stores it here through the reference, and it is printed after the restart.
int fpshell_showAllContexts(int, char**) {
  uint32_t count = 0;
  const int result = while_stopped(">> DuZA FP - Active Contexts\n",
                                   [&count](fp_GlobalData& gd) { count = gd.contextRegistry.dump(kos::dozudHold); });
  // Left out when the fast path was not found, since then no walk took place and the 0 would look
  // like a result.
  if (result == 0) kos::dozudPrintf("Active Contexts = %d\n", int(count));
  return result;
}

// One row of the registration: the name without the subscriber prefix, the help text, and the
// function called with argc and argv.
struct Command {
  const char* name;
  const char* help;
  kos::DozudCommand function;
};

// In the order of registration.
constexpr Command kCommands[] = {
    {"fpshell_showIQ", "Show the IQ contents", fpshell_showIQ},
    {"fpshell_showTimer", "Show the timer contents", fpshell_showTimer},
    {"fpshell_showShortTimer", "Show the short timer contents", fpshell_showShortTimer},
    {"fpshell_setDbg", "Set all FP debug bits", fpshell_setDbg},
    {"fpshell_setFpframeDebug", "Set fpframe debug bits", fpshell_setFpframeDebug},
    {"fpshell_clrDbg", "Clear all FP debug bits", fpshell_clrDbg},
    {"fpshell_showDbg", "Show all FP debug bits", fpshell_showDbg},
    {"fpshell_setViDbg", "Set VI debug level", fpshell_setViDbg},
    {"fpshell_allocTCB", "Fake a TCB allocation", fpshell_allocTCB},
    {"fpshell_showPIP", "Show SCPI PIP cfg and state", fpshell_showPIP},
    {"fpshell_showVS", "Show SCPI VS cfg", fpshell_showVS},
    {"fpshell_showQP", "Show SCPI QP cfg", fpshell_showQP},
    {"fpshell_showSG", "Show SCPI SG cfg", fpshell_showSG},
    {"fpshell_showPP", "Show SCPI PP cfg", fpshell_showPP},
    {"fpshell_showRS", "Show SCPI RS cfg", fpshell_showRS},
    {"fpshell_dumpFulcrumWeightTable", "Dump the FULCRUM weight table", fpshell_dumpFulcrumWeightTable},
    {"fpshell_makeFulcrumLbd", "Make load balancing decisions", fpshell_makeFulcrumLbd},
    {"fpshell_dumpTlsCtxBlk", "Dump TLS Context Block Mgr", dump_block_mgr<&fp_GlobalData::tlsContexts>},
    {"fpshell_dumpFwdCtxBlk", "Dump Fwd Engine Context Block Mgr", dump_block_mgr<&fp_GlobalData::fwdContexts>},
    {"fpshell_dumpSSLBufBlk", "Dump SSL Buffer Block Mgr", dump_block_mgr<&fp_GlobalData::sslBuffers>},
    {"fpshell_dumpDLEGORBlk", "Dump DLE GOR Block Mgr", dump_block_mgr<&fp_GlobalData::dleGorBuffers>},
    {"fpshell_dumpSRPGORBlk", "Dump SRP GOR Block Mgr", dump_block_mgr<&fp_GlobalData::srpGorBuffers>},
    {"fpshell_dumpActSesBlk", "Dump HTTP Active Session Block Mgr", dump_block_mgr<&fp_GlobalData::httpSessions>},
    {"fpshell_showViCounters", "Show VI Counters", fpshell_showViCounters},
    {"fpshell_showDfaCounters", "Show DFA Counters", fpshell_showDfaCounters},
    {"fpshell_showRandom", "Show ``random'' details", fpshell_showRandom},
    {"fpshell_showWmurRcvLimitCount", "Show WMUR::RCVLIMIT count", fpshell_showWmurRcvLimitCount},
    {"fpshell_ftpTest", "Ftp Test", fpshell_ftpTest},
    {"fpshell_showAllContexts", "Dump all the active contexts", fpshell_showAllContexts},
};

}  // namespace

// Any index from kFpDfaErrCounters up gives "UNKN" and does not read past the list.
const char* dfa_err_count_str(uint32_t index) { return index < kFpDfaErrCounters ? kDfaErrCountNames[index] : "UNKN"; }

// Registers each command under a name that carries the subscriber, so the fast paths of several
// subscribers can be told apart: subscriber 2 gets S2_fpshell_showIQ.
void fpshell_installCmds(uint8_t subscriber) {
  // Asked once for all commands, so either all of them are added through the daemon or none.
  const bool daemon = utils::shell_daemon_present();
  for (const Command& command : kCommands) {
    // The longest name in kCommands has 30 characters; with "S255_" in front and the closing zero
    // that makes 36 of the 48 bytes. A name that did not fit would be cut short by snprintf.
    char name[48];
    std::snprintf(name, sizeof name, "S%d_%s", int(subscriber), command.name);
    // Through the card's shell daemon the operator runs it in a process of
    // the fast path's block, which finds the fast path there.
    if (daemon) utils::shell_add_cmd_bindProxyWithAttach(name, name, command.help, command.function, "bid", 0, 0, 0);
    // Added with the OS shell and as a dozud command in either case; the daemon's registration
    // comes on top of these two and does not replace them.
    ose::shell_add_cmd_attrs(name, name, command.help, command.function, kShellType, kShellPriority, nullptr);
    kos::dozudInstallCmd(name, command.help, command.function);
  }
}

}  // namespace duza
