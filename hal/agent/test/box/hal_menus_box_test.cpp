// The agents' table and diagnostics menus in the running default box: an
// operator's "hal" lines run through the card's shell daemon, one a step,
// each line's printout read in the box log. On the table menus' box the
// first NP's port 0 (eth.1.1) is a TAP in a namespace of its own, and
// tshark there sees the canned frame "hal vipr pdu l2" sends out of it; the
// diagnostics box boots the first NP (2) for its tests ("np2=diag-test" in
// "/ftl0/anvil.parms"), whose port test loops frames on the port's PHY.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "box_fixture.h"
#include "default_box.h"
#include "hw/testing/netns.h"
#include "hw/testing/tshark.h"
#include "rows_client_steps.h"
#include "test_modules.h"

namespace {

using appmgr::test::BoxRun;
using appmgr::test::eventually;

// eth.1.1 and eth.1.2, ports 0 and 1 of NP 2, by their ifIndex.
constexpr const char* kPort1 = "81010000";
constexpr const char* kPort2 = "81020000";

std::string lines_client() { return hal::test::card0_module("hal_lines_client", "16M", HAL_LINES_CLIENT_PROGRAM); }

// The operator at the shell daemon: each line run once the last was, what
// it printed looked for in the box log.
class Operator {
 public:
  explicit Operator(const BoxRun& box) : box_(box), steps_(box, "hal_lines.log") {}

  // Whether the client runs lines (the agents registered "hal"), within
  // `seconds`.
  bool ready(double seconds) const {
    return eventually([&] { return steps_.rows().find("0 ready\n") != std::string::npos; }, seconds);
  }
  // Runs `line`; "" when it printed each of `texts` (each the start of a
  // line of the box log's, behind the module's prefix), else what was
  // missing and the log.
  std::string runs(const std::string& line, const std::vector<std::string>& texts, double seconds = 30) {
    const size_t from = box_.box_log().size();
    if (const std::string step = steps_.answer(line); step.substr(step.find(' ') + 1) != "0")
      return line + ": the daemon's answer \"" + step + "\"";
    for (const std::string& text : texts) {
      const std::string printed = "anvil card 0: " + text;
      if (const std::string log = box_.box_log_until(from, printed, seconds); log.find(printed) == std::string::npos)
        return std::string(line).append(": no \"").append(text).append("\" in\n").append(log);
    }
    return "";
  }

