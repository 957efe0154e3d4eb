// A CLI session's help listing of a directory of 5,000 entries, written
// through its pager to the null device, beside the bare formatting of the
// same lines into a string; and a command line processed over a tree of
// 50,000 commands (50 directories of 1,000), beside a bare std::map lookup
// of its words. The line runs through the tests' command search of whole
// words, the stand-in of the interpreter's own.

#include <benchmark/benchmark.h>

#include <functional>
#include <map>
#include <utility>
#include <string>
#include <vector>

#include "ami_testing.h"
#include "bench_main.h"
#include "ose/files.h"
#include "ose/kernel.h"

namespace {

using namespace cairn;
using namespace cairn::test;

constexpr int kEntries = 5000;
constexpr int kDirectories = 50;
constexpr int kCommandsPerDirectory = 1000;

std::string entry_name(int i) { return "entry" + std::to_string(i); }
std::string entry_help(int i) { return "the help text of entry number " + std::to_string(i); }

// Runs `body` in a script session of a kernel of its own, whose output
// goes to the null device.
void in_script_session(const std::function<void(ami&)>& body) {
  ose::KernelConfig config;
  config.name = "ami_bench";
  ose::run(config, "bench", [&] {
    for (int fd = 0; fd < 3; ++fd) ose::close(fd);
    for (int fd = 0; fd < 3; ++fd) ose::open("/null", fd ? ose::EFS_O_WRONLY : ose::EFS_O_RDONLY);
    ami session(0, "systemAdmin");
    body(session);
  });
}

void BM_HelpListing5000(benchmark::State& state) {
  in_script_session([&](ami& s) {
    for (auto _ : state) {
      for (int i = 0; i < kEntries; ++i) s.help(entry_name(i), entry_help(i));
      s.list_help();
    }
  });
  state.SetItemsProcessed(int64_t(state.iterations()) * kEntries);
}

void BM_BareHelpLines5000(benchmark::State& state) {
  for (auto _ : state) {
    std::string text;
    for (int i = 0; i < kEntries; ++i) {
      const std::string name = entry_name(i);
      text += "  " + name + std::string(28 - name.size(), ' ') + entry_help(i) + "\r\n";
    }
    benchmark::DoNotOptimize(text);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kEntries);
}

std::string command_path(int d, int c) { return "dir" + std::to_string(d) + " cmd" + std::to_string(c); }

void BM_ProcessLine50000(benchmark::State& state) {
  in_script_session([&](ami& s) {
    test_tree tree;
    const test_command* target = nullptr;
    for (int d = 0; d < kDirectories; ++d)
      for (int c = 0; c < kCommandsPerDirectory; ++c) {
        const test_command& added = tree.add(command_path(d, c).c_str());
        if (d == kDirectories / 2 && c == kCommandsPerDirectory / 2) target = &added;
      }
    exact_search search;
    const std::string line = command_path(kDirectories / 2, kCommandsPerDirectory / 2) + " argument";
    int first = 0;
    s.process(line.c_str(), 0, 0, &first);
    if (first != amicmd::done || target->runs != std::vector<std::string>{"argument"})
      state.SkipWithError("the line did not run its command");
    for (auto _ : state) {
      int result = 0;
      s.process(line.c_str(), 0, 0, &result);
      search.searches.clear();
      target->runs.clear();
      benchmark::DoNotOptimize(result);
    }
  });
}

void BM_MapLookup50000(benchmark::State& state) {
  std::map<std::string, std::map<std::string, int>> tree;
  for (int d = 0; d < kDirectories; ++d)
    for (int c = 0; c < kCommandsPerDirectory; ++c) tree["dir" + std::to_string(d)]["cmd" + std::to_string(c)] = c;
  const std::vector<std::string> words = {"dir" + std::to_string(kDirectories / 2),
                                          "cmd" + std::to_string(kCommandsPerDirectory / 2), "argument"};
  for (auto _ : state) {
    auto dir = tree.find(words[0]);
    int found = dir == tree.end() ? -1 : dir->second.find(words[1])->second;
    benchmark::DoNotOptimize(found);
  }
}

const bool registered = [] {
  using body = void (*)(benchmark::State&);
  const std::pair<const char*, body> benchmarks[] = {{"BM_HelpListing5000", BM_HelpListing5000},
                                                     {"BM_BareHelpLines5000", BM_BareHelpLines5000},
                                                     {"BM_ProcessLine50000", BM_ProcessLine50000},
                                                     {"BM_MapLookup50000", BM_MapLookup50000}};
  for (const auto& [name, fn] : benchmarks)
    benchmark::RegisterBenchmark(name, fn)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
  bench::report_ratio("help listing of 5000 entries against its bare lines", "BM_HelpListing5000",
                      "BM_BareHelpLines5000");
  bench::report_ratio("a line over 50000 commands against a bare map lookup", "BM_ProcessLine50000",
                      "BM_MapLookup50000");
  return true;
}();

}  // namespace
