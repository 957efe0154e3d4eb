// libFuzzer over the CGI dispatch: each input is one request, its first
// byte choosing the path and how the user name meets the session, the rest
// the query (the dispatch rewrites it in place). "/cgi/action" runs the
// table pages over the tests' tables kept in memory (test/table_pages_
// fixture.h); the other paths a stand-in that reads every text the
// dispatch filled. Every input must end in a page, no page or an error
// page, without a crash or a read past a text.
// Build with the fuzz preset and run by hand, seeded with the dispatch
// tests' queries in seeds/:
//
//   cmake --preset fuzz && cmake --build --preset fuzz -j 4 --target cgi_fuzz
//   build/fuzz/cairn/webbroker/cgi_fuzz -max_total_time=600 corpus cairn/webbroker/fuzz/seeds
//
// The event and the module heap need a kernel, so every input runs in a
// process of one kernel that lives for the whole session.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cairn/smdb/smdb_table.h"
#include "cairn/webbroker/cairn_api.h"
#include "cairn/webbroker/cgi_dispatch.h"
#include "loadmod/heap/heap.h"
#include "memory_store.h"
#include "ose/fuzz_kernel.h"
#include "table_pages_fixture.h"
#include "tp_test_tables.h"

namespace {

// A page of every text the dispatch filled, read to its terminator.
char* stand_in(cairn::wwwCommon* request, cairn::HttpResponse* response) {
  const std::string page = std::string(request->path) + "|" + request->query + "|" + request->user + "|" +
                           request->profile + "|" + request->clientAddress;
  auto* text = static_cast<char*>(loadmod::malloc(page.size() + 1));
  if (!text) std::abort();
  std::memcpy(text, page.c_str(), page.size() + 1);
  *response = page.size() % 2 ? cairn::kResponsePage : cairn::kResponseRedirect;
  return text;
}

// The rows the table pages read: a page and a half of hosts, the keyless
// table's row, services of every type, counters.
void fill_tables() {
  using namespace cairn::test::tp;
  static auto* hosts = new cairn::test::memory_store(smdb_table__tpHost);
  static auto* globals = new cairn::test::memory_store(smdb_table__tpGlobal);
  static auto* services = new cairn::test::memory_store(smdb_table__tpSvc);
  static auto* http = new cairn::test::memory_store(smdb_table__tpSvcHttp);
  static auto* ports = new cairn::test::memory_store(smdb_table__tpPorts);
  static auto* resets = new cairn::test::memory_store(smdb_table__tpReset);
  static auto* monitors = new cairn::test::memory_store(smdb_table__monitor_mgmt_app);
  (void)resets;
  (void)monitors;
  // No list values: a stored row lives in the kernel's arena, which the
  // leak checker does not read, so a list's elements would count as leaked.
  for (unsigned i = 0; i < 75; ++i) hosts->put({"h" + std::to_string(100 + i), std::to_string(i), "", "n"});
  globals->put({"5", "", ""});
  services->put({"a", "http", "80", "", ""});
  services->put({"b", "ftp", "21", "", ""});
  services->put({"c", "dns", "53", "", ""});
  http->put({"a", "http", "/"});
  ports->put({"1", "10", "0", ""});
}

void setUp() {
  cairn::wbCgiGenerators = {stand_in, stand_in, stand_in, stand_in, stand_in, stand_in};
  cairn::smdb_table::init_all_offsets();
  cairn::test::tp::register_commands();
  fill_tables();
  cairn::CairnApi::Init();
  cairn::wbCgiGenerators.action = cairn::CairnApi::ProcessRequest;
}

void take(const uint8_t* data, size_t size) {
  static const char* const kPaths[] = {"/cgi/action", "/cgi/menu",  "/cgi/xml",   "/cgi/vs",
                                       "/cgi/help",   "/cgi/debug", "/cgi/other", "/cgi/action/"};
  static const char* const kUsers[] = {"admin", "12:admin", "12:root", "", ":", "admin:"};
  const uint8_t choice = size ? data[0] : 0;
  std::string path = kPaths[choice % 8];
  std::string user = kUsers[(choice >> 3) % 6];
  authentication::authRequestOrderV1 session;
  std::strcpy(session.user, "admin");
  std::strcpy(session.profile, choice & 0x40 ? "vSwitchAdmin" : "systemAdmin");
  session.vSwitch = choice & 0x40 ? 3 : 0;
  std::vector<char> query(data + (size ? 1 : 0), data + size);
  query.push_back(0);
  char client[] = "10.1.1.1";
  cairn::HttpResponse response = cairn::kResponsePage;
  char* page = cairn::ProcessCgiRequest(path.data(), query.data(), client, user.data(),
                                        choice & 0x80 ? nullptr : &session, cairn::kSessionHttp, &response);
  if (!page && response != cairn::kResponseNoPage) std::abort();
  loadmod::free(page);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ose::fuzz::start_kernel(setUp, take);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ose::fuzz::hand_over(data, size);
  return 0;
}
