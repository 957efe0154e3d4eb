// The XML feed of a 50-row page of a 12-field table ("/cgi/xml" through
// its dispatcher: the query parsed, the command found, the rights checked,
// the rows read and written as XML) beside the HTML show page of the same
// rows through the table pages' frame, both in one process of a kernel over
// the same rows in memory. Goal: the XML at most 1.5 times the HTML page.
//
// The same for the graph and the switch view: a graph sample of 10 rows and
// 4 fields beside the table XML of those rows and fields, and the box of a
// 16-port chassis beside the list of its ports. Goal: each at most 1.5
// times its baseline.

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench_main.h"
#include "cairn/httpd/httpcmd.h"
#include "cairn/httpd/httpcmd_arg.h"
#include "cairn/smdb/smdb_iterator.h"
#include "cairn/smdb/smdb_row.h"
#include "cairn/smdb/smdb_table.h"
#include "cairn/webbroker/cairn_api.h"
#include "cairn/webbroker/web_common.h"
#include "cairn/webbroker/xml_api.h"
#include "loadmod/heap/heap.h"
#include "memory_store.h"
#include "ose/test_kernel.h"
#include "wc_test_tables.h"
#include "xb_corral_tables.h"
#include "xf_test_tables.h"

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

// `body` in a kernel of the benchmark's, the tables laid out.
template <class Body>
void in_bench_kernel(benchmark::State& state, Body body) {
  static const bool laidOut = (cairn::smdb_table::init_all_offsets(), true);
  (void)laidOut;
  if (ose::test::in_kernel(body) != 0) state.SkipWithError("the kernel failed");
}

template <class Body>
void over_rows(benchmark::State& state, Body body) {
  in_bench_kernel(state, [&] {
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
  });
}

// The request of the user "ann" for `query` at `path` under `profile`,
// its session's vSwitch `vSwitch`.
cairn::wwwCommon request_of(std::string& query, char* path, const char* profile, uint32_t vSwitch) {
  static char user[] = "ann", address[] = "10.1.1.9";
  cairn::wwwCommon request{};
  request.query = query.data();
  request.path = path;
  request.user = user;
  request.clientAddress = address;
  request.profile = profile;
  request.sessionVSwitch = request.vSwitchNumber = vSwitch;
  return request;
}

