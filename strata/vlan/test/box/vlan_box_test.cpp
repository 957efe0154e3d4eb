// The VLAN module in the running box: strata's two VLAN module processes
// "vlan.2" and "vlan.3" of vSwitch 0 on a simulator card, with the fake
// agent and the fake broker in a test module, take a VLAN each through the
// broker, stack a member on a simulator port, add both to the agent, and
// after strata is killed and restarted build them again from the stored
// rows. Each start of strata adds each VLAN to the agent once: a process
// is given only its own vRouter's VLAN.
#include <gtest/gtest.h>

#include <csignal>

#include "box_fixture.h"
#include "sim_box.h"

namespace {

using appmgr::test::BoxRun;
using appmgr::test::eventually;

std::string profile() {
  return strata::box_test::simCardProfile("vbox_peer", VBOX_PEER_PROGRAM, "eth; vlanMod at 0.2; vlanMod at 0.3");
}

TEST(VlanBox, TwoVlanModulesTakeTheirVlansThroughTheBrokerAndRebuildThemAfterARestart) {
  BoxRun box(profile());
  auto log = [&] { return box.volume_file(0, "vlan.log"); };
  ASSERT_TRUE(box.eventually_restarting(
      "strata", [&] { return log().find("run 1") != std::string::npos; }, 90))
      << log() << box.stderr_text();
  EXPECT_EQ(log(),
            "vlanId 0 0\n"
            "vlanIfAdd 0 0\n"
            "run 1 vlans 2 members 2 adds 1 1\n");
  const pid_t strata = box.module_pid("strata");
  ASSERT_GT(strata, 0);
  ::kill(strata, SIGKILL);
  ASSERT_TRUE(eventually([&] { return log().find("done\n") != std::string::npos; }, 90)) << log() << box.stderr_text();
  EXPECT_NE(log().find("run 2 vlans 2 members 2 adds 2 2\n"), std::string::npos) << log();
  EXPECT_EQ(box.stop(), 0);
}

}  // namespace
