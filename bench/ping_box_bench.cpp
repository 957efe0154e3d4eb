// Ping round trips to the management vRouter's IP layer of a running box,
// through the management port's TAP, beside round trips to a Linux veth
// peer in another network namespace of the same run: the median of 1000
// pings each. Needs root (network namespaces).

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <regex>
#include <string>
#include <vector>

#include "ping_box.h"

namespace {

using hw::testing::TestNetns;
using strata::box_test::output;

constexpr int kPings = 1000;

// The "time=" figures ping printed, in microseconds, in order.
std::vector<double> times_us(const std::string& ping) {
  std::vector<double> times;
  const std::regex time(R"(time=([0-9.]+) ms)");
  for (auto it = std::sregex_iterator(ping.begin(), ping.end(), time); it != std::sregex_iterator(); ++it)
    times.push_back(std::stod((*it)[1]) * 1000);
  std::sort(times.begin(), times.end());
  return times;
}

// `kPings` pings from `netns` to `address`: the fastest, the median and the
// 90th percentile of their round trips.
void report(const char* what, const TestNetns& netns, const std::string& address) {
  const std::string ping = output("ip netns exec " + netns.name() + " ping -c " + std::to_string(kPings) +
                                  " -i 0.002 -W 1 " + address + " 2>&1");
  const std::vector<double> t = times_us(ping);
  if (t.empty()) {
    std::printf("%-28s no replies\n", what);
    return;
  }
  std::printf("%-28s median %7.1f us (fastest %.1f, 90th percentile %.1f) over %zu replies of %d\n", what,
              t[t.size() / 2], t.front(), t[t.size() * 9 / 10], t.size(), kPings);
}

int bench() {
  TestNetns outside("pbbench"), veth("pbveth");
  if (!outside.made() || !veth.made()) {
    std::fprintf(stderr, "ping_box_bench: %s\n", outside.why().c_str());
    return 1;
  }
  if (const std::string missing = strata::box_test::missingTool(); !missing.empty()) {
    std::fprintf(stderr, "ping_box_bench: %s\n", missing.c_str());
    return 1;
  }
  const std::string tap = "pbb" + std::to_string(::getpid() % 100000);
  appmgr::test::BoxRun box(strata::box_test::pingProfile(strata::box_test::tapLink(outside, tap)));
  if (const std::string failed = strata::box_test::peerUp(outside, tap); !failed.empty()) {
    std::fprintf(stderr, "ping_box_bench: %s\n", failed.c_str());
    return 1;
  }
  // The veth pair: 198.51.100.1 beside the TAP, 198.51.100.2 in the other
  // namespace.
  const std::string peer = "pbv" + std::to_string(::getpid() % 100000);
  if (outside.run("ip link add " + peer + "a type veth peer name " + peer + "b netns " + veth.name()) != 0 ||
      outside.run("ip addr add 198.51.100.1/24 dev " + peer + "a") != 0 ||
      outside.run("ip link set dev " + peer + "a up") != 0 ||
      veth.run("ip addr add 198.51.100.2/24 dev " + peer + "b") != 0 ||
      veth.run("ip link set dev " + peer + "b up") != 0) {
    std::fprintf(stderr, "ping_box_bench: the veth pair did not come up\n");
    return 1;
  }
  report("box IP layer through TAP", outside, "192.0.2.1");
  report("Linux veth peer", outside, "198.51.100.2");
  return box.stop() == 0 ? 0 : 1;
}

}  // namespace

int main() {
  try {
    return bench();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "ping_box_bench: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "ping_box_bench: an unknown exception\n");
  }
  return 1;
}
