// A register value built with three setters and read back with three
// getters of a generated class (R_CmpCfg), beside the same shifts and masks
// written by hand on a plain word, interleaved in one run.

#include <benchmark/benchmark.h>

#include <cstdint>

#include "bench_main.h"
#include "cmp_spec_class_vregs.h"

namespace {

constexpr uint32_t kValues = 1024;

// Inputs the compiler cannot fold.
uint32_t g_inputs[kValues];

void BM_VregsSetGet(benchmark::State& state) {
  uint32_t sum = 0;
  for (auto _ : state) {
    for (uint32_t i = 0; i < kValues; ++i) {
      duza::R_CmpCfg cfg{};
      cfg.setWord(0, g_inputs[i]);
      cfg.setDuzaMemLog(i);
      cfg.setTraceTraffic(i >> 6);
      cfg.setPci64Ena(i >> 7);
      sum += cfg.getDuzaMemLog() + cfg.getTraceTraffic() + cfg.getPci64Ena() + cfg.word(0);
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kValues);
}

void BM_BareShiftsAndMasks(benchmark::State& state) {
  uint32_t sum = 0;
  for (auto _ : state) {
    for (uint32_t i = 0; i < kValues; ++i) {
      uint32_t word = g_inputs[i];
      word = (word & ~0x3Fu) | (i & 0x3F);
      word = (word & ~(1u << 7)) | ((i >> 6) & 1) << 7;
      word = (word & ~(1u << 8)) | ((i >> 7) & 1) << 8;
      sum += (word & 0x3F) + (word >> 7 & 1) + (word >> 8 & 1) + word;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kValues);
}

const bool kRegistered = [] {
  uint32_t seed = 175;
  for (uint32_t& input : g_inputs) input = seed = seed * 1103515245 + 12345;
  benchmark::RegisterBenchmark("BM_VregsSetGet", BM_VregsSetGet)->Repetitions(9)->ReportAggregatesOnly(true);
  benchmark::RegisterBenchmark("BM_BareShiftsAndMasks", BM_BareShiftsAndMasks)
      ->Repetitions(9)
      ->ReportAggregatesOnly(true);
  bench::report_ratio("three setters and three getters of a register class against the same shifts and masks by hand",
                      "BM_VregsSetGet", "BM_BareShiftsAndMasks");
  return true;
}();

}  // namespace
