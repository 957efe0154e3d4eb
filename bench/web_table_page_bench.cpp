// A 50-row across page of a 12-field table through the table pages'
// helpers (the page's start, the heading row with its tooltips, each row's
// selection box and cells) beside a bare loop that writes the same 600
// values into a stream, both over the same rows in memory. Goal: at most 4
// times the bare loop.

#include <benchmark/benchmark.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bench_main.h"
#include "cairn/httpd/httpcmd_arg.h"
#include "cairn/smdb/smdb_iterator.h"
#include "cairn/smdb/smdb_row.h"
#include "cairn/smdb/smdb_table.h"
#include "cairn/webbroker/cairn_api.h"
#include "cairn/webbroker/web_common.h"
#include "memory_store.h"
#include "ose/test_kernel.h"
#include "wc_test_tables.h"

namespace {

using cairn::test::wc::smdb_table__wcForm;
constexpr unsigned kRows = cairn::WebCommon::kPageRows;
constexpr unsigned kFields = 12;

// The page's rows, each read into an iterator of its own.
std::vector<std::unique_ptr<cairn::smdb_iterator>> page_rows(cairn::test::memory_store& store) {
  for (unsigned r = 0; r < kRows; ++r) {
    const std::string n = std::to_string(r);
    store.put({"row" + n, "", n, "1;2;" + n, "on", "note " + n, "label", "3", "", "", "12345", "text"},
              [](cairn::smdb_row& row) { row.fromString(8, "9000000000"); });
  }
  std::vector<std::unique_ptr<cairn::smdb_iterator>> rows;
  std::unique_ptr<cairn::smdb_iterator> walk(smdb_table__wcForm.makeIterator(nullptr));
  while (walk->next()) rows.emplace_back(new cairn::smdb_iterator(*walk));
  return rows;
}

template <class Body>
void over_rows(benchmark::State& state, Body body) {
  static const bool laidOut = (cairn::smdb_table::init_all_offsets(), true);
  (void)laidOut;
  if (ose::test::in_kernel([&] {
        cairn::test::memory_store store(smdb_table__wcForm);
        const auto rows = page_rows(store);
        if (rows.size() != kRows) {
          state.SkipWithError("the rows were not read");
          return;
        }
        size_t bytes = 0;
        for (auto _ : state) bytes = body(rows);
        state.counters["page_bytes"] = double(bytes);
      }) != 0)
    state.SkipWithError("the kernel failed");
}

void BM_AcrossPageThroughTheHelpers(benchmark::State& state) {
  cairn::wwwCommon request{};
  cairn::httpcmd_arg command{};
  command.table = &smdb_table__wcForm;
  over_rows(state, [&](const std::vector<std::unique_ptr<cairn::smdb_iterator>>& rows) {
    std::ostringstream page;
    cairn::WebCommon::PagingInfo info;
    cairn::WebCommon::BeginPaging(&request, rows.front().get(), info);
    for (const auto& row : rows)
      cairn::CairnApi::ShowAcrossRow(page, row.get(), &smdb_table__wcForm, &command, nullptr, true, 0, kFields, true,
                                     cairn::CairnApi::TV_LINK_NONE, nullptr);
    return page.str().size();
  });
}
BENCHMARK(BM_AcrossPageThroughTheHelpers)->Repetitions(9)->ReportAggregatesOnly(true);

// The baseline: the same values as text, one after the other.
void BM_AcrossPageBareValues(benchmark::State& state) {
  over_rows(state, [](const std::vector<std::unique_ptr<cairn::smdb_iterator>>& rows) {
    std::ostringstream page;
    for (const auto& row : rows)
      for (unsigned fx = 0; fx < kFields; ++fx) page << row->row().toString(fx);
    return page.str().size();
  });
}
BENCHMARK(BM_AcrossPageBareValues)->Repetitions(9)->ReportAggregatesOnly(true);

const bool kRatios = [] {
  bench::report_ratio("a 50-row across page of 12 fields through the page helpers against its bare values",
                      "BM_AcrossPageThroughTheHelpers", "BM_AcrossPageBareValues");
  return true;
}();

}  // namespace
