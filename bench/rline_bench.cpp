// A paste of 1 MB and of 6 MB of command lines read by the CLI's line
// editor from a terminal of the terminal server, line by line with its echo,
// beside a bare reader that takes the same bytes from the same terminal and
// counts the line ends. The editor's time per megabyte stays the same from
// 1 MB to 6 MB: its cost is linear in the paste.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "cairn/util/session_fixture.h"
#include "bench_main.h"

namespace {

using namespace cairn;
using namespace cairn::test;

// Lines of 40 bytes with their carriage return, `megabytes` of them.
std::string paste_of(int megabytes) {
  std::string paste;
  const std::string line = "set description \"a pasted line, number ";
  for (int n = 0; paste.size() < size_t(megabytes) << 20; ++n) paste += line + std::to_string(n % 10) + "\"\r";
  return paste;
}

int lines_in(const std::string& paste) { return int(std::count(paste.begin(), paste.end(), '\r')); }

constexpr int kMostPolls = 100000;  // 1000 s of the kernel's clock

// One paste typed into a fresh terminal as fast as it takes it, its
// session running `read` until it has taken `lines` line ends; the wall
// time of the reading.
template <typename Read>
double seconds_to_read(const std::string& paste, Read read) {
  double seconds = 0;
  in_kernel([&] {
    ose::set_pri(12);  // the terminal's master types as soon as the terminal takes more
    Terminal t;
    int taken = 0;
    const int lines = lines_in(paste);
    start_session([&](kos_io& io, rline& editor) { taken = read(io, editor, lines); });
    t.settle();
    const auto start = std::chrono::steady_clock::now();
    t.paste(paste);
    for (int polls = 0; taken < lines && polls < kMostPolls; ++polls) t.settle(10);
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  });
  return seconds;
}

int editor_reads(kos_io&, rline& editor, int lines) {
  int taken = 0;
  for (rline::type r = rline::none; taken < lines; ++taken) {
    r = editor.readLine(true, r, false);
    if (r != rline::lineDone) break;
    editor.newline();
    editor.erase();
  }
  return taken;
}

int bare_reads(kos_io& io, rline&, int lines) {
  int taken = 0;
  for (std::string input; taken < lines; input.clear()) {
    if (io.waitForInput(1, input) < 0) break;
    taken += int(std::count(input.begin(), input.end(), '\r'));
  }
  return taken;
}

void BM_EditorPaste(benchmark::State& state) {
  const std::string paste = paste_of(int(state.range(0)));
  for (auto _ : state) state.SetIterationTime(seconds_to_read(paste, editor_reads));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(paste.size()));
}

void BM_BarePaste(benchmark::State& state) {
  const std::string paste = paste_of(int(state.range(0)));
  for (auto _ : state) state.SetIterationTime(seconds_to_read(paste, bare_reads));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(paste.size()));
}

const bool registered = [] {
  using body = void (*)(benchmark::State&);
  const std::pair<const char*, body> benchmarks[] = {{"BM_EditorPaste", BM_EditorPaste},
                                                     {"BM_BarePaste", BM_BarePaste}};
  for (const auto& [name, fn] : benchmarks)
    benchmark::RegisterBenchmark(name, fn)
        ->Arg(1)
        ->Arg(6)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1)
        ->Repetitions(3)
        ->ReportAggregatesOnly(true);
  bench::report_ratio("a 1 MB paste read by the line editor against its bare reading", "BM_EditorPaste/1",
                      "BM_BarePaste/1");
  bench::report_ratio("a 6 MB paste read by the line editor against its bare reading", "BM_EditorPaste/6",
                      "BM_BarePaste/6");
  bench::report_ratio("the line editor's time per MB, 6 MB against 1 MB", "BM_EditorPaste/6", "BM_EditorPaste/1",
                      1.0 / 6);
  return true;
}();

}  // namespace