 private:
  const BoxRun& box_;
  hal::test::RowsClientSteps steps_;
};

// What keeps a root test from running here: "" when nothing does.
std::string root_test_skipped() {
  if (::geteuid() != 0) return "the port's TAP and namespace need root";
  if (std::system("command -v tshark >/dev/null") != 0) return "tshark is missing (tools/setup installs it)";
  return "";
}

// The table menus on NP 2's agent: a realm, its interface and route found
// again; a static MAC listed by the walk; a VLAN with a member; a LAG with a
// member; a canned frame out of eth.1.1, as tshark decodes it; and a port
// test refused, as the NP is not booted for tests.
TEST(HalShellBox, TheTableMenusOnTheRunningAgents) {
  if (const std::string why = root_test_skipped(); !why.empty()) GTEST_SKIP() << why;
  hw::testing::TestNetns netns("hmb");
  ASSERT_TRUE(netns.made()) << netns.why();
  const std::string tap = "hmb" + std::to_string(::getpid());
  BoxRun box(appmgr::test::default_box() + hal::test::probe_module() + lines_client() + "np.0.port.0 = " + tap + "@" +
             netns.name() + "\n");
  ASSERT_TRUE(eventually([&] { return netns.run("ip link show dev " + tap + " >/dev/null 2>&1") == 0; }, 60))
      << box.box_log();
  ASSERT_EQ(netns.run("sysctl -qw net.ipv6.conf." + tap + ".disable_ipv6=1"), 0);
  ASSERT_EQ(netns.run("ip link set dev " + tap + " up"), 0);
  Operator op(box);
  ASSERT_TRUE(op.ready(120)) << box.volume_file(0, "hal_lines.log") << box.stderr_text();
  // The box's Ethernet layer registered eth.1.1 and eth.1.2 with the agent.
  const auto ring = [&] { return box.volume_file(0, "ring.txt"); };
  for (const char* port : {"Port: 0, ifIndex: 0x81010000", "Port: 1, ifIndex: 0x81020000"})
    ASSERT_TRUE(
        eventually([&] { return ring().find(std::string("IfReg ") + port + " successful") != std::string::npos; }, 120))
        << port << "\n"
        << ring();

  EXPECT_EQ(op.runs("hal agent select 2", {"agent selected to be: 0x"}), "");
  const std::string route = std::string("hal vipr fwd add 200 10.1.0.0 16 10.1.1.1 ") + kPort1;
  for (const auto& [line, printed] : std::vector<std::pair<std::string, std::vector<std::string>>>{
           {"hal vipr realm add 200 7", {"realm add succeeded"}},
           {std::string("hal vipr intf add 200 ") + kPort1 + " 3001", {"if add succeeded"}},
           {route, {"fwd add succeeded"}},
           {"hal vipr fwd find 200 10.1.2.3 16",
            {"    IP address: 10.1.0.0", "    prefix len: 16", "      next hop: 10.1.1.1", "  IP interface: 0x3001"}},
           {"hal vipr fwd find 9 10.1.2.3 16", {"fwd query failed: rc = 1"}},
           {std::string("hal l2am adduc 10 0:1:2:3:4:5 ") + kPort1, {"UC MAC add succeeded"}},
           {"hal l2am dumpuc", {"Vlan \tMAC \t\t\tInterface\tType", "10 \t00:01:02:03:04:05 \t0x81010000\tStatic"}},
           {"hal vlan add 50000401 100 0 0 1 0", {"VLAN Add succeeded"}},
           {std::string("hal vlan addif 50000401 ") + kPort2 + " 1 0", {"VLAN IF Add succeeded"}},
           {"hal vlan query 50000401", {"VLAN Data for VLAN 0x50000401"}},
           {"hal lag add 60000601", {"add LAG succeeded"}},
           {std::string("hal lag addif 60000601 ") + kPort2, {"addif LAG succeeded"}},
           {"hal lag query 60000601", {"       numPorts: 1", " 0x81020000 \t 100"}},
           {"hal wrap port-test int ports 1",
            {"Anvil receiving the port or dasl test request is not in ACTIVE_DIAGS mode."}},
       })
    EXPECT_EQ(op.runs(line, printed), "");

  // The canned frame: the Ethernet and IP headers of the menu (its IP
  // length 0, which tshark reads as 100), the payload 0, 1, 2, ... 79
  // behind them (decoded as a TCP header from ports 1 and 515).
  hw::testing::Tshark tshark(
      {.netns = netns.name(),
       .device = tap,
       .captureFilter = "ether src 00:33:33:33:33:33",
       .fields = {"frame.len", "eth.dst", "eth.type", "ip.src", "ip.dst", "tcp.srcport", "tcp.dstport", "tcp.len"}});
  ASSERT_TRUE(tshark.capturing()) << tshark.errors();
  EXPECT_EQ(op.runs(std::string("hal vipr pdu l2 0 ") + kPort1, {}), "");
  EXPECT_TRUE(eventually([&] { return !tshark.frames().empty(); }, 30)) << tshark.errors() << box.box_log();
  tshark.stop();
  EXPECT_EQ(tshark.frames(),
            std::vector<std::string>{"114\t00:01:02:03:04:05\t0x0800\t1.2.3.4\t17.34.51.68\t1\t515\t80"});
  EXPECT_EQ(box.stop(), 0) << box.stderr_text();
}

// A root of the box's own, removed with the object.
struct BoxRoot {
  BoxRoot() {
    char pattern[] = "/tmp/hal-diag-box-XXXXXX";
    if (::mkdtemp(pattern)) path = pattern;
  }
  ~BoxRoot() {
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove_all(path, ec);
  }
  std::filesystem::path path;
};

// NP 2 booted for its tests: the port test of port 1 (NP 2's port 0)
// loops its frames on the PHY and passes; the DMU's own wrap passes too
// and an external one, with no plug, loses its first frame.
TEST(HalDiagBox, APortTestOnAnNpBootedForItsTests) {
  BoxRoot root;
  ASSERT_FALSE(root.path.empty());
  std::filesystem::create_directories(root.path / "card0" / "ftl0");
  std::ofstream(root.path / "card0" / "ftl0" / "anvil.parms") << "np2=diag-test\n";
  BoxRun box(appmgr::test::default_box() + hal::test::probe_module() + lines_client(), {}, appmgr::test::Output::files,
             root.path);
  Operator op(box);
  ASSERT_TRUE(op.ready(120)) << box.volume_file(0, "hal_lines.log") << box.stderr_text();
  for (const auto& [line, printed] : std::vector<std::pair<std::string, std::vector<std::string>>>{
           {"hal agent select 2", {"agent selected to be: 0x"}},
           {"hal wrap port-test int ports 1", {"Port-test on 1 initiated...PASSED"}},
           {"hal wrap set dmu internal tx 1 rx 1 loop 3", {" dmu:   internal", " loop:  3"}},
           {"hal wrap start", {"               Ok: 1", "       loop_count: 3"}},
           {"hal wrap set dmu external", {" dmu:   external"}},
           {"hal wrap start", {"  completion_code: 2"}},
       })
    EXPECT_EQ(op.runs(line, printed), "");
  EXPECT_EQ(box.stop(), 0) << box.stderr_text();
}

}  // namespace
