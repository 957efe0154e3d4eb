// The box runs the routing daemon of each vRouter its profile names, beside
// the IP layer of the card's strata module (here a test module holding the
// stand-in layer), with the profile's static routes.

#include <gtest/gtest.h>

#include "box_fixture.h"

namespace appmgr::test {
namespace {

TEST(Box, RunsTheRoutingDaemonOfEachVrouterBesideItsIpLayer) {
  BoxRun box(
      "system.name = box\n"
      "card.0.kind = management\n"
      "module.strata.cards = 0\n"
      "module.strata.program = " BOX_IPLAYER_PROGRAM
      "\n"
      "gated.0.0 = 0.0.0.0/0 via 192.0.2.254\n");
  ASSERT_TRUE(eventually([&] { return box.volume_file(0, "iplayer.log").find("done") != std::string::npos; }, 30))
      << box.volume_file(0, "iplayer.log") << box.stderr_text();
  EXPECT_EQ(box.volume_file(0, "iplayer.log"),
            "requests: ifRqst addrRqst setRts add 1 reply\n"
            "route to 198.51.100.7: found next hop 192.0.2.254 ifIndex 0x70000001\n"
            "route to 192.0.2.77: found next hop 0.0.0.0 ifIndex 0x70000001\n"
            "wake-ups 1 acknowledged 1\n"
            "done\n");
  EXPECT_NE(box.box_log().find("1 static routes in ip.0: 1 active, 0 inactive, 0 refused"), std::string::npos)
      << box.box_log() << box.stderr_text();
  EXPECT_EQ(box.stop(), 0);
}

}  // namespace
}  // namespace appmgr::test
