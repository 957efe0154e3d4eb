// What the interleaved benchmarks print beside their figures: the spread of
// a figure over the rounds, and how loaded the machine was at the start.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace bench {

struct Spread {
  double min, median, max;
};

inline Spread spread(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {v.front(), v[v.size() / 2], v.back()};
}

// Seconds from `t0` to now, for a round timed by hand.
inline double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// One line: the figure's name padded to `width`, then its min, median and
// max over the rounds, each `column` wide with `decimals` places; nothing
// for no rounds.
inline void print_spread(const char* what, const std::vector<double>& rounds, int width, int column, int decimals) {
  if (rounds.empty()) return;
  const Spread s = spread(rounds);
  std::printf("%-*s min %*.*f, median %*.*f, max %*.*f\n", width, what, column, decimals, s.min, column, decimals,
              s.median, column, decimals, s.max);
}

// Loads of the machine over 1, 5 and 15 minutes, as /proc/loadavg has them.
inline std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

}  // namespace bench
