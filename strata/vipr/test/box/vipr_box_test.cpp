// The IP layer in the running box: the application manager starts strata's
// "ip" for vSwitch 0 and vRouter 0 as the profile says, under its name
// "ip.0", with the broker and the fake agent in place of anvil, and the
// process lives on; the box's routing daemon talks to it. With bedrock
// beside, the broker learns strata's tables from their documents (through
// the event manager and the schema parser), so the management port and the
// IP layer above it come up and tell the layer manager.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "box_fixture.h"

namespace {

using appmgr::test::BoxRun;
using appmgr::test::eventually;

// `extra` adds lines to the profile.
std::string profile(const std::string& extra = "") {
  return "system.name = box\n"
         "system.platform = 5\n"
         "card.0.kind = management\n"
         "card.0.nps = 0\n"
         "card.0.mac = 02:00:5e:00:00:10\n"
         "card.0.ip = 10.0.0.1\n"
         "card.0.mask = 255.255.255.0\n"
         "module.appMgr.cards = 0\n"
         "module.appMgr.arena = 32M\n"
         "module.cairn.cards = 0\n"
         "module.cairn.start = CAIRNBroker\n"
         "module.anvil.cards = 0\n"
         "module.anvil.arena = 32M\n"
         "module.anvil.program = " FAKE_ANVIL_PROGRAM
         "\n"
         "module.strata.cards = 0\n"
         "module.strata.arena = 64M\n"
         "module.strata.start = ethMgmt; ip at 0.0\n" +
         extra;
}

// How often `what` stands in `text`.
int count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The system services through which strata's documents reach the broker.
const char kBedrock[] =
    "module.bedrock.cards = 0\n"
    "module.bedrock.arena = 64M\n"
    "module.bedrock.start = evtMgr; sysLogger; CDBJournal\n";

TEST(ViprBox, TheManagementVRoutersIpLayerStartsAndLives) {
  BoxRun box(profile(kBedrock));
  const auto log = [&] { return appmgr::test::read_text(box.root() / "card0" / "ram" / "appMgr.log"); };
  const std::string started = "start strata on card 0: ip status 0";
  ASSERT_TRUE(eventually([&] { return count(log(), started) == 1; }, 90)) << log() << box.box_log();
  EXPECT_NE(log().find("name ip.0\n"), std::string::npos) << log();
  // Still the first instance a while later: it did not end.
  EXPECT_FALSE(eventually([&] { return count(log(), started) > 1; }, 5)) << log();
  // ethMgmt.1, then ip.0 over it.
  for (const char* up : {"layer ethMgmt.1 up", "layer ip.0 up"})
    EXPECT_TRUE(eventually([&] { return box.box_log().find(up) != std::string::npos; }, 120)) << up << box.box_log();
  const std::vector<std::string> modules = box.modules();
  EXPECT_NE(std::find(modules.begin(), modules.end(), "strata"), modules.end());
  EXPECT_EQ(box.stop(), 0);
}

// The box's routing daemon of the management vRouter reads the layer's
// lists and installs its static route through the management port's
// subnet, every answer in time.
TEST(ViprBox, TheRoutingDaemonInstallsItsRouteInTheLayer) {
  BoxRun box(profile("gated.0.0 = 0.0.0.0/0 via 10.0.0.254\n"));
  // Active or not yet, as the management port's address came before or
  // after the daemon: the layer took the route.
  const std::string installed = "1 static routes in ip.0: ";
  ASSERT_TRUE(eventually([&] { return box.box_log().find(installed) != std::string::npos; }, 90))
      << box.box_log() << box.stderr_text();
  const std::string log = box.box_log();
  const std::string line = log.substr(log.find(installed), log.find('\n', log.find(installed)) - log.find(installed));
  EXPECT_NE(line.find(", 0 refused"), std::string::npos) << line;
  EXPECT_EQ(log.find("did not answer"), std::string::npos) << log;
  EXPECT_EQ(log.find("abandon"), std::string::npos) << log;
  EXPECT_EQ(box.stop(), 0);
}

}  // namespace
