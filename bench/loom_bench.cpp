// The FPGA image list from another module of a running box: 0x4900 to
// "loom" and its 404-byte list back, beside a bare round trip of a signal of
// the list's size between the same requester and an echo in a third module,
// in blocks that alternate in one run (the requester's own figures).

#include <cstdio>

#include "box_figures.h"

int main() {
  const std::vector<double> us =
      bench::box_figures(APPLIANCE_PROGRAM,
                         "system.name = box\ncard.0.kind = management\n"
                         "module.appMgr.cards = 0\nmodule.loom.cards = 0\nmodule.loom.start = loom\n"
                         "module.loom.program = " LOOM_PROGRAM
                         "\n"
                         "module.bench_pong.cards = 0\n"
                         "module.bench_pong.program = " BENCH_PONG
                         "\n"
                         "module.bench_loom.cards = 0\n"
                         "module.bench_loom.program = " BENCH_LOOM "\n",
                         "loom_bench.txt", 2);
  if (us.size() != 2 || us[0] <= 0 || us[1] <= 0) {
    std::fprintf(stderr, "loom_bench: the requester wrote no figures\n");
    return 1;
  }
  std::printf("bare 404-byte signal round trip between two load modules: %.2f us (median)\n", us[0]);
  std::printf("image list request and reply from another module:         %.2f us (median)\n", us[1]);
  std::printf("lists per second / bare round trips per second:           %.2f\n", us[0] / us[1]);
  return 0;
}
