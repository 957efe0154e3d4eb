// Named rows created in the broker: each create gives the new name the
// lowest free index of its table's range and records it in index2name_map.
// The free index is found from the runs of taken indexes, so a create costs
// the same whatever the table already holds: BM_CreateOneNamedRow creates
// and removes one row beside N others, BM_CreateNamedRows fills an empty
// table with N rows.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "bench_main.h"
#include "cairn/platform/ppc/startup_module.h"
#include "fake_cdb.h"
#include "ose/kernel.h"
#include "cairn/smdb/smdb_table.h"
#include "cairn/types/NamedIndex.h"
#include "cairn/smdb/type_objects.h"

namespace {

using cairn::test::create_row;
using cairn::test::fake_cdb;
using cairn::test::remove_row;

// A table of named rows with 4096 indexes, as the schema generator writes
// one: its key type and its record.
cairn::smdb_type_NamedIndex_class hosts_key("NamedIndexbenchHosts", nullptr, 1, 4096);
constexpr uint32_t kKey = cairn::FIELD_CREATABLE | cairn::FIELD_PERSISTENT | cairn::FIELD_REQUIRED;
const cairn::field_properties hosts_fields[] = {
    {kKey, "name", nullptr, "", &hosts_key, nullptr, nullptr},
    {cairn::FIELD_CREATABLE | cairn::FIELD_MODIFIABLE, "address", nullptr, "", &cairn::smdb_type_text_instance, nullptr,
     nullptr},
};
const uint8_t stored[] = {0};
cairn::table_properties hosts_record{{1, 1, 0, 0},
                                     cairn::TABLE_CREATABLE | cairn::TABLE_MODIFIABLE | cairn::TABLE_BIT19,
                                     0,
                                     0,
                                     "benchHosts",
                                     "",
                                     hosts_fields,
                                     nullptr,
                                     stored,
                                     nullptr,
                                     nullptr,
                                     nullptr,
                                     nullptr};
cairn::smdb_table hosts(hosts_record);

std::string host(int i) { return "host-" + std::to_string(i); }

// Runs `body` in a process of a fresh kernel, with the rows laid out.
template <class F>
void in_broker(F body) {
  static const bool laid_out = (cairn::module::startup("cairn0"), true);
  benchmark::DoNotOptimize(laid_out);
  ose::KernelConfig config;
  config.name = "bench";
  config.arena_bytes = 256u << 20;
  ose::run(config, "bench", body);
}

// Creates rows 0 .. n-1; false when one fails.
bool fill(int n) {
  for (int i = 0; i < n; ++i)
    if (create_row(hosts, 0, {host(i), "10.0.0.1"})->result() != cairn::CAIRN_SUCCESS) return false;
  return true;
}

void BM_CreateOneNamedRow(benchmark::State& state) {
  const int others = int(state.range(0));
  in_broker([&] {
    fake_cdb store;
    if (!fill(others)) return state.SkipWithError("fill failed");
    for (auto _ : state) {
      if (create_row(hosts, 0, {"extra", "10.0.0.2"})->result() != cairn::CAIRN_SUCCESS ||
          remove_row(hosts, 0, {"extra"})->result() != cairn::CAIRN_SUCCESS)
        return state.SkipWithError("create or remove failed");
    }
  });
}
BENCHMARK(BM_CreateOneNamedRow)
    ->Arg(0)
    ->Arg(512)
    ->Arg(1024)
    ->Arg(2048)
    ->Arg(4095)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

void BM_CreateNamedRows(benchmark::State& state) {
  const int rows = int(state.range(0));
  in_broker([&] {
    for (auto _ : state) {
      state.PauseTiming();
      auto store = std::make_unique<fake_cdb>();
      state.ResumeTiming();
      if (!fill(rows)) return state.SkipWithError("fill failed");
      state.PauseTiming();
      store.reset();
      state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * rows);
  });
}
BENCHMARK(BM_CreateNamedRows)
    ->Arg(512)
    ->Arg(4096)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

const bool kRatios = [] {
  bench::report_ratio("a create beside 4,095 named rows against one beside none", "BM_CreateOneNamedRow/4095",
                      "BM_CreateOneNamedRow/0");
  return true;
}();

}  // namespace