// The page of `generator` for the query, its length (0 when it failed).
size_t page_of(cairn::PageGenerator generator, const char* path) {
  std::string query = "cmd=vSwitch+wcForm&vs=1&sid=12345678901234567890";
  char where[32];
  std::strncpy(where, path, sizeof where - 1);
  where[sizeof where - 1] = '\0';
  cairn::wwwCommon request = request_of(query, where, "systemAdmin", 0);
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

// --- The graph and the switch view

using cairn::test::xf::smdb_table__gfLink;

// "vSwitch vRouter gfLink", its view of the 6 fields.
void register_links_command() {
  static const uint8_t fields[] = {0, 1, 2, 3, 4, 5};
  static const cairn::httpcmd_show view{nullptr, 6, fields, nullptr, nullptr};
  static const cairn::httpcmd_show* const views[] = {&view};
  static const bool registered = [] {
    static cairn::httpcmd_arg command{};
    command.table = &smdb_table__gfLink;
    command.name = "vSwitch vRouter gfLink";
    command.nviews = 1;
    command.views = views;
    cairn::httpcmd::add(command.name, &command);
    return true;
  }();
  (void)registered;
}

// 10 links and a 16-port chassis with a function card, then `query`'s
// answer at each turn.
void over_box(benchmark::State& state, const std::string& query) {
  namespace xf = cairn::test::xf;
  in_bench_kernel(state, [&] {
    cairn::test::memory_store links(smdb_table__gfLink), modules(xf::smdb_table__www_boxView_moduleinfo),
        management(xf::smdb_table__www_boxView_ethmgmt), info(xf::smdb_table__www_boxView_info),
        ports(xf::smdb_table__www_boxView_ports);
    for (unsigned r = 0; r < 10; ++r)
      links.put({"site" + std::to_string(r), "link", std::to_string(1000 + r), "7", "label", std::to_string(2000 + r)});
    modules.put({"systemBoard", "KX20"});
    modules.put({"functionCard1", "Vessick"});
    management.put({"ethMgmt.0", "linkPass"});
    for (unsigned port = 1; port <= 16; ++port) {
      const std::string name = "eth.1." + std::to_string(port);
      info.put({name, port > 12 ? "fastEthernet" : "copperGig", port % 3 ? "linkPass" : "linkFail"});
      ports.put({name, "copperGig", "00:01:02:03:04:05", "complete", port % 3 ? "up" : "down"});
    }
    register_links_command();
    size_t bytes = 0;
    for (auto _ : state) {
      std::string text = query;
      char path[] = "/cgi/xml";
      cairn::wwwCommon request = request_of(text, path, "systemAdmin", 0);
      cairn::HttpResponse kind = cairn::kResponseServerError;
      char* page = cairn::XmlApi::ProcessRequest(&request, &kind);
      bytes = page && kind == cairn::kResponsePage && std::strncmp(page, "<?xml", 5) == 0 ? std::strlen(page) : 0;
      loadmod::free(page);
    }
    if (bytes == 0) state.SkipWithError("no document was written");
    state.counters["bytes"] = double(bytes);
  });
}

// The 10 links, each with the four plottable fields' positions.
std::string named_links(const char* act) {
  std::string query = std::string(act) + "cmd=vSwitch+vRouter+gfLink&sid=12345678901234567890";
  for (unsigned r = 0; r < 10; ++r) {
    query += "&rid=site" + std::to_string(r) + ";link";
    if (r == 0)
      for (const char* field : {"2", "3", "4", "5"}) query += std::string("&fid=") + field + "&fv=";
  }
  return query;
}

void BM_GraphDataOfTenRowsAndFourFields(benchmark::State& state) { over_box(state, named_links("act=graph-data&")); }
BENCHMARK(BM_GraphDataOfTenRowsAndFourFields)->Repetitions(9)->ReportAggregatesOnly(true);

// The baseline: the table XML of the same rows and fields.
void BM_TableXmlOfTheSameTenRows(benchmark::State& state) { over_box(state, named_links("")); }
BENCHMARK(BM_TableXmlOfTheSameTenRows)->Repetitions(9)->ReportAggregatesOnly(true);

void BM_BoxInfoOfASixteenPortChassis(benchmark::State& state) {
  over_box(state, "act=box-info&sid=12345678901234567890");
}
BENCHMARK(BM_BoxInfoOfASixteenPortChassis)->Repetitions(9)->ReportAggregatesOnly(true);

// The baseline: the list of its ports.
void BM_BoxListOfItsPorts(benchmark::State& state) {
  over_box(state, "act=box-list&cmd=ports&sid=12345678901234567890");
}
BENCHMARK(BM_BoxListOfItsPorts)->Repetitions(9)->ReportAggregatesOnly(true);

const bool kFeedRatios = [] {
  bench::report_ratio("a graph sample of 10 rows and 4 fields against the table XML of the same rows",
                      "BM_GraphDataOfTenRowsAndFourFields", "BM_TableXmlOfTheSameTenRows");
  bench::report_ratio("the box of a 16-port chassis against the list of its ports", "BM_BoxInfoOfASixteenPortChassis",
                      "BM_BoxListOfItsPorts");
  return true;
}();

// --- The wizard's write

using cairn::test::xb_corral::smdb_table__CORRAL;
using cairn::test::xb_corral::smdb_table__www_vsw_virtSvc;

// The wizard's 20 fields of the service, its port `port`.
std::vector<std::string> service_fields(unsigned port) {
  return {"web1",
          "10.0.0.1",
          "HTTP",
          "qp1",
          "",
          "system:shared",
          "the shop",
          "enabled",
          "TCP",
          std::to_string(port),
          "{10.0.0.0-10.255.255.255}",
          "1000",
          "",
          "TLSv1",
          "RSA_WITH_AES_128_CBC_SHA",
          "true",
          "false",
          "false",
          "disabled",
          "www.shop.example"};
}

// The service in corral's store, then `body` on it with the port changed
// at each turn, true while it wrote.
template <class Body>
void over_service(benchmark::State& state, Body body) {
  in_bench_kernel(state, [&] {
    cairn::test::memory_store store(smdb_table__CORRAL);
    store.put({"web1", "HTTP", "system:shared", "10.0.0.1", "", "TCP", "80"});
    unsigned port = 80;
    bool wrote = true;
    size_t writes = 0;
    for (auto _ : state) {
      wrote = body(port = port == 80 ? 81 : 80) && wrote;
      // The store's record of its writes kept short.
      writes += store.writes.size();
      store.writes.clear();
      cairn::test::memory_store::journal.clear();
    }
    if (!wrote || writes == 0) state.SkipWithError("the row was not modified");
  });
}

// "vswModify" of the service with all its fields, as the movie posts it.
std::string wizard_query(unsigned port) {
  std::string query = "act=vswModify&cmd=www_vsw_virtSvc&vs=4&sid=12345678901234567890&rid=web1";
  const std::vector<std::string> fields = service_fields(port);
  for (unsigned f = 0; f < fields.size(); ++f)
    if (!fields[f].empty()) query += "&fid=" + std::to_string(f) + "&fv=" + cairn::urlEncoded(fields[f]);
  return query;
}

bool wizard_modify(unsigned port) {
  static const std::string queries[] = {wizard_query(80), wizard_query(81)};
  std::string query = queries[port == 81];
  char path[] = "/cgi/xml";
  cairn::wwwCommon request = request_of(query, path, "vSwitchAdmin", 4);
  cairn::HttpResponse kind = cairn::kResponseServerError;
  char* answer = cairn::XmlApi::ProcessRequest(&request, &kind);
  const bool written = answer && std::strcmp(answer, "result=success") == 0;
  loadmod::free(answer);
  return written;
}

void BM_WizardModifyOfAVirtualService(benchmark::State& state) { over_service(state, wizard_modify); }
BENCHMARK(BM_WizardModifyOfAVirtualService)->Repetitions(9)->ReportAggregatesOnly(true);

// The baseline: an iterator of the view in the wizard's vSwitch, given the
// same fields, modifies the row.
void BM_BareModifyOfTheSameRow(benchmark::State& state) {
  over_service(state, [](unsigned port) {
    static const cairn::refp<cairn::cairn_env> env = [] {
      cairn::refp<cairn::cairn_env> made = new cairn::cairn_env(false, cairn::CAIRN_APP_XML);
      made->set_profile("ann", "http", "password", "10.1.1.9", "vSwitchAdmin");
      made->subRealm = 4 << 24 | 4 << 8;
      return made;
    }();
    const std::unique_ptr<cairn::smdb_iterator> it(smdb_table__www_vsw_virtSvc.makeIterator(env.get()));
    static const std::vector<std::string> fields[] = {service_fields(80), service_fields(81)};
    const std::vector<std::string>& given = fields[port == 81];
    for (unsigned f = 0; f < given.size(); ++f)
      if (!given[f].empty()) it->row().fromString(f, given[f]);
    return it->modify();
  });
}
BENCHMARK(BM_BareModifyOfTheSameRow)->Repetitions(9)->ReportAggregatesOnly(true);

const bool kWizardRatio = [] {
  bench::report_ratio("the wizard's vswModify of a 20-field virtual service against a bare modify of the row",
                      "BM_WizardModifyOfAVirtualService", "BM_BareModifyOfTheSameRow");
  return true;
}();

}  // namespace
