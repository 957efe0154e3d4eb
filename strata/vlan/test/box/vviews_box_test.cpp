// The VLAN views in the running box: a management application creates a
// VLAN in each of strata's two VLAN module processes through the real
// broker's VLAN view (its vlanId and vlanCfg rows) and a member row through
// the VLAN interface view, reads both views back with the rows their bases
// join, and after strata is killed and restarted sees the VLANs rebuilt from
// the stored rows: each start adds each VLAN to the agent once.
#include <gtest/gtest.h>

#include <csignal>

#include "box_fixture.h"
#include "sim_box.h"

namespace {

using appmgr::test::BoxRun;
using appmgr::test::eventually;

std::string profile() {
  return strata::box_test::simCardProfile("vviews_peer", VVIEWS_PEER_PROGRAM, "eth; vlanMod at 1.2; vlanMod at 1.3") +
         strata::box_test::brokerModules();
}

TEST(VlanViewsBox, VlansMadeThroughTheBrokersViewsAreShownAndRebuiltAfterARestart) {
  BoxRun box(profile());
  auto log = [&] { return box.volume_file(0, "vlan.log"); };
  ASSERT_TRUE(box.eventually_restarting(
      "strata", [&] { return log().find("realm 3") != std::string::npos; }, 250))
      << log() << box.stderr_text();
  const std::string shown =
      "realm 2 [red 10 vlan.10 enabled] [red eth.1.5 vlan.10.1 disabled]\n"
      "realm 3 [blue 20 vlan.20 enabled] [blue eth.1.6 vlan.20.1 disabled]\n";
  EXPECT_EQ(log(), "vlanView 0 0\nvlanIfView 0 0\nrun 1 adds 1 1\n" + shown);
  const pid_t strata = box.module_pid("strata");
  ASSERT_GT(strata, 0);
  ::kill(strata, SIGKILL);
  ASSERT_TRUE(eventually([&] { return log().find("done\n") != std::string::npos; }, 200)) << log() << box.stderr_text();
  EXPECT_NE(log().find("run 2 adds 2 2\n" + shown + "done\n"), std::string::npos) << log();
  EXPECT_EQ(box.stop(), 0);
}

}  // namespace
