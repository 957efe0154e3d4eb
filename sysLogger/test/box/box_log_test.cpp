// The system logger in the default box: events of ERROR and above reach the
// box log as well as the card's log file, lower ones do not, and a default
// start raises none of the errors its modules once raised.

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "box_fixture.h"
#include "default_box.h"

namespace sysLogger::test {
namespace {

using appmgr::test::BoxRun;
using appmgr::test::eventually;

// The broker's event for the stray signal of the test's module.
const std::regex kStrayError(
    R"(bedrock card 0: \[sysLogger\] MgmtBroker \[0/[0-9a-f]+\] \[ERROR\]: Unknown or unhandled signal 0x7e5701 from 0x)");

TEST(SysLoggerBox, ErrorsReachTheBoxLogAndADefaultStartRaisesNone) {
  BoxRun box(appmgr::test::default_box() +
             "module.kstray.cards = 0\nmodule.kstray.arena = 12M\nmodule.kstray.start = stray\n"
             "module.kstray.program = " KSTRAY_PROGRAM "\n");
  ASSERT_TRUE(eventually([&] { return std::regex_search(box.box_log(), kStrayError); }, 180)) << box.box_log();
  // The management vRouter's IP layer is up and wrote its redirect address
  // (once an error of its own); then the log file holds what was raised.
  ASSERT_TRUE(eventually([&] { return box.box_log().find("layer sock.0 up") != std::string::npos; }, 120))
      << box.box_log();
  const auto file = [&] { return box.volume_file(0, "log/eventlog.txt"); };
  ASSERT_TRUE(eventually([&] { return file().find("Unknown or unhandled signal 0x7e5701") != std::string::npos; }, 60))
      << file() << "\n--- box log\n"
      << box.box_log();
  const std::string boxLog = box.box_log();
  for (const char* level : {"[WARNING]", "[NOTICE]", "[INFO]", "[DEBUG]"})
    EXPECT_EQ(boxLog.find(std::string("] ") + level), std::string::npos) << level << " reached the box log\n" << boxLog;
  // The errors a default start raised: commands of the running
  // configuration the CLI did not find, access rules and rights rows
  // written before their commands or rows, the IP layer's redirect row.
  for (const char* fault : {"externalize command not found", "command not found: ", "failed modifying row in"}) {
    EXPECT_EQ(boxLog.find(fault), std::string::npos) << fault << "\n" << boxLog;
    EXPECT_EQ(file().find(fault), std::string::npos) << fault << "\n" << file();
  }
  EXPECT_EQ(box.stop(), 0);
}

}  // namespace
}  // namespace sysLogger::test
