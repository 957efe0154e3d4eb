// The processes of the VLAN module's box test, in one test module beside
// strata and the real broker: the fake agent in place of anvil, with the 21
// ports of the simulator; and a management application that knows the VLAN
// document only by its schema. It creates a VLAN in each of strata's two VLAN
// module processes (vRouters 2 and 3 of vSwitch 1) through the broker's
// vlanId table and a member on a simulator port through its vlanIfAdd table,
// brings the members' links up, and writes to "/ftl0/vlan.log", once for
// each start of strata, what the agent got and the members' rows as the
// broker shows them.

#include <string>

#include "cairn/broker/broker_client.h"
#include "cairn/platform/ppc/startup_module.h"
#include "cairn/smdb/cairn_env.h"
#include "loadmod/lmdef.h"
#include "mgmt_box.h"
#include "sim_box.h"
#include "vbox_tables_tables.h"

namespace vlan_box {
namespace {

using namespace loadmod;
namespace box_test = strata::box_test;
using box_test::agent;
using box_test::find;

constexpr uint32_t kPort5 = 0x81050000, kPort6 = 0x81060000;

void anvil_main(int, char**) { box_test::runAgent(); }

void log(const std::string& line) { box_test::log(line, "/ftl0/vlan.log"); }

// A request of vRouter `realm` of vSwitch 1.
cairn::refp<cairn::cairn_env> inRealm(uint32_t realm) { return box_test::inSubRealm(1 << 8 | realm); }

// A row of `table` with the texts `fields` created through the broker for
// the vRouter `realm`, once its owner serves it: the answer's code.
std::string create(cairn::smdb_table& table, uint32_t realm, std::initializer_list<const char*> fields) {
  return std::to_string(box_test::createRow(table, inRealm(realm).get(), fields));
}

// The rows of `table` in the vRouter `realm`, each as the texts of its
// fields.
std::string rows(cairn::smdb_table& table, uint32_t realm) { return box_test::rowsText(table, inRealm(realm).get()); }

// Waits (30 s at most) until the agent has both VLANs, each with its member,
// telling the module every second that the members' links are up.
bool bothVlansWithMembers(ose::PROCESS eth) {
  for (ose::OSTICK start = ose::get_ticks(), told = 0; ose::get_ticks() - start < 30000; ose::delay(50)) {
    if (ose::get_ticks() - told >= 1000) {
      told = ose::get_ticks();
      for (uint32_t port : {kPort5, kPort6}) box_test::linkUp(agent().pid(), port, eth);
    }
    size_t members = 0;
    for (const auto& [index, vlan] : agent().vlans) members += vlan.members.size();
    if (agent().vlans.size() == 2 && members == 2) return true;
  }
  return false;
}

void asker_main(int, char**) {
  hal::test::await_clients_built_after_agent({"vlan.2", "vlan.3"});
  cairn::module::startup("cairn0");
  cairn::hunt_broker();
  for (int run = 1; run <= 2; ++run) {
    const ose::PROCESS eth = find("eth.1"), red = find("vlan.2");
    if (!eth || !red || !find("vlan.3") || !find("anvil")) {
      log("no module\n");
      break;
    }
    if (run == 1) {
      log("vlanId " + create(tables::smdb_table__vlanId, 2, {"red", "10"}) + " " +
          create(tables::smdb_table__vlanId, 3, {"blue", "20"}) + "\n");
      log("vlanIfAdd " + create(tables::smdb_table__vlanIfAdd, 2, {"red", "eth.1.5"}) + " " +
          create(tables::smdb_table__vlanIfAdd, 3, {"blue", "eth.1.6"}) + "\n");
    } else {
      // The agent keeps what the first strata gave it: start afresh.
      for (auto& [index, vlan] : agent().vlans) vlan.members.clear();
    }
    const bool ready = bothVlansWithMembers(eth);
    log("run " + std::to_string(run) + (ready ? " vlans 2 members 2" : " incomplete") + " adds " +
        std::to_string(box_test::vlanAdds(10)) + " " + std::to_string(box_test::vlanAdds(20)) + " member adds " +
        std::to_string(box_test::memberAdds(kPort5)) + " " + std::to_string(box_test::memberAdds(kPort6)) + "\n");
    // The stored member rows, and the rows each member serves itself.
    for (uint32_t realm : {2u, 3u})
      log("realm " + std::to_string(realm) + rows(tables::smdb_table__vlanIfAdd, realm) +
          rows(tables::smdb_table__vlanIfStatus, realm) + rows(tables::smdb_table__vlanIfCfg, realm) + "\n");
    if (run == 2) break;
    // The next run begins when strata's VLAN module ends.
    box_test::awaitEnd(red);
  }
  log("done\n");
  box_test::idle();
}

constexpr uint32_t At(uint32_t i) { return VAZI_ANCHOR_ADDRESS + 0x30 * i; }

}  // namespace

VAZI_POCDEF(anvil_main, At(3), "anvil", "1.0", 0, anvil_main, 16384, 20, 0, 262144, vazi_default_sigsizes, 262144, 0,
            "%p");
VAZI_POCDEF(asker_main, At(5), "asker", "1.0", 0, asker_main, 32768, 20, 0, 65536, vazi_default_sigsizes, 65536, 0,
            "%p");

}  // namespace vlan_box
