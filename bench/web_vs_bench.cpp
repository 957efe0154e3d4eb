// The list page of "/cgi/vs" for a vSwitch of 10,000 virtual services, its
// first and its last page, beside a bare walk of the same 50 rows of the
// same view that only reads each field's text, over the services kept in
// memory under the view's iterator. Goal: at most 2 times the bare walk.

#include <benchmark/benchmark.h>

#include <memory>
#include <sstream>
#include <string>

#include "bench_main.h"
#include "cairn/httpd/httpcmd.h"
#include "cairn/httpd/httpcmd_arg.h"
#include "cairn/smdb/cairn_env.h"
#include "cairn/smdb/smdb_iterator.h"
#include "cairn/smdb/smdb_row.h"
#include "cairn/smdb/smdb_table.h"
#include "cairn/webbroker/vs_api.h"
#include "memory_store.h"
#include "ose/test_kernel.h"
#include "web_vs_bench_tables.h"

namespace {

using namespace cairn::test::vs_bench;

constexpr unsigned kServices = 10000;
constexpr unsigned kPageRows = 50;
// The services run from vs00000 to vs09999, so a page of 50 that starts with this key ends exactly
// at the last one: 10000 - 50 = 9950. It has to change along with either count above.
constexpr char kLastPage[] = "vs09950";

// Zeros pad the number to five digits so that text order is also numeric order: 9950 has four
// digits, gets one zero and becomes "vs09950". The number must stay below 100000, since with six
// digits the unsigned subtraction would wrap.
std::string name_of(unsigned i) {
  const std::string digits = std::to_string(i);
  return "vs" + std::string(5 - digits.size(), '0') + digits;
}

// The command, its view and the field list are static because the registration is handed the
// command's address, which must outlive this call.
void register_list_command() {
  static const uint8_t fields[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  static const cairn::httpcmd_show view{nullptr, 10, fields, nullptr, nullptr};
  static const cairn::httpcmd_show* const views[] = {&view};
  static const cairn::httpcmd_arg command{&smdb_table__www_web_virtSvcOverview,
                                          "vSwitch loadBalance debug www vsOverview",
                                          nullptr,
                                          1,
                                          0,
                                          0,
                                          0,
                                          0,
                                          nullptr,
                                          views};
  cairn::httpcmd::add(command.name, &command);
}

// Runs `body` over the vSwitch's services kept in memory; it answers the
// rows it read or wrote.
template <class Body>
void over_services(benchmark::State& state, Body body) {
  // The comma expression lays out the tables, then registers the command. The static belongs to
  // one instantiation of the template, so this runs once for each distinct Body, and later
  // repetitions of the same benchmark skip it.
  static const bool laidOut = (cairn::smdb_table::init_all_offsets(), register_list_command(), true);
  (void)laidOut;
  if (ose::test::in_kernel([&] {
        cairn::test::memory_store services(smdb_table__CORRAL), states(smdb_table__CORRAL_oper),
            traffic(smdb_table__CORRAL_dyn);
        // Each service is put under the same name in all three stores. This happens before the
        // timed loop, so filling them is not measured.
        for (unsigned i = 0; i < kServices; ++i) {
          const std::string name = name_of(i);
          services.put({name, "HTTP", "", "10.0.0.1", "", "", "80"});
          // Every seventh service, from vs00000 on, is unavailable, so a page shows both states.
          states.put({name, "", "", i % 7 ? "active" : "unavailable", "ok"});
          traffic.put({name, "1000", "2000", "30", "40"});
        }
        unsigned rows = 0;
        for (auto _ : state) rows = body();
        // Only the last round's count is tested; a list call that failed answers 0 and is caught
        // here too.
        if (rows != kPageRows) state.SkipWithError("a page is not 50 rows");
      }) != 0)
    state.SkipWithError("the kernel failed");
}

// An empty `next` asks for the first page, otherwise the page starts at that key.
unsigned list_page(const char* next) {
  char user[] = "op", client[] = "10.0.0.9", vs[] = "2", vr[] = "", empty[] = "";
  char nextKey[16];
  std::snprintf(nextKey, sizeof nextKey, "%s", next);
  cairn::wwwCommon request = {};
  request.profile = "systemAdmin";
  request.user = user;
  request.clientAddress = client;
  request.vs = vs;
  request.vr = vr;
  request.act = empty;
  request.sid = empty;
  request.prev = empty;
  request.next = nextKey;
  request.vSwitchNumber = 2;
  std::ostringstream page;
  cairn::HttpResponse response = cairn::kResponsePage;
  if (!cairn::VsApi::vsList(page, &request, &response)) return 0;
  const std::string text = page.str();
  unsigned rows = 0;
  // Rows are counted by the markup that opens them, so a change to the page's HTML shows up as a
  // wrong row count. The search is part of the measured time.
  for (size_t at = text.find("<TR><TD bgcolor"); at != std::string::npos; at = text.find("<TR><TD bgcolor", at + 1))
    ++rows;
  return rows;
}

unsigned bare_walk(const char* next) {
  cairn::refp<cairn::cairn_env> env = new cairn::cairn_env(false, cairn::CAIRN_APP_HTTP);
  env->set_profile("op", "http", "password", "10.0.0.9", "systemAdmin");
  // The same vSwitch 2 that the list request names, here shifted into the second byte (0x200).
  env->subRealm = 2 << 8;
  std::unique_ptr<cairn::smdb_iterator> it(smdb_table__www_web_virtSvcOverview.makeIterator(env.get()));
  bool row = false;
  if (*next) {
    // The key must be set before get(), which reads the row of that key itself, so vs09950 counts
    // as the first of the 50.
    it->setKeysUsingRowId(next, ";");
    row = it->get();
  } else {
    row = it->next();
  }
  unsigned rows = 0;
  size_t bytes = 0;
  // The step runs before the count is tested, so after the 50th row next() is called once more:
  // the first page reads a 51st row ahead, while the last page finds none.
  for (; row && rows < kPageRows; row = it->next(), ++rows)
    for (unsigned fx = 0; fx < 10; ++fx) bytes += it->row().toString(fx).size();
  // Keeps the compiler from dropping the reads, whose total is otherwise unused.
  benchmark::DoNotOptimize(bytes);
  return rows;
}

void BM_FirstListPage(benchmark::State& state) {
  over_services(state, [] { return list_page(""); });
}
BENCHMARK(BM_FirstListPage)->Repetitions(9)->ReportAggregatesOnly(true);

void BM_FirstPageBareWalk(benchmark::State& state) {
  over_services(state, [] { return bare_walk(""); });
}
BENCHMARK(BM_FirstPageBareWalk)->Repetitions(9)->ReportAggregatesOnly(true);

void BM_LastListPage(benchmark::State& state) {
  over_services(state, [] { return list_page(kLastPage); });
}
BENCHMARK(BM_LastListPage)->Repetitions(9)->ReportAggregatesOnly(true);

void BM_LastPageBareWalk(benchmark::State& state) {
  over_services(state, [] { return bare_walk(kLastPage); });
}
BENCHMARK(BM_LastPageBareWalk)->Repetitions(9)->ReportAggregatesOnly(true);

// Initialising this constant runs the lambda at program start. The benchmarks are paired by name
// as strings, so renaming one of the functions above means changing its string here.
const bool kRatios = [] {
  bench::report_ratio("the first list page of 10,000 virtual services against a bare walk of its rows",
                      "BM_FirstListPage", "BM_FirstPageBareWalk");
  bench::report_ratio("the last list page of 10,000 virtual services against a bare walk of its rows",
                      "BM_LastListPage", "BM_LastPageBareWalk");
  return true;
}();

}  // namespace
