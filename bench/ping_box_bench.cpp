// Ping round trips to the management vRouter's IP layer of a running box,
// through the management port's TAP, beside round trips to a Linux veth
// peer in another network namespace and the bare signal round trip between
// two load modules of the same box. The three run in turns, a burst of
// pings to each and a block of module round trips, so that all meet the
// same load; each round gives the ratio of the box's ping median to the
// module round trip. Needs root (network namespaces).

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "box_bench_fifos.h"
#include "ping_box.h"

namespace {

namespace fs = std::filesystem;
using hw::testing::TestNetns;
using strata::box_test::output;

constexpr int kRounds = 10;  // after a warm-up round
constexpr int kPingsPerRound = 100;

// The "time=" figures ping printed, in microseconds, sorted.
std::vector<double> times_us(const std::string& ping) {
  std::vector<double> times;
  const std::regex time(R"(time=([0-9.]+) ms)");
  for (auto it = std::sregex_iterator(ping.begin(), ping.end(), time); it != std::sregex_iterator(); ++it)
    times.push_back(std::stod((*it)[1]) * 1000);
  std::sort(times.begin(), times.end());
  return times;
}

// A burst of pings from `netns` to `address`, their times added to `all`;
// the burst's median, -1 when none came back.
double burst(const TestNetns& netns, const std::string& address, std::vector<double>& all) {
  const std::vector<double> t =
      times_us(output("ip netns exec " + netns.name() + " ping -c " + std::to_string(kPingsPerRound) +
                      " -i 0.002 -W 1 " + address + " 2>&1"));
  all.insert(all.end(), t.begin(), t.end());
  return t.empty() ? -1 : t[t.size() / 2];
}

void report(const char* what, std::vector<double> t) {
  std::sort(t.begin(), t.end());
  if (t.empty()) {
    std::printf("%-36s no replies\n", what);
    return;
  }
  std::printf("%-36s median %7.1f us (fastest %.1f, 90th percentile %.1f) over %zu\n", what, t[t.size() / 2], t.front(),
              t[t.size() * 9 / 10], t.size());
}

int run_bench() {
  TestNetns outside("pbbench"), veth("pbveth");
  if (!outside.made() || !veth.made()) {
    std::fprintf(stderr, "ping_box_bench: %s\n", outside.why().c_str());
    return 1;
  }
  if (const std::string missing = strata::box_test::missingTool(); !missing.empty()) {
    std::fprintf(stderr, "ping_box_bench: %s\n", missing.c_str());
    return 1;
  }
  char pattern[] = "/tmp/ping-box-bench-XXXXXX";
  const fs::path root = fs::path(mkdtemp(pattern)) / "root";
  bench::PingBlocks blocks(root / "card0" / "ftl0");
  const std::string tap = "pbb" + std::to_string(::getpid());
  const std::string modules = "module.bench_pong.cards = 0\nmodule.bench_pong.program = " BENCH_PONG
                              "\nmodule.bench_ping.cards = 0\nmodule.bench_ping.program = " BENCH_PING "\n";
  appmgr::test::BoxRun box(strata::box_test::pingProfile(strata::box_test::tapLink(outside, tap)) + modules, {},
                           appmgr::test::Output::files, root);
  if (const std::string failed = strata::box_test::peerUp(outside, tap); !failed.empty()) {
    std::fprintf(stderr, "ping_box_bench: %s\n", failed.c_str());
    return 1;
  }
  if (!blocks.open()) {
    std::fprintf(stderr, "ping_box_bench: the ping module did not open its FIFOs\n");
    return 1;
  }
  // The veth pair: 198.51.100.1 beside the TAP, 198.51.100.2 in the other
  // namespace.
  const std::string peer = "pbv" + std::to_string(::getpid());
  if (outside.run("ip link add " + peer + "a type veth peer name " + peer + "b netns " + veth.name()) != 0 ||
      outside.run("ip addr add 198.51.100.1/24 dev " + peer + "a") != 0 ||
      outside.run("ip link set dev " + peer + "a up") != 0 ||
      veth.run("ip addr add 198.51.100.2/24 dev " + peer + "b") != 0 ||
      veth.run("ip link set dev " + peer + "b up") != 0) {
    std::fprintf(stderr, "ping_box_bench: the veth pair did not come up\n");
    return 1;
  }
  std::vector<double> tap_us, veth_us, module_us, ratios, warm_up;
  for (int round = 0; round <= kRounds; ++round) {
    double tap_median = burst(outside, "192.0.2.1", round ? tap_us : warm_up);
    burst(outside, "198.51.100.2", round ? veth_us : warm_up);
    double module = blocks.block_us();
    if (module < 0) {
      std::fprintf(stderr, "ping_box_bench: the ping module did not answer\n");
      return 1;
    }
    if (round == 0) continue;
    module_us.push_back(module);
    if (tap_median > 0) ratios.push_back(tap_median / module);
  }
  report("box IP layer through TAP", tap_us);
  report("Linux veth peer", veth_us);
  report("signal round trip between two modules", module_us);
  std::sort(ratios.begin(), ratios.end());
  if (!ratios.empty())
    std::printf("ping through the TAP / module round trip, per round: min %.2f, median %.2f, max %.2f\n",
                ratios.front(), ratios[ratios.size() / 2], ratios.back());
  int status = box.stop() == 0 ? 0 : 1;
  fs::remove_all(root.parent_path());
  return status;
}

}  // namespace

int main() {
  try {
    return run_bench();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "ping_box_bench: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "ping_box_bench: an unknown exception\n");
  }
  return 1;
}
