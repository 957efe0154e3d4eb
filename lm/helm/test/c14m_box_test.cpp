// The control point in the default box: each function card's monitor starts
// the slice's real C14M, which boots through its steps (the broker's
// tables, roster's bandwidth resources, the random service and the bulk
// SSL crypto service among its waits) and reports itself up to the monitor;
// the operator then lists both slices' status over Debian's telnet.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <string>

#include "box_fixture.h"
#include "default_box.h"
#include "hw/testing/free_port.h"

namespace {

using appmgr::test::BoxRun;
using appmgr::test::eventually;
using appmgr::test::output_of;
using appmgr::test::read_text;

// The operator's status listing of the box serving telnet on `port`, or
// what went wrong on the way.
std::string status_over_telnet(const BoxRun& box, uint16_t port) {
  const std::string out = (box.root() / "status.txt").string();
  const std::string said = output_of("KIOSK_TEST_DIR=" KIOSK_TEST_DIR " python3 " C14M_SESSION " status " +
                                     std::to_string(port) + " " + out);
  return said == "OK\n" ? read_text(out) : said;
}

// The listing's rows by module: the figures under their headers, which
// come in the listing's order for each module, or no row at all.
using Figures = std::map<std::string, unsigned long>;
std::map<int, Figures> modules_of(const std::string& listing) {
  static const char* const kHeaders[] = {"Wakeup Rcv", "Wakeup Snd", "PCI Int",        "VI Msgs TX", "VI Macro TX",
                                         "VI Msgs RX", "VI Msg Rcv", "VIINTE Msg Rcv", "VI Unknown", "VI New",
                                         "VI Created", "VI Rejects", "Timer Ticks"};
  std::string row = "Module +functionCard(\\d)\n";
  for (const char* header : kHeaders) row += std::string(header) + " +(\\d+)\n";
  std::map<int, Figures> modules;
  const std::regex pattern(row);
  for (std::sregex_iterator m(listing.begin(), listing.end(), pattern), end; m != end; ++m) {
    Figures& figures = modules[std::stoi((*m)[1])];
    for (size_t i = 0; i < std::size(kHeaders); ++i) figures[kHeaders[i]] = std::stoul((*m)[i + 2]);
  }
  return modules;
}

TEST(C14mBox, BothSlicesBootReportUpAndListTheirStatusOverTelnet) {
  const uint16_t port = hw::testing::free_tcp_port();
  BoxRun box(appmgr::test::default_box(port));
  const auto record = [&](int card) {
    return appmgr::test::read_text(box.root() / ("card" + std::to_string(card)) / "ram" / "lsm.log");
  };
  for (const int card : {1, 2}) {
    SCOPED_TRACE(card);
    ASSERT_TRUE(eventually([&] { return record(card).find(" is up\n") != std::string::npos; }, 60))
        << record(card) << box.box_log();
    const std::string routine = record(card);
    EXPECT_NE(routine.find("lsm card " + std::to_string(card) + ": C14M." + std::to_string(card) + " started"),
              std::string::npos)
        << routine;
    EXPECT_EQ(routine.find("fatal"), std::string::npos) << routine;
  }
  const std::string log = box.box_log();
  EXPECT_EQ(log.find("met a fatal error"), std::string::npos) << log;
  EXPECT_EQ(log.find("serviceEngineBandwidthResource"), std::string::npos) << "its registration found the table";
  EXPECT_EQ(log.find("are not in the broker"), std::string::npos) << "the monitor's wait for the tables ended";

  // The operator's listing over telnet: one row of each slice, whose tick
  // count goes on (the rows come from the running control points).
  output_of("printf '%s\\n' 'op-secret-1' | ACCOUNT_PROGRAM=" ACCOUNT_PROGRAM " " ACCOUNT_SCRIPT " --root " +
            box.root().string() + " --create --stdin op systemAdmin");
  ASSERT_TRUE(eventually([&] { return hw::testing::tcp_listening(port); }, 180)) << box.box_log();
  const std::string first = status_over_telnet(box, port);
  const std::map<int, Figures> before = modules_of(first);
  ASSERT_EQ(before.size(), 2u) << first;
  EXPECT_TRUE(before.count(1) && before.count(2)) << first;
  std::string later;
  const auto ticked = [&] {
    later = status_over_telnet(box, port);
    const std::map<int, Figures> after = modules_of(later);
    if (after.size() != 2) return false;
    for (const auto& [slot, figures] : after)
      if (!before.count(slot) || figures.at("Timer Ticks") <= before.at(slot).at("Timer Ticks")) return false;
    return true;
  };
  EXPECT_TRUE(eventually(ticked, 60)) << first << "\nthen\n" << later;
  EXPECT_EQ(box.stop(30), 0);
}

}  // namespace
