// The XML feed of a 50-row page of a 12-field table ("/cgi/xml" through
// its dispatcher: the query parsed, the command found, the rights checked,
// the rows read and written as XML) beside the HTML show page of the same
// rows through the table pages' frame, both in one process of a kernel over
// the same rows in memory. Goal: the XML at most 1.5 times the HTML page.

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "bench_main.h"
#include "cairn/httpd/httpcmd.h"
#include "cairn/httpd/httpcmd_arg.h"
#include "cairn/smdb/smdb_row.h"
#include "cairn/smdb/smdb_table.h"
#include "cairn/webbroker/cairn_api.h"
#include "cairn/webbroker/xml_api.h"
#include "loadmod/heap/heap.h"
#include "memory_store.h"
#include "ose/test_kernel.h"
#include "wc_test_tables.h"

namespace {

using cairn::test::wc::smdb_table__wcForm;
constexpr unsigned kRows = 60;  // more than a page: both read the 51st row ahead

// "vSwitch wcForm", its one view of the 12 fields.
void register_command() {
  static const uint8_t fields[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  static const cairn::httpcmd_show view{nullptr, 12, fields, nullptr, nullptr};
  static const cairn::httpcmd_show* const views[] = {&view};
  static const bool registered = [] {
    static cairn::httpcmd_arg command{};
    command.table = &smdb_table__wcForm;
    command.name = "vSwitch wcForm";
    command.nviews = 1;
    command.views = views;
    cairn::httpcmd::add(command.name, &command);
    return true;
  }();
  (void)registered;
}

template <class Body>
void over_rows(benchmark::State& state, Body body) {
  static const bool laidOut = (cairn::smdb_table::init_all_offsets(), true);
  (void)laidOut;
  if (ose::test::in_kernel([&] {
        cairn::test::memory_store store(smdb_table__wcForm);
        for (unsigned r = 0; r < kRows; ++r) {
          const std::string n = std::to_string(100 + r);
          store.put({"row" + n, "", n, "1;2;" + n, "on", "note & " + n, "label", "3", "", "", "12345", "text <" + n},
                    [](cairn::smdb_row& row) { row.fromString(8, "9000000000"); });
        }
        register_command();
        cairn::CairnApi::Init();
        size_t bytes = 0;
        for (auto _ : state) bytes = body();
        if (bytes == 0) state.SkipWithError("no page was written");
        state.counters["bytes"] = double(bytes);
      }) != 0)
    state.SkipWithError("the kernel failed");
}

// The page of `generator` for the query, its length (0 when it failed).
size_t page_of(cairn::PageGenerator generator, const char* path) {
  std::string query = "cmd=vSwitch+wcForm&vs=1&sid=12345678901234567890";
  char user[] = "ann", address[] = "10.1.1.9", where[32];
  std::strncpy(where, path, sizeof where - 1);
  where[sizeof where - 1] = '\0';
  cairn::wwwCommon request{};
  request.query = query.data();
  request.path = where;
  request.user = user;
  request.clientAddress = address;
  request.profile = "systemAdmin";
  cairn::HttpResponse kind = cairn::kResponseServerError;
  char* page = generator(&request, &kind);
  const size_t bytes = page && kind == cairn::kResponsePage ? std::strlen(page) : 0;
  loadmod::free(page);
  return bytes;
}

void BM_TableXmlThroughTheDispatcher(benchmark::State& state) {
  over_rows(state, [] { return page_of(cairn::XmlApi::ProcessRequest, "/cgi/xml"); });
}
BENCHMARK(BM_TableXmlThroughTheDispatcher)->Repetitions(9)->ReportAggregatesOnly(true);

// The baseline: the HTML show page of the same rows.
void BM_ShowPageOfTheSameRows(benchmark::State& state) {
  over_rows(state, [] { return page_of(cairn::CairnApi::ProcessRequest, "/cgi/action"); });
}
BENCHMARK(BM_ShowPageOfTheSameRows)->Repetitions(9)->ReportAggregatesOnly(true);

const bool kRatios = [] {
  bench::report_ratio("the XML of 50 rows of a 12-field table against their HTML show page",
                      "BM_TableXmlThroughTheDispatcher", "BM_ShowPageOfTheSameRows");
  return true;
}();

}  // namespace
