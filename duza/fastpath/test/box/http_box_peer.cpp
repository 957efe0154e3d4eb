// The operator of the HTTP engine's box test, a test module on the
// management card and on the slice's card. On the management card its
// process "httpRows" makes the vSwitch "h1" through the broker and waits
// for its OSM ("osm <vSwitch>"); on every card it then takes the lines the
// test writes into "/ftl0/rows" (the file is removed), one at a time, each
// logged with its answer's code into "/ftl0/http.log" ("<line> <code>", a
// read "<line> [<fields>]..."):
//   create <table> <field>=<text>|<field>=<text>...   a row in the vSwitch
//   remove <table> <key>                              a row by its key
//   row <table> <key>                                 the row as the broker shows it
//   shell <command line>                              through the card's shell daemon
//   vswitch <name>                                    the rows that follow in vSwitch <name>,
//                                                     made first when new (answered once its
//                                                     OSM registered, "osm <name> <vSwitch>")
//   vswitch <name> remove                             the vSwitch removed
// The rows go to the management card's broker; the slice's card runs only
// the shell lines (the fast path's commands are registered there).

#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "box_calls.h"
#include "cairn/broker/broker_client.h"
#include "cairn/platform/ppc/startup_module.h"
#include "duza/system/util/oasputil.h"
#include "http_box_tables_tables.h"
#include "loadmod/lmdef.h"
#include "mgmt_box.h"
#include "box/osm_names.h"
#include "sim_box.h"

