// One "/cgi/menu" page of about 20 KB (a stand-in writing a whole menu
// with the page writers) through a web request process, from the request
// signal to the answer, beside the same generator called without the
// hand-off. Goal: at most 1.5 times the bare call.

#include <benchmark/benchmark.h>

#include <cstring>
#include <new>
#include <sstream>
#include <string>

#include "allegro/as_task.h"
#include "allegro/request_pool.h"
#include "allegro/www_signals.h"
#include "bench_main.h"
#include "cairn/smdb/htmlform.h"
#include "cairn/webbroker/cgi_dispatch.h"
#include "cairn/webbroker/web_request.h"
#include "loadmod/heap/heap.h"
#include "ose/arena.h"
#include "ose/bytes.h"
#include "ose/test_kernel.h"
#include "runtime_fixture.h"

namespace {

using namespace allegro;
constexpr unsigned kMenuEntries = 125;  // about 20 KB of page

char* on_heap(const std::string& text) {
  auto* copy = static_cast<char*>(loadmod::malloc(text.size() + 1));
  std::memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

// A menu page: the frame, a boxed table of entries, each a link to a table
// page with its help title.
char* menu(cairn::wwwCommon* request, cairn::HttpResponse* response) {
  using namespace cairn;
  std::ostringstream os;
  HtmlFormat::OpenPage(os, "Menu", DEFAULT, DEFAULT, COLOR_MAIN_PAGE_BG, true, true);
  HtmlTable::OpenTableOuter(os, "Configuration");
  for (unsigned i = 0; i < kMenuEntries; ++i) {
    const std::string n = std::to_string(i);
    HtmlTable::OpenTableRow(os, DEFAULT, DEFAULT);
    HtmlTable::OpenTableData(os, DEFAULT, HTML_ALIGN_LEFT, DEFAULT, DEFAULT, COLOR_TABLE_DATA_BG, true, DEFAULT,
                             DEFAULT);
    HtmlFormat::OpenAnchor(os, ("/cgi/action?cmd=vSwitch+table" + n + "&sid=" + request->user).c_str(),
                           ("Table " + n).c_str(), DEFAULT, "main", DEFAULT);
    os << "table " << n << "</A>";
    HtmlTable::CloseTableData(os);
    HtmlTable::CloseTableRow(os);
  }
  HtmlTable::CloseTable(os);
  os << "</BODY>\n</HTML>\n";
  *response = kResponsePage;
  return on_heap(os.str());
}

void BM_MenuPageThroughARequestProcess(benchmark::State& state) {
  loadmod::test::in_module([&] {
    g_wwwMainPID = ose::current_process();
    cairn::wbCgiGenerators = {};
    cairn::wbCgiGenerators.menu = menu;
    auto* order = new (loadmod::malloc(sizeof(authentication::authRequestOrderV1))) authentication::authRequestOrderV1;
    std::strcpy(order->user, "admin");
    std::strcpy(order->profile, "systemAdmin");
    const uint32_t path = ose::toWord32(on_heap("/cgi/menu")), query = ose::toWord32(on_heap("show=all")),
                   user = ose::toWord32(on_heap("12345678901234567890:admin"));
    const ose::PROCESS pid = ose::create_process(ose::OS_PRI_PROC, "wwwReq0:255.0", cairn::WebReqTask,
                                                 kRequestProcessStack, kRequestProcessPriority, 0, 0, nullptr, 0, 0);
    ose::start(pid);
    size_t bytes = 0;
    for (auto _ : state) {
      ose::SIGNAL* sig = ose::alloc(kWwwRequestBytes, WWW_REQUEST);
      std::memset(reinterpret_cast<char*>(sig) + 4, 0, kWwwRequestBytes - 4);
      ose::put32(sig, kWwwRequestPath, path);
      ose::put32(sig, kWwwRequestArgument, query);
      std::strcpy(reinterpret_cast<char*>(sig) + kWwwRequestClient, "10.1.1.1");
      ose::put32(sig, kWwwRequestUser, user);
      ose::put32(sig, kWwwRequestOrder, ose::toWord32(order));
      ose::put32(sig, kWwwRequestTransport, 1);
      ose::send(&sig, pid);
      ose::SIGNAL* answer = ose::receive_from(10000, ose::test::Sel{WWW_RESPONSE}, pid);
      if (!answer || !ose::get32(answer, kWwwResponseText)) {
        state.SkipWithError("no page came back");
        break;
      }
      char* page = ose::fromWord32<char>(ose::get32(answer, kWwwResponseText));
      bytes = std::strlen(page);
      loadmod::free(page);
      ose::free_buf(&answer);
    }
    state.counters["page_bytes"] = double(bytes);
    ose::kill_proc(pid);
    cairn::wbCgiGenerators = {};
  });
}
BENCHMARK(BM_MenuPageThroughARequestProcess)->Repetitions(9)->ReportAggregatesOnly(true);

// The baseline: the generator called by the test process itself.
void BM_MenuPageCalledInPlace(benchmark::State& state) {
  loadmod::test::in_module([&] {
    char user[] = "admin";
    cairn::wwwCommon request = {};
    request.user = user;
    size_t bytes = 0;
    for (auto _ : state) {
      cairn::HttpResponse response;
      char* page = menu(&request, &response);
      benchmark::DoNotOptimize(page);
      bytes = std::strlen(page);
      loadmod::free(page);
    }
    state.counters["page_bytes"] = double(bytes);
  });
}
BENCHMARK(BM_MenuPageCalledInPlace)->Repetitions(9)->ReportAggregatesOnly(true);

const bool kRatios = [] {
  bench::report_ratio("a 20 KB menu page through a web request process against the generator called in place",
                      "BM_MenuPageThroughARequestProcess", "BM_MenuPageCalledInPlace");
  return true;
}();

}  // namespace
