// The protocol layers' hop between two load modules of a running box: a
// 1500-byte frame from a port layer of one module through its uplink to an
// IP layer of another, answered with a small signal, beside a bare
// 1600-byte signal to an echo there and back, in the same run (the modules'
// own figures, written by the port).

#include <cstdio>

#include "box_figures.h"

int main() {
  const std::vector<double> us = bench::box_figures(APPLIANCE_PROGRAM,
                                                    "system.name = box\ncard.0.kind = management\n"
                                                    "module.layer_bench_high.cards = 0\n"
                                                    "module.layer_bench_high.program = " LAYER_BENCH_HIGH
                                                    "\n"
                                                    "module.layer_bench_low.cards = 0\n"
                                                    "module.layer_bench_low.program = " LAYER_BENCH_LOW "\n",
                                                    "layer_bench.txt", 2);
  const double bare = us.empty() ? -1 : us[0], hop = us.empty() ? -1 : us[1];
  std::printf("bare 1600-byte signal round trip between two load modules: %.2f us (median)\n", bare);
  std::printf("a frame's layer hop to the other module, answered bare:   %.2f us (median)\n", hop);
  std::printf("what the layer path adds to the bare signal's way there:   %.2f us\n", hop - bare);
  return hop < 0;
}
