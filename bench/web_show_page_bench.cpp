// The show page of a 50-row table through the table pages' frame (the
// request parsed, the command found, the rights checked, the iterator
// made, the page written and copied to the module heap) beside the same
// 51 rows (the page's and the one read ahead) read through an iterator of
// the same table and their values taken as text, without a page; and a
// one-row modify committed through the frame (the posted form parsed, the
// row's changed field sent to the owner and its answer kept, the show
// page's location written) beside the show page of that row. All in one
// process of a kernel, over the same rows in memory. Goals: the page at
// most 3 times the bare reads, the commit at most 2 times the row's show.

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench_main.h"
#include "cairn/smdb/smdb_iterator.h"
#include "cairn/smdb/smdb_row.h"
#include "cairn/smdb/smdb_table.h"
#include "cairn/webbroker/cairn_api.h"
#include "loadmod/heap/heap.h"
#include "memory_store.h"
#include "ose/test_kernel.h"
#include "table_pages_fixture.h"
#include "tp_test_tables.h"

namespace {

using cairn::test::tp::smdb_table__tpHost;
constexpr unsigned kRows = 51;

// The body's requests over a store of 61 hosts; the answers' bytes. With
// `modifies` every round must have sent its modify.
template <class Body>
void over_hosts(benchmark::State& state, Body body, bool modifies = false) {
  static const bool laidOut = (cairn::smdb_table::init_all_offsets(), true);
  (void)laidOut;
  if (ose::test::in_kernel([&] {
        cairn::test::memory_store hosts(smdb_table__tpHost);
        for (unsigned i = 0; i < kRows + 10; ++i)
          hosts.put({"host" + std::to_string(100 + i), std::to_string(i), "1;2", "note " + std::to_string(i)});
        cairn::test::tp::register_commands();
        cairn::CairnApi::Init();
        size_t bytes = 0;
        unsigned round = 0;
        for (auto _ : state) bytes = body(round++);
        if (bytes == 0) state.SkipWithError("nothing was read");
        if (modifies && (round == 0 || hosts.writes.size() != round)) state.SkipWithError("a modify was not made");
        state.counters["bytes"] = double(bytes);
      }) != 0)
    state.SkipWithError("the kernel failed");
}

// The frame's answer to `query` when it is of kind `expected`, else 0.
size_t answer_bytes(std::string query, cairn::HttpResponse expected) {
  char user[] = "ann", address[] = "10.1.1.9";
  cairn::wwwCommon request{};
  request.query = query.data();
  request.user = user;
  request.clientAddress = address;
  request.profile = "systemAdmin";
  cairn::HttpResponse kind = cairn::kResponseServerError;
  char* page = cairn::CairnApi::ProcessRequest(&request, &kind);
  const size_t bytes = page && kind == expected ? std::strlen(page) : 0;
  loadmod::free(page);
  return bytes;
}

void BM_ShowPageThroughTheFrame(benchmark::State& state) {
  over_hosts(state, [](unsigned) {
    return answer_bytes("cmd=vSwitch+tpHost&sid=12345678901234567890", cairn::kResponsePage);
  });
}
BENCHMARK(BM_ShowPageThroughTheFrame)->Repetitions(9)->ReportAggregatesOnly(true);

// The baseline: the page's rows read and their values as text.
void BM_ShowPageBareReads(benchmark::State& state) {
  over_hosts(state, [](unsigned) {
    const std::unique_ptr<cairn::smdb_iterator> it(smdb_table__tpHost.makeIterator(nullptr));
    size_t bytes = 0;
    for (unsigned r = 0; r < kRows && it->next(); ++r)
      for (unsigned fx = 0; fx < smdb_table__tpHost.nFields(); ++fx)
        if (it->row().haveField(fx)) bytes += it->row().toString(fx).size();
    return bytes;
  });
}
BENCHMARK(BM_ShowPageBareReads)->Repetitions(9)->ReportAggregatesOnly(true);

// Each round changes the port between two values, so that every commit
// sends a modify.
void BM_CommitModifyOfOneRow(benchmark::State& state) {
  over_hosts(
      state,
      [](unsigned round) {
        const char* now = round % 2 ? "2" : "1";
        const char* was = round % 2 ? "1" : "0";
        return answer_bytes(std::string("cmd=vSwitch+tpHost&act=commitModify&sid=12345678901234567890&rid=host101") +
                                "&fid=1&fv=" + now + "&ov=" + was + "&fid=3&fv=note+1&ov=note+1",
                            cairn::kResponseRedirect);
      },
      true);
}
BENCHMARK(BM_CommitModifyOfOneRow)->Repetitions(9)->ReportAggregatesOnly(true);

// Its baseline: the same row's show page (down the page).
void BM_ShowOfTheSameRow(benchmark::State& state) {
  over_hosts(state, [](unsigned) {
    return answer_bytes("cmd=vSwitch+tpHost&sid=12345678901234567890&rid=host101", cairn::kResponsePage);
  });
}
BENCHMARK(BM_ShowOfTheSameRow)->Repetitions(9)->ReportAggregatesOnly(true);

const bool kRatios = [] {
  bench::report_ratio("the show page of 50 rows through the frame against reading its 51 rows bare",
                      "BM_ShowPageThroughTheFrame", "BM_ShowPageBareReads");
  bench::report_ratio("a one-row commitModify through the frame against the show page of the row",
                      "BM_CommitModifyOfOneRow", "BM_ShowOfTheSameRow");
  return true;
}();

}  // namespace
