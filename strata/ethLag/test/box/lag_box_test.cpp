// The LAG in the running box: strata's "lag.1" (named "lag1") over eth.1.5
// and eth.1.6 of a simulator card, added through lagAddPort rows, with a
// test IP layer above it, activates its group in the fake agent; strata is
// killed and restarted by the box, and the saved configuration re-adds both
// members and activates the group again.
#include <gtest/gtest.h>

#include <signal.h>

#include "box_fixture.h"

namespace {

using appmgr::test::BoxRun;
using appmgr::test::eventually;

std::string profile() {
  return "system.name = box\n"
         "system.platform = 3\n"
         "card.0.kind = management\n"
         "card.0.nps = 0\n"
         "card.0.mac = 02:00:5e:00:00:10\n"
         "module.appMgr.cards = 0\n"
         "module.appMgr.arena = 32M\n"
         "module.lagbox_peer.cards = 0\n"
         "module.lagbox_peer.arena = 32M\n"
         "module.lagbox_peer.program = " LAGBOX_PEER_PROGRAM
         "\n"
         "module.strata.cards = 0\n"
         "module.strata.arena = 64M\n"
         "module.strata.start = eth; lag args 1 lag1\n";
}

TEST(LagBox, TheSavedMembersComeBackWithTheGroupAfterStrataRestarts) {
  BoxRun box(profile());
  auto log = [&] { return box.volume_file(0, "lag.log"); };
  ASSERT_TRUE(box.eventually_restarting(
      "strata", [&] { return log().find("first") != std::string::npos; }, 90))
      << log() << box.stderr_text();
  const pid_t strata = box.module_pid("strata");
  ASSERT_GT(strata, 0);
  ::kill(strata, SIGKILL);
  ASSERT_TRUE(eventually([&] { return log().find("done\n") != std::string::npos; }, 120)) << log() << box.stderr_text();
  EXPECT_EQ(log(),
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
