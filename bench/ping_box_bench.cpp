// Ping round trips to the management vRouter's IP layer of a running box,
// through the management port's TAP, beside pings at the same pace to a
// bare user-space responder on a TAP of its own (one process, a blocking
// read, answering ARP and echo: what a box behind a TAP can at best be),
// round trips to a Linux veth peer in another network namespace, the bare
// signal round trip between two load modules of the same box, and bare
// eventfd round trips between two Linux processes at the ping's pace (both
// asleep between them, as the box's processes are between two pings). All
// run in turns, a burst of pings to each, a block of module round trips and
// a burst of paced round trips, so that all meet the same load; each round
// gives the ratio of the box's ping median to the bare responder's, to the
// module round trip and to the paced bare round trip. Needs root (network
// namespaces).

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bare_pair.h"
#include "box_bench_fifos.h"
#include "ping_box.h"
#include "ping_times.h"
#include "spread.h"
#include "tap_responder.h"

namespace {

namespace fs = std::filesystem;
using bench::load_average;
using bench::median_of;
using hw::testing::TestNetns;

constexpr int kRounds = 10;  // after a warm-up round
constexpr int kPingsPerRound = 100;
constexpr std::chrono::microseconds kPingGap{2000};  // as ping's "-i 0.002"

// A burst of pings from `netns` to `address`, their times added to `all`;
// the burst's median, -1 when none came back.
double burst(const TestNetns& netns, const std::string& address, std::vector<double>& all) {
  const std::vector<double> t = bench::ping_burst(netns, address, kPingsPerRound, "-i 0.002 -W 1").times_us;
  all.insert(all.end(), t.begin(), t.end());
  return median_of(t);
}

// A burst of paced bare round trips, their times added to `all`; the
// burst's median.
double paced_burst(bench::BarePair& bare, std::vector<double>& all) {
  std::vector<double> t = bare.paced_us(kPingsPerRound, kPingGap);
  all.insert(all.end(), t.begin(), t.end());
  std::sort(t.begin(), t.end());
  return median_of(t);
}

void report_ratios(const char* what, const std::vector<double>& ratios) {
  if (!ratios.empty())
    std::printf("%s, per round (min / median / max): %s\n", what, bench::min_median_max(ratios, 2).c_str());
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

// The namespace's end of the responder's TAP up as 203.0.113.1/24, the
// responder answering ARP for 203.0.113.2: "" then, else what failed.
std::string responder_up(const TestNetns& netns, const std::string& tap) {
  if (netns.run("sysctl -qw net.ipv6.conf." + tap + ".disable_ipv6=1") != 0 ||
      netns.run("ip addr add 203.0.113.1/24 dev " + tap) != 0 || netns.run("ip link set dev " + tap + " up") != 0)
    return "the namespace's end of the responder's TAP did not come up";
  const std::string arping = "ip netns exec " + netns.name() + " arping -c 1 -w 1 -I " + tap + " 203.0.113.2 2>&1";
  if (!appmgr::test::eventually([&] { return strata::box_test::responses(strata::box_test::output(arping)) == 1; }, 20))
    return "the bare responder never answered ARP";
  return "";
}

// What the rounds measured: each road's times and the per-round ratios.
struct Measured {
  std::vector<double> tap_us, responder_us, veth_us, module_us, paced_us, ratios, responder_ratios, paced_ratios;
};

// One round, the warm-up when `round` is 0, whose times are not kept:
// false when the ping module did not answer.
bool measure_round(int round, const TestNetns& outside, bench::PingBlocks& blocks, bench::BarePair& bare, Measured& m) {
  std::vector<double> warm_up;
  const auto into = [&](std::vector<double>& times) -> std::vector<double>& { return round ? times : warm_up; };
  // The box and the bare responder take turns first, so that neither
  // always meets what the other left behind.
  double tap_median = 0, responder_median = 0;
  if (round % 2) {
    tap_median = burst(outside, "192.0.2.1", into(m.tap_us));
    responder_median = burst(outside, "203.0.113.2", into(m.responder_us));
  } else {
    responder_median = burst(outside, "203.0.113.2", into(m.responder_us));
    tap_median = burst(outside, "192.0.2.1", into(m.tap_us));
  }
  burst(outside, "198.51.100.2", into(m.veth_us));
  const double module = blocks.block_us();
  const double paced = paced_burst(bare, into(m.paced_us));
  if (module < 0) return false;
  if (round == 0) return true;
  m.module_us.push_back(module);
  if (tap_median > 0 && responder_median > 0) m.responder_ratios.push_back(tap_median / responder_median);
  if (tap_median > 0) {
    m.ratios.push_back(tap_median / module);
    m.paced_ratios.push_back(tap_median / paced);
  }
  return true;
}

void report_all(const Measured& m) {
  report("box IP layer through TAP", m.tap_us);
  report("bare responder on a TAP", m.responder_us);
  report("Linux veth peer", m.veth_us);
  report("signal round trip between two modules", m.module_us);
  report("bare eventfd round trip, ping's pace", m.paced_us);
  report_ratios("ping through the TAP / bare responder on a TAP", m.responder_ratios);
  report_ratios("ping through the TAP / module round trip", m.ratios);
  report_ratios("ping through the TAP / bare round trip at ping's pace", m.paced_ratios);
}

int run_bench() {
  std::printf("load average at the start: %s\n", load_average().c_str());
  bench::BarePair bare;  // forked before the box starts its threads
  TestNetns outside("pbbench"), veth("pbveth");
  if (!outside.made() || !veth.made()) {
    std::fprintf(stderr, "ping_box_bench: %s\n", outside.why().c_str());
    return 1;
  }
  const std::string responder_tap = "pbr" + std::to_string(::getpid());
  bench::TapResponder responder(responder_tap, outside.name(), "203.0.113.2");
  if (!responder.made()) {
    std::fprintf(stderr, "ping_box_bench: no bare responder: %s\n", responder.why().c_str());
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
  if (!bench::veth_pair(outside, veth, "pbv" + std::to_string(::getpid()), "198.51.100.1", "198.51.100.2")) {
    std::fprintf(stderr, "ping_box_bench: the veth pair did not come up\n");
    return 1;
  }
  if (const std::string failed = responder_up(outside, responder_tap); !failed.empty()) {
    std::fprintf(stderr, "ping_box_bench: %s\n", failed.c_str());
    return 1;
  }
  Measured measured;
  for (int round = 0; round <= kRounds; ++round)
    if (!measure_round(round, outside, blocks, bare, measured)) {
      std::fprintf(stderr, "ping_box_bench: the ping module did not answer\n");
      return 1;
    }
  report_all(measured);
  int status = box.stop() == 0 ? 0 : 1;
  fs::remove_all(root.parent_path());
  return status;
}

}  // namespace

int main() { return bench::run_reported("ping_box_bench", run_bench); }
