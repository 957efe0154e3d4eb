// The debug shell's commands of the OSM process. Each runs in a shell's
// process of the OSM's block and finds the process there through the block's
// variables; it stops OSM for the time it reads or changes OSM's data, so it
// never meets OSM in the middle of a handler. While OSM is stopped a command
// makes no kernel call (a shell process killed in one would leave OSM
// stopped for good): what it prints then is collected and printed once OSM
// runs again.
#include "duza/mgmt/osm_shell.h"

#include <cstdio>

#include "duza/mgmt/osm_enum_texts.h"
#include "duza/mgmt/osm_global_data.h"
#include "duza/mgmt/osmcairntable_pipp.h"
#include "duza/mgmt/osmcairntable_vs.h"
#include "kos/dozud.h"
#include "ose/ose.h"
#include "ose/services.h"
#include "utils/shell.h"

namespace duza {
namespace {

constexpr int kFailed = 20;
// The OS shell's attributes of every command: process type, priority, none.
constexpr uint32_t kShellType = 0, kShellPriority = 20;
// All three debug bits: the process's trace, the slices', the entries'.
constexpr uint32_t kAllDebugBits = 7, kSliceTraceBit = 2;

struct Osm {
  osm_GlobalData* g = nullptr;
  ose::PROCESS pid = 0;
};

// The OSM process of the caller's block; false after the error line when
// the block names none.
bool find_osm(Osm& osm) {
  const ose::PROCESS block = ose::get_bid(ose::current_process());
  osm.g = reinterpret_cast<osm_GlobalData*>(ose::get_envp(block, kOsmGlobalDataVar));
  osm.pid = ose::PROCESS(ose::get_envp(block, kOsmPidVar));
  if (osm.g == nullptr || osm.pid == 0) {
    kos::dozudPrintf("ERROR - Unable to get OSM info from env!\n");
    return false;
  }
  return true;
}

// `banner` (if any), then `work` on the global data of the stopped OSM; what
// it printed follows once OSM runs again.
template <class Work>
int while_stopped(const char* banner, Work work) {
  Osm osm;
  if (!find_osm(osm)) return kFailed;
  if (banner != nullptr) kos::dozudPrintf("%s", banner);
  kos::DozudHeld held;
  ose::stop(osm.pid);
  held.collect([&] { work(*osm.g); });
  ose::start(osm.pid);
  held.print();
  return 0;
}

int osmshell_showSCPI_SL(int, char**) {
  return while_stopped(nullptr, [](osm_GlobalData& g) { g.slices.printSliceInfo(kos::dozudHold); });
}

// One table's section: its header, every entry's printout by id, its end.
template <class Map>
void print_section(const Map& map, const char* what) {
  kos::dozudHold("--== CAIRN-SubLayer %s ==--\n", what);
  for (const auto& slot : map) slot.entry->printInfo(kos::dozudHold);
  kos::dozudHold("--== End CAIRN-SubLayer %s ==--\n", what);
}

int osmshell_showCAIRN_SL(int, char**) {
  return while_stopped(nullptr, [](osm_GlobalData& g) {
    print_section(g.tables.virtualServices, "Virtual Services");
    print_section(g.tables.requestPolicies, "Request Policy");
    print_section(g.tables.responsePolicies, "Response Policy");
    print_section(g.tables.serviceGroups, "Service Group");
    print_section(g.tables.realServices, "Real Service");
    print_section(g.tables.proxyIpPools, "proxy IP Pools");
  });
}

// The mask, and the registry's trace that the slices made from now on take.
// The process's own trace level stays as the start-up set it.
void set_debug_bits(osm_GlobalData& g, uint32_t bits, uint32_t level) {
  g.debugBits = bits;
  g.slices.trace.flag = (bits & kSliceTraceBit) != 0 ? 1 : 0;
  g.slices.trace.debug(level);
}

int osmshell_clearGlobalDebug(int, char**) {
  return while_stopped(">> OSM - Clearing all debug bits\n________________________________\n",
                       [](osm_GlobalData& g) { set_debug_bits(g, 0, 0); });
}

int osmshell_setGlobalDebug(int, char**) {
  return while_stopped(">> OSM - Setting all debug bits\n_______________________________\n",
                       [](osm_GlobalData& g) { set_debug_bits(g, kAllDebugBits, kOsmTraceOn); });
}

struct Command {
  const char* pattern;
  const char* help;
  kos::DozudCommand function;
};

// In the order of registration.
constexpr Command kCommands[] = {
    {"S%d_osmshell_showSCPI_SL", "Show SCPI Sub-Layer Info", osmshell_showSCPI_SL},
    {"S%d_osmshell_showCAIRN_SL", "Show CAIRN Sub-Layer Info", osmshell_showCAIRN_SL},
    {"S%d_osmshell_clearDebug", "Clear CAIRN debug bits", osmshell_clearGlobalDebug},
    {"S%d_osmshell_setDebug", "Set CAIRN debug bits", osmshell_setGlobalDebug},
};

}  // namespace

void osmshell_installCmds(uint32_t subscriber) {
  const bool daemon = utils::shell_daemon_present();
  for (const Command& command : kCommands) {
    char name[48];
    std::snprintf(name, sizeof name, command.pattern, int(subscriber));
    // The daemon runs it in a process of this block, which finds OSM there;
    // the registration that follows gives the module's registry its
    // attributes.
    if (daemon) utils::shell_add_cmd_bindProxyWithAttach(name, name, command.help, command.function, "bid", 0, 0, 0);
    ose::shell_add_cmd_attrs(name, name, command.help, command.function, kShellType, kShellPriority, nullptr);
    kos::dozudInstallCmd(name, command.help, command.function);
  }
}

}  // namespace duza
