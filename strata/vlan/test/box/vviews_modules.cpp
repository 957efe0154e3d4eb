// The processes of the VLAN views' box test, in one test module beside
// strata and the real broker: the fake agent in place of anvil, with the 21
// ports of the simulator; and a management application that knows the VLAN
// document only by its schema. It creates a VLAN in each of strata's two VLAN
// module processes (vRouters 2 and 3 of vSwitch 1) through the broker's VLAN
// view and a member row through the VLAN interface view, and writes to
// "/ftl0/vlan.log", once for each start of strata, how many VLAN adds the
// agent got and what the views show.

#include <string>

#include "cairn/broker/broker_client.h"
#include "cairn/platform/ppc/startup_module.h"
#include "cairn/smdb/cairn_env.h"
#include "loadmod/lmdef.h"
#include "mgmt_box.h"
#include "sim_box.h"
#include "vviews_tables_tables.h"

namespace vlan_views_box {
namespace {

using namespace loadmod;
namespace box_test = strata::box_test;
using box_test::find;

void anvil_main(int, char**) { box_test::runAgent(); }

void log(const std::string& line) { box_test::log(line, "/ftl0/vlan.log"); }

// A request of vRouter `realm` of vSwitch 1.
cairn::refp<cairn::cairn_env> inRealm(uint32_t realm) { return box_test::inSubRealm(1 << 8 | realm); }

// A row of `view` with the texts `fields` created through the broker for
// the vRouter `realm`: the answer's code.
cairn::cairn_err create(cairn::smdb_table& view, uint32_t realm, std::initializer_list<const char*> fields) {
  return box_test::createRow(view, inRealm(realm).get(), fields);
}

// The rows of `view` in the vRouter `realm`, each as the texts of `fields`.
std::string rows(cairn::smdb_table& view, uint32_t realm, std::initializer_list<unsigned> fields) {
  return box_test::rowsText(view, inRealm(realm).get(), fields);
}

// Waits (90 s at most) until the agent got `adds` VLAN adds of both VLANs.
bool added(int adds) {
  for (const ose::OSTICK start = ose::get_ticks(); ose::get_ticks() - start < 90000; ose::delay(50))
    if (box_test::vlanAdds(10) >= adds && box_test::vlanAdds(20) >= adds) return true;
  return false;
}

// Waits (60 s at most: a loaded machine rebuilds slowly) until each VLAN's
// member serves its status row; the log says so when one never does.
void membersServe() {
  for (const ose::OSTICK start = ose::get_ticks(); ose::get_ticks() - start < 60000; ose::delay(50))
    if (rows(tables::smdb_table__vlanIfStatus, 2, {2}) == " [vlan.10.1]" &&
        rows(tables::smdb_table__vlanIfStatus, 3, {2}) == " [vlan.20.1]")
      return;
  log("a member serves no status row\n");
}

void asker_main(int, char**) {
  hal::test::await_clients_built_after_agent({"vlan.2", "vlan.3"});
  cairn::module::startup("cairn0");
  cairn::hunt_broker();
  cairn::smdb_table& vlans = tables::smdb_table__vlanView;
  cairn::smdb_table& members = tables::smdb_table__vlanIfView;
  for (int run = 1; run <= 2; ++run) {
    const ose::PROCESS red = find("vlan.2");
    if (!red || !find("vlan.3") || !find("anvil")) {
      log("no module\n");
      break;
    }
    if (run == 1) {
      log("vlanView " + std::to_string(create(vlans, 2, {"red", "10"})) + " " +
          std::to_string(create(vlans, 3, {"blue", "20"})) + "\n");
      log("vlanIfView " + std::to_string(create(members, 2, {"red", "eth.1.5"})) + " " +
          std::to_string(create(members, 3, {"blue", "eth.1.6"})) + "\n");
    }
    added(run);
    membersServe();
    log("run " + std::to_string(run) + " adds " + std::to_string(box_test::vlanAdds(10)) + " " +
        std::to_string(box_test::vlanAdds(20)) + "\n");
    // Name, id, interface and learning of each VLAN; name, port, interface
    // (the member's own status row) and tagging of each member row.
    for (uint32_t realm : {2u, 3u})
      log("realm " + std::to_string(realm) + rows(vlans, realm, {0, 1, 2, 5}) + rows(members, realm, {0, 1, 2, 5}) +
          "\n");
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

}  // namespace vlan_views_box
