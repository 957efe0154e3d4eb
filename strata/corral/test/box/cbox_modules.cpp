// The processes of corral's box test, in one test module in anvil's place on
// the default box: the fake agent "anvil" with its virtual-services service;
// a probe that follows the events of the vSwitches' corral processes (their
// debug lines, the agent library's "registering tables" and "replay done")
// and writes each to "/ftl0/corral_box.log" as "<name> <event> <text>"; and
// a management application that makes the vSwitch "c1" through the broker
// ("created <result>"), notes each registration of a corral with the agent
// ("hal 0x11a0 vSwitch <n>"), makes the host "web" (10.1.1.1) in the vSwitch
// once the test writes /ftl0/host ("host <result>"), gives the vRouter that
// corral stacked on for the host (vRouter "default") the interface 10.1.1.100/24
// over the simulator's port eth.1.1, its link up, once the test writes
// /ftl0/interface ("interface <result>"), makes the real services rs1 to rs26
// of the host, the group "sg" listing them and the L4FULCRUM service "shop"
// (10.1.1.50, TCP 80) once the test writes /ftl0/services ("group <result>",
// "services <result>", noting the agent's service adds "hal 0x11a4 vs <index>" and
// group batches "hal <number> <count> <last>"), disables that vRouter once the test
// writes /ftl0/disable ("disabled <result>") and enables it again once the test
// writes /ftl0/enable ("enabled <result>"), makes the redundancy node 1 once the test
// writes /ftl0/node ("node <result>") and gives it a new hello time, which
// elects it, once the test writes /ftl0/elect ("hello time <result>"), kills
// the agent, which the module starts again, once the test writes /ftl0/agent
// ("agent killed"), and deletes the vSwitch once the test writes /ftl0/delete ("deleted <result>",
// then "ended" once the corral that raised the latest event has ended).
// Between its steps it reads the vRouter's ARP entries through the broker
// each time the test writes /ftl0/arp.<n> (from 0): "arp <n>:" and each
// entry as " [<interface> <address> <type>]". When the flash holds
// /ftl0/layer7, /ftl0/e2e or /ftl0/compiler, it runs that test's steps
// instead once the vSwitch is made (makeLayer7Services, makeEveryService,
// restartTheCompiler).

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "cairn/broker/broker_client.h"
#include "cairn/broker/sig_iterator.h"
#include "cairn/smdb/smdb_row.h"
#include "cairn/platform/ppc/startup_module.h"
#include "cbox_record.h"
#include "cbox_tables_tables.h"
#include "evtMgr/evtmgr_signals.h"
#include "hal/agent/hal_signals.h"
#include "loadmod/lmdef.h"
#include "loadmod/signals/event_signals.h"
#include "mgmt_box.h"
#include "ose/bytes.h"
#include "ose/files.h"
#include "sim_box.h"

