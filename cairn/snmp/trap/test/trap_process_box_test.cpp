// The notification process in the running default box as an operator meets
// it over Debian's telnet (snmp_session.py): disabled and down in a fresh
// box; enabled, "up" within a pass; a disable asks first, "n" keeps it up,
// "y" takes it down; system events as traps switched on and off.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "box_fixture.h"
#include "default_box.h"
#include "hw/testing/free_port.h"

namespace {

namespace fs = std::filesystem;
using appmgr::test::BoxRun;
using appmgr::test::eventually;
using appmgr::test::output_of;

std::string account(const fs::path& root) {
  return output_of("printf '%s\\n' 'op-secret-1' | ACCOUNT_PROGRAM=" ACCOUNT_PROGRAM " " ACCOUNT_SCRIPT " --root " +
                   root.string() + " --create --stdin op systemAdmin");
}

std::string session(const std::string& mode, uint16_t telnet) {
  return output_of("KIOSK_TEST_DIR=" KIOSK_TEST_DIR " python3 " SNMP_SESSION " " + mode + " " + std::to_string(telnet));
}

TEST(TrapProcessBox, TheOperatorEnablesAndDisablesTheNotificationProcessOverTelnet) {
  const fs::path root = fs::temp_directory_path() / ("trap-box-" + std::to_string(getpid()));
  fs::remove_all(root);
  account(root);
  const uint16_t telnet = hw::testing::test_port();
  const std::string profile = appmgr::test::default_box(telnet);
  BoxRun box(profile, {}, appmgr::test::Output::files, root);
  ASSERT_TRUE(eventually([&] { return hw::testing::tcp_listening(telnet); }, 180)) << box.box_log();
  EXPECT_EQ(session("traps", telnet), "OK\n") << box.box_log();
  EXPECT_EQ(session("traps-enable", telnet), "OK\n") << box.box_log();
  EXPECT_EQ(session("traps-keep", telnet), "OK\n") << box.box_log();
  EXPECT_EQ(session("traps-disable", telnet), "OK\n") << box.box_log();
  EXPECT_EQ(session("traps-events", telnet), "OK\n") << box.box_log();
  EXPECT_EQ(box.stop(30), 0);
  if (!HasFailure()) fs::remove_all(root);
}

}  // namespace
