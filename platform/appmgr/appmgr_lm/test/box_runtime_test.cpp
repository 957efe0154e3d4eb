// The runtime in the running box: the application manager starts the test
// module's processes, which die, come back, are killed and end the module.

#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "box_fixture.h"

namespace appmgr::test {
namespace {

std::string runtime_profile() {
  return "system.name = box\n"
         "card.0.kind = management\n"
         "module.appMgr.cards = 0\n"
         "module.appMgr.arena = 16M\n"
         "module.box_rt.cards = 0\n"
         "module.box_rt.arena = 32M\n"
         "module.box_rt.program = " BOX_RT_PROGRAM
         "\n"
         "module.box_rt.start = crasher at 1.1; dier once at 2.2; victim at 3.3; victim at 3.3; lag args port7; "
         "C14M; nine args a b; fuse critical at 4.4; nothing; tester once\n";
}

// The processes of the lines "start box_rt on card 0: <process> status 0,
// process 0x<id>, name <name>" of one life of the module, by process.
std::multimap<std::string, std::pair<std::string, std::string>> starts_of(const std::string& log) {
  std::multimap<std::string, std::pair<std::string, std::string>> starts;
  static const std::regex line("start box_rt on card 0: (\\w+) status 0, process (0x[0-9a-f]+), name (\\S+)");
  for (std::sregex_iterator it(log.begin(), log.end(), line), end; it != end; ++it)
    starts.emplace((*it)[1], std::make_pair((*it)[2], (*it)[3]));
  return starts;
}

TEST(BoxRuntime, TheApplicationManagerStartsAndTheRuntimeKeepsTheProcesses) {
  BoxRun box(runtime_profile());
  auto app_log = [&] { return read_text(box.root() / "card0" / "ram" / "appMgr.log"); };
  auto rt_log = [&] { return box.volume_file(0, "box_rt.log"); };
  // The module's second life: the critical process's death ended the first.
  ASSERT_TRUE(eventually(
      [&] {
        std::string log = rt_log();
        size_t first = log.find("kill control");
        return first != std::string::npos && log.find("kill control", first + 1) != std::string::npos;
      },
      40))
      << rt_log() << app_log() << box.stderr_text();
  std::string rt = rt_log(), app = app_log();

  // A 0x1806 process that dies comes back under its name, told it restarted.
  size_t first_run = rt.find("crasher crasher:1.1 restart=0\n");
  ASSERT_NE(first_run, std::string::npos) << rt;
  EXPECT_NE(rt.find("crasher crasher:1.1 restart=1\n", first_run), std::string::npos) << rt;
  // A 0x1804 process that dies is removed.
  EXPECT_NE(rt.find("dier dier:2.2 started\n"), std::string::npos) << rt;
  EXPECT_NE(rt.find("dier removed\n"), std::string::npos) << rt;
  // Kills: status 0 for a started process, which stays dead; 1 for the
  // control process.
  EXPECT_NE(rt.find("kill victim: status 0\nvictim restarted: no\nkill control: status 1\n"), std::string::npos) << rt;
  // Names by template; a second start for the pair gets the first process.
  auto starts = starts_of(app);
  auto victims = starts.equal_range("victim");
  ASSERT_GE(std::distance(victims.first, victims.second), 2) << app;
  EXPECT_EQ(victims.first->second.first, std::next(victims.first)->second.first) << "the existing instance";
  EXPECT_EQ(starts.find("lag")->second.second, "lag.port7");
  EXPECT_EQ(starts.find("C14M")->second.second, "C14M.0");
  EXPECT_EQ(starts.find("nine")->second.second, "n.???");
  EXPECT_EQ(starts.find("crasher")->second.second, "crasher:1.1");
  EXPECT_NE(app.find("start box_rt on card 0: nothing status 1\n"), std::string::npos) << "an unknown description";
  EXPECT_NE(app.find("version box_rt on card 0: 2\n"), std::string::npos) << app;
  // The critical process's death ended the module; the box saw it and
  // started it again, and the manager started its processes again.
  EXPECT_NE(rt.find("fuse lit\n"), std::string::npos) << rt;
  EXPECT_NE(box.stderr_text().find("module box_rt on card 0 ended (status 0)"), std::string::npos) << box.stderr_text();
  size_t ended = app.find("module box_rt on card 0 ended\n");
  ASSERT_NE(ended, std::string::npos) << app;
  EXPECT_NE(app.find("start box_rt on card 0: crasher status 0", ended), std::string::npos) << app;
  EXPECT_EQ(box.stop(), 0);
}

}  // namespace
}  // namespace appmgr::test
