// Requests per second through the management broker, side by side: a get
// of the 50-field row by an application module, through the broker module,
// from the owner module, with one and with four client processes; the same
// get through the fake broker; and the bare signal round trip between two
// load modules.

#include <cstdio>
#include <sstream>
#include <string>

#include "box_fixture.h"

namespace {

// Runs a box of `modules` ("<name> <program>" per line) and reads the number
// that a module writes to `file` on its volume; -1 when none came.
double run_box(const std::string& modules, const std::string& file) {
  std::string profile = "system.name = box\ncard.0.kind = management\n";
  std::istringstream lines(modules);
  for (std::string name, program; lines >> name >> program;)
    profile.append("module.")
        .append(name)
        .append(".cards = 0\nmodule.")
        .append(name)
        .append(".program = ")
        .append(program)
        .append("\n");
  appmgr::test::BoxRun box(profile);
  double value = -1;
  appmgr::test::eventually([&] { return bool(std::istringstream(box.volume_file(0, file)) >> value); }, 120);
  return value;
}

}  // namespace

int main() {
  const double pingUs = run_box("bench_pong " BENCH_PONG "\nbench_ping " BENCH_PING, "box_bench.txt");
  const double fakeUs =
      run_box("fb_broker " FB_BROKER "\nbench_owner " BENCH_OWNER "\nbench_client " BENCH_CLIENT, "agent_bench.txt");
  const std::string broker = "bench_cairn " BENCH_CAIRN "\nbench_owner " BENCH_OWNER "\n";
  const double one = run_box(broker + "bench_app1 " BENCH_APP1, "broker_bench_1.txt");
  const double four = run_box(broker + "bench_app4 " BENCH_APP4, "broker_bench_4.txt");
  std::printf("requests per second (medians), a get of the 50-field row:\n");
  std::printf("  through the broker, 1 client process:   %8.0f\n", one);
  std::printf("  through the broker, 4 client processes: %8.0f\n", four);
  std::printf("  through the fake broker (agent client): %8.0f\n", fakeUs > 0 ? 1e6 / fakeUs : -1);
  std::printf("  bare signal round trips between modules: %7.0f\n", pingUs > 0 ? 1e6 / pingUs : -1);
  return one < 0 || four < 0 || fakeUs < 0 || pingUs < 0;
}
