// The TCP engine's epilog over the 786,432 TCBs of the hardware's 750,000
// sessions on the model (the handler's count never reaching 0, so every
// TCB is read, 128 a read through the VI, and looked at), beside a memcpy
// of the same 192 MiB from the arena; interleaved in one run.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>

#include "bench_main.h"
#include "board/c14_slice.h"
#include "c14_model_vi.h"
#include "duza/system/c14acc.h"
#include "duza/system/c14cfg.h"
#include "hw/api/boot/c14boot.h"
#include "hw/c14/c14.h"
#include "ose/arena.h"
#include "ose/bytes.h"

namespace {

constexpr uint32_t kTcbs = 786432;
constexpr uint32_t kBytes = kTcbs * 256;
constexpr uint64_t kTcbHandler = 0x3F44100000;

void setWord(hw::c14::C14Model* model, uint64_t address, uint32_t value) {
  ose::put32(hw::c14::c14_register(model, address, 4), 0, value);
}

void BM_TteEpilog(benchmark::State& state) {
  bool good = true;
  bench::with_vi(
      [&](duza::C14Vi* vi, hw::c14::C14Model* model) {
        duza::C14Boot::s_debug = 0;
        // The card's "C14" extension, which the platform layer tells of the
        // DMA it expects, as on a card.
        board::set_card_c14(ose::toWord32(model));
        duza::C14BootTte& tte = duza::C14Boot::c14.tte;
        tte.tcbBase = duza::C14BootTte::kMemory;
        tte.tcbCount = kTcbs;
        setWord(model, kTcbHandler + 0xC, 0xFFFF);  // the grand limit
        setWord(model, kTcbHandler + 0x18, kTcbs);  // every TCB in use, none closing
        const uint32_t before = hw::c14::c14_vi_counters(model, 1).commands;
        duza::C14Acc acc(vi);
        for (auto _ : state) tte.epilog(&acc);
        // 6 reads of the handler and 6144 of TCBs at the least, each time.
        good = hw::c14::c14_vi_counters(model, 1).commands - before >= state.iterations() * (kTcbs / 128);
      },
      {.granting = true});
  if (!good) state.SkipWithError("the epilog did not read every TCB");
  state.SetBytesProcessed(int64_t(state.iterations()) * kBytes);
}
BENCHMARK(BM_TteEpilog)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);

// The same bytes copied from the arena, 32 KB at a time.
void BM_BareMemcpy(benchmark::State& state) {
  bool good = true;
  bench::with_vi([&](duza::C14Vi*, hw::c14::C14Model*) {
    constexpr uint32_t kChunk = 32768;
    auto* area = static_cast<uint8_t*>(ose::arena::alloc(kBytes));
    auto* chunk = static_cast<uint8_t*>(ose::arena::alloc(kChunk));
    good = area != nullptr && chunk != nullptr;
    if (good) std::memset(area, 0, kBytes);
    for (auto _ : state) {
      if (!good) break;
      for (uint32_t at = 0; at < kBytes; at += kChunk) {
        std::memcpy(chunk, area + at, kChunk);
        benchmark::DoNotOptimize(chunk);
      }
    }
    ose::arena::free(area);
    ose::arena::free(chunk);
  });
  if (!good) state.SkipWithError("no arena memory");
  state.SetBytesProcessed(int64_t(state.iterations()) * kBytes);
}
BENCHMARK(BM_BareMemcpy)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);

const bool kRatios = [] {
  bench::report_ratio("the TTE's epilog over 786,432 TCBs on the model against memcpy of their 192 MiB", "BM_TteEpilog",
                      "BM_BareMemcpy");
  return true;
}();

}  // namespace
