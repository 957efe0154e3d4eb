// The port rows client of the agents' box test, a management application
// doing what an operator does to two of the ports: the process "portRows"
// gives eth.1.1 an IP address in the management vRouter, which stacks the
// vRouter's IP layer on the port, and turns jumbo frames on for eth.1.2;
// it writes each answer to "/ftl0/port_rows.log".
#include <string>

#include "cairn/broker/broker_client.h"
#include "cairn/platform/ppc/startup_module.h"
#include "client_log.h"
#include "loadmod/lmdef.h"
#include "mgmt_box.h"
#include "port_rows_tables.h"

namespace port_box {
namespace {

namespace box_test = strata::box_test;

void log(const std::string& line) { anvil_box::appendLine("/ftl0/port_rows.log", line); }

constexpr unsigned kJumboFrames = 4;  // dot3PortConfig's field

void portRows_main(int, char**) {
  cairn::module::startup("cairn0");
  cairn::hunt_broker();
  log("ipIfAddr " + std::to_string(box_test::createRow(tables::smdb_table__ipIfAddr, box_test::inSubRealm(0).get(),
                                                       {"eth.1.1", "192.0.2.1", "255.255.255.0"})));
  log("jumboframes " + std::to_string(box_test::modifyRow(tables::smdb_table__dot3PortConfig, nullptr,
                                                          {{0, "eth.1.2"}, {kJumboFrames, "enabled"}})));
  anvil_box::idle();
}

}  // namespace

VAZI_POCDEF(portRows_main, loadmod::VAZI_ANCHOR_ADDRESS + 0x30, "portRows", "1.0", 0, portRows_main, 32768, 20, 0,
            262144, loadmod::vazi_default_sigsizes, 262144, 0, "%p");

}  // namespace port_box
