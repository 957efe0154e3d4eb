// The event filter end to end in a running box with the management broker:
// a module's early events wait until the application manager's module has
// replayed its filter tables and made the configured and default profiles
// and rules, which the broker stores; then they leave in raise order with
// the masks the rules give, the debug event dropped, as the module's own
// mirror of the tables decides. The owner of the tables, killed, registers
// again and has the stored rows replayed; so has the module, killed after
// it, whose events then leave as before.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <signal.h>

#include <regex>

#include "box_fixture.h"

namespace {

using appmgr::test::BoxRun;
using appmgr::test::eventually;
using appmgr::test::read_text;

std::string profile() {
  return "system.name = box\n"
         "card.0.kind = management\n"
         "module.appMgr.cards = 0\n"
         "module.appMgr.arena = 32M\n"
         "module.fb_evtmgr.cards = 0\n"
         "module.fb_evtmgr.arena = 32M\n"
         "module.fb_evtmgr.program = " FB_EVTMGR_PROGRAM
         "\n"
         "module.cairn.cards = 0\n"
         "module.cairn.arena = 64M\n"
         "module.cairn.program = " CAIRN_PROGRAM
         "\n"
         "module.cairn.start = CAIRNBroker\n"
         "module.fb_test.cards = 0\n"
         "module.fb_test.arena = 32M\n"
         "module.fb_test.program = " FB_TEST_PROGRAM "\n";
}

TEST(FilterBox, EarlyEventsLeaveOnceTheDefaultsExist) {
  char pattern[] = "/tmp/filter-box-XXXXXX";
  std::filesystem::path root = mkdtemp(pattern);
  std::filesystem::create_directories(root / "card0" / "ftl0");
  std::ofstream(root / "card0" / "ftl0" / "cfgUtil") << "FILTER_PROFILE_0 \"keyed 10\"\n"
                                                        "FILTER_RULE_0 \"keyed 50 1 0 3 0\"\n";
  auto events = [&] { return read_text(root / "card0" / "ftl0" / "events.log"); };
  {
    BoxRun box(profile(), {"--root", root.string()});
    ASSERT_TRUE(eventually([&] { return events().find(" three\n") != std::string::npos; }, 60))
        << events() << box.stderr_text();
    const std::string log = events();
    const std::string kOne = "event 7f0001 mask 000000000000040f one\n";
    const std::string kThree = "event 7f0002 mask 0000000000000005 three\n";
    size_t one = log.find(kOne);
    size_t three = log.find(kThree);
    EXPECT_NE(one, std::string::npos) << "an error passes the defaults and the configured profile 10\n" << log;
    EXPECT_NE(three, std::string::npos) << "a warning passes syslog and log\n" << log;
    EXPECT_LT(one, three) << "in raise order";
    EXPECT_EQ(log.find(" two\n"), std::string::npos) << "the debug event is dropped\n" << log;

    // The owner of the filter tables, and then the module, killed: both
    // come back with the stored rows.
    for (const char* module : {"appMgr", "fb_test"}) {
      const pid_t before = box.module_pid(module);
      ASSERT_GT(before, 0) << module;
      ::kill(before, SIGKILL);
      ASSERT_TRUE(eventually([&] { return box.module_pid(module) > 0 && box.module_pid(module) != before; }, 60))
          << module << box.stderr_text();
    }
    ASSERT_TRUE(eventually([&] { return events().rfind(kThree) > three; }, 60)) << events() << box.stderr_text();
    const std::string again = events().substr(three + kThree.size());
    EXPECT_LT(again.find(kOne), again.find(kThree)) << again;
    EXPECT_EQ(again.find(" two\n"), std::string::npos) << again;
    EXPECT_EQ(box.stop(), 0);
  }
  std::filesystem::remove_all(root);
}

}  // namespace
