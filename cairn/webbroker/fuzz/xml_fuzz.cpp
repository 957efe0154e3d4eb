// libFuzzer over "/cgi/xml": each input is one request, its first byte
// choosing the user's profile and vSwitch and whether the request carries
// its login session, the rest the query, through XmlApi::ProcessRequest over
// the tests' tables and the dashboard's views kept in memory. Every input
// must end in no body (kind 5) or a body that libxml2 reads as a well-formed
// document, without a crash or a read past a text.
// Build with the fuzz preset and run by hand, seeded with the feeds' queries:
//
//   cmake --preset fuzz && cmake --build --preset fuzz -j 3 --target xml_fuzz xml_fuzz_seeds
//   build/fuzz/cairn/webbroker/xml_fuzz -max_total_time=600 corpus build/fuzz/cairn/webbroker/seeds/xml
//
// The module heap needs a kernel, so every input runs in a process of one
// kernel that lives for the whole session.

#include <libxml/parser.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "cairn/smdb/smdb_table.h"
#include "cairn/webbroker/xml_api.h"
#include "loadmod/heap/heap.h"
#include "memory_store.h"
#include "ose/fuzz_kernel.h"
#include "table_pages_fixture.h"
#include "tp_test_tables.h"
#include "xf_corral_tables.h"
#include "xf_test_tables.h"

