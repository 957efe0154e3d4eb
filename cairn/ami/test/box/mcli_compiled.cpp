// The metadata CLI box test's module compiled with the provisioning
// document: its table commands are the generator's. Once the watcher's
// module has shown its lines and built its web commands, it runs the same
// lines ("compiled shown"), then starts the SNMP kind ("snmp ..."), which
// learns the broker's id of the table of a document that a module brings
// later ("snmp mcliLate: <id>").

#include <string>

#include "cairn/ami/metadata_client.h"
#include "cairn/broker/broker_client.h"
#include "cairn/smdb/registry.h"
#include "cairn/smdb/smdb_table.h"
#include "cairn/platform/ppc/startup_module.h"
#include "loadmod/lmdef.h"
#include "mcli_notices.h"
#include "mcli_session.h"

namespace cairn::test::mcli {
namespace {

void shower_main(int, char**) {
  module::startup("cairn0");
  hunt_broker();
  while (file_text("/ftl0/mcli.log").find("web subscriberConfig") == std::string::npos) ose::delay(200);
  show_all("compiled");
  // The SNMP kind's builders learn the broker's ids of the tables the
  // module was compiled with.
  smdb_table* vSwitches = smdb_registry::lookup("subscriberConfig");
  const uint32_t before = vSwitches->brokerId;
  notices();
  startMetaDataWatcher(MetaDataApi::snmp);
  log("snmp subscriberConfig: " + std::to_string(vSwitches->brokerId) + " (was " + std::to_string(before) + ")");
  // The table of a document that a module brings later: the module was
  // compiled with it, and the broker's notification gives its id.
  smdb_table* late = smdb_registry::lookup("mcliLate");
  if (late && take_notices_until([&] { return late->brokerId != 0; }, 200))
    log("snmp mcliLate: " + std::to_string(late->brokerId));
  for (;;) ose::delay(1000);
}

}  // namespace

VAZI_POCDEF(shower_main, loadmod::VAZI_ANCHOR_ADDRESS + 0x30, "shower", "1.0", 0, shower_main, 262144, 20, 0, 65536,
            loadmod::vazi_default_sigsizes, 65536, 0, "%p");

}  // namespace cairn::test::mcli
