// The RMON alarm monitor in the running default box as an operator meets it
// over Debian's telnet (vigil_session.py): enabled from the CLI, an alarm
// made by the CLI's monitor command on a row of "debug rmonTestTable" (which
// the box's rows module holds), its samples shown, and its rising alarm in
// the box's syslog output: through the syslog host the operator set, at Debian's
// rsyslogd at the alarm's level (warning). Through the SNMP agent, Debian's
// snmpwalk reads the alarm in the RMON alarm table, snmpset cannot make one
// valid there, and disables and enables the monitor.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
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

// One of Debian's net-snmp tools at SNMPv2c with `community`, numeric names
// (the MIBs are not installed), one retry.
std::string net_snmp(const std::string& tool, const std::string& community, uint16_t port, const std::string& args) {
  return output_of(tool + " -v2c -c " + community + " -r 1 -t 5 -m '' -On 127.0.0.1:" + std::to_string(port) + " " +
                   args);
}

// The monitor's administrative state, leaf 1 of its private group: enabled
// 1, disabled 2.
const std::string kVigilAdminState = "1.3.6.1.4.1.32473.2.165.1.30.1.1.54.1.0";

// The alarm op made, as Debian's snmpwalk and snmpget meet it through the
// agent (enabled, with the communities c-ro and c-rw, over telnet): the
// RMON alarm table's row of alarm 1, and the monitor's state, which c-rw
// disables and enables again.
void serves_the_alarm_over_snmp(const BoxRun& box, uint16_t telnet) {
  if (access("/usr/bin/snmpwalk", X_OK) != 0) {
    std::printf("no snmpwalk (tools/setup installs snmp): the SNMP checks are left out\n");
    return;
  }
  const uint16_t snmp = hw::testing::test_port();
  const auto session = [&](const std::string& mode, const std::string& argument = "") {
    return output_of("KIOSK_TEST_DIR=" KIOSK_TEST_DIR " python3 " SNMP_SESSION " " + mode + " " +
                     std::to_string(telnet) + (argument.empty() ? "" : " " + argument));
  };
  ASSERT_EQ(session("enable", std::to_string(snmp)), "OK\n") << box.box_log();
  ASSERT_EQ(session("communities"), "OK\n") << box.box_log();
  ASSERT_EQ(session("users"), "OK\n") << box.box_log();
  // The index, the interval, the sample type and the thresholds (held as
  // the texts the alarm was given); the alarm's value (5) is never filled,
  // so the walk passes it over.
  const std::string row = net_snmp("snmpwalk", "c-ro", snmp, "1.3.6.1.2.1.16.3.1");
  for (const char* line :
       {".1.3.6.1.2.1.16.3.1.1.1.1 = INTEGER: 1\n", ".1.3.6.1.2.1.16.3.1.1.2.1 = INTEGER: 5\n",
        ".1.3.6.1.2.1.16.3.1.1.4.1 = INTEGER: 1\n", ".1.3.6.1.2.1.16.3.1.1.7.1 = STRING: \"2500\"\n",
        ".1.3.6.1.2.1.16.3.1.1.8.1 = STRING: \"1500\"\n", ".1.3.6.1.2.1.16.3.1.1.12.1 = INTEGER: 1\n"})
    EXPECT_NE(row.find(line), std::string::npos) << line << " in " << row;
  EXPECT_EQ(row.find(".1.3.6.1.2.1.16.3.1.1.5."), std::string::npos) << row;
  // A row asked for over SNMP (entry status createRequest) stands under
  // creation; made valid it would name no table to sample: refused; made
  // invalid it goes.
  const std::string status2 = "1.3.6.1.2.1.16.3.1.1.12.2";
  EXPECT_EQ(net_snmp("snmpset", "c-rw", snmp, status2 + " i 2"), "." + status2 + " = INTEGER: 2\n");
  EXPECT_EQ(net_snmp("snmpget", "c-ro", snmp, status2), "." + status2 + " = INTEGER: 3\n");
  const std::string valid = net_snmp("snmpset", "c-rw", snmp, status2 + " i 1");
  EXPECT_NE(valid.find("Reason: "), std::string::npos) << valid;
  EXPECT_EQ(net_snmp("snmpset", "c-rw", snmp, status2 + " i 4"), "." + status2 + " = INTEGER: 4\n");
  const std::string after = net_snmp("snmpwalk", "c-ro", snmp, "1.3.6.1.2.1.16.3.1");
  EXPECT_EQ(after.find(".2 = "), std::string::npos) << after;
  EXPECT_EQ(net_snmp("snmpget", "c-ro", snmp, kVigilAdminState), "." + kVigilAdminState + " = INTEGER: 1\n");
  EXPECT_EQ(net_snmp("snmpset", "c-rw", snmp, kVigilAdminState + " i 2"), "." + kVigilAdminState + " = INTEGER: 2\n");
  EXPECT_EQ(net_snmp("snmpget", "c-ro", snmp, kVigilAdminState), "." + kVigilAdminState + " = INTEGER: 2\n");
  EXPECT_EQ(net_snmp("snmpset", "c-rw", snmp, kVigilAdminState + " i 1"), "." + kVigilAdminState + " = INTEGER: 1\n");
  EXPECT_EQ(net_snmp("snmpget", "c-ro", snmp, kVigilAdminState), "." + kVigilAdminState + " = INTEGER: 1\n");
}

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
  serves_the_alarm_over_snmp(box, telnet);
  EXPECT_EQ(box.stop(30), 0);
  if (!HasFailure()) fs::remove_all(root);
}

}  // namespace
