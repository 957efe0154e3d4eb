// The health checker's module in a running box: the schema parser
// "ktcParserService" reads the module's document and writes its rows into
// the broker, which then knows the health-check tables, as a management
// application that knows them only by their schema finds.
#include <gtest/gtest.h>

#include <string>

#include "box_fixture.h"

namespace {

using appmgr::test::BoxRun;
using appmgr::test::eventually;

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
         "module.shc_rows_client.program = " SHC_ROWS_CLIENT "\n";
}

TEST(ShcBox, TheSchemaParserReadsTheHealthCheckDocument) {
  BoxRun box(profile());
  const auto log = [&] { return box.volume_file(0, "client.log"); };
  ASSERT_TRUE(eventually([&] { return log().find("known\n") != std::string::npos; }, 90)) << log() << box.stderr_text();
  EXPECT_EQ(box.stderr_text().find("ktcParser: "), std::string::npos) << "no document refused: " << box.stderr_text();
  EXPECT_EQ(box.stop(), 0) << box.stderr_text();
}

}  // namespace
