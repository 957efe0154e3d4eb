// The TFTP client in the running default box as an operator meets it over
// Debian's telnet, against Debian's tftpd-hpa on the client's port 69 of a
// loopback address of the test's own (tftp_session.py): files got and put
// whole by "switchServices tftp" lines with their progress lines as they
// come, a row without a base name refused, and a download interrupted with
// Ctrl-C.
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>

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

// A loopback address no other run uses at once: it is spelled from a port
// the test holds.
std::string own_loopback_address() {
  const uint16_t held = hw::testing::test_port();
  return "127." + std::to_string(held >> 8) + "." + std::to_string(held & 0xFF) + ".2";
}

// in.tftpd serving `served` on `address`:69 while it lives (its output
// not on the test's, which the test's runner waits to end).
class TftpServer {
 public:
  TftpServer(const std::string& address, const fs::path& served) {
    const std::string started = output_of("/usr/sbin/in.tftpd -L -a " + address + ":69 -c -u root -s " +
                                          served.string() + " </dev/null >/dev/null 2>&1 & echo $!");
    pid_ = std::atoi(started.c_str());
  }
  ~TftpServer() {
    if (pid_ > 0) kill(pid_, SIGTERM);
  }
  TftpServer(const TftpServer&) = delete;
  TftpServer& operator=(const TftpServer&) = delete;

 private:
  pid_t pid_ = 0;
};

TEST(TftpClientBox, TheOperatorGetsAndPutsFilesOverTelnetAndInterruptsADownload) {
  if (geteuid() != 0) GTEST_SKIP() << "in.tftpd serves port 69 only as root";
  if (access("/usr/sbin/in.tftpd", X_OK) != 0) GTEST_SKIP() << "no in.tftpd (tools/setup installs tftpd-hpa)";
  const fs::path root = fs::temp_directory_path() / ("tftp-box-" + std::to_string(getpid()));
  fs::remove_all(root);
  const fs::path flash = root / "card0" / "ftl0";
  const fs::path served = root / "served";
  for (const fs::path& d : {flash / "dist", flash / "images", served / "dir", served / "backup"})
    fs::create_directories(d);
  put_file(served / "dir" / "file.bin", pattern(100000));
  put_file(flash / "x.cfg", "hostname veyco\n");
  put_file(served / "big.bin", pattern(64 << 20));
  make_op_account(root);
  const std::string address = own_loopback_address();
  TftpServer server(address, served);
  ASSERT_TRUE(
      eventually([&] { return output_of("ss -Hlun 'src " + address + ":69'").find(address) != std::string::npos; }, 30))
      << "in.tftpd did not bind " << address;
  const uint16_t telnet = hw::testing::test_port();
  BoxRun box(appmgr::test::default_box(telnet), {}, appmgr::test::Output::files, root);
  ASSERT_TRUE(eventually([&] { return hw::testing::tcp_listening(telnet); }, 180)) << box.box_log();
  EXPECT_EQ(output_of("KIOSK_TEST_DIR=" KIOSK_TEST_DIR " python3 " TFTP_SESSION " transfer " + std::to_string(telnet) +
                      " " + address + " " + flash.string() + " " + served.string()),
            "OK\n")
      << box.box_log();
  EXPECT_EQ(box.stop(30), 0);
  fs::remove(served / "big.bin");
  if (!HasFailure()) fs::remove_all(root);
}

}  // namespace
