// What the box's benchmarks print: each figure's rounds through the
// service and of its baseline (min, median and max), each round's two
// figures and their ratio, and the ratios' min, median and max; the
// figures read from the tools' output.
#pragma once

#include <algorithm>
#include <cstdio>
#include <regex>
#include <string>
#include <vector>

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

struct Figures {
  const char* what;
  const char* unit;
  double scale;
  std::vector<double> service, baseline;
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
