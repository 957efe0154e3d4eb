// The event filter end to end in a running box: a module's early events wait
// until the application manager's module has replayed its filter tables and
// made the configured and default profiles and rules; then they leave in
// raise order with the masks the rules give, the debug event dropped, as the
// module's own mirror of the tables decides.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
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
         "module.fb_broker.cards = 0\n"
         "module.fb_broker.arena = 32M\n"
         "module.fb_broker.program = " FB_BROKER_PROGRAM
         "\n"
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
    std::string log = events();
    size_t one = log.find("event 7f0001 mask 000000000000040f one\n");
    size_t three = log.find("event 7f0002 mask 0000000000000005 three\n");
    EXPECT_NE(one, std::string::npos) << "an error passes the defaults and the configured profile 10\n" << log;
    EXPECT_NE(three, std::string::npos) << "a warning passes syslog and log\n" << log;
    EXPECT_LT(one, three) << "in raise order";
    EXPECT_EQ(log.find(" two\n"), std::string::npos) << "the debug event is dropped\n" << log;
    EXPECT_EQ(box.stop(), 0);
  }
  std::filesystem::remove_all(root);
}

}  // namespace
