// The management application of the VI provider's box test, on the
// management card: roster's shares of card 1 for the vSwitches of the
// box's forwarding processes (3 and 4, a tenth guaranteed, the whole card at
// most), created through the broker once the test writes "/ftl0/share",
// so that the control point registers those processes; then "shared" goes
// into "/ftl0/rows.log". The broker brings a control point the shares of a
// vSwitch roster did not make only as they are made: the test asks once
// C14M is up.
#include <string>

#include "cairn/broker/broker_client.h"
#include "cairn/platform/ppc/startup_module.h"
#include "ose/files.h"
#include "loadmod/lmdef.h"
#include "mgmt_box.h"
#include "sim_box.h"
#include "vibox_tables_tables.h"

namespace vibox {
namespace {

namespace box_test = strata::box_test;

constexpr uint32_t kVSwitches[] = {3, 4};

// The share of `vSwitch`, asked until roster takes it.
void share(uint32_t vSwitch) {
  const cairn::refp<cairn::cairn_env> in = box_test::inSubRealm(vSwitch << 8);
  while (box_test::createFields(tables::smdb_table__serviceEngineBandwidthResource, in.get(),
                                {{0, "functionCard1"}, {2, "10"}, {3, "100"}}) != cairn::CAIRN_SUCCESS)
    ose::delay(200);
}

// Whether the test wrote the card's file `path` (removed).
bool asked(const char* path) {
  const int fd = ose::open(path, ose::EFS_O_RDONLY);
  if (fd < 0) return false;
  ose::close(fd);
  ose::unlink(path);
  return true;
}

void viboxRows_main(int, char**) {
  cairn::module::startup("cairn0");
  cairn::hunt_broker();
  while (!asked("/ftl0/share")) ose::delay(200);
  for (const uint32_t vSwitch : kVSwitches) share(vSwitch);
  box_test::log("shared\n", "/ftl0/rows.log");
  box_test::idle();
}

}  // namespace

VAZI_POCDEF(viboxRows_main, loadmod::VAZI_ANCHOR_ADDRESS + 0x30, "viboxRows", "1.0", 0, viboxRows_main, 32768, 20, 0,
            65536, loadmod::vazi_default_sigsizes, 65536, 0, "%p");

}  // namespace vibox
