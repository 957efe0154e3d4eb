// A wait with a deadline against one without, between two load modules of a
// running box and between two processes of one module (the client module's
// own figures, interleaved), beside the bare pair of Linux processes
// sleeping in epoll without and with a deadline of the same length.

#include <cstdio>
#include <vector>

#include "bare_pair.h"
#include "box_figures.h"

namespace {

constexpr int kRounds = 2000, kRepetitions = 9;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void print(const char* what, double forever, double deadline) {
  std::printf("%-44s %6.2f us, with a deadline %6.2f us: ratio %.2f, %+.2f us\n", what, forever, deadline,
              deadline / forever, deadline - forever);
}

}  // namespace

int main() {
  std::vector<double> bare, bareDeadline;
  {
    bench::BarePair pair;
    const timespec deadline{700, 0};
    for (int r = 0; r <= kRepetitions; ++r) {
      const double a = pair.block_us(kRounds), b = pair.block_us(kRounds, &deadline);
      if (r == 0) continue;
      bare.push_back(a);
      bareDeadline.push_back(b);
    }
  }
  const std::vector<double> us = bench::box_figures(APPLIANCE_PROGRAM,
                                                    "system.name = box\ncard.0.kind = management\n"
                                                    "module.timed_wait_echo.cards = 0\n"
                                                    "module.timed_wait_echo.program = " TIMED_WAIT_ECHO
                                                    "\n"
                                                    "module.timed_wait_client.cards = 0\n"
                                                    "module.timed_wait_client.program = " TIMED_WAIT_CLIENT "\n",
                                                    "timed_wait_bench.txt", 4);
  print("bare: two Linux processes, eventfd and epoll", median(bare), median(bareDeadline));
  if (us.empty() || us[0] < 0) {
    std::puts(us.empty() ? "the box's figures did not come" : "a wait with a deadline ended without its answer");
    return 1;
  }
  print("a signal between two load modules and back", us[0], us[1]);
  print("a signal between two processes of one module", us[2], us[3]);
  return 0;
}
