// The journal in a running box: the broker's module "cairn" (a broker with
// the tests' stored table), bedrock with the journal service, and a
// management application that stores rows. Killed, the broker's module is
// started again and has the unsaved rows back from the journal before it
// answers anything; after a save the file alone brings them back, and the
// journal holds nothing more: without the file, nothing comes back.
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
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
         "module.bedrock.start = evtMgr; CDBJournal\n"
         "module.cairn.cards = 0\n"
         "module.cairn.arena = 64M\n"
         "module.cairn.program = " BROKER_PROGRAM
         "\n"
         "module.cairn.start = CAIRNBroker\n"
         "module.jbx_client.cards = 0\n"
         "module.jbx_client.arena = 32M\n"
         "module.jbx_client.program = " JBX_CLIENT "\n";
}

TEST(JournalBox, UnsavedRowsComeBackFromTheJournalAndSavedOnesFromTheFileAlone) {
  BoxRun box(profile());
  auto log = [&] { return box.volume_file(0, "client.log"); };
  auto kill_broker = [&] {
    const pid_t cairn = box.module_pid("jbx_cairn");
    ASSERT_GT(cairn, 0) << box.stderr_text();
    ::kill(cairn, SIGKILL);
  };
  auto seen = [&](const std::string& line) {
    return eventually([&] { return log().find(line) != std::string::npos; }, 60);
  };
  ASSERT_TRUE(seen("created 0 0\n")) << log() << box.stderr_text();

  kill_broker();
  ASSERT_TRUE(seen("broker 1 rows ")) << log() << box.stderr_text();
  EXPECT_NE(log().find("broker 1 rows 9 10\n"), std::string::npos) << "from the journal\n" << log();
  ASSERT_TRUE(seen("save 0\n")) << log() << box.stderr_text();

  kill_broker();
  ASSERT_TRUE(seen("broker 2 rows ")) << log() << box.stderr_text();
  EXPECT_NE(log().find("broker 2 rows 9 10\n"), std::string::npos) << "from the file\n" << log();

  // Without the file: the save emptied the journal.
  for (const char* dir : {"ftl0/config", "ftl0"})
    for (const char* name : {"cdb.dat", "cdb.tmp", "cdb.bak"})
      std::filesystem::remove(box.root() / "card0" / dir / name);
  kill_broker();
  ASSERT_TRUE(seen("broker 3 rows ")) << log() << box.stderr_text();
  EXPECT_NE(log().find("broker 3 rows none none\n"), std::string::npos) << log();
  EXPECT_EQ(box.stop(), 0);
}

}  // namespace
