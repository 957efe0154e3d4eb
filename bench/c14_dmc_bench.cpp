// A DRAM controller's memory check (a pattern, its complement, zeros: two
// writes, two reads and a compare of every word) over 64 MiB of the model's
// DLE memory through an accessor in direct mode, beside memset and memcmp
// of the same bytes in the arena; interleaved in one run, in MB/s.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>

#include "bench_main.h"
#include "c14_model_vi.h"
#include "duza/system/c14acc.h"
#include "duza/system/c14cfg.h"
#include "hw/api/boot/c14boot.h"
#include "ose/arena.h"

namespace {

constexpr uint32_t kBytes = 64u << 20;
constexpr duza::Address kDleMemory = duza::Address(0x20) << 32;

void BM_DmcCheckMem(benchmark::State& state) {
  bool good = true;
  bench::with_vi(
      [&](duza::C14Vi* vi, hw::c14::C14Model*) {
        duza::C14Boot::s_debug = 0;
        duza::C14CfgDmc cfg;
        duza::C14BootDmc dmc;
        dmc.configure(0x2035000000, kDleMemory, &cfg);
        duza::C14Acc acc(vi);
        acc.setDirect(true);
        for (auto _ : state) good = good && dmc.checkMem(&acc, kDleMemory, kBytes, true);
      },
      {.dleBytes = kBytes, .granting = true});
  if (!good) state.SkipWithError("the memory check failed");
  state.SetBytesProcessed(int64_t(state.iterations()) * kBytes);
}
BENCHMARK(BM_DmcCheckMem)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);

// What the check does to the bytes, by hand: three fills and two compares.
void BM_BareMemsetMemcmp(benchmark::State& state) {
  bool good = true;
  bench::with_vi([&](duza::C14Vi*, hw::c14::C14Model*) {
    auto* area = static_cast<uint8_t*>(ose::arena::alloc(kBytes));
    auto* expected = static_cast<uint8_t*>(ose::arena::alloc(kBytes));
    good = area != nullptr && expected != nullptr;
    for (auto _ : state) {
      if (!good) break;
      for (const int fill : {0x5A, 0xA5}) {
        std::memset(expected, fill, kBytes);
        std::memcpy(area, expected, kBytes);
        good = good && std::memcmp(area, expected, kBytes) == 0;
      }
      std::memset(area, 0, kBytes);
      benchmark::DoNotOptimize(area);
    }
    ose::arena::free(area);
    ose::arena::free(expected);
  });
  if (!good) state.SkipWithError("no arena memory, or the bytes differ");
  state.SetBytesProcessed(int64_t(state.iterations()) * kBytes);
}
BENCHMARK(BM_BareMemsetMemcmp)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);

const bool kRatios = [] {
  bench::report_ratio(
      "64 MiB checked by the controller's memory test through the VI and the model against "
      "memset, memcpy and memcmp of the same bytes",
      "BM_DmcCheckMem", "BM_BareMemsetMemcmp");
  return true;
}();

}  // namespace
