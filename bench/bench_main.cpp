#include "bench_main.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <vector>

namespace bench {
namespace {

struct Ratio {
  std::string what, numerator, denominator;
};

std::vector<Ratio>& ratios() {
  static std::vector<Ratio> r;
  return r;
}

// Keeps the median of every benchmark run with repetitions.
class MedianReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs)
      if (r.aggregate_name == "median") medians[r.run_name.function_name] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> medians;
};

}  // namespace

void report_ratio(const std::string& what, const std::string& numerator, const std::string& denominator) {
  ratios().push_back({what, numerator, denominator});
}

}  // namespace bench

int main(int argc, char** argv) {
  // Repetitions of the benchmarks run in a random order, so that a baseline
  // and what it is compared with see the same load; a flag given later
  // overrides it.
  char interleaved[] = "--benchmark_enable_random_interleaving=true";
  std::vector<char*> args(argv, argv + argc);
  args.insert(args.begin() + 1, interleaved);
  int n = int(args.size());
  benchmark::Initialize(&n, args.data());
  bench::MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const auto& r : bench::ratios()) {
    auto n = reporter.medians.find(r.numerator);
    auto d = reporter.medians.find(r.denominator);
    if (n == reporter.medians.end() || d == reporter.medians.end() || d->second == 0) continue;
    std::printf("%s: %s / %s = %.2f (medians %.1f / %.1f)\n", r.what.c_str(), r.numerator.c_str(),
                r.denominator.c_str(), n->second / d->second, n->second, d->second);
  }
  benchmark::Shutdown();
  return 0;
}
