// A CLI session's help listing of a directory of 5,000 entries, written
// through its pager to the null device, beside the bare formatting of the
// same lines into a string; and a command line processed over a tree of
// 50,000 commands (50 directories of 1,000), beside a bare std::map lookup
// of its words. The line runs through the tests' command search of whole
// words. And the tree's own word-by-word search (findCommand) of a line of
// three abbreviated words over trees of 100, 10,000 and 100,000 commands,
// beside a bare prefix search of the same words in sorted vectors.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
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

// A tree of three levels: a x b directories of c commands each, named so
// that "d7_d s3_s c9_c" abbreviates one path.
struct tree_shape {
  int dirs, subdirs, commands;
};
constexpr tree_shape kShapes[] = {{4, 5, 5}, {20, 25, 20}, {40, 50, 50}};

std::string level_name(const char* prefix, int i, const char* suffix) { return prefix + std::to_string(i) + suffix; }

std::vector<std::string> abbreviated_line(const tree_shape& t) {
  return {level_name("d", t.dirs / 2, "_d"), level_name("s", t.subdirs / 2, "_s"),
          level_name("c", t.commands / 2, "_c")};
}

void BM_FindCommand(benchmark::State& state, const tree_shape& t) {
  test_tree tree;
  for (int d = 0; d < t.dirs; ++d)
    for (int s = 0; s < t.subdirs; ++s)
      for (int c = 0; c < t.commands; ++c) {
        const std::string path =
            level_name("d", d, "_dir") + " " + level_name("s", s, "_sub") + " " + level_name("c", c, "_cmd");
        tree.add(path.c_str());
      }
  ami_words words;
  for (const std::string& w : abbreviated_line(t)) words.emplace_back(new token(w, 0, token::none, token::plain, true));
  for (auto _ : state) {
    unsigned index = 0;
    std::set<const amidir*> dirs;
    bool top = true;
    bool pair = false;
    const int found =
        amidir::findCommand(words, amidir::partial, index, dirs, top, pair, nullptr, false, false, nullptr);
    if (found != 1) state.SkipWithError("the line did not name one command");
    benchmark::DoNotOptimize(found);
  }
}

// The same three words, each the beginning of one name of a sorted level.
void BM_BarePrefixSearch(benchmark::State& state, const tree_shape& t) {
  const auto level = [](const char* prefix, int n, const char* suffix) {
    std::vector<std::string> names;
    for (int i = 0; i < n; ++i) names.push_back(level_name(prefix, i, suffix));
    std::sort(names.begin(), names.end());
    return names;
  };
  const std::vector<std::vector<std::string>> levels = {level("d", t.dirs, "_dir"), level("s", t.subdirs, "_sub"),
                                                        level("c", t.commands, "_cmd")};
  const std::vector<std::string> words = abbreviated_line(t);
  for (auto _ : state) {
    int found = 0;
    for (size_t i = 0; i < words.size(); ++i) {
      const auto at = std::lower_bound(levels[i].begin(), levels[i].end(), words[i]);
      found += at != levels[i].end() && at->compare(0, words[i].size(), words[i]) == 0;
    }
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
  const char* const sizes[] = {"100", "10000", "100000"};
  for (size_t i = 0; i < std::size(kShapes); ++i) {
    const std::string find = std::string("BM_FindCommand/") + sizes[i];
    const std::string bare = std::string("BM_BarePrefixSearch/") + sizes[i];
    const tree_shape& t = kShapes[i];
    benchmark::RegisterBenchmark(find.c_str(), [&t](benchmark::State& s) { BM_FindCommand(s, t); })
        ->Unit(benchmark::kMicrosecond)
        ->Repetitions(5)
        ->ReportAggregatesOnly(true);
    benchmark::RegisterBenchmark(bare.c_str(), [&t](benchmark::State& s) { BM_BarePrefixSearch(s, t); })
        ->Unit(benchmark::kMicrosecond)
        ->Repetitions(5)
        ->ReportAggregatesOnly(true);
    bench::report_ratio(std::string("findCommand of three abbreviated words over ") + sizes[i] +
                            " commands against a bare prefix search",
                        find, bare);
  }
  return true;
}();

}  // namespace
