// The agent's request path between two load modules of a running box: a HAL
// request answered at once by a test module in the agent, beside a bare
// signal of the same size to an echo in the agent's module and back, in the
// same run (the client module's own figures).

#include <cstdio>

#include "box_figures.h"

int main() {
  const std::vector<double> us = bench::box_figures(APPLIANCE_PROGRAM,
                                                    "system.name = box\ncard.0.kind = management\n"
                                                    "module.hal_bench_agent.cards = 0\n"
                                                    "module.hal_bench_agent.program = " HAL_BENCH_AGENT
                                                    "\n"
                                                    "module.hal_bench_client.cards = 0\n"
                                                    "module.hal_bench_client.program = " HAL_BENCH_CLIENT "\n",
                                                    "hal_bench.txt", 2);
  if (us.empty()) return 1;
  std::printf("bare 64-byte signal round trip between two load modules: %.2f us (median)\n", us[0]);
  std::printf("a HAL request answered by a module of the agent:        %.2f us (median)\n", us[1]);
  std::printf("ratio %.2f; the agent's loop, dispatcher and module add %.2f us\n", us[1] / us[0], us[1] - us[0]);
  return 0;
}
