// What the ping benchmarks share: the veth pair of their baseline, what
// they read from Linux's ping (the round trips of a burst from a network
// namespace, the pace it kept), the figures over many bursts and their
// main's guard.
#pragma once

#include <algorithm>
#include <cstdio>
#include <exception>
#include <regex>
#include <string>
#include <vector>

#include "hw/testing/netns.h"
#include "ping_box.h"
#include "shell.h"

namespace bench {

// A burst's round trips (microseconds, sorted; none when ping was quiet),
// the replies it counted (-1: no summary) and its mean gap between two
// requests (its "ipg", microseconds; -1 when it printed none).
struct PingBurst {
  std::vector<double> times_us;
  int replies = -1;
  double gap_us = -1;
};

// The "time=" figures of ping's output, in microseconds, sorted.
inline std::vector<double> times_us(const std::string& ping) {
  std::vector<double> times;
  const std::regex time(R"(time=([0-9.]+) ms)");
  for (auto it = std::sregex_iterator(ping.begin(), ping.end(), time); it != std::sregex_iterator(); ++it)
    times.push_back(std::stod((*it)[1]) * 1000);
  std::sort(times.begin(), times.end());
  return times;
}

// `count` echo requests from `netns` to `address`, with ping's `options`.
inline PingBurst ping_burst(const hw::testing::TestNetns& netns, const std::string& address, int count,
                            const std::string& options) {
  const std::string ping = strata::box_test::output("ip netns exec " + netns.name() + " ping -c " +
                                                    std::to_string(count) + " " + options + " " + address + " 2>&1");
  PingBurst burst{times_us(ping), strata::box_test::received(ping)};
  std::smatch gap;
  if (std::regex_search(ping, gap, std::regex(R"(ipg/ewma ([0-9.]+)/)"))) burst.gap_us = std::stod(gap[1]) * 1000;
  return burst;
}

// A veth pair "<name>a" in `near` with `near_address`/24 and "<name>b" in
// `far` with `far_address`/24, both up: whether it came up.
inline bool veth_pair(const hw::testing::TestNetns& near, const hw::testing::TestNetns& far, const std::string& name,
                      const std::string& near_address, const std::string& far_address) {
  return near.run("ip link add " + name + "a type veth peer name " + name + "b netns " + far.name()) == 0 &&
         near.run("ip addr add " + near_address + "/24 dev " + name + "a") == 0 &&
         near.run("ip link set dev " + name + "a up") == 0 &&
         far.run("ip addr add " + far_address + "/24 dev " + name + "b") == 0 &&
         far.run("ip link set dev " + name + "b up") == 0;
}

// The value at fraction `q` (0 to 1) of sorted values, -1 when there are
// none.
inline double percentile(const std::vector<double>& sorted, double q) {
  if (sorted.empty()) return -1;
  return sorted[std::min(sorted.size() - 1, size_t(q * double(sorted.size())))];
}

inline double median_of(const std::vector<double>& sorted) { return percentile(sorted, 0.5); }

// "min / median / max" of `values`, with `decimals`; "none" when empty.
inline std::string min_median_max(std::vector<double> values, int decimals) {
  if (values.empty()) return "none";
  std::sort(values.begin(), values.end());
  char text[80];
  std::snprintf(text, sizeof text, "%.*f / %.*f / %.*f", decimals, values.front(), decimals, median_of(values),
                decimals, values.back());
  return text;
}

// Runs a benchmark's `run`, reporting an exception that ends it as
// `name`'s: its exit status.
inline int run_reported(const char* name, int (*run)()) {
  try {
    return run();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", name, e.what());
  } catch (...) {
    std::fprintf(stderr, "%s: an unknown exception\n", name);
  }
  return 1;
}

}  // namespace bench
