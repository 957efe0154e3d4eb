// The health checker's module in a running box: the schema parser
// "ktcParserService" reads the module's document and writes its rows into
// the broker, which then knows the health-check tables, as a management
// application that knows them only by their schema finds; a delete of a
// profile in use asks the requester through the broker before it deletes.
#include <gtest/gtest.h>

#include <string>

#include "box_fixture.h"

namespace {

using appmgr::test::BoxRun;
using appmgr::test::eventually;

// The broker's code "confirmation needed", as the client logs it.
const std::string kConfirmNeeded = "1";
// Its "entry doesn't exist".
const std::string kNoEntry = "37";

std::string profile() {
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
         "module.cairn.start = CAIRNBroker\n"
         "module.fulcrum.cards = 0\n"
         "module.fulcrum.program = " FULCRUM_PROGRAM
         "\n"
         "module.shc_rows_client.cards = 0\n"
         "module.shc_rows_client.arena = 32M\n"
         "module.shc_rows_client.program = " SHC_ROWS_CLIENT
         "\n"
         "module.shc_box_master.cards = 0\n"
         "module.shc_box_master.arena = 32M\n"
         "module.shc_box_master.program = " SHC_BOX_MASTER "\n";
}

TEST(ShcBox, TheSchemaParserReadsTheHealthCheckDocument) {
  BoxRun box(profile());
  const auto log = [&] { return box.volume_file(0, "client.log"); };
  ASSERT_TRUE(eventually([&] { return log().find("known\n") != std::string::npos; }, 90)) << log() << box.stderr_text();
  EXPECT_EQ(box.stderr_text().find("ktcParser: "), std::string::npos) << "no document refused: " << box.stderr_text();
  EXPECT_EQ(box.stop(), 0) << box.stderr_text();
}

TEST(ShcBox, ADeleteOfAnActiveProfileAsksTheRequesterThroughTheBroker) {
  BoxRun box(profile());
  const auto log = [&] { return box.volume_file(0, "client.log"); };
  ASSERT_TRUE(eventually([&] { return log().find("done\n") != std::string::npos; }, 120)) << log() << box.stderr_text();
  const std::string text = log();
  EXPECT_NE(text.find("owner serves\n"), std::string::npos) << text;
  EXPECT_NE(text.find("create web1 0\n"), std::string::npos) << text;
  EXPECT_NE(text.find("create lst 0\n"), std::string::npos) << text;
  EXPECT_NE(text.find("delete web1 " + kConfirmNeeded + " question 21\n"),
            std::string::npos)
      << "question 21 reaches the requester: " << text;
  EXPECT_NE(text.find("answered n " + kConfirmNeeded + " question 21\n"),
            std::string::npos)
      << "no keeps it: " << text;
  EXPECT_NE(text.find("answered y 0 question 21\n"), std::string::npos) << "yes deletes it: " << text;
  EXPECT_NE(text.find("get web1 " + kNoEntry + "\n"), std::string::npos) << "gone: " << text;
  EXPECT_EQ(box.stop(), 0) << box.stderr_text();
}

}  // namespace
