// The operator's road to the subscriber manager in the box, a test module:
// the process "roadRows" makes the vSwitch "r1" through the broker
// ("created <result>"), waits for its OSM's name ("osm <vSwitch>"), gives
// the vSwitch a share of both function cards, so that roster has a
// forwarding process started on each slice ("engines <results>"), then
// the host, two real services, the response policy "pp1" with its object
// rule and a group over each real service, the first with pp1 ("groups
// <results>"), a forwarding request policy per group ("policies <results>":
// "qp1" takes the GETs to sg1, "qp2" the URIs "/images/*" to sg2) and the
// TCP-terminated service "shop" over both policies ("service <result>").
// Then, every second, the statistics rows that the subscriber manager
// serves for them, read through the broker by their keys, then the rows
// of its walks of the SSL rows of the service and of the real services
// (in the order of their names), then each group's real service by its
// keys and the rows of its walk of the groups' real services (in the
// order of their names) ("stats [...]"),
// the service's operational state as corral shows it ("oper [shop <slot
// of its engine> <status>]"), and the command lines the test writes into
// "/ftl0/shell", each run through the shell daemon ("shell <line>
// <status>"), and, when the test asks for it, the box's saved events as
// an operator lists them, oldest first ("events [<level> <message>]..."),
// or its card's debug ring ("/ftl0/ring.txt").
// Once the test asks for them, two services more over the
// same policies, whose states follow on the "oper" line.
// Its lines go to "/ftl0/road.log".

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "board/debug_ring.h"
#include "box_calls.h"
#include "cairn/broker/broker_client.h"
#include "cairn/broker/sig_iterator.h"
#include "cairn/platform/ppc/startup_module.h"
#include "cairn/smdb/smdb_row.h"
#include "loadmod/lmdef.h"
#include "mgmt_box.h"
#include "osm_names.h"
#include "ose/arena.h"
#include "ose/files.h"
#include "ose/services.h"
#include "osm_road_tables_tables.h"
#include "sim_box.h"