namespace {

// A page and a half of hosts, the keyless table's row, the dashboard's and
// the switch view's views, and the wizard's services (corral's and the
// test's kinds) with the rule test behind them.
void fill_tables() {
  using namespace cairn::test::tp;
  using namespace cairn::test::xf;
  static auto* hosts = new cairn::test::memory_store(smdb_table__tpHost);
  static auto* globals = new cairn::test::memory_store(smdb_table__tpGlobal);
  static auto* ports = new cairn::test::memory_store(smdb_table__tpPorts);
  static auto* prompt = new cairn::test::memory_store(smdb_table__www_dashboard_prompt);
  static auto* sysinfo = new cairn::test::memory_store(smdb_table__www_dashboard_sysinfo);
  static auto* addresses = new cairn::test::memory_store(smdb_table__www_dashboard_ipaddress);
  static auto* events = new cairn::test::memory_store(smdb_table__www_dashboard_event);
  static auto* vsEvents = new cairn::test::memory_store(smdb_table__www_dashboard_vs_event);
  // No list values: a stored row lives in the kernel's arena, which the
  // leak checker does not read, so a list's elements would count as leaked.
  for (unsigned i = 0; i < 75; ++i) hosts->put({"h" + std::to_string(100 + i), std::to_string(i), "", "n<&"});
  globals->put({"5", "", ""});
  ports->put({"1", "10", "0", ""});
  prompt->put({"box's <prompt>"});
  sysinfo->put({"edge & core"});
  addresses->put({"ethMgmt.0", "10.0.0.1"});
  events->put({"1", "2", "3", "4", "5", "6", "7", "8"});
  vsEvents->put({"1", "", "3", "4", "5", "6", "7", "8"});
  using namespace cairn::test::xf_corral;
  static auto* services = new cairn::test::memory_store(smdb_table__CORRAL);
  static auto* kinds = new cairn::test::memory_store(smdb_table__www_vsw_xfSvc);
  static auto* ruleTests = new cairn::test::memory_store(smdb_table__www_vsw_testRule);
  static auto* hostTable = new cairn::test::memory_store(smdb_table__Host_Table);
  static auto* vSwitches = new cairn::test::memory_store(smdb_table__subscriberConfig);
  static auto* vRouters = new cairn::test::memory_store(smdb_table__realmConfig);
  static auto* variables = new cairn::test::memory_store(smdb_table__httpParsedVariable_table);
  services->put({"web1", "HTTP", "", "10.0.0.1", "", "TCP", "80"});
  kinds->put({"t1", "http", "80", ""});
  hostTable->put({"h1", "10.0.0.2", "rack 1"});
  ruleTests->failures["create_imp"] = 35;
  ruleTests->refusal = "a b&c %+\nline";
  vSwitches->put({"shop", "3"});
  vRouters->put({"front", "2"});
  variables->put({"cookie1", "user"});
  // The switch view's: a chassis with a card, ports with a gap, a LAG, a
  // mirror without its observer and a VLAN of another vSwitch.
  static auto* modules = new cairn::test::memory_store(smdb_table__www_boxView_moduleinfo);
  static auto* info = new cairn::test::memory_store(smdb_table__www_boxView_info);
  static auto* management = new cairn::test::memory_store(smdb_table__www_boxView_ethmgmt);
  static auto* portList = new cairn::test::memory_store(smdb_table__www_boxView_ports);
  static auto* lags = new cairn::test::memory_store(smdb_table__www_boxView_lag);
  static auto* mirrors = new cairn::test::memory_store(smdb_table__www_boxView_mirror);
  static auto* systemVlans = new cairn::test::memory_store(smdb_table__systemVlan);
  static auto* vlans = new cairn::test::memory_store(smdb_table__www_boxView_vlan);
  static auto* fans = new cairn::test::memory_store(smdb_table__www_boxView_fans);
  modules->put({"systemBoard", "KX20"});
  modules->put({"functionCard1", "Vessick"});
  info->put({"eth.1.1", "copperGig", "linkPass"});
  info->put({"eth.1.4", "fastEthernet", "linkFail"});
  management->put({"ethMgmt.0", "linkPass"});
  portList->put({"eth.1.1", "copperGig", "00:01:02:03:04:05", "complete", "up"});
  lags->put({"lag.1", "lag.1", "enabled", "up", "", "", "eth.1.2", "eth.1.2;;eth.1.3"});
  mirrors->put({"eth.1.5", "", "enabled", "in", "down"});
  systemVlans->put({"blue", "1", "3", "1"});
  vlans->put({"blue", "vlan.1", "1", "", "", "", "", "eth.1.1 lag.1"});
  fans->put({"fast", "working"});
}

void setUp() {
  cairn::smdb_table::init_all_offsets();
  cairn::test::tp::register_commands();
  fill_tables();
  xmlInitParser();
}

void take(const uint8_t* data, size_t size) {
  static const char* const kProfiles[] = {"systemAdmin", "systemOperator", "vSwitchAdmin", "vSwitchOperator"};
  const uint8_t choice = size ? data[0] : 0;
  authentication::authRequestOrderV1 session;
  std::strcpy(session.user, "admin");
  std::strcpy(session.profile, kProfiles[choice & 3]);
  session.vSwitch = choice & 2 ? 3 : 0;
  std::vector<char> query(data + (size ? 1 : 0), data + size);
  query.push_back(0);
  char user[] = "admin", client[] = "10.1.1.1", path[] = "/cgi/xml";
  cairn::wwwCommon request{};
  request.session = choice & 0x80 ? nullptr : &session;
  request.profile = kProfiles[choice & 3];
  request.clientAddress = client;
  request.user = user;
  request.path = path;
  request.query = query.data();
  request.sessionVSwitch = session.vSwitch;
  request.vSwitchNumber = session.vSwitch;
  request.sessionType = choice & 0x40 ? cairn::kSessionHttps : cairn::kSessionHttp;
  cairn::HttpResponse response = cairn::kResponseServerError;
  char* body = cairn::XmlApi::ProcessRequest(&request, &response);
  if (!body) {
    if (response != cairn::kResponseNoPage) std::abort();
    return;
  }
  if (response != cairn::kResponsePage) std::abort();
  const std::string_view text(body);
  // The wizard's writes answer the movie's name=value form, on one line;
  // the movies' pages are HTML; everything else is XML.
  if (text.starts_with("result=") || text.starts_with("<HTML>")) {
    if (text.starts_with("result=") && text.find('\n') != std::string_view::npos) std::abort();
    loadmod::free(body);
    return;
  }
  xmlDocPtr document = xmlReadMemory(body, int(std::strlen(body)), "feed.xml", nullptr, XML_PARSE_NONET);
  if (!document) std::abort();  // a body that is no well-formed document
  xmlFreeDoc(document);
  loadmod::free(body);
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
