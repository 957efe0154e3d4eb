// The FTP client in the running default box as an operator meets it over
// Debian's telnet, against Debian's pyftpdlib on a port of the test's own
// (ftp_session.py): a session opened, its files moved both ways in both
// modes and compared, listings, many files by a pattern, a transfer
// interrupted with Ctrl-C, a refused login, and the answers without a
// session and with one already open.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "box_fixture.h"
#include "default_box.h"
#include "hw/testing/free_port.h"
#include "tftp_box_account.h"

namespace {

namespace fs = std::filesystem;
using appmgr::test::BoxRun;
using appmgr::test::eventually;
using appmgr::test::output_of;

void put(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

std::string pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = char(i * 131 % 251);
  return s;
}

TEST(FtpBox, TheOperatorRunsAnFtpSessionOverTelnet) {
  if (std::system("/usr/bin/python3 -c 'import pyftpdlib, pexpect' 2>/dev/null") != 0)
    GTEST_SKIP() << "no pyftpdlib (tools/setup installs python3-pyftpdlib)";
  const fs::path root = fs::temp_directory_path() / ("ftp-box-" + std::to_string(getpid()));
  fs::remove_all(root);
  const fs::path flash = root / "card0" / "ftl0";
  const fs::path served = root / "served";
  for (const fs::path& d : {flash / "dist", served / "many"}) fs::create_directories(d);
  put(served / "a.txt", "alpha\n");
  put(served / "b.bin", pattern(300000));
  for (int n = 0; n < 3; ++n) put(served / "many" / ("m" + std::to_string(n) + ".txt"), pattern(1000 + n));
  put(served / "big.bin", pattern(64 << 20));
  put(flash / "dist" / "up.cfg", "hostname veyco\n");
  oselib::tftpd::test::make_op_account(root);
  const uint16_t ftp = hw::testing::test_port();
  const uint16_t telnet = hw::testing::test_port();
  BoxRun box(appmgr::test::default_box(telnet), {}, appmgr::test::Output::files, root);
  ASSERT_TRUE(eventually([&] { return hw::testing::tcp_listening(telnet); }, 180)) << box.box_log();
  EXPECT_EQ(
      output_of("KIOSK_TEST_DIR=" KIOSK_TEST_DIR " TFTP_TEST_DIR=" TFTP_TEST_DIR " /usr/bin/python3 " FTP_SESSION
                " commands " +
                std::to_string(telnet) + " " + std::to_string(ftp) + " " + flash.string() + " " + served.string()),
      "OK\n")
      << box.box_log();
  EXPECT_EQ(box.stop(30), 0);
  // The password of the opens is in no log, record or file of the box.
  EXPECT_EQ(output_of("grep -rl -a op-secret-1 " + root.string() + " --exclude-dir=served"), "");
  fs::remove(served / "big.bin");
  if (!HasFailure()) fs::remove_all(root);
}

}  // namespace
