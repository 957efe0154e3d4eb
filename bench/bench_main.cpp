#include "bench_main.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <set>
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
// with its arguments ("BM_CreateOneNamedRow/4095"), and whether any run
// failed its work (SkipWithError).
class MedianReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      failed = failed || r.error_occurred;
      const std::string& args = r.run_name.args;
      const std::string name = r.run_name.function_name + (args.empty() ? "" : "/" + args);
      ran.insert(name);
      if (r.aggregate_name == "median") medians[name] = r.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> medians;
  std::set<std::string> ran;  // the benchmarks the filter let run
  bool failed = false;
};

}  // namespace

void report_ratio(const std::string& what, const std::string& numerator, const std::string& denominator, double scale) {
  ratios().push_back({what, numerator, denominator, scale});
}

}  // namespace bench

// The repetitions of all benchmarks run interleaved in random order, so that
// a benchmark and its baseline meet the same load on a shared machine; a
// flag on the command line overrides that. It exits 1 when a benchmark's
// work failed or a ratio of benchmarks that ran lacks one of its figures.
int main(int argc, char** argv) {
  std::vector<char*> args(argv, argv + argc);
  char interleaved[] = "--benchmark_enable_random_interleaving=true";
  args.insert(args.begin() + 1, interleaved);
  int count = int(args.size());
  benchmark::Initialize(&count, args.data());
  bench::MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  bool failed = reporter.failed;
  for (const auto& r : bench::ratios()) {
    auto n = reporter.medians.find(r.numerator);
    auto d = reporter.medians.find(r.denominator);
    if (n == reporter.medians.end() || d == reporter.medians.end() || d->second == 0) {
      if (!reporter.ran.count(r.numerator) && !reporter.ran.count(r.denominator)) continue;
      std::printf("%s: no figure (%s / %s)\n", r.what.c_str(), r.numerator.c_str(), r.denominator.c_str());
      failed = true;
      continue;
    }
    std::printf("%s: %s / %s = %.2f (medians %.1f / %.1f)\n", r.what.c_str(), r.numerator.c_str(),
                r.denominator.c_str(), r.scale * n->second / d->second, n->second, d->second);
  }
  benchmark::Shutdown();
  return failed ? 1 : 0;
}
