// The RMON alarm monitor in the running default box as an operator meets it
// over Debian's telnet (vigil_session.py): enabled from the CLI, an alarm
// made by the CLI's monitor command on a row of "debug rmonTestTable" (which
// the box's rows module holds), its samples shown, and its rising alarm in
// the box's syslog output: through the syslog host the operator set, at Debian's
// rsyslogd at the alarm's level (warning).
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "box_fixture.h"
#include "default_box.h"
#include "hw/testing/free_port.h"
#include "syslog_peers.h"

namespace {

namespace fs = std::filesystem;
using appmgr::test::BoxRun;
using appmgr::test::eventually;
using appmgr::test::output_of;

constexpr char kRising[] =
    "VIGIL-ALARM: Rising threshold triggered for alarm: 1 command: debug rmonTestTable counter32 index 1 , "
    "Last Value: 3000, Threshold: 2500, Exceeded: 1 time(s) in last 5 seconds";

TEST(VigilBox, AnAlarmMadeOverTelnetSamplesTheRowAndRaisesItsRisingAlarm) {
  if (!sysLogger::test::Rsyslogd::installed())
    GTEST_SKIP() << "rsyslogd is not installed (tools/setup installs Debian's rsyslog)";
  sysLogger::test::Rsyslogd rsyslogd;
  ASSERT_TRUE(rsyslogd.ready());
  const fs::path root = fs::temp_directory_path() / ("vigil-box-" + std::to_string(getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "card0" / "ftl0");
  EXPECT_NE(output_of("printf '%s\\n' 'op-secret-1' | ACCOUNT_PROGRAM=" ACCOUNT_PROGRAM " " ACCOUNT_SCRIPT " --root " +
                      root.string() + " --create --stdin op systemAdmin")
                .find("account \"op\" set"),
            std::string::npos);
  const uint16_t telnet = hw::testing::test_port();
  const std::string profile = appmgr::test::default_box(telnet) +
                              "module.vigil_box_rows.cards = 0\n"
                              "module.vigil_box_rows.arena = 32M\n"
                              "module.vigil_box_rows.program = " VIGIL_BOX_ROWS "\n";
  BoxRun box(profile, {}, appmgr::test::Output::files, root);
  ASSERT_TRUE(eventually([&] { return hw::testing::tcp_listening(telnet); }, 180)) << box.box_log();
  ASSERT_EQ(output_of("KIOSK_TEST_DIR=" KIOSK_TEST_DIR " python3 " KIOSK_TEST_DIR "/telnet_session.py syslog " +
                      std::to_string(telnet) + " " + std::to_string(rsyslogd.port())),
            "OK\n")
      << box.box_log();
  EXPECT_EQ(output_of("KIOSK_TEST_DIR=" KIOSK_TEST_DIR " python3 " VIGIL_SESSION " alarm " + std::to_string(telnet)),
            "OK\n")
      << box.box_log();
  EXPECT_NE(box.volume_file(0, "vigil_rows.log").find("created 0\n"), std::string::npos)
      << box.volume_file(0, "vigil_rows.log");
  // The rising alarm at the alarm's check after the first poll.
  const auto heard = [&] {
    std::string all;
    for (const auto& datagram : rsyslogd.datagrams("VIGIL")) all += datagram.raw + "\n";
    return all;
  };
  ASSERT_TRUE(eventually([&] { return !rsyslogd.datagrams(kRising).empty(); }, 60)) << heard();
  EXPECT_EQ(rsyslogd.datagrams(kRising).front().severity, 4) << rsyslogd.datagrams(kRising).front().raw;
  EXPECT_EQ(box.stop(30), 0);
  if (!HasFailure()) fs::remove_all(root);
}

}  // namespace
