// The VLAN rows client of the agents' VLAN box test, a management
// application doing what an operator does to make a VLAN: the process
// "vlanRows" makes the vSwitch "v66" through the broker; once the test has
// named the vRouter whose VLAN module the vSwitch runs (step 0, "realm
// <vSwitch> <vRouter>"), it creates VLAN 10 ("v10") there, adds eth.1.2,
// eth.1.3 and eth.1.4 to it and turns tagging on for eth.1.4. Step 0
// "realm <vSwitch> <vRouter> lag" makes instead the LAG "lag1" (strata's
// lag.1) of eth.1.2 and eth.1.3 and VLAN 10 of the LAG and eth.1.4, both
// untagged. Then it takes the test's further steps: "walk" reads the
// VLAN's address rows (which strata asks of the agent), "age <ms>" sets
// the age time of the card's NPs. Step <n> is the file "/ftl0/step.<n>"
// the test leaves in the volume; each answer goes to
// "/ftl0/vlan_rows.log". The spanning-tree box tests' step "stp <priority>
// <max age> <hello> <forward delay>" turns VLAN 10's spanning tree on, and
// "stp oper" reads its root cost and root port and each member's path
// cost.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "board/np_devices.h"
#include "cairn/broker/broker_client.h"
#include "cairn/platform/ppc/startup_module.h"
#include "client_log.h"
#include "hw/np4gs3/np_l2.h"
#include "loadmod/lmdef.h"
#include "mgmt_box.h"
#include "vlan_rows_tables.h"

namespace vlan_rows_box {
namespace {

namespace box_test = strata::box_test;

constexpr unsigned kTagging = 2;                  // vlanIfCfg's field
constexpr unsigned kRootCost = 4, kRootPort = 5;  // VLANStpOper's
constexpr unsigned kPort = 1, kPathCost = 4;      // VLANStpInterfaceConfig's

void log(const std::string& line) { anvil_box::appendLine("/ftl0/vlan_rows.log", line); }

// VLAN 10's spanning tree on at `priority` with its times while root.
cairn::cairn_err stp(cairn::cairn_env* env, unsigned priority, unsigned maxAge, unsigned hello, unsigned forwardDelay) {
  const std::string texts[] = {std::to_string(priority), std::to_string(maxAge), std::to_string(hello),
                               std::to_string(forwardDelay)};
  return box_test::modifyRow(tables::smdb_table__VLANStpConfig, env,
                             {{0, "10"},
                              {1, "enabled"},
                              {2, texts[0].c_str()},
                              {3, texts[1].c_str()},
                              {4, texts[2].c_str()},
                              {5, texts[3].c_str()}});
}

// VLAN 10 of eth.1.2, eth.1.3 and eth.1.4, tagging on eth.1.4.
void makeVlanOfPorts(cairn::cairn_env* env) {
  std::string adds = "vlanIfAdd";
  for (const char* port : {"eth.1.2", "eth.1.3", "eth.1.4"})
    adds += " " + std::to_string(box_test::createRow(tables::smdb_table__vlanIfAdd, env, {"v10", port}));
  log(adds);
  log("tagging " + std::to_string(box_test::modifyRow(tables::smdb_table__vlanIfCfg, env,
                                                      {{0, "v10"}, {1, "eth.1.4"}, {kTagging, "enabled"}})));
}

// The LAG lag1 of eth.1.2 and eth.1.3, and VLAN 10 of it and eth.1.4. The
// LAG's process starts after its lagId row and its layer comes up in its
// own time, refusing its members and the VLAN's join until then.
void makeVlanOverLag(cairn::cairn_env* env) {
  log("lagId " + std::to_string(box_test::createRow(tables::smdb_table__lagId, nullptr, {"lag1"})));
  std::string adds = "lagAddPort";
  for (const char* port : {"eth.1.2", "eth.1.3"})
    adds += " " + std::to_string(box_test::createRowOnceTaken(tables::smdb_table__lagAddPort, nullptr, {"lag1", port}));
  log(adds);
  adds = "vlanIfAdd";
  for (const char* port : {"lag.lag1", "eth.1.4"})
    adds += " " + std::to_string(box_test::createRowOnceTaken(tables::smdb_table__vlanIfAdd, env, {"v10", port}));
  log(adds);
}

// VLAN 10's root cost and root port, then each member's path cost.
std::string stpOper(cairn::cairn_env* env) {
  return box_test::rowText(tables::smdb_table__VLANStpOper, env, {"10"}, {kRootCost, kRootPort}) +
         box_test::rowsText(tables::smdb_table__VLANStpInterfaceConfig, env, {kPort, kPathCost});
}

void vlanRows_main(int, char**) {
  cairn::module::startup("cairn0");
  cairn::hunt_broker();
  log("vSwitch " + std::to_string(box_test::createRow(tables::smdb_table__subscriberConfig, nullptr, {"v66"})));
  unsigned vSwitch = 0, vRouter = 0;
  char variant[8] = {};
  std::sscanf(anvil_box::awaitStep(0).c_str(), "realm %u %u %7s", &vSwitch, &vRouter, variant);
  const cairn::refp<cairn::cairn_env> env = box_test::inSubRealm(vSwitch << 8 | vRouter);
  log("vlanId " + std::to_string(box_test::createRow(tables::smdb_table__vlanId, env.get(), {"v10", "10"})));
  if (std::string(variant) == "lag")
    makeVlanOverLag(env.get());
  else
    makeVlanOfPorts(env.get());
  for (int step = 1;; ++step) {
    const std::string command = anvil_box::awaitStep(step);
    unsigned priority = 0, maxAge = 0, hello = 0, forwardDelay = 0;
    if (command.rfind("age ", 0) == 0) {
      const auto ms = uint32_t(std::strtoul(command.c_str() + 4, nullptr, 10));
      for (uint32_t n = 0; hw::np4gs3::NpDevice* np = board::card_np_model(n); ++n)
        hw::np4gs3::np_l2_set_age_ms(np, ms);
      log(std::to_string(step) + " age");
    } else if (command == "stp oper") {
      log(std::to_string(step) + " stp oper" + stpOper(env.get()));
    } else if (std::sscanf(command.c_str(), "stp %u %u %u %u", &priority, &maxAge, &hello, &forwardDelay) == 4) {
      log(std::to_string(step) + " stp " + std::to_string(stp(env.get(), priority, maxAge, hello, forwardDelay)));
    } else {
      // Each address by its MAC, port and type.
      log(std::to_string(step) + " walk" + box_test::rowsText(tables::smdb_table__vlanAddrs, env.get(), {1, 2, 3}));
    }
  }
}

}  // namespace

VAZI_POCDEF(vlanRows_main, loadmod::VAZI_ANCHOR_ADDRESS + 0x30, "vlanRows", "1.0", 0, vlanRows_main, 32768, 20, 0,
            262144, loadmod::vazi_default_sigsizes, 262144, 0, "%p");

}  // namespace vlan_rows_box
