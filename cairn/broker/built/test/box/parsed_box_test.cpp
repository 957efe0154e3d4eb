// Every module's documents parsed in a running box: the real bedrock (event
// manager and system logger), broker, strata and corral, and a management
// application that knows strata's, the system logger's and corral's tables
// only by their schema. The modules' announcements reach the schema parser through
// the parser's own filter profile, which the box gives the application
// manager's flash; the parser writes the documents' rows into the broker,
// which then builds the tables and serves requests that name them, and its
// developer command lists them beside its own.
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
         "module.strata.cards = 0\n"
         "module.strata.program = " STRATA_PROGRAM
         "\n"
         "module.corral.cards = 0\n"
         "module.corral.program = " CORRAL_PROGRAM
         "\n"
         "module.pbx_client.cards = 0\n"
         "module.pbx_client.arena = 32M\n"
         "module.pbx_client.program = " PBX_CLIENT "\n";
}

TEST(ParsedBox, TheBrokerKnowsTheTablesOfEveryModulesDocuments) {
  BoxRun box(profile());
  auto log = [&] { return box.volume_file(0, "client.log"); };
  ASSERT_TRUE(eventually([&] { return log().find("known\n") != std::string::npos; }, 90)) << log() << box.stderr_text();
  EXPECT_NE(box.volume_file(0, "cfgUtil").find("FILTER_RULE_0 \"ktcParser 100 1 0 8 20011\""), std::string::npos)
      << "the parser's profile on the application manager's flash";
  // "cairnbroker tables" prints into the broker's output, the box log.
  auto listed = [&](const std::string& table) {
    return box.box_log().find("cairn card 0: " + table + "\n") != std::string::npos;
  };
  ASSERT_TRUE(eventually([&] { return listed("tableproperties"); }, 20)) << log() << box.box_log();
  // The command's lines reach the box log while the shell still runs it.
  EXPECT_TRUE(eventually([&] { return log().find("ran 0\n") != std::string::npos; }, 20)) << log();
  for (const char* table : {"if_tbl", "portConfigOper", "sysloghosts", "CORRAL", "httpDerivedVariable_table",
                            "fieldproperties", "parsedktcslist"})
    EXPECT_TRUE(listed(table)) << table << "\n" << box.box_log();
  EXPECT_EQ(box.stop(), 0);
}

}  // namespace
