// The rights of the access lists after a restart, in a running box: the
// real broker's module "cairn", bedrock with the journal, and a management
// module whose command tree holds a table command the broker's tree lacks.
// The management module enters a command's entry of a profile, whose user
// is then refused a read, and saves it. The broker's module is killed and
// comes back with the entries from its file, but it derives the rights of
// the commands it knows only: the management module, started again, derives the others
// again, and the same rights stand as before, the user refused again.
#include <gtest/gtest.h>

#include <signal.h>

#include <regex>
#include <string>
#include <vector>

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
         "module.cairn.program = " BROKER_PROGRAM
         "\n"
         "module.cairn.start = CAIRNBroker\n"
         "module.aclbx_mgmt.cards = 0\n"
         "module.aclbx_mgmt.arena = 32M\n"
         "module.aclbx_mgmt.program = " ACLBX_MGMT "\n";
}

// The lines of one start of the management module: what it found before
// its modules ran, and after.
struct start_lines {
  std::string before, after;
};
std::vector<start_lines> starts(const std::string& log) {
  std::vector<start_lines> found;
  const std::regex line("before(.*)\n(?:.*\n)*?after(.*)\n");
  for (std::sregex_iterator it(log.begin(), log.end(), line), end; it != end; ++it)
    found.push_back({(*it)[1], (*it)[2]});
  return found;
}

TEST(AccessBox, TheManagementModuleGivesTheCommandEntriesTheirRightsAgainAfterARestart) {
  BoxRun box(profile());
  auto log = [&] { return box.volume_file(0, "access.log"); };
  auto restart = [&](const char* module) {
    const pid_t pid = box.module_pid(module);
    ASSERT_GT(pid, 0) << module << box.stderr_text();
    ::kill(pid, SIGKILL);
    ASSERT_TRUE(eventually([&] { return box.module_pid(module) > 0 && box.module_pid(module) != pid; }, 60))
        << module << box.stderr_text();
  };
  ASSERT_TRUE(eventually([&] { return starts(log()).size() == 1; }, 120)) << log() << box.stderr_text();
  const start_lines first = starts(log())[0];
  EXPECT_NE(first.after.find(" DEFAULT readonly;"), std::string::npos) << log();
  EXPECT_NE(first.after.find(" amicfgdefault none;"), std::string::npos) << log();
  EXPECT_TRUE(first.after.ends_with(" read 40")) << log();
  EXPECT_NE(log().find("entered 0 save 0\n"), std::string::npos) << log();

  restart("cairn");
  restart("aclbx_mgmt");
  ASSERT_TRUE(eventually([&] { return starts(log()).size() == 2; }, 120)) << log() << box.stderr_text();
  const start_lines second = starts(log())[1];
  EXPECT_EQ(second.before.find("amicfgdefault"), std::string::npos)
      << "the broker's start derives the rights of the commands it knows only\n"
      << log();
  EXPECT_TRUE(second.before.ends_with(" read 0")) << "the profile's DEFAULT applies meanwhile\n" << log();
  EXPECT_EQ(second.after, first.after) << log();
  EXPECT_NE(log().find("entered 38 save 0\n"), std::string::npos) << "the entry came back from the file\n" << log();
  EXPECT_EQ(box.stop(), 0);
}

}  // namespace
