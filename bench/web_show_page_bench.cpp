// The show page of a 50-row table through the table pages' frame (the
// request parsed, the command found, the rights checked, the iterator
// made, the page written and copied to the module heap) beside the same
// 51 rows (the page's and the one read ahead) read through an iterator of
// the same table and their values taken as text, without a page; a
// one-row modify committed through the frame (the posted form parsed, the
// row's changed field sent to the owner and its answer kept, the show
// page's location written) beside the show page of that row; and a modify
// of the page's 50 rows that none of them passes (values the types refuse,
// fields and requests the owner refuses, the owner's questions), its form
// shown again, beside the show page of the same rows. All in one process
// of a kernel, over the same rows in memory. Goals: the page at most 3
// times the bare reads, the commit at most 2 times the row's show, the
// modify's form shown again at most 2 times the show page.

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
        unsigned round = 0, empty = 0;
        for (auto _ : state) {
          bytes = body(round++);
          empty += bytes == 0;
        }
        if (empty != 0) state.SkipWithError("a round read nothing");
        if (modifies && (round == 0 || hosts.writes.size() != round)) state.SkipWithError("a modify was not made");
        state.counters["bytes"] = double(bytes);
        // The stores' journal of writes keeps a line of every commit made:
        // left to grow over the commits of a run, its lines fill the heap
        // that the benchmarks measured after them allocate in.
        std::vector<std::string>().swap(cairn::test::memory_store::journal);
      }) != 0)
    state.SkipWithError("the kernel failed");
}

// What `read` makes of the frame's answer to `query` (null when it is not
// of kind `expected`). The frame only reads the query: a form of 50 rows
// is not copied for each round.
template <class Read>
size_t with_answer(std::string& query, cairn::HttpResponse expected, Read read) {
  char user[] = "ann", address[] = "10.1.1.9";
  cairn::wwwCommon request{};
  request.query = query.data();
  request.user = user;
  request.clientAddress = address;
  request.profile = "systemAdmin";
  cairn::HttpResponse kind = cairn::kResponseServerError;
  char* page = cairn::CairnApi::ProcessRequest(&request, &kind);
  const size_t result = read(page && kind == expected ? page : nullptr);
  loadmod::free(page);
  return result;
}

// The bytes of the frame's answer to `query` when it is of kind `expected`,
// else 0.
size_t bytes_of(const char* page) { return page ? std::strlen(page) : 0; }

size_t answer_bytes(std::string query, cairn::HttpResponse expected) { return with_answer(query, expected, bytes_of); }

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

// The modify form of the 50 rows of the show page: every fourth row's port
// is no number (the type refuses it, the row is not sent); of the rows
// sent the owner refuses a field of one, the request of the next and asks
// a question of the third, in turn.
std::string modify_of_the_page() {
  std::string form = "cmd=vSwitch+tpHost&act=commitModify&sid=12345678901234567890";
  for (unsigned i = 0; i + 1 < kRows; ++i) {
    const std::string n = std::to_string(i);
    form.append("&rid=host").append(std::to_string(100 + i));
    form.append("&fid=1&fv=").append(i % 4 == 0 ? "x" : "8").append(n).append("&ov=").append(n);
    form.append("&fid=3&fv=new+note+").append(n).append("&ov=note+").append(n);
  }
  return form;
}

constexpr unsigned kSentRows = (kRows - 1) - (kRows - 1 + 3) / 4;

// What the owner answers the modify of `call` (from 1): the field error, the
// request's refusal, or nothing, which lets its question be asked.
cairn::cairn_err owner_answer(const std::string& hook, int call) {
  if (hook != "modify_imp") return cairn::CAIRN_SUCCESS;
  switch ((unsigned(call) - 1) % kSentRows % 3) {
    case 0: return cairn::CAIRN_INVALID_FIELD;
    case 1: return cairn::CAIRN_RESOURCE_IN_USE;
    default: return cairn::CAIRN_SUCCESS;
  }
}

// The page's bytes when it shows every outcome: a value the type refused,
// the owner's refusals and its question; else 0.
size_t shown_whole(const char* page) {
  const std::string text = page ? page : "";
  for (const char* outcome : {"value=\"x48\"", "Invalid Value", "resource in use", "Change the host?"})
    if (text.find(outcome) == std::string::npos) return 0;
  return text.size();
}

void BM_ModifyOfThePageShownAgain(benchmark::State& state) {
  std::string form = modify_of_the_page();
  over_hosts(state, [&](unsigned round) {
    if (round == 0) {
      cairn::test::memory_store& hosts = *cairn::test::memory_store::of(smdb_table__tpHost);
      hosts.answer = owner_answer;
      hosts.confirmations["modify_imp"] = "Change the host?";
      return with_answer(form, cairn::kResponsePage, [](const char* page) { return shown_whole(page); });
    }
    return with_answer(form, cairn::kResponsePage, bytes_of);
  });
}
BENCHMARK(BM_ModifyOfThePageShownAgain)->Repetitions(9)->ReportAggregatesOnly(true);

const bool kRatios = [] {
  bench::report_ratio("the show page of 50 rows through the frame against reading its 51 rows bare",
                      "BM_ShowPageThroughTheFrame", "BM_ShowPageBareReads");
  bench::report_ratio("a one-row commitModify through the frame against the show page of the row",
                      "BM_CommitModifyOfOneRow", "BM_ShowOfTheSameRow");
  bench::report_ratio("the modify of the 50 rows shown again with their outcomes against their show page",
                      "BM_ModifyOfThePageShownAgain", "BM_ShowPageThroughTheFrame");
  return true;
}();

}  // namespace
