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

// The operator's rows of a service over two groups, made through the real
// broker in a vSwitch with a share of both function cards: corral takes
// them and pushes them through its real client to the vSwitch's OSM, which
// serves the statistics rows of the service, its request policies, groups
// and real services through the broker; roster has the forwarding process
// "SCP" started on both slices. A slice's conduit killed, its SCP comes
// back and the rows are still served; corral killed, they are served again
// once the new corral has pushed them.
TEST(OsmBox, TheRowsOfAServiceOverTwoGroupsReachOsmAndItsStatisticsRowsAreServedThroughTheBroker) {
  BoxRun box(appmgr::test::default_box() +
             "module.osm_road_peer.cards = 0\nmodule.osm_road_peer.arena = 32M\n"
             "module.osm_road_peer.program = " OSM_ROAD_PEER_PROGRAM "\n");
  const auto log = [&] { return box.volume_file(0, "road.log"); };
  const auto appMgr = [&] { return read_text(box.root() / "card0" / "ram" / "appMgr.log"); };
  const auto why = [&] { return log() + appMgr() + box.box_log(); };
  // Every row the subscriber manager holds, with no traffic yet.
  const std::string served =
      "stats [shop 0 0 0 0 0 0 0] [qp1 0 0 0 0] [qp2 0 0 0 0] [sg1 0] [sg2 0] [rs1 0 0 0 0 0 0 0 0 0] "
      "[rs2 0 0 0 0 0 0 0 0 0]\n";
  ASSERT_TRUE(eventually([&] { return log().find(served) != std::string::npos; }, 200)) << why();
  std::smatch m;
  const std::string made = log();
  ASSERT_TRUE(std::regex_search(made, m,
                                std::regex("^created 0\nosm ([1-9][0-9]*)\nengines 0 0\ngroups 0 0 0 0 0\n"
                                           "policies 0 0 0 0\nservice 0\n")))
      << why();
  const std::string vSwitch = m[1];
  for (const char* processor : {"1", "2"})
    EXPECT_NE(appMgr().find("create SCP at " + vSwitch + ".0 on processor " + processor), std::string::npos)
        << appMgr();
  const auto starts = [&](const std::string& process) {
    const std::string text = appMgr(), line = "create " + process + ": status 0";
    size_t count = 0;
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++count;
    return count;
  };
  const auto scpStarts = [&] { return starts("SCP"); };
  EXPECT_EQ(scpStarts(), 2u) << appMgr();

  const pid_t conduit = box.module_pid("conduit");
  ASSERT_GT(conduit, 0);
  ::kill(conduit, SIGKILL);
  ASSERT_TRUE(eventually([&] { return scpStarts() == 3; }, 150)) << why();
  const size_t before = log().size();
  ASSERT_TRUE(eventually([&] { return log().find(served, before) != std::string::npos; }, 30)) << why();

  // corral killed: the vSwitch's corral comes back, presents itself to the
  // OSM, which clears what it held, and pushes everything again.
  const size_t corrals = starts("corral");
  const pid_t corral = box.module_pid("corral");
  ASSERT_GT(corral, 0);
  ::kill(corral, SIGKILL);
  ASSERT_TRUE(eventually([&] { return starts("corral") > corrals; }, 150)) << why();
  const size_t returned = log().size();
  ASSERT_TRUE(eventually([&] { return log().find(served, returned) != std::string::npos; }, 60)) << why();
  EXPECT_EQ(box.stop(30), 0) << box.stderr_text();
}

}  // namespace