namespace corral_box {
namespace {

using namespace loadmod;
namespace box_test = strata::box_test;

// The events followed: corral's debug line, and the agent library's start
// of its registrations and end of its replays.
constexpr uint32_t kDebugLine = 0x310001, kRegistering = 0x29000e, kReplayDone = 0x290010;
constexpr uint32_t kFollowed[] = {kDebugLine, kRegistering, kReplayDone};
// A vSwitch's registration with the agent, its vSwitch at byte 28.
constexpr ose::SIGSELECT kCorralRegister = 0x11a0;
constexpr uint32_t kRegisterVSwitch = 28;

void log(const std::string& line) { box_test::log(line + "\n", "/ftl0/corral_box.log"); }

// The vSwitch's share of card 1: a tenth guaranteed, the whole card at most.
cairn::cairn_err createEngineShare(cairn::cairn_env* env) {
  return box_test::createFields(tables::smdb_table__serviceEngineBandwidthResource, env,
                                {{0, "functionCard1"}, {2, "10"}, {3, "100"}});
}

// The corral process that raised the latest event followed, and its
// vSwitch (0 until one spoke); the vRouter its latest downlink came up to.
ose::PROCESS g_corral = 0;
uint32_t g_vSwitch = 0;
uint32_t g_vRouter = 0;

// How late the end-to-end run's agent answers a service's add: more than
// two of corral's ticks.
constexpr ose::OSTIME kLateServiceAdd = 2500;

// The simulator's port eth.1.1.
constexpr uint32_t kPort1 = 0x81010000;

bool exists(const char* path) {
  const int fd = ose::open(path, ose::EFS_O_RDONLY);
  if (fd >= 0) ose::close(fd);
  return fd >= 0;
}

// The agent with its services and the simulator's ports, as the port
// service of the box's first network processor. The module starts the
// process again when it is killed: the services and ports are added once.
void anvil_main(int, char**) {
  static const bool ported = [] {
    box_test::addSimPorts(box_test::agent(),
                          std::string(hal::kHalPortService) + ":" + std::to_string(hal::kHalPortServiceBase));
    return true;
  }();
  (void)ported;
  // The end-to-end run answers each service's add late, so that its create
  // waits across ticks of corral's and shows its progress.
  if (exists("/ftl0/e2e"))
    box_test::agent().plan(hal::HalCorralVirtualServiceAddSig::kNumber, hal::test::Answer::late, kLateServiceAdd);
  box_test::agent().run();
}

void follow_events() {
  ose::PROCESS evtMgr = 0;
  while (!ose::hunt(evtMgr::kEvtMgrProcess, 0, &evtMgr, nullptr)) ose::delay(100);
  for (uint32_t id : kFollowed) evtMgr::register_observer(evtMgr, id);
}

std::string text_at(ose::SIGNAL* sig, uint32_t at, uint32_t most) {
  const uint32_t size = ose::sigsize(&sig);
  if (size <= at) return {};
  const char* text = reinterpret_cast<const char*>(sig) + at;
  return std::string(text, ose::text_length(sig, at, std::min(most, size - at)));
}

void probe_main(int, char**) {
  follow_events();
  for (;;) {
    ose::SIGNAL* sig = ose::receive(ose::kAnySignal);
    if (ose::get32(sig, 0) == evtMgr::EVT_MGR_EVENT && ose::sigsize(&sig) >= EVT_HEADER_BYTES) {
      const std::string name = text_at(sig, EVT_OFF_NAME, 20);
      if (name.rfind("corral", 0) == 0) {
        g_corral = ose::get32(sig, EVT_OFF_PID);
        g_vSwitch = uint32_t(std::strtoul(name.c_str() + std::strlen("corral."), nullptr, 10));
        const uint32_t id = ose::get32(sig, EVT_OFF_ID);
        const char* what = id == kRegistering ? "registering" : id == kReplayDone ? "replay-done" : "debug";
        const std::string text = text_at(sig, EVT_HEADER_BYTES, ose::sigsize(&sig));
        constexpr std::string_view kUpTo = "Sending routes to VIPR for vrouter ";
        if (text.starts_with(kUpTo)) g_vRouter = uint32_t(std::strtoul(text.c_str() + kUpTo.size(), nullptr, 10));
        std::string line = name + " " + what + " ";
        line += text;
        log(line);
      }
    }
    ose::free_buf(&sig);
  }
}

// corral's requests that configure the data path: those between its
// registration (0x11a0, which names the process) and the agent's attach,
// without the counter queries, whose answers change.
bool isDataPathRequest(ose::SIGSELECT number) {
  return number > kCorralRegister && number < hal::HalCorralAttachSig::kNumber &&
         number != hal::HalCorralVirtualServiceQuerySig::kNumber &&
         number != hal::HalCorralRealServiceQuerySig::kNumber;
}

// Whether `from` lives and is not a corral process: the health checker
// writes the agent's target tables too.
bool fromAnotherLayer(ose::PROCESS from) {
  std::string name;
  uint32_t card = 0;
  return ose::get_name_and_card(from, &name, &card) && name.rfind("corral", 0) != 0;
}

// Notes the agent's registrations of corral processes, and its service adds
// and group batches, that came since the last call; writes each data-path
// request with its fields (after the header) to "/ftl0/corral_hal.log".
void noteRegistrations() {
  static size_t seen = 0;
  const auto& requests = box_test::agent().requests;
  for (; seen < requests.size(); ++seen) {
    const hal::test::FakeRequest& r = requests[seen];
    if (isDataPathRequest(r.number) && !fromAnotherLayer(r.from))
      recordRequest("/ftl0/corral_hal.log", r.number, r.bytes, hal::HalHeader::kSize);
    if (r.number == kCorralRegister) log("hal 0x11a0 vSwitch " + std::to_string(r.u8(kRegisterVSwitch)));
    if (r.number == hal::HalCorralVirtualServiceAddSig::kNumber)
      log("hal 0x11a4 vs " +
          std::to_string(r.u32(hal::HalCorralVirtualServiceAddSig::kRecord + hal::hal_virtual_service_s::kVsId)));
    if (r.number == hal::HalCorralServiceGroupAddSig::kNumber)
      log("hal 0x11ae " + std::to_string(r.u32(hal::HalCorralServiceGroupAddSig::kCount)) + " " +
          std::to_string(r.u8(hal::HalCorralServiceGroupAddSig::kLast)));
    if (r.number == hal::HalCorralRealServiceAddSig::kNumber)
      log("hal 0x11d4 " + std::to_string(r.u32(hal::HalCorralRealServiceAddSig::kCount)) + " " +
          std::to_string(r.u8(hal::HalCorralRealServiceAddSig::kLast)));
  }
}

// A row of `table` with the texts of the fields `fields` (index, text)
// created through the broker in `env`, asked again while no owner serves
// it: the answer's code.
cairn::cairn_err createFields(cairn::smdb_table& table, cairn::cairn_env* env,
                              std::initializer_list<std::pair<unsigned, const char*>> fields) {
  cairn::cairn_err code = cairn::CAIRN_NO_TABLE;
  for (int tries = 0; tries < 300; ++tries, ose::delay(200)) {
    cairn::sig_iterator it(table, env);
    for (const auto& [fx, text] : fields) it.row().fromString(fx, text);
    it.create();
    code = it.result();
    if (code != cairn::CAIRN_NO_TABLE && code != cairn::CAIRN_APP_UNAVAILABLE) break;
  }
  return code;
}

// The real services rs1 to rs26 of the host "web", the group "sg" listing
// them and the L4FULCRUM service "shop" over it: the service's answer, or
// the first refusal.
cairn::cairn_err makeServices(cairn::cairn_env* inVSwitch) {
  constexpr int kRealServices = 26;
  std::string names;
  for (int i = 1; i <= kRealServices; ++i) {
    const std::string name = "rs" + std::to_string(i), port = std::to_string(1000 + i);
    const cairn::cairn_err code =
        box_test::createRow(tables::smdb_table__Real_Svc_Table, inVSwitch, {name.c_str(), "web", port.c_str()});
    if (code != cairn::CAIRN_SUCCESS) return code;
    names += (i > 1 ? "; " : "") + name;
  }
  const cairn::cairn_err code =
      box_test::createRow(tables::smdb_table__SG_Table, inVSwitch, {"sg", "weightedHash", names.c_str()});
  log("group " + std::to_string(code));
  if (code != cairn::CAIRN_SUCCESS) return code;
  const std::string vrouter = "c1:default";
  return createFields(
      tables::smdb_table__CORRAL, inVSwitch,
      {{0, "shop"}, {1, "L4FULCRUM"}, {2, vrouter.c_str()}, {3, "10.1.1.50"}, {5, "TCP"}, {6, "80"}, {9, "sg"}});
}

// A request in the vRouter corral stacked on last.
cairn::refp<cairn::cairn_env> inVRouter() { return box_test::inSubRealm(g_vSwitch << 8 | g_vRouter); }

constexpr unsigned kArpInterface = 0, kArpAddress = 1, kArpType = 4;  // ip_arp_dynamic's fields

// Answers the test's reads of the ARP entries that came since the last
// call.
void answerArpReads() {
  static int n = 0;
  for (; exists(("/ftl0/arp." + std::to_string(n)).c_str()); ++n)
    log("arp " + std::to_string(n) + ":" +
        box_test::rowsText(tables::smdb_table__ip_arp_dynamic, inVRouter().get(),
                           {kArpInterface, kArpAddress, kArpType}));
}

// Whether eth.1.1 carries an interface: its module is then told every
// second that its link is up, as it may take the notice only once the IP
// layer has stacked on it.
bool g_portInUse = false;

// Notes registrations, answers ARP reads and keeps the port's link up.
void serveTheTest() {
  static ose::OSTICK told = 0;
  noteRegistrations();
  answerArpReads();
  if (g_portInUse && ose::get_ticks() - told >= 1000) {
    told = ose::get_ticks();
    box_test::linkUp(box_test::agent().pid(), kPort1, box_test::find("eth.1"));
  }
}

// A service's state and message (" [<state> <message>]") once the data
// path took it: a new service reads "pending" until then, on a busy box for
// seconds. Read again every 500 ms, for 60 s at most.
std::string settledOper(cairn::cairn_env* env, const char* service) {
  std::string text;
  for (int tries = 0; tries < 120; ++tries, serveTheTest(), ose::delay(500)) {
    text = box_test::rowText(tables::smdb_table__CORRAL_oper, env, {service}, {3, 4});
    if (text.find("[pending") == std::string::npos) break;
  }
  return text;
}

// Serves the test until `path` exists.
void noteUntil(const char* path) {
  for (; !exists(path); ose::delay(100)) serveTheTest();
}

// The layer-7 services of the vSwitch, once the test writes
// /ftl0/layer7.go: a function card's share ("engine"), the host "web"
// with the real services rs1 to rs3 (ports 8081 to 8083), the
// group "sg" listing them, the object rule "images", the sorry data
// "oops", the request policies "qpImages" (forwarding to "sg") and
// "qpSorry" (answering with "oops"), the request transform "qtTag", and
// the HTTP services "site" (10.1.1.60, listing both policies and the
// transform) and "refusedSite" (10.1.1.61, listing "qpImages"), each
// result written as "<row> <result>"; then the state of both services
// read back by key ("oper <service> [<status> <message>]"), as the front
// ends read it, and "layer7 done"; the agent's requests noted until the
// test writes /ftl0/layer7.end. Never returns.
[[noreturn]] void makeLayer7Services() {
  noteUntil("/ftl0/layer7.go");
  const cairn::refp<cairn::cairn_env> inVSwitch = box_test::inSubRealm(g_vSwitch << 8);
  cairn::cairn_env* env = inVSwitch.get();
  const auto made = [](const char* row, cairn::cairn_err code) { log(std::string(row) + " " + std::to_string(code)); };
  made("engine", createEngineShare(env));
  made("host", box_test::createRow(tables::smdb_table__Host_Table, env, {"web", "10.1.1.1"}));
  for (const auto& [rs, port] : {std::pair{"rs1", "8081"}, {"rs2", "8082"}, {"rs3", "8083"}})
    made(rs, box_test::createRow(tables::smdb_table__Real_Svc_Table, env, {rs, "web", port}));
  made("group", box_test::createRow(tables::smdb_table__SG_Table, env, {"sg", "roundRobin", "rs1; rs2; rs3"}));
  made("rule", createFields(tables::smdb_table__ObjectRules, env, {{0, "images"}, {1, "url.path =~ \"/img\""}}));
  made("sorry", createFields(tables::smdb_table__SorryDataTable, env,
                             {{0, "oops"}, {1, "redirect"}, {2, "http://sorry.example/"}}));
  cairn::smdb_table& policies = tables::smdb_table__RequestPolicyTable;
  made("qpImages", createFields(policies, env, {{0, "qpImages"}, {1, "forward"}, {2, "images"}, {3, "sg"}, {4, "1"}}));
  made("qpSorry", createFields(policies, env, {{0, "qpSorry"}, {1, "sorry"}, {2, "images"}, {4, "2"}, {5, "oops"}}));
  made("qtTag",
       createFields(tables::smdb_table__RequestTransformTable, env, {{0, "qtTag"}, {1, "images"}, {2, "X-Tag: img"}}));
  cairn::smdb_table& services = tables::smdb_table__CORRAL;
  made("site", createFields(services, env,
                            {{0, "site"},
                             {1, "HTTP"},
                             {2, "c1:default"},
                             {3, "10.1.1.60"},
                             {5, "TCP"},
                             {6, "80"},
                             {7, "qpImages; qpSorry"},
                             {8, "qtTag"}}));
  made("refusedSite", createFields(services, env,
                                   {{0, "refusedSite"},
                                    {1, "HTTP"},
                                    {2, "c1:default"},
                                    {3, "10.1.1.61"},
                                    {5, "TCP"},
                                    {6, "80"},
                                    {7, "qpImages"}}));
  for (const char* service : {"site", "refusedSite"}) log(std::string("oper ") + service + settledOper(env, service));
  log("layer7 done");
  noteUntil("/ftl0/layer7.end");
  box_test::idle();
}

// The progress messages pushed to the end-to-end run's creates.
int g_pushes = 0;
bool countPush(cairn::smdb_iterator&) {
  ++g_pushes;
  return false;
}

// The service `fields` created through the broker as an operator's
// session asks (its progress pushed to it): "<name> <result> dots <n>".
void makeService(cairn::cairn_env* interactive, std::initializer_list<std::pair<unsigned, const char*>> fields) {
  g_pushes = 0;
  const cairn::cairn_err code = createFields(tables::smdb_table__CORRAL, interactive, fields);
  log(std::string(fields.begin()->second) + " " + std::to_string(code) + " dots " + std::to_string(g_pushes));
}

// The services of every type of the end-to-end run, once the test writes
// /ftl0/e2e.go, each result written as "<row> <result>": a function
// card's share ("engine"), the host "web" (10.1.1.1), the interface
// 10.1.1.100/24 over eth.1.1 of the vRouter corral stacked on for it, the
// real services rs1 to rs6 (ports 8081 to 8086), the groups g1 to g6 of one
// real service each, the object rule "images", the sorry data "oops", the request policies "qpImages"
// (forwarding to g5) and "qpSorry"; then the services, as
// makeService writes them: "l4" (L4FULCRUM over g1), "td" (TDLB, g2), "adv"
// (L4FULCRUM_ADV, g3), "ssl" (L4FULCRUM_SSL with "kp1", the pair the
// operator imported, g4), "site"
// (HTTP listing both policies) and "ftp" (FTPLB, passive ports 40000 to
// 40009, g6), at 10.1.1.51 to 10.1.1.56. Then it reads back what the
// front ends and the IP layer show: "oper <service> [<status> <message>]"
// of each service and "arp:" with the vRouter's ARP entries, writes
// "e2e done", and again, read anew, each time the test writes
// /ftl0/e2e.<n> (from 1): "oper..." and "arp <n>:", then "e2e <n> done".
// Never returns.
[[noreturn]] void makeEveryService() {
  noteUntil("/ftl0/e2e.go");
  const cairn::refp<cairn::cairn_env> inVSwitch = box_test::inSubRealm(g_vSwitch << 8);
  cairn::cairn_env* env = inVSwitch.get();
  const auto made = [](const std::string& row, cairn::cairn_err code) { log(row + " " + std::to_string(code)); };
  made("engine", createEngineShare(env));
  made("host", box_test::createRow(tables::smdb_table__Host_Table, env, {"web", "10.1.1.1"}));
  // The interface of the vRouter corral stacked on for the host, once it
  // did.
  for (int waited = 0; !g_vRouter && waited < 600; ++waited, ose::delay(100)) serveTheTest();
  g_portInUse = true;
  made("interface", box_test::createRow(tables::smdb_table__ipIfAddr, inVRouter().get(),
                                        {"eth.1.1", "10.1.1.100", "255.255.255.0"}));
  for (int i = 1; i <= 6; ++i) {
    const std::string rs = "rs" + std::to_string(i), port = std::to_string(8080 + i), group = "g" + std::to_string(i);
    made(rs, box_test::createRow(tables::smdb_table__Real_Svc_Table, env, {rs.c_str(), "web", port.c_str()}));
    made(group, box_test::createRow(tables::smdb_table__SG_Table, env, {group.c_str(), "roundRobin", rs.c_str()}));
  }
  made("rule", createFields(tables::smdb_table__ObjectRules, env, {{0, "images"}, {1, "url.path =~ \"/img\""}}));
  made("sorry", createFields(tables::smdb_table__SorryDataTable, env,
                             {{0, "oops"}, {1, "redirect"}, {2, "http://sorry.example/"}}));
  cairn::smdb_table& policies = tables::smdb_table__RequestPolicyTable;
  made("qpImages", createFields(policies, env, {{0, "qpImages"}, {1, "forward"}, {2, "images"}, {3, "g5"}, {4, "1"}}));
  made("qpSorry", createFields(policies, env, {{0, "qpSorry"}, {1, "sorry"}, {2, "images"}, {4, "2"}, {5, "oops"}}));

  cairn::refp<cairn::cairn_env> session = new cairn::cairn_env(true, cairn::CAIRN_APP_CLI);
  session->set_profile("admin", "cli", "local", "telnet", "systemAdmin");
  session->subRealm = g_vSwitch << 8;
  session->switch1 = true;  // takes push messages
  ose::set_envp(ose::current_process(), "PUSHMSG_HANDLER", reinterpret_cast<ose::OSADDRESS>(countPush));
  constexpr unsigned kType = 1, kVRouter = 2, kAddress = 3, kProtocol = 5, kPort = 6, kPolicies = 7, kGroup = 9,
                     kFtpPorts = 18, kKeyName = 31;
  const char* vRouter = "c1:default";
  makeService(session.get(), {{0, "l4"},
                              {kType, "L4FULCRUM"},
                              {kVRouter, vRouter},
                              {kAddress, "10.1.1.51"},
                              {kProtocol, "TCP"},
                              {kPort, "80"},
                              {kGroup, "g1"}});
  makeService(session.get(), {{0, "td"},
                              {kType, "TDLB"},
                              {kVRouter, vRouter},
                              {kAddress, "10.1.1.52"},
                              {kProtocol, "TCP"},
                              {kPort, "80"},
                              {kGroup, "g2"}});
  makeService(session.get(), {{0, "adv"},
                              {kType, "L4FULCRUM_ADV"},
                              {kVRouter, vRouter},
                              {kAddress, "10.1.1.53"},
                              {kProtocol, "TCP"},
                              {kPort, "80"},
                              {kGroup, "g3"}});
  makeService(session.get(), {{0, "ssl"},
                              {kType, "L4FULCRUM_SSL"},
                              {kVRouter, vRouter},
                              {kAddress, "10.1.1.54"},
                              {kProtocol, "TCP"},
                              {kPort, "443"},
                              {kGroup, "g4"},
                              {kKeyName, "kp1"}});
  makeService(session.get(), {{0, "site"},
                              {kType, "HTTP"},
                              {kVRouter, vRouter},
                              {kAddress, "10.1.1.55"},
                              {kProtocol, "TCP"},
                              {kPort, "80"},
                              {kPolicies, "qpImages; qpSorry"}});
  makeService(session.get(), {{0, "ftp"},
                              {kType, "FTPLB"},
                              {kVRouter, vRouter},
                              {kAddress, "10.1.1.56"},
                              {kProtocol, "TCP"},
                              {kPort, "21"},
                              {kGroup, "g6"},
                              {kFtpPorts, "40000-40009"}});
  ose::set_envp(ose::current_process(), "PUSHMSG_HANDLER", 0);
  const auto readBack = [&](const std::string& suffix) {
    for (const char* service : {"l4", "td", "adv", "ssl", "site", "ftp"})
      log(std::string("oper ") + service + settledOper(env, service));
    // The IP layer takes the host's entry once the interface's link is up.
    std::string entries;
    for (int tries = 0; entries.empty() && tries < 60; ++tries, serveTheTest(), ose::delay(500))
      entries = box_test::rowsText(tables::smdb_table__ip_arp_dynamic, inVRouter().get(),
                                   {kArpInterface, kArpAddress, kArpType});
    log("arp" + suffix + ":" + entries);
  };
  readBack("");
  log("e2e done");
  for (int n = 1;; ++n) {
    noteUntil(("/ftl0/e2e." + std::to_string(n)).c_str());
    readBack(" " + std::to_string(n));
    log("e2e " + std::to_string(n) + " done");
  }
}

// The rule editor's check of `text` in the vSwitch, as the front ends ask
// it: "<result> [<message>]", a newline of the message written "\\n".
std::string checkRule(cairn::cairn_env* inVSwitch, const char* text) {
  for (int tries = 0; tries < 300; ++tries, ose::delay(200)) {
    cairn::sig_iterator it(tables::smdb_table__www_vsw_testRule, inVSwitch);
    it.row().fromString(0, text);
    it.create();
    const cairn::cairn_err code = it.result();
    if (code == cairn::CAIRN_NO_TABLE || code == cairn::CAIRN_APP_UNAVAILABLE) continue;
    std::string message;
    for (char c : it.message()) message += c == '\n' ? std::string("\\n") : std::string(1, c);
    return std::to_string(code) + " [" + message + "]";
  }
  return "no owner";
}

// Whether the vSwitch's compiler "babel.<vSwitch>" runs.
bool compilerRuns() {
  ose::PROCESS pid = 0;
  return ose::hunt(("babel." + std::to_string(g_vSwitch)).c_str(), 0, &pid, nullptr);
}

// Waits up to 60 s for the compiler to run (or to be gone): whether it did.
bool awaitCompiler(bool runs) {
  for (int waited = 0; waited < 600; ++waited, ose::delay(100))
    if (compilerRuns() == runs) return true;
  return false;
}

// The vSwitch's compiler taken away and started again, once the test
// writes /ftl0/compiler.go: the rule editor's check through the broker of
// a good rule and of a bad one ("lint <result> [<message>]"); the
// vSwitch's load record of the compiler deleted through the broker, which
// has the application manager kill "babel.<vSwitch>" and keeps it away
// ("removed <result>", "compiler gone" or "compiler stays"); the good rule
// checked again ("lint down ..."), then "compiler away". Once the test
// writes /ftl0/compiler.up (it has roster started again, which makes the
// vSwitch's records anew): "compiler back" or "compiler missing", the good
// rule checked again ("lint up ..."); the HTTP service "site" (10.1.1.60)
// whose policy "qpImages" forwards URIs "/images/*" (object rule "images")
// to the group "sg" of the real service "rs1" of the host "web", with a
// function card's share, each row "<row> <result>", its state read back
// ("oper site [<status> <message>]"), then "compiler done". Never returns.
[[noreturn]] void restartTheCompiler() {
  noteUntil("/ftl0/compiler.go");
  const cairn::refp<cairn::cairn_env> inVSwitch = box_test::inSubRealm(g_vSwitch << 8);
  cairn::cairn_env* env = inVSwitch.get();
  constexpr const char* kGood = "true";
  log("lint " + checkRule(env, kGood));
  log("lint " + checkRule(env, "METHOD =="));
  const std::string vSwitch = std::to_string(g_vSwitch);
  log("removed " + std::to_string(box_test::removeRow(tables::smdb_table__loadRecords, nullptr,
                                                      {vSwitch.c_str(), "0", "babel", "0"})));
  log(awaitCompiler(false) ? "compiler gone" : "compiler stays");
  log("lint down " + checkRule(env, kGood));
  log("compiler away");
  noteUntil("/ftl0/compiler.up");
  log(awaitCompiler(true) ? "compiler back" : "compiler missing");
  log("lint up " + checkRule(env, kGood));
  // An HTTP service whose request policy forwards images to a group, which
  // the new compiler compiles.
  const auto made = [](const char* row, cairn::cairn_err code) { log(std::string(row) + " " + std::to_string(code)); };
  made("engine", createEngineShare(env));
  made("host", box_test::createRow(tables::smdb_table__Host_Table, env, {"web", "10.1.1.1"}));
  made("rs1", box_test::createRow(tables::smdb_table__Real_Svc_Table, env, {"rs1", "web", "8081"}));
  made("group", box_test::createRow(tables::smdb_table__SG_Table, env, {"sg", "roundRobin", "rs1"}));
  made("rule", createFields(tables::smdb_table__ObjectRules, env, {{0, "images"}, {1, "URI matches \"/images/*\""}}));
  made("qpImages", createFields(tables::smdb_table__RequestPolicyTable, env,
                                {{0, "qpImages"}, {1, "forward"}, {2, "images"}, {3, "sg"}, {4, "1"}}));
  made("site",
       createFields(
           tables::smdb_table__CORRAL, env,
           {{0, "site"}, {1, "HTTP"}, {2, "c1:default"}, {3, "10.1.1.60"}, {5, "TCP"}, {6, "80"}, {7, "qpImages"}}));
  log("oper site" + settledOper(env, "site"));
  log("compiler done");
  noteUntil("/ftl0/compiler.end");
  box_test::idle();
}

void asker_main(int, char**) {
  cairn::module::startup("cairn0");
  cairn::hunt_broker();
  cairn::smdb_table& vSwitches = tables::smdb_table__subscriberConfig;
  log("created " + std::to_string(box_test::createRow(vSwitches, nullptr, {"c1"})));
  if (exists("/ftl0/layer7")) makeLayer7Services();
  if (exists("/ftl0/e2e")) makeEveryService();
  if (exists("/ftl0/compiler")) restartTheCompiler();
  // A host of the vSwitch, in its vRouter "default"; that vRouter disabled
  // and enabled again.
  noteUntil("/ftl0/host");
  const cairn::refp<cairn::cairn_env> inVSwitch = box_test::inSubRealm(g_vSwitch << 8);
  log("host " +
      std::to_string(box_test::createRow(tables::smdb_table__Host_Table, inVSwitch.get(), {"web", "10.1.1.1"})));
  // The interface, as an operator gives it in the vRouter's mode.
  noteUntil("/ftl0/interface");
  g_portInUse = true;
  log("interface " + std::to_string(box_test::createRow(tables::smdb_table__ipIfAddr, inVRouter().get(),
                                                        {"eth.1.1", "10.1.1.100", "255.255.255.0"})));
  noteUntil("/ftl0/services");
  log("services " + std::to_string(makeServices(inVSwitch.get())));
  // Request transforms as an operator enters them: a header whose name
  // holds a blank is refused, a plain one stored.
  cairn::smdb_table& transforms = tables::smdb_table__RequestTransformTable;
  log("transform refused " +
      std::to_string(createFields(transforms, inVSwitch.get(), {{0, "qt1"}, {1, "rule"}, {2, "X A: b"}})));
  log("transform " +
      std::to_string(createFields(transforms, inVSwitch.get(), {{0, "qt2"}, {1, "rule"}, {2, "X-A: b"}})));
  // The service's state and the summary, as the front ends read them by key.
  log("oper" + settledOper(inVSwitch.get(), "shop"));
  log("summary" + box_test::rowText(tables::smdb_table__VS_Summary, inVSwitch.get(), {}));
  cairn::smdb_table& vRouters = tables::smdb_table__realmConfig;
  noteUntil("/ftl0/disable");
  log("disabled " + std::to_string(box_test::modifyRow(vRouters, inVSwitch.get(), {{0, "default"}, {3, "disabled"}})));
  noteUntil("/ftl0/enable");
  log("enabled " + std::to_string(box_test::modifyRow(vRouters, inVSwitch.get(), {{0, "default"}, {3, "enabled"}})));
  // The redundancy node: made, then elected by a new hello time.
  cairn::smdb_table& nodes = tables::smdb_table__TANDEMNode;
  noteUntil("/ftl0/node");
  log("node " + std::to_string(box_test::createRow(nodes, nullptr, {"1"})));
  noteUntil("/ftl0/elect");
  log("hello time " + std::to_string(box_test::modifyRow(nodes, nullptr, {{0, "1"}, {4, "2"}})));
  // The agent killed; the module starts it again, with the tables it kept.
  noteUntil("/ftl0/agent");
  box_test::agent().kill();
  log("agent killed");
  noteUntil("/ftl0/delete");
  const ose::PROCESS corral = g_corral;
  // The broker was started again meanwhile.
  cairn::hunt_broker();
  log("deleted " + std::to_string(box_test::removeRow(vSwitches, nullptr, {"c1"})));
  box_test::awaitEnd(corral);
  log("ended");
  box_test::idle();
}

constexpr uint32_t At(uint32_t i) { return VAZI_ANCHOR_ADDRESS + 0x30 * i; }

}  // namespace

VAZI_POCDEF(anvil_main, At(1), "anvil", "1.0", 0, anvil_main, 16384, 20, 0, 262144, vazi_default_sigsizes, 262144, 0,
            "%p");
VAZI_POCDEF(probe_main, At(2), "probe", "1.0", 0, probe_main, 16384, 20, 0, 65536, vazi_default_sigsizes, 65536, 0,
            "%p");
VAZI_POCDEF(asker_main, At(3), "asker", "1.0", 0, asker_main, 32768, 20, 0, 65536, vazi_default_sigsizes, 65536, 0,
            "%p");

}  // namespace corral_box
