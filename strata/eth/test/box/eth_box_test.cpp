// The Ethernet module in the running box: strata's "eth.1" on a simulator
// card, with the fake agent and the fake broker in a test module, creates
// the simulator's ports, registers them with the agent, and an IP layer of
// the test module stacked over eth.1.5 sees the port's link come up when
// the agent reports it.
#include <gtest/gtest.h>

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
         "module.ebox_peer.cards = 0\n"
         "module.ebox_peer.arena = 32M\n"
         "module.ebox_peer.program = " EBOX_PEER_PROGRAM
         "\n"
         "module.strata.cards = 0\n"
         "module.strata.arena = 64M\n"
         "module.strata.start = eth\n";
}

TEST(EthBox, TheSimulatorsPortsRegisterAndAStackedLayerSeesItsLinkComeUp) {
  BoxRun box(profile());
  auto log = [&] { return box.volume_file(0, "eth.log"); };
  ASSERT_TRUE(eventually([&] { return log().find("done\n") != std::string::npos; }, 90)) << log() << box.stderr_text();
  EXPECT_EQ(log(),
            "registered 21\n"
            "ip.0.1 peer 0x81052001 link down\n"
            "ip.0.1 peer 0x81052001 link up\n"
            "done\n");
  const std::string boxLog = box.stderr_text();
  // The layer manager saw the ports leave uninitialized: down without
  // uplink (eth.1.2), up once stacked with link (eth.1.5).
  EXPECT_NE(boxLog.find("[layerMgr] layer 0x81020000 down"), std::string::npos) << boxLog;
  EXPECT_NE(boxLog.find("[layerMgr] layer 0x81050000 up"), std::string::npos) << boxLog;
  EXPECT_EQ(box.stop(), 0);
}

}  // namespace
