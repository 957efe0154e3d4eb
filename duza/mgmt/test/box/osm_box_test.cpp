// The subscriber manager in the running box: the default box with a test
// module that makes a vSwitch through the broker. roster has the vSwitch's
// "OSM" started by steward, which carries it; the process registers
// "OSM.<vSwitch>" once its replay is done and it has met the vSwitch's
// corral, comes back in steward when steward is killed, and goes with the
// vSwitch.
#include <gtest/gtest.h>

#include <signal.h>

#include <fstream>
#include <regex>
#include <string>

#include "box_fixture.h"
#include "default_box.h"

namespace {

using appmgr::test::BoxRun;
using appmgr::test::eventually;
using appmgr::test::read_text;

TEST(OsmBox, AVSwitchsOsmRunsInStewardComesBackWithItAndGoesWithTheVSwitch) {
  BoxRun box(appmgr::test::default_box() +
             "module.osm_box_peer.cards = 0\nmodule.osm_box_peer.arena = 32M\n"
             "module.osm_box_peer.program = " OSM_BOX_PEER_PROGRAM "\n");
  const auto log = [&] { return box.volume_file(0, "osm_box.log"); };
  const auto appMgr = [&] { return read_text(box.root() / "card0" / "ram" / "appMgr.log"); };
  const auto why = [&] { return log() + appMgr() + box.box_log(); };
  ASSERT_TRUE(eventually([&] { return log().find("osm ") != std::string::npos; }, 150)) << why();
  std::smatch m;
  const std::string made = log();
  ASSERT_TRUE(std::regex_search(made, m, std::regex("^created 0\nosm ([1-9][0-9]*)\n"))) << why();
  const std::string vSwitch = m[1];
  EXPECT_NE(appMgr().find("create OSM at " + vSwitch + ".0 on processor 0"), std::string::npos) << appMgr();
  EXPECT_EQ(appMgr().find("create OSM: status 1"), std::string::npos) << appMgr();

  // steward killed: the box starts it again, and the vSwitch's OSM, asked
  // again by roster, comes back in it under its name, not as a stand-in.
  const pid_t steward = box.module_pid("steward");
  ASSERT_GT(steward, 0);
  ::kill(steward, SIGKILL);
  ASSERT_TRUE(eventually([&] { return log().find("osm back ") != std::string::npos; }, 200)) << why();
  EXPECT_NE(log().find("osm lost\nosm back " + vSwitch + "\n"), std::string::npos) << why();
  EXPECT_NE(appMgr().find("create OSM: status 1, its module is not running"), std::string::npos) << appMgr();

  std::ofstream(box.root() / "card0" / "ftl0" / "delete") << "go\n";
  ASSERT_TRUE(eventually([&] { return log().find("osm gone") != std::string::npos; }, 120)) << why();
  EXPECT_NE(log().find("deleted 0\n"), std::string::npos) << why();
  EXPECT_EQ(box.stop(30), 0) << box.stderr_text();
}

}  // namespace
