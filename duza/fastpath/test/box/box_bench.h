// What the box's benchmarks print: each figure's rounds through the
// service and of its baseline (min, median and max), each round's two
// figures and their ratio, and the ratios' min, median and max; the
// figures read from the tools' output.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "box/service_netns.h"

namespace duza::box_test {

// The first number the pattern's group catches in `text`; -1 when none.
inline double figure(const std::string& text, const char* pattern) {
  std::smatch m;
  return std::regex_search(text, m, std::regex(pattern)) ? std::stod(m[1]) : -1;
}

// wrk's line of socket errors in `text`; empty when it has none.
inline std::string socket_errors(const std::string& text) {
  const size_t at = text.find("Socket errors");
  return at == std::string::npos ? "" : text.substr(at, text.find('\n', at) - at);
}

// A latency of wrk's ("1.23ms") at `percentile` in microseconds; -1 when
// it is not there.
inline double latency_us(const std::string& text, const char* percentile) {
  std::smatch m;
  if (!std::regex_search(text, m, std::regex(std::string(percentile) + R"(%\s+([0-9.]+)(us|ms|s))"))) return -1;
  const double scale = m[2] == "us" ? 1 : m[2] == "ms" ? 1e3 : 1e6;
  return std::stod(m[1]) * scale;
}

// One `wrk --latency` run's figures: requests per second, the median and
// the 99th percentile of the latency in microseconds, and its socket
// errors' line (or what it printed when it gave no figures).
struct WrkFigures {
  double perSecond = -1, median = -1, p99 = -1;
  std::string errors;
};

inline WrkFigures wrk_figures(const std::string& out) {
  WrkFigures f;
  f.perSecond = figure(out, R"(Requests/sec:\s*([0-9.]+))");
  f.median = latency_us(out, "50");
  f.p99 = latency_us(out, "99");
  f.errors = socket_errors(out);
  if (f.perSecond < 0) f.errors = "no figures: " + out;
  return f;
}

// The CPU seconds (user and system, all threads) the processes `pids`
// used so far, from /proc/<pid>/stat; a process gone counts none.
inline double cpu_seconds(const std::vector<pid_t>& pids) {
  static const double kTicks = double(sysconf(_SC_CLK_TCK));
  double seconds = 0;
  for (const pid_t pid : pids) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t command = text.rfind(')');  // the command's name may hold anything
    if (command == std::string::npos) continue;
    std::istringstream fields(text.substr(command + 1));
    std::string field;
    unsigned long long ticks = 0;
    for (int n = 3; n <= 15 && fields >> field; ++n)  // utime is field 14, stime 15
      if (n >= 14) ticks += std::strtoull(field.c_str(), nullptr, 10);
    seconds += double(ticks) / kTicks;
  }
  return seconds;
}

// HAProxy in the card's namespace of `net` with the configuration `conf`,
// written to "haproxy.cfg" in `dir`, its output in "haproxy.log" there.
inline std::unique_ptr<Child> start_haproxy(const ServiceNetns& net, const TempDir& dir, const std::string& conf) {
  std::ofstream(dir / "haproxy.cfg") << conf;
  return std::make_unique<Child>(
      std::vector<std::string>{"ip", "netns", "exec", net.card(), "haproxy", "-db", "-f", dir / "haproxy.cfg"},
      dir / "haproxy.log");
}

// Whether something in the card's namespace of `net` listens on TCP `port`.
inline bool card_listens(const ServiceNetns& net, uint16_t port) {
  return std::system(cat("ip netns exec ", net.card(), " ss -ltn | grep -q ':", std::to_string(port), " '").c_str()) ==
         0;
}

struct Figures {
  const char* what;
  const char* unit;
  double scale;
  std::vector<double> service, baseline;
  using Of = std::vector<double> Figures::*;  // the service's or the baseline's
};

inline void report(const Figures& f) {
  const auto line = [&](const char* who, std::vector<double> v) {
    std::sort(v.begin(), v.end());
    if (v.empty()) return;
    std::printf("  %-22s min %10.1f, median %10.1f, max %10.1f %s\n", who, v.front() / f.scale,
                v[v.size() / 2] / f.scale, v.back() / f.scale, f.unit);
  };
  std::printf("%s\n", f.what);
  line("through the service", f.service);
  line("baseline", f.baseline);
  std::vector<double> ratios;
  for (size_t i = 0; i < f.service.size() && i < f.baseline.size(); ++i) {
    const double ratio = f.baseline[i] > 0 ? f.service[i] / f.baseline[i] : 0;
    std::printf("  round %-16zu service %10.1f, baseline %10.1f %s, ratio %.2f\n", i + 1, f.service[i] / f.scale,
                f.baseline[i] / f.scale, f.unit, ratio);
    if (f.baseline[i] > 0) ratios.push_back(ratio);
  }
  std::sort(ratios.begin(), ratios.end());
  if (!ratios.empty())
    std::printf("  %-22s min %10.2f, median %10.2f, max %10.2f x\n", "ratio", ratios.front(), ratios[ratios.size() / 2],
                ratios.back());
}

}  // namespace duza::box_test
