// The address client of the packet path's box test, a management
// application: the process "npPathRows" gives a port of each NP an address
// in the management vRouter (eth.1.1 on the first NP, eth.1.5 on the
// second), which stacks the vRouter's IP layer on each, and enables the
// vRouter's TCP echo responder; when the volume holds "/ftl0/mgmt_address"
// it gives the management port the card's address (10.0.0.1). Each time the test leaves
// "/ftl0/counters.<n>" (from 0) in the volume it reads the vRouter's IP
// counters, which the IP layer completes with the agent's. It writes each
// answer to "/ftl0/np_path_rows.log".
#include <string>

#include "cairn/broker/broker_client.h"
#include "cairn/platform/ppc/startup_module.h"
#include "client_log.h"
#include "loadmod/lmdef.h"
#include "mgmt_box.h"
#include "np_path_rows_tables.h"
#include "ose/files.h"

namespace np_path_box {
namespace {

namespace box_test = strata::box_test;

void log(const std::string& line) { anvil_box::appendLine("/ftl0/np_path_rows.log", line); }

void address(const char* port, const char* address) {
  const cairn::cairn_err result = box_test::createRow(tables::smdb_table__ipIfAddr, box_test::inSubRealm(0).get(),
                                                      {port, address, "255.255.255.0"});
  log(std::string(port) + " " + std::to_string(result));
}

constexpr unsigned kTcpResponderAdminState = 2;  // ipCfg's field

// Whether the test has left `path` in the volume.
bool left(const std::string& path) {
  const int fd = ose::open(path.c_str(), ose::EFS_O_RDONLY, 0);
  if (fd < 0) return false;
  ose::close(fd);
  return true;
}

// Waits until the test has left `path` in the volume.
void await(const std::string& path) {
  while (!left(path)) ose::delay(50);
}

void npPathRows_main(int, char**) {
  cairn::module::startup("cairn0");
  cairn::hunt_broker();
  address("eth.1.1", "192.0.2.1");
  address("eth.1.5", "198.51.100.1");
  log("echo " + std::to_string(box_test::modifyRow(tables::smdb_table__ipCfg, box_test::inSubRealm(0).get(),
                                                   {{kTcpResponderAdminState, "enabled"}})));
  // The management port takes the card's address by itself only now and
  // then in this box; a run that pings it asks for it.
  if (left("/ftl0/mgmt_address")) address("ethMgmt.1", "10.0.0.1");
  for (int n = 0;; ++n) {
    await("/ftl0/counters." + std::to_string(n));
    log("counters " + std::to_string(n) + ": ipCtrs" +
        box_test::rowsText(tables::smdb_table__ipCtrs, box_test::inSubRealm(0).get()) + " ipDosAttackCtrs" +
        box_test::rowsText(tables::smdb_table__ipDosAttackCtrs, box_test::inSubRealm(0).get()));
  }
}

}  // namespace

VAZI_POCDEF(npPathRows_main, loadmod::VAZI_ANCHOR_ADDRESS + 0x30, "npPathRows", "1.0", 0, npPathRows_main, 32768, 20, 0,
            262144, loadmod::vazi_default_sigsizes, 262144, 0, "%p");

}  // namespace np_path_box
