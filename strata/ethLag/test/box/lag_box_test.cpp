// The LAG in the running box: strata's "lag.1" (named "lag1") over eth.1.5
// and eth.1.6 of a simulator card, added through lagAddPort rows that a
// management application creates through the real broker, with a test IP
// layer above it, activates its group in the fake agent; strata is killed
// and restarted by the box, the broker replays the stored rows, and the new
// LAG re-adds both members and activates the group again.
#include <gtest/gtest.h>

#include <signal.h>

#include "box_fixture.h"
#include "sim_box.h"

namespace {

using appmgr::test::BoxRun;
using appmgr::test::eventually;

std::string profile() {
  return strata::box_test::simCardProfile("lagbox_peer", LAGBOX_PEER_PROGRAM, "eth; lag args 1 lag1") +
         strata::box_test::brokerModules();
}

TEST(LagBox, TheSavedMembersComeBackWithTheGroupAfterStrataRestarts) {
  BoxRun box(profile());
  auto log = [&] { return box.volume_file(0, "lag.log"); };
  ASSERT_TRUE(box.eventually_restarting(
      "strata", [&] { return log().find("first") != std::string::npos; }, 200))
      << log() << box.stderr_text();
  const pid_t strata = box.module_pid("strata");
  ASSERT_GT(strata, 0);
  ::kill(strata, SIGKILL);
  ASSERT_TRUE(eventually([&] { return log().find("done\n") != std::string::npos; }, 120)) << log() << box.stderr_text();
  EXPECT_EQ(log(),
            "lagId 0\n"
            "lagAddPort 0\n"
            "lagAddPort 0\n"
            "first enabled 0x81050000* 0x81060000\n"
            "again enabled 0x81050000* 0x81060000\n"
            "done\n")
      << box.stderr_text();
  EXPECT_NE(box.module_pid("strata"), strata);
  EXPECT_EQ(box.stop(), 0);
}

}  // namespace
