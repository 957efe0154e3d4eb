// The subscriber manager's box test module: a management application that
// makes the vSwitch "o1" through the broker ("created <result>"), finds the
// vSwitch's OSM by its name "OSM.<vSwitch>", which only the real process
// registers, and only once its replay is done and it has met the vSwitch's
// corral ("osm <vSwitch>"); when the name goes before the delete (its
// module killed) "osm lost", and "osm back <vSwitch>" once it is there
// again; then deletes the vSwitch once the test writes /ftl0/delete
// ("deleted <result>", then "osm gone" once the name has gone).
// Its lines go to "/ftl0/osm_box.log".

#include <string>

#include "cairn/broker/broker_client.h"
#include "cairn/platform/ppc/startup_module.h"
#include "loadmod/lmdef.h"
#include "mgmt_box.h"
#include "ose/files.h"
#include "osm_box_tables_tables.h"
#include "osm_names.h"
#include "sim_box.h"

namespace osm_box {
namespace {

using namespace loadmod;
namespace box_test = strata::box_test;

void log(const std::string& line) { box_test::log(line + "\n", "/ftl0/osm_box.log"); }

bool exists(const char* path) {
  ose::Stat st;
  return ose::stat(path, &st) == 0;
}

void asker_main(int, char**) {
  cairn::module::startup("cairn0");
  cairn::hunt_broker();
  cairn::smdb_table& vSwitches = tables::smdb_table__subscriberConfig;
  log("created " + std::to_string(box_test::createRow(vSwitches, nullptr, {"o1"})));
  uint32_t vSwitch = 0;
  for (int tries = 0; tries < 600 && (vSwitch = registered_osm()) == 0; ++tries) ose::delay(100);
  log("osm " + std::to_string(vSwitch));
  // Its module killed, the name goes and comes back with the new process.
  while (!exists("/ftl0/delete")) {
    if (registered_osm() == 0) {
      log("osm lost");
      for (int tries = 0; tries < 1500 && registered_osm() == 0; ++tries) ose::delay(100);
      log("osm back " + std::to_string(registered_osm()));
    }
    ose::delay(100);
  }
  log("deleted " + std::to_string(box_test::removeRow(vSwitches, nullptr, {"o1"})));
  for (int tries = 0; tries < 600 && registered_osm() != 0; ++tries) ose::delay(100);
  if (registered_osm() == 0) log("osm gone");
  box_test::idle();
}

}  // namespace

VAZI_POCDEF(asker_main, VAZI_ANCHOR_ADDRESS + 0x30, "asker", "1.0", 0, asker_main, 32768, 20, 0, 65536,
            vazi_default_sigsizes, 65536, 0, "%p");

}  // namespace osm_box