namespace http_box {
namespace {

using namespace loadmod;
namespace box_test = strata::box_test;
using osm_box::take_file;

void log(const std::string& line) { box_test::log(line + "\n", "/ftl0/http.log"); }

// The tables the test's lines name.
cairn::smdb_table* tableNamed(const std::string& name) {
  static const std::map<std::string, cairn::smdb_table*> known = {
      {"serviceEngineBandwidthResource", &tables::smdb_table__serviceEngineBandwidthResource},
      {"Host_Table", &tables::smdb_table__Host_Table},
      {"Real_Svc_Table", &tables::smdb_table__Real_Svc_Table},
      {"SG_Table", &tables::smdb_table__SG_Table},
      {"ObjectRules", &tables::smdb_table__ObjectRules},
      {"CookiePersistence", &tables::smdb_table__CookiePersistence},
      {"RequestPolicyTable", &tables::smdb_table__RequestPolicyTable},
      {"RequestTransformTable", &tables::smdb_table__RequestTransformTable},
      {"ResponseTransformTable", &tables::smdb_table__ResponseTransformTable},
      {"SorryDataTable", &tables::smdb_table__SorryDataTable},
      {"ProxyIPTable", &tables::smdb_table__ProxyIPTable},
      {"CORRAL", &tables::smdb_table__CORRAL},
      {"VS_L5_Stats", &tables::smdb_table__VS_L5_Stats},
      {"RS_L5_Stats", &tables::smdb_table__RS_L5_Stats},
      {"QP_L5_Stats", &tables::smdb_table__QP_L5_Stats},
  };
  const auto found = known.find(name);
  return found == known.end() ? nullptr : found->second;
}

std::vector<std::string> split(const std::string& text, char by) {
  std::vector<std::string> parts;
  std::istringstream in(text);
  for (std::string part; std::getline(in, part, by);) parts.push_back(part);
  return parts;
}

// "<field>=<text>|..." as the fields of a row.
box_test::FieldTexts fieldsOf(const std::string& text) {
  box_test::FieldTexts fields;
  for (const std::string& part : split(text, '|')) {
    const size_t equals = part.find('=');
    if (equals != std::string::npos) fields.emplace_back(std::stoul(part.substr(0, equals)), part.substr(equals + 1));
  }
  return fields;
}

// The vSwitches of the test, by name: the environment of its rows.
std::map<std::string, cairn::refp<cairn::cairn_env>> g_vSwitches;

// The vSwitch whose OSM registered besides those of `known` (0: none yet).
uint32_t newOsm(const std::map<uint32_t, bool>& known) {
  constexpr uint32_t kMostVSwitches = 16;
  for (uint32_t vSwitch = 1; vSwitch <= kMostVSwitches; ++vSwitch) {
    ose::PROCESS pid = 0;
    if (known.count(vSwitch) == 0 && ose::hunt(("OSM." + std::to_string(vSwitch)).c_str(), 0, &pid, nullptr))
      return vSwitch;
  }
  return 0;
}

// The vSwitch `name` made (unless known already) once its OSM registered:
// the environment of its rows (null when it did not come).
cairn::refp<cairn::cairn_env> vSwitchNamed(const std::string& name) {
  static std::map<uint32_t, bool> made;
  const auto known = g_vSwitches.find(name);
  if (known != g_vSwitches.end()) return known->second;
  log("created " + std::to_string(box_test::createRow(tables::smdb_table__subscriberConfig, nullptr, {name.c_str()})));
  uint32_t vSwitch = 0;
  for (int tries = 0; tries < 600 && (vSwitch = newOsm(made)) == 0; ++tries) ose::delay(100);
  log("osm " + (g_vSwitches.empty() ? "" : name + " ") + std::to_string(vSwitch));
  if (vSwitch == 0) return {};
  made[vSwitch] = true;
  return g_vSwitches[name] = box_test::inSubRealm(vSwitch << 8);
}

// A "vswitch" line: the rows' vSwitch chosen (made when new), or removed.
std::string vSwitchLine(const std::vector<std::string>& words, cairn::refp<cairn::cairn_env>& inVSwitch) {
  if (words.size() == 3 && words[2] == "remove") {
    g_vSwitches.erase(words[1]);
    return " " + std::to_string(box_test::removeRow(tables::smdb_table__subscriberConfig, nullptr, {words[1].c_str()}));
  }
  if (words.size() != 2) return " bad";
  cairn::refp<cairn::cairn_env> chosen = vSwitchNamed(words[1]);
  if (chosen.get() == nullptr) return " bad";
  inVSwitch = chosen;
  return " 0";
}

// What one of the test's lines answers.
std::string run(const std::string& line, cairn::refp<cairn::cairn_env>& inVSwitchRef) {
  const std::vector<std::string> words = split(line, ' ');
  if (words.size() < 2) return " bad";
  if (words[0] == "shell") return " " + std::to_string(cairn::box_test::run_shell_command(line.substr(6).c_str()));
  if (words[0] == "vswitch") return vSwitchLine(words, inVSwitchRef);
  cairn::cairn_env* inVSwitch = inVSwitchRef.get();
  cairn::smdb_table* table = tableNamed(words[1]);
  if (table == nullptr || inVSwitch == nullptr) return " bad";
  const std::string rest = words.size() > 2 ? line.substr(words[0].size() + words[1].size() + 2) : "";
  if (words[0] == "create") return " " + std::to_string(box_test::createFields(*table, inVSwitch, fieldsOf(rest)));
  if (words[0] == "row") return box_test::rowText(*table, inVSwitch, {rest.c_str()});
  if (words[0] == "remove") return " " + std::to_string(box_test::removeRow(*table, inVSwitch, {rest.c_str()}));
  return " bad";
}

void httpRows_main(int, char**) {
  cairn::refp<cairn::cairn_env> inVSwitch;
  if (duza::oasputil_GetSlotId() == 0) {
    cairn::module::startup("cairn0");
    cairn::hunt_broker();
    inVSwitch = vSwitchNamed("h1");
  }
  for (;; ose::delay(200)) {
    const std::string text = take_file("/ftl0/rows");
    for (const std::string& line : split(text, '\n'))
      if (!line.empty()) log(line + run(line, inVSwitch));
  }
}

}  // namespace

VAZI_POCDEF(httpRows_main, VAZI_ANCHOR_ADDRESS + 0x30, "httpRows", "1.0", 0, httpRows_main, 32768, 20, 0, 65536,
            vazi_default_sigsizes, 65536, 0, "%p");

}  // namespace http_box
