// A control-point line as its components write it: the prefix (utilLine),
// three insertions and handleOut of an 80-character line onto the card's
// debug ring, beside the bare way: the same text formatted by snprintf and
// written by one dbgprintf.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "bench_main.h"
#include "board/board_bios.h"
#include "board/debug_ring.h"
#include "duza/system/c14m/c14mgr_errHnd.h"
#include "duza/system/util/util_line.h"
#include "ose/arena.h"
#include "ose/kernel.h"
#include "ose/ose.h"
#include "utils/dbg.h"

namespace {

constexpr size_t kRingBytes = 1 << 20;

// Runs `body` in a kernel whose card has a debug ring, the process's
// subscriber 5.
template <class F>
void on_card(F body) {
  char dir[] = "/tmp/c14m-output-bench-XXXXXX";
  const std::string root = mkdtemp(dir);
  std::filesystem::create_directories(root + "/ftl0");
  ose::KernelConfig config;
  config.root = root;
  config.virtual_clock = true;
  ose::run(config, "bench", [&] {
    const uint32_t ring = board::debug_ring_format(ose::arena::alloc_pages(kRingBytes), kRingBytes);
    board::install_board_bios(ring, root);
    ose::set_env(ose::current_process(), "S", "5");
    duza::utilSetAppTag(duza::c14m::kC14mAppTag);
    body();
  });
  std::filesystem::remove_all(root);
}

// "[0] CMs05:c14mgr_provisioning:0123:" and its fill, then 45 characters of
// text and numbers: 80 with the line feed.
void BM_C14mOutputLine(benchmark::State& state) {
  on_card([&] {
    uint32_t count = 0;
    for (auto _ : state) {
      duza::utilLine("src/c14mgr_provisioning", 123, "", 0)
          << "Stat poll timer tick entry, period=" << ++count << " secs" << duza::oEndl;
      duza::c14m::handleOut(duza::oOut);
    }
    if (duza::oOut.getStringSize() != 0) state.SkipWithError("a line stayed in the stream");
  });
}
BENCHMARK(BM_C14mOutputLine)->Repetitions(9)->ReportAggregatesOnly(true);

void BM_BareSnprintfAndDbgprintf(benchmark::State& state) {
  on_card([&] {
    uint32_t count = 0;
    char line[256];
    for (auto _ : state) {
      const uint64_t us = ose::get_time_base() / ose::time_base_rate();
      std::snprintf(line, sizeof line, "[%u] %ss%02u:%s:%04d:%s Stat poll timer tick entry, period=%x secs\n",
                    unsigned(us * 1000), "CM", 5u, "c14mgr_provisioning", 123, "", ++count);
      utils::dbgprintf("%s", line);
    }
  });
}
BENCHMARK(BM_BareSnprintfAndDbgprintf)->Repetitions(9)->ReportAggregatesOnly(true);

const bool kRatios = [] {
  bench::report_ratio(
      "a control-point line through its prefix, stream and handleOut against snprintf and one "
      "dbgprintf",
      "BM_C14mOutputLine", "BM_BareSnprintfAndDbgprintf");
  return true;
}();

}  // namespace
