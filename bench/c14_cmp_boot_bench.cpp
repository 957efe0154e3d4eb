// The command processor's phase Cmp on the model with 1 GB of CMP memory
// (its memory controller booted and cleared, the flight table of 0x480000
// entries, the sub-event area, the macro table, the trace buffer zeroed and
// the buffer manager's stack of 18 MB written), each repetition on a fresh
// model and boot object, beside zeroing the same regions (and writing the
// stack) with memset in the arena; interleaved in one run.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

#include "bench_main.h"
#include "c14_bringup_kernel.h"
#include "duza/system/c14acc.h"
#include "duza/system/c14cfg.h"
#include "hw/api/boot/c14boot.h"
#include "hw/api/c14sys.h"
#include "hw/c14/c14.h"
#include "ose/arena.h"
#include "ose/ose.h"

namespace {

constexpr uint32_t kEntries = duza::C14BootCmp::kLargeFlightEntries;
constexpr size_t kFlightBytes = size_t(kEntries) * 64;
constexpr size_t kStackBytes = size_t(kEntries) * 4;
constexpr size_t kZeroedBytes = kFlightBytes + (1u << 20) + 0x8000 + (16u << 20) + 0x2000 + 0x20000;
// 32 chip selects' worth of 32 MB: the CMP's DIMMs hold 1 GB.
constexpr uint32_t kOneGbPopulation = duza::C14CfgDmc::kPop | 32u << duza::C14CfgDmc::kMaxAddrShift;

// Runs `body` in the card's C14M.2.
template <class F>
void in_kernel(F body) {
  c14_bench::in_c14m("/tmp/c14-cmp-bench-XXXXXX", body);
}

void BM_PhaseCmpOnTheModel(benchmark::State& state) {
  bool good = true;
  in_kernel([&] {
    duza::C14Boot::s_debug = 0;
    duza::C14Acc pciOnly(duza::C14Acc::kNoVi);
    for (auto _ : state) {
      state.PauseTiming();
      hw::c14::C14Model* model = hw::c14::c14_create({9, 2, 1 << 16});
      duza::C14Sys::attach(model);
      duza::C14Cfg::c14 = duza::C14Cfg();
      duza::C14Cfg::c14.srp.dmc.popCfg[0] = kOneGbPopulation;
      duza::C14BootCap::s_numLargeMemsLeft = duza::C14BootCap::kNumLargeMems;
      auto cmp = std::make_unique<duza::C14BootCmp>();
      c14_bench::g_errors = 0;
      state.ResumeTiming();
      cmp->bootCmp(&pciOnly);
      state.PauseTiming();
      good = good && model != nullptr && c14_bench::g_errors == 0 && cmp->flightEntries == kEntries &&
             cmp->region->size() == (uint64_t{1} << 30);
      cmp.reset();
      duza::C14Sys::attach(nullptr);
      hw::c14::c14_destroy(model);
      state.ResumeTiming();
    }
  });
  if (!good) state.SkipWithError("phase Cmp failed on the model");
}
BENCHMARK(BM_PhaseCmpOnTheModel)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);

// The same regions by hand: zeroed, and the stack written entry by entry.
void BM_BareMemsetOfTheRegions(benchmark::State& state) {
  bool good = true;
  in_kernel([&] {
    auto* zeroed = static_cast<uint8_t*>(ose::arena::alloc_pages(kZeroedBytes));
    auto* stack = static_cast<uint32_t*>(ose::arena::alloc_pages(kStackBytes));
    good = zeroed != nullptr && stack != nullptr;
    for (auto _ : state) {
      if (!good) break;
      std::memset(zeroed, 0, kZeroedBytes);
      for (uint32_t i = 0; i < kEntries - 256; ++i) stack[i] = __builtin_bswap32(0x4000 + 64 * i);
      benchmark::DoNotOptimize(zeroed);
      benchmark::DoNotOptimize(stack);
    }
    if (zeroed != nullptr) ose::arena::free_pages(zeroed, kZeroedBytes);
    if (stack != nullptr) ose::arena::free_pages(stack, kStackBytes);
  });
  if (!good) state.SkipWithError("no arena memory");
}
BENCHMARK(BM_BareMemsetOfTheRegions)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);

const bool kRatios = [] {
  bench::report_ratio(
      "phase Cmp with 1 GB of CMP memory on the model against memset of its zeroed regions and a hand-written "
      "stack",
      "BM_PhaseCmpOnTheModel", "BM_BareMemsetOfTheRegions");
  return true;
}();

}  // namespace
