// The VLAN module in the running box: strata's two VLAN module processes
// "vlan.2" and "vlan.3" of vSwitch 1 on a simulator card, beside the real
// broker, with the fake agent in a test module, take a VLAN each through the
// broker's vlanId table and a member on a simulator port through its
// vlanIfAdd table, add both to the agent with their members, serve the
// members' rows, and after strata is killed and restarted build them again
// from the stored rows. Each start of strata adds each VLAN and each member
// to the agent once: a process is given only its own vRouter's rows.
#include <gtest/gtest.h>

#include <csignal>

#include "box_fixture.h"
#include "sim_box.h"

namespace {

using appmgr::test::BoxRun;
using appmgr::test::eventually;

std::string profile() {
  return strata::box_test::simCardProfile("vbox_peer", VBOX_PEER_PROGRAM, "eth; vlanMod at 1.2; vlanMod at 1.3") +
         strata::box_test::brokerModules();
}

TEST(VlanBox, TwoVlanModulesTakeVlansAndMembersThroughTheBrokerAndRebuildThemAfterARestart) {
  BoxRun box(profile());
  auto log = [&] { return box.volume_file(0, "vlan.log"); };
  ASSERT_TRUE(box.eventually_restarting(
      "strata", [&] { return log().find("realm 3") != std::string::npos; }, 250))
      << log() << box.stderr_text();
  // Per vRouter: the stored vlanIfAdd row, the member's vlanIfStatus row
  // (its own interface) and its vlanIfCfg row, which it wrote back.
  const std::string rows =
      "realm 2 [red eth.1.5] [red eth.1.5 vlan.10.1] [red eth.1.5 disabled]\n"
      "realm 3 [blue eth.1.6] [blue eth.1.6 vlan.20.1] [blue eth.1.6 disabled]\n";
  EXPECT_EQ(log(), "vlanId 0 0\nvlanIfAdd 0 0\nrun 1 vlans 2 members 2 adds 1 1 member adds 1 1\n" + rows);
  const pid_t strata = box.module_pid("strata");
  ASSERT_GT(strata, 0);
  ::kill(strata, SIGKILL);
  ASSERT_TRUE(eventually([&] { return log().find("done\n") != std::string::npos; }, 200)) << log() << box.stderr_text();
  EXPECT_NE(log().find("run 2 vlans 2 members 2 adds 2 2 member adds 2 2\n" + rows + "done\n"), std::string::npos)
      << log();
  EXPECT_EQ(box.stop(), 0);
}

}  // namespace