namespace osm_box {
namespace {

using namespace loadmod;
namespace box_test = strata::box_test;

void log(const std::string& line) { box_test::log(line + "\n", "/ftl0/road.log"); }

std::string code(cairn::cairn_err result) { return " " + std::to_string(result); }

using Fields = std::initializer_list<std::pair<unsigned, const char*>>;

// A row of `table` with only the fields `fields` (field index, text) set,
// created through the broker and tried again while the table is not
// offered yet or its owner is not there.
cairn::cairn_err createFields(cairn::smdb_table& table, cairn::cairn_env* env, Fields fields) {
  cairn::cairn_err result = cairn::CAIRN_NO_TABLE;
  for (int tries = 0; tries < 300; ++tries, ose::delay(200)) {
    cairn::sig_iterator it(table, env);
    for (const auto& [field, text] : fields) it.row().fromString(field, text);
    it.create();
    result = it.result();
    if (result != cairn::CAIRN_NO_TABLE && result != cairn::CAIRN_APP_UNAVAILABLE) {
      if (result != cairn::CAIRN_SUCCESS) log("refused: " + it.getErrorText(true));
      break;
    }
  }
  return result;
}

// SG_Table's fields: name, selection, real services and, seventh, the
// response policies.
constexpr unsigned kSgName = 0, kSgSelection = 1, kSgRealServices = 2, kSgResponsePolicies = 7;

// The response policy of the first group, which returns the response, and
// the object rule it matches by.
std::string makeResponsePolicy(cairn::cairn_env* inVSwitch) {
  return code(box_test::createRow(tables::smdb_table__ObjectRules, inVSwitch, {"answers", "true"})) +
         code(box_test::createRow(tables::smdb_table__ResponsePolicyTable, inVSwitch, {"pp1", "return", "answers"}));
}

std::string makeGroups(cairn::cairn_env* inVSwitch) {
  return code(box_test::createRow(tables::smdb_table__Host_Table, inVSwitch, {"web", "10.1.1.1"})) +
         code(box_test::createRow(tables::smdb_table__Real_Svc_Table, inVSwitch, {"rs1", "web", "8001"})) +
         code(box_test::createRow(tables::smdb_table__Real_Svc_Table, inVSwitch, {"rs2", "web", "8002"})) +
         makeResponsePolicy(inVSwitch) +
         code(createFields(tables::smdb_table__SG_Table, inVSwitch,
                           {{kSgName, "sg1"},
                            {kSgSelection, "roundRobin"},
                            {kSgRealServices, "rs1"},
                            {kSgResponsePolicies, "pp1"}})) +
         code(box_test::createRow(tables::smdb_table__SG_Table, inVSwitch, {"sg2", "roundRobin", "rs2"}));
}

// RequestPolicyTable's fields: name, action, object rule and the group.
constexpr unsigned kQpName = 0, kQpAction = 1, kQpRule = 2, kQpGroup = 3;

// The object rules the policies match by.
std::string makeRules(cairn::cairn_env* inVSwitch) {
  return code(box_test::createRow(tables::smdb_table__ObjectRules, inVSwitch, {"gets", "METHOD is GET"})) +
         code(box_test::createRow(tables::smdb_table__ObjectRules, inVSwitch, {"images", "URI matches \"/images/*\""}));
}

std::string makePolicies(cairn::cairn_env* inVSwitch) {
  cairn::smdb_table& policies = tables::smdb_table__RequestPolicyTable;
  return makeRules(inVSwitch) +
         code(createFields(policies, inVSwitch,
                           {{kQpName, "qp1"}, {kQpAction, "forward"}, {kQpRule, "gets"}, {kQpGroup, "sg1"}})) +
         code(createFields(policies, inVSwitch,
                           {{kQpName, "qp2"}, {kQpAction, "forward"}, {kQpRule, "images"}, {kQpGroup, "sg2"}}));
}

// CORRAL's fields: name, type, vRouter, address, protocol, port and the
// request policies.
constexpr unsigned kName = 0, kType = 1, kVRouter = 2, kAddress = 3, kProtocol = 5, kPort = 6, kPolicies = 7;

cairn::cairn_err makeService(cairn::cairn_env* inVSwitch, const char* name, const char* address, const char* policies) {
  return createFields(tables::smdb_table__CORRAL, inVSwitch,
                      {{kName, name},
                       {kType, "HTTP"},
                       {kVRouter, "r1:default"},
                       {kAddress, address},
                       {kProtocol, "TCP"},
                       {kPort, "80"},
                       {kPolicies, policies}});
}

// Once the test writes "/ftl0/more" (which is removed), two services more,
// each over one request policy of "shop": "shop2" over qp2, which corral
// places on the engine with the fewest services, card 2's, and "shop3"
// over qp1, back on card 1's beside "shop" ("more <results>"). Whether
// they are made.
bool moreServices(cairn::cairn_env* inVSwitch) {
  if (take_file("/ftl0/more").empty()) return false;
  log("more" + code(makeService(inVSwitch, "shop2", "10.1.1.82", "qp2")) +
      code(makeService(inVSwitch, "shop3", "10.1.1.83", "qp1")));
  return true;
}

std::string engines(cairn::cairn_env* inVSwitch) {
  cairn::smdb_table& shares = tables::smdb_table__serviceEngineBandwidthResource;
  return code(box_test::createFields(shares, inVSwitch, {{0, "functionCard1"}, {2, "10"}, {3, "100"}})) +
         code(box_test::createFields(shares, inVSwitch, {{0, "functionCard2"}, {2, "10"}, {3, "100"}}));
}

// The rows " [...]" of `rows` in the order of their texts: a walk gives
// them by the indexes the broker chose.
std::string byName(const std::string& rows) {
  std::vector<std::string> each;
  for (size_t at = rows.find(" ["); at != std::string::npos;) {
    const size_t next = rows.find(" [", at + 1);
    each.push_back(rows.substr(at, next - at));
    at = next;
  }
  std::sort(each.begin(), each.end());
  std::string sorted;
  for (const std::string& row : each) sorted += row;
  return sorted;
}

// The statistics rows of the service, its policies, groups and real
// services, each read by its key through the broker (the subscriber
// manager serves them one by one), then the rows of the two SSL tables,
// which it walks (in the order of their names), and each group's real
// service by the keys of both, then as its walk of the groups' real
// services gives them (in the order of their names).
std::string statistics(cairn::cairn_env* inVSwitch) {
  std::string text = "stats";
  const auto add = [&](cairn::smdb_table& table, std::initializer_list<const char*> names) {
    for (const char* name : names) text += box_test::rowText(table, inVSwitch, {name});
  };
  add(tables::smdb_table__VS_L5_Stats, {"shop"});
  add(tables::smdb_table__QP_L5_Stats, {"qp1", "qp2"});
  add(tables::smdb_table__PP_L5_Stats, {"pp1"});
  add(tables::smdb_table__SG_L5_Stats, {"sg1", "sg2"});
  add(tables::smdb_table__RS_L5_Stats, {"rs1", "rs2"});
  for (cairn::smdb_table* walked : {&tables::smdb_table__VS_SSL_Stats, &tables::smdb_table__RS_SSL_Stats})
    text += byName(box_test::rowsText(*walked, inVSwitch));
  for (const auto& [group, member] : {std::pair{"sg1", "rs1"}, std::pair{"sg2", "rs2"}})
    text += box_test::rowText(tables::smdb_table__SG_L5_Summary_Stats, inVSwitch, {group, member});
  text += byName(box_test::rowsText(tables::smdb_table__SG_L5_Summary_Stats, inVSwitch));
  return text;
}

// The code of the first step of a walk of `table` through the broker.
cairn::cairn_err walkCode(cairn::smdb_table& table, cairn::cairn_env* inVSwitch) {
  cairn::sig_iterator it(table, inVSwitch);
  it.next();
  return it.result();
}

// Once the test writes "/ftl0/refuse" (which is removed), rows that the
// broker refuses: a create, a modify of a count and a delete of the
// service's statistics row, a walk of it (a table read by its key alone),
// a get of a group's summary row with a real service of the other group,
// a second service "shop" and a second request policy "qp1", each over
// another policy or group ("refused <codes>").
void refusedRows(cairn::cairn_env* inVSwitch) {
  if (take_file("/ftl0/refuse").empty()) return;
  constexpr ose::OSTIME kOnce = 1;
  cairn::smdb_table& vs = tables::smdb_table__VS_L5_Stats;
  cairn::cairn_err summary = cairn::CAIRN_SUCCESS;
  {
    cairn::sig_iterator it(tables::smdb_table__SG_L5_Summary_Stats, inVSwitch);
    it.row().fromString(0, "sg1");
    it.row().fromString(1, "rs2");
    it.get();
    summary = it.result();
  }
  log("refused" + code(box_test::createRow(vs, inVSwitch, {"shop"}, kOnce)) +
      code(box_test::modifyRow(vs, inVSwitch, {{0, "shop"}, {1, "999"}}, kOnce)) +
      code(box_test::removeRow(vs, inVSwitch, {"shop"}, kOnce)) + code(walkCode(vs, inVSwitch)) + code(summary) +
      code(box_test::createFields(tables::smdb_table__CORRAL, inVSwitch,
                                  {{kName, "shop"},
                                   {kType, "HTTP"},
                                   {kVRouter, "r1:default"},
                                   {kAddress, "10.1.1.81"},
                                   {kProtocol, "TCP"},
                                   {kPort, "81"},
                                   {kPolicies, "qp2"}},
                                  kOnce)) +
      code(box_test::createFields(tables::smdb_table__RequestPolicyTable, inVSwitch,
                                  {{kQpName, "qp1"}, {kQpAction, "forward"}, {kQpRule, "any"}, {kQpGroup, "sg2"}},
                                  kOnce)));
}

// Runs every line of "/ftl0/shell" through the shell daemon and removes
// the file.
void runShellCommands() {
  const std::string text = take_file("/ftl0/shell");
  for (size_t at = 0, end; at < text.size(); at = end + 1) {
    end = std::min(text.find('\n', at), text.size());
    const std::string line = text.substr(at, end - at);
    if (!line.empty()) log("shell " + line + " " + std::to_string(cairn::box_test::run_shell_command(line.c_str())));
  }
}

// Once the test writes "/ftl0/events" (which is removed), the event log
// that the logger keeps, oldest first, read through the broker: each
// event's level and text.
void savedEvents() {
  if (take_file("/ftl0/events").empty()) return;
  constexpr unsigned kLevel = 2, kMessage = 4;
  log("events" + box_test::rowsText(tables::smdb_table__lexEventList, nullptr, {kLevel, kMessage}));
}

// Once the test writes "/ftl0/ring" (which is removed), the text of the
// card's debug ring, where the processes of the card write their debug
// lines, into "/ftl0/ring.txt".
void debugRing() {
  if (take_file("/ftl0/ring").empty()) return;
  void* ring = nullptr;
  ose::bios_call(ose::bios_open("new_dbgprintf"), 0, reinterpret_cast<ose::OSADDRESS>(&ring));
  const std::string text = ring ? board::debug_ring_text(ose::toWord32(ring)) : "no ring\n";
  const int fd = ose::open("/ftl0/ring.new", ose::EFS_O_WRONLY | ose::EFS_O_CREAT | ose::EFS_O_TRUNC, 0644);
  ose::write(fd, text.data(), text.size());
  ose::close(fd);
  ose::rename("/ftl0/ring.new", "/ftl0/ring.txt");
}

void roadRows_main(int, char**) {
  cairn::module::startup("cairn0");
  cairn::hunt_broker();
  log("created" + code(box_test::createRow(tables::smdb_table__subscriberConfig, nullptr, {"r1"})));
  uint32_t vSwitch = 0;
  for (int tries = 0; tries < 600 && (vSwitch = registered_osm()) == 0; ++tries) ose::delay(100);
  log("osm " + std::to_string(vSwitch));
  const cairn::refp<cairn::cairn_env> inVSwitch = box_test::inSubRealm(vSwitch << 8);
  log("engines" + engines(inVSwitch.get()));
  log("groups" + makeGroups(inVSwitch.get()));
  log("policies" + makePolicies(inVSwitch.get()));
  log("service" + code(makeService(inVSwitch.get(), "shop", "10.1.1.80", "qp1; qp2")));
  std::vector<const char*> services = {"shop"};
  for (;;) {
    runShellCommands();
    savedEvents();
    debugRing();
    refusedRows(inVSwitch.get());
    if (moreServices(inVSwitch.get())) services.insert(services.end(), {"shop2", "shop3"});
    log(statistics(inVSwitch.get()));
    std::string oper = "oper";
    for (const char* service : services)
      oper += box_test::rowText(tables::smdb_table__CORRAL_oper, inVSwitch.get(), {service}, {0, 2, 3});
    log(oper);
    ose::delay(1000);
  }
}

}  // namespace

VAZI_POCDEF(roadRows_main, VAZI_ANCHOR_ADDRESS + 0x30, "roadRows", "1.0", 0, roadRows_main, 32768, 20, 0, 65536,
            vazi_default_sigsizes, 65536, 0, "%p");

}  // namespace osm_box
