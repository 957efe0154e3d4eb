// What the interleaved benchmarks print beside their figures: the spread of
// a figure over the rounds, and how loaded the machine was at the start.
#pragma once

#include <algorithm>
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

// Loads of the machine over 1, 5 and 15 minutes, as /proc/loadavg has them.
inline std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

}  // namespace bench
