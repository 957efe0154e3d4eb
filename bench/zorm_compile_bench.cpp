// The zorm compiler over one service: 128 request policies of 512-character
// predicates and 16 header transforms, compiled with "-c -o" into its three
// programs, beside the scanner alone over the same source.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

#include "bench_main.h"
#include "kit/eli/input.h"
#include "kit/eli/strings.h"
#include "strata/babel/zorm/driver.h"
#include "strata/babel/zorm/parser.h"
#include "strata/babel/zorm/report.h"

namespace {

constexpr int kPolicies = 128;
constexpr int kTransforms = 16;
constexpr std::size_t kPredicateLength = 512;

std::string join(std::initializer_list<std::string> parts) {
  std::string text;
  for (const std::string& part : parts) text += part;
  return text;
}

// A predicate of about kPredicateLength characters, of every kind of
// relation, for the policy numbered n.
std::string predicate(int n) {
  std::string text;
  for (int k = 0;; ++k) {
    const std::string i = std::to_string(n);
    const std::string j = std::to_string(k);
    const std::string terms[] = {
        join({"URI matches \"/app", i, "/s", j, "/*\""}),
        "METHOD == \"GET\"",
        join({"COOKIE has \"sid", j, "\" == \"v", i, "\""}),
        "length(URI) > " + j,
        "REFERER present",
        "PORT == " + std::to_string(8000 + k),
        join({"CLIENT matches 10.", std::to_string(n % 256), ".", std::to_string(k % 256), ".0/24"}),
        join({"not HOST_HEADER == \"h", i, ".example\""}),
    };
    std::string next = (k == 0 ? "" : k % 2 ? " or " : " and ") + terms[k % 8];
    if (text.size() + next.size() > kPredicateLength) return text;
    text += next;
  }
}

std::string service_source() {
  std::string text =
      "header METHOD; header URI; header COOKIE; header REFERER; header HOST_HEADER;\n"
      "header H; parse R \"(a)\"; field PORT from H parse R type int; field CLIENT from H parse R type ipv4;\n"
      "pragma program \"web\"; pragma host \"www.example\"; pragma port 8080;\n"
      "function policy {\n  select {\n";
  for (int n = 0; n < kPolicies; ++n)
    text += "    case " + predicate(n) + " { forward " + std::to_string(n + 1) + "; }\n";
  text += "  }\n}\nfunction transform {\n  decide {\n";
  for (int n = 0; n < kTransforms; ++n)
    text += "    when " + predicate(kPolicies + n) + " { " +
            (n % 2 ? "deleteHeader COOKIE;" : "insertHeader \"X-Policy: " + std::to_string(n) + "\";") + " }\n";
  return text + "  }\n}\n";
}

const std::string& run_dir() {
  static const std::string dir = "/tmp/zorm_compile_bench-" + std::to_string(::getpid());
  return dir;
}

// The source written once into a directory of the run's own, which is
// also the compiler's working directory (the programs are written there);
// removed when the run ends.
const std::string& source_path() {
  static const std::string path = [] {
    std::filesystem::create_directories(run_dir());
    std::filesystem::current_path(run_dir());
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(run_dir(), ignored);
    });
    std::ofstream(run_dir() + "/service.zs") << service_source();
    return run_dir() + "/service.zs";
  }();
  return path;
}

void BM_ZormCompileService(benchmark::State& state) {
  std::vector<std::string> args = {"zorm", "-c", "-o", "4096", source_path()};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  zorm::SetEventSink([](const char*) {});
  for (auto _ : state) {
    std::uint32_t result = zorm::zorm_main(static_cast<int>(args.size()), argv.data());
    if (result != 0) {
      state.SkipWithError("the service does not compile");
      break;
    }
  }
  zorm::SetEventSink(nullptr);
}

// The baseline: the same source read and cut into tokens, nothing built.
void BM_ZormScanService(benchmark::State& state) {
  int tokens = 0;
  for (auto _ : state) {
    if (!eli::NewInput(source_path().c_str())) {
      state.SkipWithError("the source can not be read");
      break;
    }
    tokens = zorm::ScanSource();
    benchmark::DoNotOptimize(tokens);
    eli::ResetInputs();
    eli::ResetStringTables();
    zorm::ResetReports();
  }
  state.counters["tokens"] = tokens;
}

BENCHMARK(BM_ZormCompileService)->Unit(benchmark::kMillisecond)->Repetitions(9)->ReportAggregatesOnly(true);
BENCHMARK(BM_ZormScanService)->Unit(benchmark::kMillisecond)->Repetitions(9)->ReportAggregatesOnly(true);

const bool kRatios = [] {
  bench::report_ratio("a service of 128 policies and 16 transforms compiled against its scan", "BM_ZormCompileService",
                      "BM_ZormScanService");
  return true;
}();

}  // namespace
