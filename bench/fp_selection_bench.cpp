// The fast path's server selection: executeLb of each method on groups of 16
// and 1,024 active servers over the weight space 65535, beside a bare index
// into a 65536-slot array of rsIds, the cheapest selection by key there is,
// and the same index behind a draw of rand(), the cheapest by weighted
// random.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "bench_main.h"
#include "duza/fastpath/scpifulcrum.h"
#include "duza/fastpath/scpitable.h"

namespace {

using namespace duza;

// A slice with group 1 of `servers` ACTIVE servers 1..n sharing the weight
// space 65535, each with a cookie key of its id.
struct Slice {
  explicit Slice(uint32_t servers) {
    tables.allocateSGEntry(1);
    std::vector<scpifulcrum_TargetEntry> entries;
    const uint16_t share = uint16_t(65535 / servers);
    for (uint32_t rs = 1; rs <= servers; ++rs) {
      tables.allocateRSEntry(rs);
      tables.getRS(rs)->state = ACTIVE;
      tables.getRS(rs)->smcKey = rs;
      const uint16_t weight = rs < servers ? share : uint16_t(65535 - share * (servers - 1));
      entries.push_back({uint16_t(rs), weight});
    }
    fulcrum.setSgWeightTable({1, 0xFFFF, 0, 0, uint16_t(servers), entries.data()});
  }
  scpitable_Tables tables;
  ose::PROCESS shc = 0;
  scpi_fulcrum fulcrum{&tables, &shc};
};

void BM_FpExecuteLb(benchmark::State& state) {
  const auto type = osmFulcrumType_t(state.range(0));
  const auto servers = uint32_t(state.range(1));
  auto slice = std::make_unique<Slice>(servers);
  uint32_t key = 0x9E3779B9;
  for (auto _ : state) {
    key = key * 1664525 + 1013904223;  // a new client each time
    const uint32_t k = type == FULCRUM_TYPE_SWITCH_COOKIE ? 1 + key % servers : key;
    benchmark::DoNotOptimize(slice->fulcrum.executeLb(type, 1, k));
  }
}
BENCHMARK(BM_FpExecuteLb)
    ->ArgsProduct({{FULCRUM_TYPE_RR, FULCRUM_TYPE_WRS, FULCRUM_TYPE_LC, FULCRUM_TYPE_SS, FULCRUM_TYPE_FIELDHASH,
                    FULCRUM_TYPE_SWITCH_COOKIE},
                   {16, 1024}})
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// The baseline: the rsId in the slot of the key's low 16 bits, behind a call
// as the selection's is (its code lies in another unit).
[[gnu::noinline]] int32_t bare_select(const std::vector<uint16_t>& slots, uint32_t key) { return slots[key & 0xFFFF]; }

void BM_BareSlotIndex(benchmark::State& state) {
  std::vector<uint16_t> slots(65536);
  for (uint32_t i = 0; i < slots.size(); ++i) slots[i] = uint16_t(1 + i / 64);
  uint32_t key = 0x9E3779B9;
  for (auto _ : state) {
    key = key * 1664525 + 1013904223;
    benchmark::DoNotOptimize(bare_select(slots, key));
  }
}
BENCHMARK(BM_BareSlotIndex)->Repetitions(5)->ReportAggregatesOnly(true);

// WRS draws with the platform's rand(), as it must: the bare index behind
// a draw of rand() is the least a selection by weighted random costs.
void BM_BareRandSlotIndex(benchmark::State& state) {
  std::vector<uint16_t> slots(65536);
  for (uint32_t i = 0; i < slots.size(); ++i) slots[i] = uint16_t(1 + i / 64);
  for (auto _ : state) benchmark::DoNotOptimize(bare_select(slots, uint32_t(std::rand()) % 0xFFFF));
}
BENCHMARK(BM_BareRandSlotIndex)->Repetitions(5)->ReportAggregatesOnly(true);

const bool kRatios = [] {
  const struct {
    const char* what;
    int type;
  } methods[] = {{"SS", FULCRUM_TYPE_SS}, {"FIELDHASH", FULCRUM_TYPE_FIELDHASH}, {"WRS", FULCRUM_TYPE_WRS}};
  for (const auto& m : methods) {
    for (int servers : {16, 1024}) {
      bench::report_ratio(std::string(m.what) + " on " + std::to_string(servers) + " servers against a bare slot index",
                          "BM_FpExecuteLb/" + std::to_string(m.type) + "/" + std::to_string(servers),
                          "BM_BareSlotIndex");
    }
  }
  for (int servers : {16, 1024}) {
    bench::report_ratio("WRS on " + std::to_string(servers) + " servers against rand() and a bare slot index",
                        "BM_FpExecuteLb/" + std::to_string(FULCRUM_TYPE_WRS) + "/" + std::to_string(servers),
                        "BM_BareRandSlotIndex");
  }
  bench::report_ratio("rand() and a bare slot index against the bare slot index", "BM_BareRandSlotIndex",
                      "BM_BareSlotIndex");
  return true;
}();

}  // namespace
