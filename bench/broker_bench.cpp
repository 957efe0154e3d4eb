// Gets through the management broker against the bare module round trip,
// interleaved in one box: an application module (four client processes)
// reads the 50-field row of an owner module through the broker module, and
// between its rounds of gets times bare signal round trips to a fourth
// module, and the get's road without the broker's work (signals of a get's
// sizes passed on by a relay module). A get is two module round trips
// (client, broker, owner, broker, client), so 2 is the floor of its ratio.

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "box_fixture.h"

namespace {

struct Run {
  double bareUs, relayUs, getUs, fourPerSecond;
};

// The runs the client module wrote, once it wrote its last; none when it
// did not in time.
std::vector<Run> run_box() {
  appmgr::test::BoxRun box(
      "system.name = box\ncard.0.kind = management\n"
      "module.bench_pong.cards = 0\nmodule.bench_pong.program = " BENCH_PONG
      "\n"
      "module.bench_relay.cards = 0\nmodule.bench_relay.program = " BENCH_RELAY
      "\n"
      "module.bench_cairn.cards = 0\nmodule.bench_cairn.program = " BENCH_CAIRN
      "\n"
      "module.bench_owner.cards = 0\nmodule.bench_owner.program = " BENCH_OWNER
      "\n"
      "module.bench_app.cards = 0\nmodule.bench_app.program = " BENCH_APP "\n");
  std::string text;
  if (!appmgr::test::eventually(
          [&] { return (text = box.volume_file(0, "broker_bench.txt")).find("end\n") != std::string::npos; }, 300))
    return {};
  std::vector<Run> runs;
  std::istringstream lines(text);
  for (Run r; lines >> r.bareUs >> r.relayUs >> r.getUs >> r.fourPerSecond;) runs.push_back(r);
  return runs;
}

template <class F>
std::vector<double> each(const std::vector<Run>& runs, F f) {
  std::vector<double> v;
  for (const Run& r : runs) v.push_back(f(r));
  std::sort(v.begin(), v.end());
  return v;
}

double median(const std::vector<double>& sorted) { return sorted[sorted.size() / 2]; }

void print_spread(const char* what, const std::vector<double>& sorted) {
  std::printf("%s: %.2f / %.2f / %.2f (min / median / max)\n", what, sorted.front(), median(sorted), sorted.back());
}

}  // namespace

int main() {
  const std::vector<Run> runs = run_box();
  if (runs.empty()) return 1;
  std::printf(
      "a get of the 50-field row through the broker, %zu runs interleaved with the bare round trip (medians):\n",
      runs.size());
  std::printf("  bare signal round trip between modules: %8.2f us\n",
              median(each(runs, [](const Run& r) { return r.bareUs; })));
  std::printf("  the same road through a relay module:   %8.2f us\n",
              median(each(runs, [](const Run& r) { return r.relayUs; })));
  std::printf("  get, 1 client process:                  %8.2f us (%.0f per second)\n",
              median(each(runs, [](const Run& r) { return r.getUs; })),
              median(each(runs, [](const Run& r) { return 1e6 / r.getUs; })));
  std::printf("  gets, 4 client processes:               %8.0f per second\n",
              median(each(runs, [](const Run& r) { return r.fourPerSecond; })));
  print_spread("get, 1 client / bare round trip", each(runs, [](const Run& r) { return r.getUs / r.bareUs; }));
  print_spread("the road through the relay / bare round trip",
               each(runs, [](const Run& r) { return r.relayUs / r.bareUs; }));
  print_spread("gets, 4 clients / 1 client", each(runs, [](const Run& r) { return r.fourPerSecond * r.getUs / 1e6; }));
  return 0;
}
