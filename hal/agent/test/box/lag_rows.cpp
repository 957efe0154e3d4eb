// The LAG rows client of the agents' LAG box test, a management application
// doing what an operator does to make a link-aggregation group, VLANs over
// it and the vRouter's addresses on them: the process "lagRows" creates the
// LAG "lag1" (strata's lag.1) of eth.1.2 and eth.1.3 and the vSwitch "v67"
// through the broker; once the test has named the vRouter whose VLAN module
// the vSwitch runs (step 0, "realm <vSwitch> <vRouter>"), it creates VLAN
// 20 ("v20") there of the LAG, eth.1.1, eth.1.4, eth.1.5 and eth.1.7, and
// VLAN 21 ("v21") of eth.1.6, enables forwarding in that vRouter and gives
// the VLANs the vRouter's addresses 192.0.2.1/24 and 198.51.100.1/24. Then
// it takes the test's further steps, as the VLAN rows client does (step
// <n> is the file "/ftl0/step.<n>" in the volume):
//   "ping <host> <count>"          the vRouter pings the host (webIpPing),
//                                  logged "<n> ping <code> <ok> <result>";
//   "stp <vlanId> <port> <state>"  the member's spanning-tree admin state,
//                                  logged "<n> stp <code>".
// Each answer goes to "/ftl0/lag_rows.log".
#include <cstdio>
#include <string>

#include "cairn/broker/broker_client.h"
#include "cairn/broker/sig_iterator.h"
#include "cairn/platform/ppc/startup_module.h"
#include "cairn/smdb/smdb_row.h"
#include "client_log.h"
#include "lag_rows_tables.h"
#include "loadmod/lmdef.h"
#include "mgmt_box.h"

namespace lag_rows_box {
namespace {

namespace box_test = strata::box_test;

void log(const std::string& line) { anvil_box::appendLine("/ftl0/lag_rows.log", line); }

// `what` and the answers of the rows `rows` of `table` created in `env`.
// The LAG's process starts after its lagId row, and its layer comes up in
// its own time: until then its rows and the VLAN's join of it are refused,
// so a refusal is asked again (createRowOnceTaken), and the last
// one once more for its text, which follows its code.
void createAll(const std::string& what, cairn::smdb_table& table, cairn::cairn_env* env,
               std::initializer_list<std::initializer_list<const char*>> rows) {
  std::string line = what;
  for (const auto& fields : rows) {
    const cairn::cairn_err result = box_test::createRowOnceTaken(table, env, fields);
    line += " " + std::to_string(result);
    if (result != cairn::CAIRN_SUCCESS) {
      cairn::sig_iterator it(table, env);
      unsigned fx = 0;
      for (const char* text : fields) it.row().fromString(fx++, text);
      it.create();
      line += " [" + std::to_string(it.result()) + " " + it.getErrorText(false) + "]";
    }
  }
  log(line);
}

// The vRouter's ping of `host`, `count` echoes, as the web front end asks
// it: "<code> <ok> <the session's text>", the text's lines joined by '|'.
std::string ping(cairn::cairn_env* env, const std::string& host, const std::string& count) {
  constexpr unsigned kHost = 0, kCount = 1, kResult = 11, kOk = 12;  // webIpPing's fields
  cairn::sig_iterator it(tables::smdb_table__webIpPing, env);
  it.row().fromString(kHost, host.c_str());
  it.row().fromString(kCount, count.c_str());
  it.create();
  std::string text = it.row().toString(kResult);
  for (char& c : text)
    if (c == '\n') c = '|';
  return std::to_string(it.result()) + " " + it.row().toString(kOk) + " " + text;
}

// The spanning-tree admin state `state` of VLAN `vlanId`'s member `port`:
// the answer's code.
std::string stpAdmin(cairn::cairn_env* env, const std::string& vlanId, const std::string& port,
                     const std::string& state) {
  constexpr unsigned kVlanId = 0, kPort = 1, kAdminState = 3;  // VLANStpInterfaceConfig's fields
  return std::to_string(
      box_test::modifyRow(tables::smdb_table__VLANStpInterfaceConfig, env,
                          {{kVlanId, vlanId.c_str()}, {kPort, port.c_str()}, {kAdminState, state.c_str()}}));
}

// The answer to the step `command`, from its verb.
std::string step(cairn::cairn_env* env, const std::string& command) {
  char verb[16] = {}, a[32] = {}, b[32] = {}, c[32] = {};
  const int words = std::sscanf(command.c_str(), "%15s %31s %31s %31s", verb, a, b, c);
  if (words == 3 && std::string(verb) == "ping") return "ping " + ping(env, a, b);
  if (words == 4 && std::string(verb) == "stp") return "stp " + stpAdmin(env, a, b, c);
  return "unknown step: " + command;
}

void lagRows_main(int, char**) {
  cairn::module::startup("cairn0");
  cairn::hunt_broker();
  createAll("lagId", tables::smdb_table__lagId, nullptr, {{"lag1"}});
  createAll("lagAddPort", tables::smdb_table__lagAddPort, nullptr, {{"lag1", "eth.1.2"}, {"lag1", "eth.1.3"}});
  createAll("vSwitch", tables::smdb_table__subscriberConfig, nullptr, {{"v67"}});
  unsigned vSwitch = 0, vRouter = 0;
  std::sscanf(anvil_box::awaitStep(0).c_str(), "realm %u %u", &vSwitch, &vRouter);
  const cairn::refp<cairn::cairn_env> env = box_test::inSubRealm(vSwitch << 8 | vRouter);
  createAll("vlanId", tables::smdb_table__vlanId, env.get(), {{"v20", "20"}, {"v21", "21"}});
  createAll("vlanIfAdd", tables::smdb_table__vlanIfAdd, env.get(),
            {{"v20", "lag.lag1"},
             {"v20", "eth.1.1"},
             {"v20", "eth.1.4"},
             {"v20", "eth.1.5"},
             {"v20", "eth.1.7"},
             {"v21", "eth.1.6"}});
  // Before the addresses: the IP layer installs a route in the NPs only
  // while it forwards.
  constexpr unsigned kForwarding = 0;  // ipCfg's field
  log("forwarding " +
      std::to_string(box_test::modifyRow(tables::smdb_table__ipCfg, env.get(), {{kForwarding, "enabled"}})));
  createAll("ipIfAddr", tables::smdb_table__ipIfAddr, env.get(),
            {{"vlan.v20", "192.0.2.1", "255.255.255.0"}, {"vlan.v21", "198.51.100.1", "255.255.255.0"}});
  for (int n = 1;; ++n) log(std::to_string(n) + " " + step(env.get(), anvil_box::awaitStep(n)));
}

}  // namespace

VAZI_POCDEF(lagRows_main, loadmod::VAZI_ANCHOR_ADDRESS + 0x30, "lagRows", "1.0", 0, lagRows_main, 32768, 20, 0, 262144,
            loadmod::vazi_default_sigsizes, 262144, 0, "%p");

}  // namespace lag_rows_box
