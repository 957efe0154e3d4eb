// A vSwitch made through the broker to its answer, with the nine processes
// the application manager starts for it, beside nine bare starts by one
// module's control process, in turns in one box (the client module's own
// figures, over its rounds).

#include <cstdio>

#include "box_figures.h"

int main() {
  const std::vector<double> ms =
      bench::box_figures(APPLIANCE_PROGRAM,
                         "system.name = box\ncard.0.kind = management\ncard.0.memory = 1024M\n"
                         "module.appMgr.cards = 0\nmodule.appMgr.arena = 32M\n"
                         "module.bedrock.cards = 0\n"
                         "module.bedrock.start = evtMgr; sysLogger; CDBJournal\n"
                         "module.cairn.cards = 0\nmodule.cairn.start = CAIRNBroker\n"
                         "module.strata.cards = 0\nmodule.corral.cards = 0\nmodule.fulcrum.cards = 0\n"
                         "module.roster.cards = 0\nmodule.roster.start = roster\n"
                         "module.vsw_bench.cards = 0\nmodule.vsw_bench.arena = 32M\n"
                         "module.vsw_bench.program = " VSW_BENCH "\n",
                         "vswitch_bench.txt", 6, 900);
  if (ms.empty()) return 1;
  std::printf("a vSwitch created to its answer, nine processes: min %.2f / median %.2f / max %.2f ms\n", ms[0], ms[1],
              ms[2]);
  std::printf("nine bare starts by a control process:        min %.2f / median %.2f / max %.2f ms\n", ms[3], ms[4],
              ms[5]);
  std::printf("ratio of the medians %.1f\n", ms[1] / ms[4]);
  return 0;
}
