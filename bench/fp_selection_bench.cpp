// The fast path's server selection: executeLb of each method on groups of 16
// and 1,024 active servers over the weight space 65535, beside a bare index
// into a 65536-slot array of rsIds, the cheapest selection by key there is,
// and the same index behind a draw of the fast path's FpRand, the cheapest
// by weighted random, and behind the C library's rand() with its lock.

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "bench_main.h"
#include "duza/fastpath/fp_rand.h"
#include "duza/fastpath/scpifulcrum.h"
#include "duza/fastpath/scpitable.h"

namespace {

using namespace duza;

// A slice with groups 1..`groups`, each of the same `servers` ACTIVE
// servers 1..n sharing the weight space 65535, each with a cookie key of
// its id.
struct Slice {
  explicit Slice(uint32_t servers, uint32_t groups = 1) {
    std::vector<scpifulcrum_TargetEntry> entries;
    const uint16_t share = uint16_t(65535 / servers);
    for (uint32_t rs = 1; rs <= servers; ++rs) {
      tables.allocateRSEntry(rs);
      tables.getRS(rs)->state = ACTIVE;
      tables.getRS(rs)->smcKey = rs;
      const uint16_t weight = rs < servers ? share : uint16_t(65535 - share * (servers - 1));
      entries.push_back({uint16_t(rs), weight});
    }
    for (uint32_t sg = 1; sg <= groups; ++sg) {
      tables.allocateSGEntry(sg);
      fulcrum.setSgWeightTable({uint16_t(sg), 0xFFFF, 0, 0, uint16_t(servers), entries.data()});
    }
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

// What the first selection by weight after a change pays: a weight moved
// from one server to another, then the group's slot table rebuilt.
void BM_FpSlotTableRebuild(benchmark::State& state) {
  const auto servers = uint32_t(state.range(0));
  auto slice = std::make_unique<Slice>(servers);
  uint16_t step = 1;
  for (auto _ : state) {
    uint16_t weight = 0;
    slice->fulcrum.getRsWeight(1, 1, weight);
    slice->fulcrum.setRsWeight(1, 1, uint16_t(weight - step));
    slice->fulcrum.getRsWeight(1, 2, weight);
    slice->fulcrum.setRsWeight(1, 2, uint16_t(weight + step));
    step = uint16_t(-step);
    benchmark::DoNotOptimize(slice->fulcrum.executeLb(FULCRUM_TYPE_SS, 1, 0x1234));
  }
}
BENCHMARK(BM_FpSlotTableRebuild)->Arg(16)->Arg(1024)->Repetitions(5)->ReportAggregatesOnly(true);

// The memory of the largest slice: 512 groups of 1,024 servers, the heap's
// growth by their tables, then by their slot tables when each is selected
// from by weight once.
void BM_FpTablesOfEveryGroup(benchmark::State& state) {
  constexpr uint32_t kGroups = 512;
  for (auto _ : state) {
    const size_t before = mallinfo2().uordblks;
    auto slice = std::make_unique<Slice>(1024, kGroups);
    const size_t tables = mallinfo2().uordblks;
    for (uint32_t sg = 1; sg <= kGroups; ++sg) slice->fulcrum.executeLb(FULCRUM_TYPE_SS, sg, sg);
    const size_t slots = mallinfo2().uordblks;
    state.counters["tables_MB"] = double(tables - before) / (1 << 20);
    state.counters["slot_tables_MB"] = double(slots - tables) / (1 << 20);
  }
}
BENCHMARK(BM_FpTablesOfEveryGroup)->Iterations(1)->Unit(benchmark::kMillisecond);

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

// WRS draws rand()'s sequence from the process's own FpRand: the bare index
// behind such a draw is the least a selection by weighted random costs.
void BM_BareFpRandSlotIndex(benchmark::State& state) {
  std::vector<uint16_t> slots(65536);
  for (uint32_t i = 0; i < slots.size(); ++i) slots[i] = uint16_t(1 + i / 64);
  FpRand draws;
  for (auto _ : state) benchmark::DoNotOptimize(bare_select(slots, uint32_t(draws.draw()) % 0xFFFF));
}
BENCHMARK(BM_BareFpRandSlotIndex)->Repetitions(5)->ReportAggregatesOnly(true);

// The same draw from the C library's rand(), which locks on every call.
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
    bench::report_ratio("WRS on " + std::to_string(servers) + " servers against FpRand and a bare slot index",
                        "BM_FpExecuteLb/" + std::to_string(FULCRUM_TYPE_WRS) + "/" + std::to_string(servers),
                        "BM_BareFpRandSlotIndex");
  }
  bench::report_ratio("FpRand and a bare slot index against the bare slot index", "BM_BareFpRandSlotIndex",
                      "BM_BareSlotIndex");
  bench::report_ratio("rand() and a bare slot index against the bare slot index", "BM_BareRandSlotIndex",
                      "BM_BareSlotIndex");
  return true;
}();

}  // namespace
