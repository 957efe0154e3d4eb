// The address client of the packet path's box test, a management
// application: the process "npPathRows" gives a port of each NP an address
// in the management vRouter (eth.1.1 on the first NP, eth.1.5 on the
// second), which stacks the vRouter's IP layer on each, and writes each
// answer to "/ftl0/np_path_rows.log".
#include <string>

#include "cairn/broker/broker_client.h"
#include "cairn/platform/ppc/startup_module.h"
#include "client_log.h"
#include "loadmod/lmdef.h"
#include "mgmt_box.h"
#include "np_path_rows_tables.h"

namespace np_path_box {
namespace {

namespace box_test = strata::box_test;

void log(const std::string& line) { anvil_box::appendLine("/ftl0/np_path_rows.log", line); }

void address(const char* port, const char* address) {
  const cairn::cairn_err result = box_test::createRow(tables::smdb_table__ipIfAddr, box_test::inSubRealm(0).get(),
                                                      {port, address, "255.255.255.0"});
  log(std::string(port) + " " + std::to_string(result));
}

void npPathRows_main(int, char**) {
  cairn::module::startup("cairn0");
  cairn::hunt_broker();
  address("eth.1.1", "192.0.2.1");
  address("eth.1.5", "198.51.100.1");
  anvil_box::idle();
}

}  // namespace

VAZI_POCDEF(npPathRows_main, loadmod::VAZI_ANCHOR_ADDRESS + 0x30, "npPathRows", "1.0", 0, npPathRows_main, 32768, 20, 0,
            262144, loadmod::vazi_default_sigsizes, 262144, 0, "%p");

}  // namespace np_path_box
