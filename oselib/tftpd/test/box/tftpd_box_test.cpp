// The TFTP server in the running default box as an operator meets it over
// Debian's telnet, with Debian's tftp as the client (tftpd_session.py):
// disabled and down in a fresh box, enabled from the CLI, files got and put
// and counted, a running session listed and ended by a confirmed disable,
// and the server moved to another port.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "box_fixture.h"
#include "default_box.h"
#include "hw/testing/free_port.h"
#include "tftp_box_account.h"
#include "tftp_test_files.h"

namespace {

namespace fs = std::filesystem;
using appmgr::test::BoxRun;
using appmgr::test::eventually;
using appmgr::test::output_of;
using oselib::tftpd::test::make_op_account;
using oselib::tftpd::test::pattern;
using oselib::tftpd::test::put_file;

// The value of the profile's line `key`.
std::string profile_value(const std::string& text, const std::string& key) {
  const size_t at = text.find("\n" + key + " = ");
  if (at == std::string::npos) return "";
  const size_t start = at + key.size() + 4;
  return text.substr(start, text.find('\n', start) - start);
}

TEST(TftpBox, TheServerEnabledOverTelnetServesDebiansTftpCountsItsSessionsAndEndsThemWhenDisabled) {
  if (access("/usr/bin/tftp", X_OK) != 0) GTEST_SKIP() << "no tftp (tools/setup installs tftp-hpa)";
  const fs::path root = fs::temp_directory_path() / ("tftpd-box-" + std::to_string(getpid()));
  fs::remove_all(root);
  const fs::path dist = root / "card0" / "ftl0" / "dist";
  fs::create_directories(dist);
  put_file(dist / "box.bin", pattern(100000));
  put_file(dist / "lines.txt", "one\ntwo\r\nthree\n");
  put_file(dist / "big.bin", pattern(512 * 100));
  make_op_account(root);
  const uint16_t telnet = hw::testing::test_port();
  const std::string profile = appmgr::test::default_box(telnet);
  const std::string tftp_port = profile_value(profile, "port.tftp");
  ASSERT_FALSE(tftp_port.empty()) << profile;
  const std::string new_port = std::to_string(hw::testing::test_port());
  BoxRun box(profile, {}, appmgr::test::Output::files, root);
  ASSERT_TRUE(eventually([&] { return hw::testing::tcp_listening(telnet); }, 180)) << box.box_log();
  EXPECT_EQ(output_of("KIOSK_TEST_DIR=" KIOSK_TEST_DIR " python3 " TFTPD_SESSION " serve " + std::to_string(telnet) +
                      " " + tftp_port + " " + (root / "card0" / "ftl0").string() + " " + new_port),
            "OK\n")
      << box.box_log();
  const std::string log = box.box_log();
  EXPECT_NE(log.find("[tftpd] serves tftp on 127.0.0.1:" + tftp_port + "\n"), std::string::npos) << log;
  EXPECT_NE(log.find("[tftpd] serves tftp on 127.0.0.1:" + new_port + "\n"), std::string::npos) << log;
  EXPECT_EQ(box.stop(30), 0);
  if (!HasFailure()) fs::remove_all(root);
}

}  // namespace
