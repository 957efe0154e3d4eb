#include "bench_main.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <vector>

namespace bench {
namespace {

struct Ratio {
  std::string what, numerator, denominator;
  double scale;
};

std::vector<Ratio>& ratios() {
  static std::vector<Ratio> r;
  return r;
}

// Keeps the median of every benchmark run with repetitions, by its name
// with its arguments ("BM_CreateOneNamedRow/4095").
class MedianReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.aggregate_name != "median") continue;
      const std::string& args = r.run_name.args;
      medians[r.run_name.function_name + (args.empty() ? "" : "/" + args)] = r.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> medians;
};

}  // namespace

void report_ratio(const std::string& what, const std::string& numerator, const std::string& denominator, double scale) {
  ratios().push_back({what, numerator, denominator, scale});
}

}  // namespace bench

// The repetitions of all benchmarks run interleaved in random order, so that
// a benchmark and its baseline meet the same load on a shared machine; a
// flag on the command line overrides that.
int main(int argc, char** argv) {
  std::vector<char*> args(argv, argv + argc);
  char interleaved[] = "--benchmark_enable_random_interleaving=true";
  args.insert(args.begin() + 1, interleaved);
  int count = int(args.size());
  benchmark::Initialize(&count, args.data());
  bench::MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const auto& r : bench::ratios()) {
    auto n = reporter.medians.find(r.numerator);
    auto d = reporter.medians.find(r.denominator);
    if (n == reporter.medians.end() || d == reporter.medians.end() || d->second == 0) continue;
    std::printf("%s: %s / %s = %.2f (medians %.1f / %.1f)\n", r.what.c_str(), r.numerator.c_str(),
                r.denominator.c_str(), r.scale * n->second / d->second, n->second, d->second);
  }
  benchmark::Shutdown();
  return 0;
}
