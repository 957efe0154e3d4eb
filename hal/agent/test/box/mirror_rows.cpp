// The mirror rows client of the agents' box test, a management application
// doing what an operator does to mirror a port: the process "mirrorRows"
// mirrors eth.1.3 to eth.1.4 inbound, then changes the row step by step
// (outbound, both ways, disabled, enabled again). It takes each step once
// the test has left "/ftl0/mirror.<step>" (from 0) in the volume, so that
// the test chooses when, and sends its frames between the steps; it writes
// each answer to "/ftl0/mirror_rows.log".
#include <string>

#include "cairn/broker/broker_client.h"
#include "cairn/platform/ppc/startup_module.h"
#include "client_log.h"
#include "loadmod/lmdef.h"
#include "mgmt_box.h"
#include "mirror_rows_tables.h"
#include "ose/files.h"

namespace mirror_box {
namespace {

namespace box_test = strata::box_test;

void log(const std::string& line) { anvil_box::appendLine("/ftl0/mirror_rows.log", line); }

// Waits until the test has left the file of `step` in the volume.
void awaitStep(int step) {
  const std::string path = "/ftl0/mirror." + std::to_string(step);
  int fd;
  while ((fd = ose::open(path.c_str(), ose::EFS_O_RDONLY, 0)) < 0) ose::delay(50);
  ose::close(fd);
}

// The row's settings after each step, as the operator gives them: the
// whole row each time.
struct Step {
  const char* name;
  const char* mode;
  const char* direction;
};
constexpr Step kSteps[] = {
    {"in", "enabled", "in"},      {"out", "enabled", "out"},    {"both", "enabled", "both"},
    {"stop", "disabled", "both"}, {"again", "enabled", "both"},
};

cairn::cairn_err apply(const Step& step, bool first) {
  if (first)
    return box_test::createRow(tables::smdb_table__PortMirrorConfig, nullptr,
                               {"eth.1.3", "eth.1.4", step.mode, step.direction});
  return box_test::modifyRow(tables::smdb_table__PortMirrorConfig, nullptr,
                             {{0, "eth.1.3"}, {1, "eth.1.4"}, {2, step.mode}, {3, step.direction}});
}

void mirrorRows_main(int, char**) {
  cairn::module::startup("cairn0");
  cairn::hunt_broker();
  int number = 0;
  for (const Step& step : kSteps) {
    awaitStep(number);
    log(std::string(step.name) + " " + std::to_string(apply(step, number == 0)));
    ++number;
  }
  anvil_box::idle();
}

}  // namespace

VAZI_POCDEF(mirrorRows_main, loadmod::VAZI_ANCHOR_ADDRESS + 0x30, "mirrorRows", "1.0", 0, mirrorRows_main, 32768, 20, 0,
            262144, loadmod::vazi_default_sigsizes, 262144, 0, "%p");

}  // namespace mirror_box
