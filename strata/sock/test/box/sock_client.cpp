// The client module of the socket layer's box test, a management
// application: the process "sockClient" greets the broker and gets the TCP
// statistics of vRouter 0 through it, once a second until the socket layer
// answers, writing each new result and then rtoMin and rtoMax to
// /ftl0/sock_client.log.
#include <string>

#include "cairn/broker/broker_client.h"
#include "cairn/broker/sig_iterator.h"
#include "cairn/platform/ppc/startup_module.h"
#include "cairn/smdb/smdb_row.h"
#include "loadmod/lmdef.h"
#include "sim_box.h"
#include "sock_tables_tables.h"

namespace {

// tcp's fields.
enum : unsigned { kRtoMin = 1, kRtoMax = 2 };

void sockClient_main(int, char**) {
  cairn::module::startup("cairn0");
  cairn::hunt_broker();
  for (std::string last;;) {
    cairn::sig_iterator it(strata::box_test::smdb_table__tcp, nullptr);
    it.get();
    const std::string line = "get tcp " + std::to_string(it.result()) + "\n";
    if (line != last) strata::box_test::log(line, "/ftl0/sock_client.log");
    if (it.result() == cairn::CAIRN_SUCCESS) {
      const std::string values =
          "rtoMin " + it.row().toString(kRtoMin) + " rtoMax " + it.row().toString(kRtoMax) + "\n";
      strata::box_test::log(values, "/ftl0/sock_client.log");
      break;
    }
    last = line;
    ose::delay(1000);
  }
  strata::box_test::idle();
}

}  // namespace

VAZI_POCDEF(sockClient_main, loadmod::VAZI_ANCHOR_ADDRESS + 0x30, "sockClient", "1.0", 0, sockClient_main, 32768, 20, 0,
            65536, loadmod::vazi_default_sigsizes, 65536, 0, "%p");
