// The health checker's module in a running box: the schema parser
// "ktcParserService" reads the module's document and writes its rows into
// the broker, which then knows the health-check tables, as a management
// application that knows them only by their schema finds. Served from a test
// module through the broker, a delete of a profile in use asks its requester
// first, and an on-demand test in a vSwitch that roster made runs in the
// realm of the vSwitch's default vRouter. In a vSwitch that roster made, the
// module's own slot master and realm master serve the profiles.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "box_fixture.h"

namespace {

using appmgr::test::BoxRun;
using appmgr::test::eventually;

// The broker's code "confirmation needed", as the client logs it.
const std::string kConfirmNeeded = "1";
// Its "entry doesn't exist" and "command failed".
const std::string kNoEntry = "37";
const std::string kCommandFailed = "36";

// With `standIns`, roster's stand-in fulcrum (`rbox_fulcrum`, its module
// first, so that it starts the vSwitch's "fulcrum") and the test module
// that holds the realm master's tables; without, fulcrum's own processes.
std::string profile(bool standIns) {
  const std::string standInModules =
      "module.rbox_fulcrum.cards = 0\nmodule.rbox_fulcrum.program = " RBOX_FULCRUM_PROGRAM
      "\nmodule.shc_box_master.cards = 0\nmodule.shc_box_master.arena = 32M\n"
      "module.shc_box_master.program = " SHC_BOX_MASTER "\n";
  return "system.name = box\n"
         "card.0.kind = management\n"
         "module.appMgr.cards = 0\n"
         "module.appMgr.arena = 32M\n"
         "module.bedrock.cards = 0\n"
         "module.bedrock.arena = 64M\n"
         "module.bedrock.program = " BEDROCK_PROGRAM
         "\n"
         "module.bedrock.start = evtMgr; sysLogger; CDBJournal\n"
         "module.cairn.cards = 0\n"
         "module.cairn.arena = 64M\n"
         "module.cairn.program = " CAIRN_PROGRAM
         "\n"
         "module.cairn.start = CAIRNBroker\n" +
         (standIns ? standInModules : "") +
         "module.fulcrum.cards = 0\n"
         "module.fulcrum.program = " FULCRUM_PROGRAM
         "\n"
         "module.shc_rows_client.cards = 0\n"
         "module.shc_rows_client.arena = 32M\n"
         "module.shc_rows_client.program = " SHC_ROWS_CLIENT
         "\n"
         "module.strata.cards = 0\n"
         "module.roster.cards = 0\n"
         "module.roster.start = roster\n"
         "module.rbox_peer.cards = 0\n"
         "module.rbox_peer.arena = 32M\n"
         "module.rbox_peer.program = " RBOX_PEER_PROGRAM "\n";
}

TEST(ShcBox, TheSchemaParserReadsTheHealthCheckDocument) {
  BoxRun box(profile(true));
  const auto log = [&] { return box.volume_file(0, "client.log"); };
  ASSERT_TRUE(eventually([&] { return log().find("known\n") != std::string::npos; }, 90)) << log() << box.stderr_text();
  EXPECT_EQ(box.stderr_text().find("ktcParser: "), std::string::npos) << "no document refused: " << box.stderr_text();
  EXPECT_EQ(box.stop(), 0) << box.stderr_text();
}

TEST(ShcBox, ADeleteAsksItsRequesterAndATestRunsInTheDefaultVRouter) {
  BoxRun box(profile(true));
  // roster's peer makes the vSwitch "t1" through the broker once it has
  // found roster's tables.
  const auto rosterLog = [&] { return box.volume_file(0, "roster.log"); };
  ASSERT_TRUE(eventually([&] { return rosterLog().find("ran ") != std::string::npos; }, 90)) << rosterLog();
  std::ofstream(box.root() / "card0" / "ftl0" / "create") << "t1\n";
  const auto log = [&] { return box.volume_file(0, "client.log"); };
  ASSERT_TRUE(eventually([&] { return log().find("done\n") != std::string::npos; }, 120))
      << log() << rosterLog() << box.volume_file(0, "master.log");
  const std::string text = log();
  EXPECT_NE(text.find("owner serves\n"), std::string::npos) << text;
  EXPECT_NE(text.find("create web1 0\n"), std::string::npos) << text;
  EXPECT_NE(text.find("create lst 0\n"), std::string::npos) << text;
  EXPECT_NE(text.find("delete web1 " + kConfirmNeeded + " question 21\n"), std::string::npos)
      << "question 21 reaches the requester: " << text;
  EXPECT_NE(text.find("answered n " + kConfirmNeeded + " question 21\n"), std::string::npos) << "no keeps it: " << text;
  EXPECT_NE(text.find("answered y 0 question 21\n"), std::string::npos) << "yes deletes it: " << text;
  EXPECT_NE(text.find("get web1 " + kNoEntry + "\n"), std::string::npos) << "gone: " << text;
  EXPECT_NE(text.find("create tcp1 0\n"), std::string::npos) << text;
  // The owner's early answer opens the requester's output; the request ends
  // with the outcome pushed once the test is done.
  EXPECT_NE(text.find("test tcp1 0\n"), std::string::npos) << text;
  const std::string master = box.volume_file(0, "master.log");
  EXPECT_NE(master.find("test tcp1 group 1073741824 realm 4 done 1\n"), std::string::npos)
      << "built, in the realm of vSwitch 1's default vRouter: " << master;
  EXPECT_EQ(box.stop(), 0) << box.stderr_text();
}

// roster makes vSwitch 1: the application manager starts its "fulcrum",
// whose realm master registers and replays the profiles and publishes its
// name; roster answers the vSwitch made once the slot master reports the
// replay done. The realm master's rules serve the operator's requests. (An
// on-demand test waits for its probe, which no module carries yet.)
TEST(ShcBox, TheRealmMasterOfAVSwitchServesItsProfiles) {
  BoxRun box(profile(false));
  const auto rosterLog = [&] { return box.volume_file(0, "roster.log"); };
  ASSERT_TRUE(eventually([&] { return rosterLog().find("ran ") != std::string::npos; }, 90)) << rosterLog();
  std::ofstream(box.root() / "card0" / "ftl0" / "create") << "t1\n";
  const auto log = [&] { return box.volume_file(0, "client.log"); };
  ASSERT_TRUE(eventually([&] { return log().find("create tcp1 ") != std::string::npos; }, 140)) << log() << rosterLog();
  EXPECT_NE(rosterLog().find("created 0 id 1\n"), std::string::npos) << "fulcrum reported its replay: " << rosterLog();
  const std::string text = log();
  EXPECT_NE(text.find("owner serves\n"), std::string::npos) << "the rules refuse the probe: " << text;
  EXPECT_NE(text.find("create web1 0\n"), std::string::npos) << text;
  EXPECT_NE(text.find("create lst 0\n"), std::string::npos) << text;
  EXPECT_NE(text.find("delete web1 0\n"), std::string::npos) << "no group uses it: " << text;
  EXPECT_NE(text.find("get web1 " + kNoEntry + "\n"), std::string::npos) << "gone: " << text;
  EXPECT_NE(text.find("create tcp1 0\n"), std::string::npos) << text;
  // The results process of the vSwitch serves its statistics: no group yet
  // gives a row, and writes fail.
  EXPECT_NE(text.find("stats ServerHealthCheckStatsForRS next " + kNoEntry + "\n"), std::string::npos) << text;
  EXPECT_NE(text.find("stats ServerHealthCheckStatsForSG next " + kNoEntry + "\n"), std::string::npos) << text;
  EXPECT_NE(text.find("stats create " + kCommandFailed + "\n"), std::string::npos) << text;
  // The shell daemon knows the dumps of the vSwitch's results process and
  // realm master, and runs them.
  EXPECT_NE(text.find("shell shc-pRslt.1 0\n"), std::string::npos) << text;
  EXPECT_NE(text.find("shell shc-pRm.1 0\n"), std::string::npos) << text;
  EXPECT_EQ(box.stop(), 0) << box.stderr_text();
}

}  // namespace
