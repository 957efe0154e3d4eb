// The system navigation menu of a registry of 3,000 web commands (60
// folders of 50 commands, each with a second view) through the menu
// builder, beside a bare walk of the same registry that only concatenates
// the command paths. Goal: at most 5 times the bare walk.

#include <benchmark/benchmark.h>

#include <sstream>
#include <string>
#include <vector>

#include "bench_main.h"
#include "cairn/httpd/httpcmd.h"
#include "cairn/httpd/httpcmd_arg.h"
#include "cairn/webbroker/menu_api.h"
#include "cairn/webbroker/www_common.h"

namespace {

constexpr unsigned kFolders = 60;
constexpr unsigned kCommandsPerFolder = 50;

const cairn::httpcmd_show kPlain{nullptr, 0, nullptr, nullptr, nullptr};
const cairn::httpcmd_show kVerbose{"verbose", 0, nullptr, nullptr, nullptr};
const cairn::httpcmd_show* const kViews[] = {&kPlain, &kVerbose};

// The registry's commands, registered once.
const std::vector<std::string>& registered_paths() {
  static std::vector<std::string> paths;
  static std::vector<cairn::httpcmd_arg> commands;
  if (paths.empty()) {
    for (unsigned folder = 0; folder < kFolders; ++folder)
      for (unsigned command = 0; command < kCommandsPerFolder; ++command)
        paths.push_back("switchServices group" + std::to_string(folder) + " table" + std::to_string(command));
    commands.resize(paths.size());
    for (size_t i = 0; i < paths.size(); ++i) {
      commands[i] = cairn::httpcmd_arg{nullptr, paths[i].c_str(), nullptr, 2, 0, 0, 0, 0, nullptr, kViews};
      cairn::httpcmd::add(paths[i], &commands[i]);
    }
  }
  return paths;
}

void BM_SystemMenuOf3000Commands(benchmark::State& state) {
  registered_paths();
  char user[] = "op", client[] = "10.0.0.9", sid[] = "12345678901234567890";
  size_t bytes = 0;
  for (auto _ : state) {
    char vs[] = "0", vr[] = "0";
    cairn::wwwCommon request = {};
    request.profile = "systemAdmin";
    request.user = user;
    request.clientAddress = client;
    request.sid = sid;
    request.vs = vs;
    request.vr = vr;
    std::ostringstream out;
    cairn::MenuApi::MenuSystem(out, &request, false);
    bytes = out.view().size();
    benchmark::DoNotOptimize(bytes);
  }
  // Each command's item and its view's: at least 6,000 links.
  if (bytes < 2 * kFolders * kCommandsPerFolder * 40) state.SkipWithError("the menu lacks items");
  state.counters["bytes"] = double(bytes);
}
BENCHMARK(BM_SystemMenuOf3000Commands)->Repetitions(9)->ReportAggregatesOnly(true);

// The baseline: the same registry walked in order, each path appended.
void BM_BareRegistryWalk(benchmark::State& state) {
  const size_t count = registered_paths().size();
  size_t walked = 0;
  for (auto _ : state) {
    std::string paths;
    walked = 0;
    for (const cairn::httpcmd_arg* command = cairn::httpcmd::next(""); command;
         command = cairn::httpcmd::next(command->name), ++walked)
      paths += command->name;
    benchmark::DoNotOptimize(paths.data());
  }
  if (walked != count) state.SkipWithError("the walk missed commands");
  state.counters["commands"] = double(walked);
}
BENCHMARK(BM_BareRegistryWalk)->Repetitions(9)->ReportAggregatesOnly(true);

const bool kRatios = [] {
  bench::report_ratio("the system menu of 3,000 web commands against a bare walk of the registry",
                      "BM_SystemMenuOf3000Commands", "BM_BareRegistryWalk");
  return true;
}();

}  // namespace
