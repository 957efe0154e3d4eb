// The appliance driven from outside: load modules in their own Linux
// processes, one box.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "box_fixture.h"

namespace appmgr::test {
namespace {

std::string two_peers() {
  return "system.name = box\n"
         "card.0.kind = management\n"
         "module.box_alpha.cards = 0\n"
         "module.box_alpha.program = " BOX_ALPHA_PROGRAM
         "\n"
         "module.box_beta.cards = 0\n"
         "module.box_beta.program = " BOX_BETA_PROGRAM "\n";
}

TEST(Box, ModulesTalkAcrossLinuxProcesses) {
  BoxRun box(two_peers());
  ASSERT_TRUE(eventually([&] { return box.volume_file(0, "alpha.log").find("done") != std::string::npos; }, 30))
      << box.volume_file(0, "alpha.log") << box.stderr_text();
  std::string log = box.volume_file(0, "alpha.log");
  EXPECT_NE(log.find("found beta, type 512\n"), std::string::npos) << log;  // a phantom
  EXPECT_NE(log.find("pong intact\n"), std::string::npos) << log;
  EXPECT_NE(log.find("0x1802 to app went to control with addressee app\n"), std::string::npos) << log;
  EXPECT_NE(log.find("a variable of app set yes, read yes\n"), std::string::npos) << log;
  EXPECT_NE(log.find("burst: 2000 of 2000 in order\n"), std::string::npos) << log;  // through a full ring
  EXPECT_NE(log.find("card main's SystemName box_0, type 512\n"), std::string::npos) << log;
  // What beta sent before its Linux process died arrives before the attach
  // signals of its death.
  EXPECT_NE(log.find("after the kill: last0 last1 last2 attach attach\n"), std::string::npos) << log;
  EXPECT_NE(log.find("beta is back with a new id\n"), std::string::npos) << log;
  EXPECT_NE(box.stderr_text().find("module box_beta on card 0 ended (signal 9)"), std::string::npos);
  EXPECT_EQ(box.stop(), 0);
}

TEST(Box, EveryCardServesItsDevices) {
  BoxRun box(
      "system.name = box\n"
      "card.0.kind = management\n"
      "card.1.kind = function\n"
      "module.box_devices.cards = 0, 1\n"
      "module.box_devices.program = " BOX_DEVICES_PROGRAM "\n");
  for (uint32_t card : {0u, 1u}) {
    ASSERT_TRUE(eventually([&] { return box.volume_file(card, "devices.log").find("done") != std::string::npos; }, 30))
        << card << box.volume_file(card, "devices.log") << box.stderr_text();
    EXPECT_EQ(box.volume_file(card, "devices.log"),
              "init DDAL_SUCCESS\n"
              "query DDAL_SUCCESS test\n"
              "open DDAL_SUCCESS\n"
              "ioctl 1234\n"
              "devinfo DDAL_SUCCESS testdev\n"
              "close DDAL_SUCCESS\n"
              "done\n")
        << card;
  }
  EXPECT_EQ(box.stop(), 0);
}

TEST(Box, TheModulesOfACardShareItsCalendarAndItsAlarmsFollowIt) {
  BoxRun box(
      "system.name = box\n"
      "card.0.kind = management\n"
      "card.1.kind = function\n"
      "card.1.calendar_offset = -30\n"
      "module.box_clock_reader.cards = 0, 1\n"
      "module.box_clock_reader.program = " BOX_CLOCK_READER_PROGRAM
      "\n"
      "module.box_clock_setter.cards = 0\n"
      "module.box_clock_setter.program = " BOX_CLOCK_SETTER_PROGRAM "\n");
  // The setter on card 0 moved its calendar 8 s ahead at twice the rate: the
  // reader beside it reads that, and its alarm (10 s ahead when asked for)
  // comes at its calendar time, long before 10 s of the host's clock.
  ASSERT_TRUE(eventually([&] { return box.volume_file(0, "calendar.log").find("alarm") != std::string::npos; }, 30))
      << box.volume_file(0, "calendar.log") << box.stderr_text();
  long long late = -1, after = -1;
  const std::string log = box.volume_file(0, "calendar.log");
  ASSERT_EQ(std::sscanf(log.substr(log.find("alarm")).c_str(), "alarm late %lld ms, after %lld ms", &late, &after), 2)
      << log;
  EXPECT_GE(late, 0) << log;
  // The alarm looks at another module's calendar every 100 ms, which runs at
  // twice the rate; the rest is room for a busy machine.
  EXPECT_LT(late, 1000) << log;
  EXPECT_LT(after, 5000) << log;
  EXPECT_EQ(log.rfind("set\n", 0), 0u) << log;
  long long ahead = 0;
  unsigned rate = 0;
  ASSERT_TRUE(eventually([&] { return clock_reader_state(box, 0, &ahead, &rate) && ahead > 9000; }));
  EXPECT_EQ(rate, 2'000'000'000u);

  // Card 1's reader keeps its own calendar: 30 s behind the host's clock, at
  // the nominal rate, its alarm still to come.
  ASSERT_TRUE(eventually([&] { return clock_reader_state(box, 1, &ahead, &rate); }));
  EXPECT_NEAR(double(ahead), -30000, 50);
  EXPECT_EQ(rate, 1'000'000'000u);
  EXPECT_EQ(box.volume_file(1, "calendar.log"), "");
  EXPECT_EQ(box.stop(), 0);
}

TEST(Box, TheDefaultProfileStartsEveryModuleAndStopsInTwoSeconds) {
  BoxRun box;
  std::vector<std::string> expected = {"anvil",   "appMgr",  "bedrock", "cairn",  "conduit", "conduit", "corral",
                                       "fulcrum", "helm",    "helm",    "kiosk",  "loom",    "portico", "roster",
                                       "snmp",    "steward", "strata",  "tandem", "tessera", "vigil"};
  std::vector<std::string> seen;
  ASSERT_TRUE(eventually([&] {
    seen = box.modules();
    std::sort(seen.begin(), seen.end());
    return seen == expected;
  })) << box.stderr_text();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // they join the box
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(box.stop(2), 0) << box.stderr_text();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
  // Nothing is left: no module, and the arena was a memory object without a
  // name, gone with its last user.
  EXPECT_TRUE(box.modules().empty());
  EXPECT_EQ(box.stderr_text(), "");
}

TEST(Box, AModuleThatNeverJoinsStopsTheBoxAfterThreeDeaths) {
  BoxRun box(
      "system.name = box\ncard.0.kind = management\nmodule.broken.cards = 0\nmodule.broken.program = /bin/false\n");
  EXPECT_EQ(box.wait(15), 1);
  std::string err = box.stderr_text();
  EXPECT_NE(err.find("appliance: module broken on card 0 died 3 times before joining the box: the box stops\n"),
            std::string::npos)
      << err;
}

TEST(Box, BadInputIsRefusedWithOneLine) {
  struct Case {
    std::string profile;
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      {"system.name = box\ncolour = red\n", {}, "profile line 2: unknown key \"colour\""},
      {"system.name = box\ncard.0.kind = management\nmodule.x.cards = 0\nmodule.x.program = /nonexistent/x\n",
       {},
       "no program for module x: /nonexistent/x"},
      {"", {"--root", "/proc/forbidden"}, "the root /proc/forbidden is not a writable directory"},
      {"", {"--verbose"}, "unknown argument \"--verbose\""},
  };
  for (const Case& c : cases) {
    BoxRun box(c.profile, c.args);
    EXPECT_EQ(box.wait(10), 2) << c.message;
    std::string err = box.stderr_text();
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
    EXPECT_EQ(box.modules().size(), 0u);
  }
}

}  // namespace
}  // namespace appmgr::test
