// The client module of the traffic box test, a management application: the
// process "pingClient" greets the broker and creates the address
// 192.0.2.1/24 on the management port through it, asking again while the
// IP layer has not yet registered its tables, and writes each new result
// to /ftl0/ping_client.log.
#include <string>

#include "cairn/broker/broker_client.h"
#include "cairn/broker/sig_iterator.h"
#include "cairn/embmgt/signals/cairn_signals.h"
#include "cairn/platform/ppc/startup_module.h"
#include "cairn/smdb/smdb_row.h"
#include "loadmod/lmdef.h"
#include "ping_tables_tables.h"
#include "sim_box.h"

namespace {

// ipIfAddr's fields: the lower layer, the address, the mask.
enum : unsigned { kLoLayer = 0, kIpAddr = 1, kNetMask = 2 };

cairn::cairn_err createAddress() {
  cairn::sig_iterator it(strata::box_test::smdb_table__ipIfAddr, nullptr);
  it.row().fromString(kLoLayer, "ethMgmt.1");
  it.row().fromString(kIpAddr, "192.0.2.1");
  it.row().fromString(kNetMask, "255.255.255.0");
  it.create();
  return it.result();
}

void pingClient_main(int, char**) {
  cairn::module::startup("cairn0");
  cairn::hunt_broker();
  // Each new result, until the address is there.
  for (std::string last;;) {
    const cairn::cairn_err result = createAddress();
    const std::string line = "create " + std::to_string(result) + "\n";
    if (line != last) strata::box_test::log(line, "/ftl0/ping_client.log");
    if (result == cairn::CAIRN_SUCCESS) break;
    last = line;
    ose::delay(100);
  }
  strata::box_test::idle();
}

}  // namespace

VAZI_POCDEF(pingClient_main, loadmod::VAZI_ANCHOR_ADDRESS + 0x30, "pingClient", "1.0", 0, pingClient_main, 32768, 20, 0,
            65536, loadmod::vazi_default_sigsizes, 65536, 0, "%p");
