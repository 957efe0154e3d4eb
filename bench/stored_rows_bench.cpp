// Stored rows in the broker's configuration database: a create and remove
// of one row beside N stored rows, a get of one of them, and a walk of all
// N with next. The row set is ordered by key, so a create or a get costs a
// logarithm of N; every create also reserves the next dump's space.

#include <benchmark/benchmark.h>

#include <string>

#include "cairn/cdb/smdb_cdb.h"
#include "cairn/cdb/smdb_cdb_iterator.h"
#include "cairn/cdb/stored_rows.h"
#include "cairn/smdb/cairn_env.h"
#include "cairn/smdb/smdb_row.h"
#include "cdb_test_tables.h"
#include "stored_rows_kernel.h"

namespace {

using bench::in_broker;

using cairn::smdb_cdb_iterator;
using cairn::test::smdb_table__cdbSystem;

// A row operation on cdbSystem row `id` (with its size when `size` is
// given): whether it succeeded.
template <class Op>
bool on_row(uint32_t id, const char* size, Op op) {
  cairn::refp<cairn::cairn_env> env = new cairn::cairn_env(false, cairn::CAIRN_APP_INTERNAL);
  cairn::refp<smdb_cdb_iterator> it = new smdb_cdb_iterator(
      smdb_table__cdbSystem, env.get(), cairn::smdb_cdb::default_cdb()->lookup(smdb_table__cdbSystem));
  it->row().fromString(0, std::to_string(id));
  if (size) it->row().fromString(1, size);
  return op(*it);
}

bool fill(int n) {
  for (int i = 0; i < n; ++i)
    if (!on_row(uint32_t(i), "64", [](smdb_cdb_iterator& it) { return it.create(); })) return false;
  return true;
}

void BM_CreateAndRemoveOneStoredRow(benchmark::State& state) {
  in_broker([&] {
    if (!fill(int(state.range(0)))) return state.SkipWithError("fill failed");
    const uint32_t extra = uint32_t(state.range(0)) / 2 + 1000000;
    for (auto _ : state) {
      if (!on_row(extra, "1", [](smdb_cdb_iterator& it) { return it.create(); }) ||
          !on_row(extra, nullptr, [](smdb_cdb_iterator& it) { return it.remove(); }))
        return state.SkipWithError("create or remove failed");
    }
  });
}
BENCHMARK(BM_CreateAndRemoveOneStoredRow)->Arg(0)->Arg(1000)->Arg(100000)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_GetOneStoredRow(benchmark::State& state) {
  in_broker([&] {
    const int rows = int(state.range(0));
    if (!fill(rows)) return state.SkipWithError("fill failed");
    for (auto _ : state)
      if (!on_row(uint32_t(rows / 2), nullptr, [](smdb_cdb_iterator& it) { return it.get(); }))
        return state.SkipWithError("get failed");
  });
}
BENCHMARK(BM_GetOneStoredRow)->Arg(1)->Arg(1000)->Arg(100000)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_WalkStoredRows(benchmark::State& state) {
  in_broker([&] {
    const int rows = int(state.range(0));
    if (!fill(rows)) return state.SkipWithError("fill failed");
    for (auto _ : state) {
      int seen = 0;
      on_row(0, nullptr, [&](smdb_cdb_iterator& it) {
        it.row().clearAllFields();
        while (it.next()) ++seen;
        return true;
      });
      if (seen != rows) return state.SkipWithError("walk lost rows");
    }
    state.SetItemsProcessed(state.iterations() * rows);
  });
}
BENCHMARK(BM_WalkStoredRows)->Arg(1000)->Arg(100000)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
