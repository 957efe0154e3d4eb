// The SNMP agent in the running default box as an operator meets it over
// Debian's telnet (snmp_session.py): disabled on port 161 in a fresh box;
// enabled on a port another program holds, it says why it cannot serve and
// serves once the port is free; moved to another port, it serves there and
// lets the first go; a disable asks first, "n" keeps it serving, "y" lets
// the port go. The engine's boot count on the flash grows by one with each
// start of the box.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "box_fixture.h"
#include "default_box.h"
#include "hw/testing/free_port.h"
#include "udp_port.h"

namespace {

namespace fs = std::filesystem;
using appmgr::test::BoxRun;
using appmgr::test::eventually;
using appmgr::test::output_of;
using cairn::agent_test::bind_udp;
using cairn::agent_test::udp_held;

std::string account(const fs::path& root) {
  return output_of("printf '%s\\n' 'op-secret-1' | ACCOUNT_PROGRAM=" ACCOUNT_PROGRAM " " ACCOUNT_SCRIPT " --root " +
                   root.string() + " --create --stdin op systemAdmin");
}

std::string session(const std::string& mode, uint16_t telnet, uint16_t snmp = 0) {
  return output_of("KIOSK_TEST_DIR=" KIOSK_TEST_DIR " python3 " SNMP_SESSION " " + mode + " " + std::to_string(telnet) +
                   (snmp ? " " + std::to_string(snmp) : ""));
}

std::string served(uint16_t port) { return "[CAIRNSNMP] serves snmp on 127.0.0.1:" + std::to_string(port) + "\n"; }

TEST(SnmpAgentBox, TheOperatorEnablesMovesAndDisablesTheAgentOverTelnetAndItsBootsGrowWithEachStart) {
  const fs::path root = fs::temp_directory_path() / ("snmp-agent-box-" + std::to_string(getpid()));
  fs::remove_all(root);
  account(root);
  const uint16_t telnet = hw::testing::test_port();
  const uint16_t held = hw::testing::test_port(), moved = hw::testing::test_port();
  const std::string profile = appmgr::test::default_box(telnet);
  {
    BoxRun box(profile, {}, appmgr::test::Output::files, root);
    ASSERT_TRUE(eventually([&] { return hw::testing::tcp_listening(telnet); }, 180)) << box.box_log();
    EXPECT_EQ(session("fresh", telnet), "OK\n") << box.box_log();
    EXPECT_EQ(box.volume_file(0, "config/snmp.dat"), "EngineBoots=1\n");

    const int holder = bind_udp(held);
    ASSERT_GE(holder, 0);
    EXPECT_EQ(session("enable", telnet, held), "OK\n") << box.box_log();
    const std::string refused = "[CAIRNSNMP] cannot serve snmp on 127.0.0.1:" + std::to_string(held) +
                                ": address already in use; trying again in 1 s\n";
    EXPECT_TRUE(eventually([&] { return box.box_log().find(refused) != std::string::npos; }, 60)) << box.box_log();
    ::close(holder);
    EXPECT_TRUE(eventually([&] { return box.box_log().find(served(held)) != std::string::npos; }, 60)) << box.box_log();
    // Told once however many rounds it failed.
    const std::string log = box.box_log();
    EXPECT_EQ(log.find(refused), log.rfind(refused)) << log;
    EXPECT_TRUE(udp_held(held));

    EXPECT_EQ(session("port", telnet, moved), "OK\n") << box.box_log();
    EXPECT_TRUE(eventually([&] { return box.box_log().find(served(moved)) != std::string::npos; }, 60))
        << box.box_log();
    EXPECT_TRUE(eventually([&] { return !udp_held(held); }, 30));
    EXPECT_TRUE(udp_held(moved));

    EXPECT_EQ(session("keep", telnet), "OK\n") << box.box_log();
    EXPECT_TRUE(udp_held(moved));
    EXPECT_EQ(session("disable", telnet), "OK\n") << box.box_log();
    EXPECT_TRUE(eventually([&] { return !udp_held(moved); }, 30));
    EXPECT_EQ(box.stop(30), 0);
  }
  BoxRun again(profile, {}, appmgr::test::Output::files, root);
  ASSERT_TRUE(eventually([&] { return hw::testing::tcp_listening(telnet); }, 180)) << again.box_log();
  EXPECT_TRUE(eventually([&] { return again.volume_file(0, "config/snmp.dat") == "EngineBoots=2\n"; }, 60))
      << again.volume_file(0, "config/snmp.dat");
  EXPECT_EQ(again.stop(30), 0);
  if (!HasFailure()) fs::remove_all(root);
}

}  // namespace
