// The agents' table and diagnostics menus in the running default box: an
// operator's "hal" lines run through the card's shell daemon, one a step,
// each line's printout read in the box log. On the table menus' box the
// first NP's port 0 (eth.1.1) is a TAP in a namespace of its own, and
// tshark there sees the canned frame "hal vipr pdu l2" sends out of it; the
// diagnostics box boots the first NP (2) for its tests ("np2=diag-test" in
// "/ftl0/anvil.parms"), whose port test loops frames on the port's PHY;
// and a text frame of the kiosk module (a test program in its place)
// leaves eth.1.1 toward a Linux peer.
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

// `bytes` in hexadecimal, two lowercase digits a byte.
std::string hex(const std::string& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (const unsigned char c : bytes) text += {kDigits[c >> 4], kDigits[c & 15]};
  return text;
}

// The internet checksum of `bytes` (an even count of them), big-endian.
std::string checksum(const std::string& bytes) {
  uint32_t sum = 0;
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) sum += uint32_t(uint8_t(bytes[i]) << 8 | uint8_t(bytes[i + 1]));
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return {char(~sum >> 8 & 0xFF), char(~sum & 0xFF)};
}

// An Ethernet frame of an ICMP echo request (identifier 0x1234, sequence
// 1, `payload`) from 192.0.2.1 to 192.0.2.2 with 64 hops to live.
std::string echo_frame(const std::string& payload) {
  using namespace std::string_literals;
  std::string echo = "\x08\x00\x00\x00\x12\x34\x00\x01"s + payload;
  echo.replace(2, 2, checksum(echo));
  std::string ip = "\x45\x00\x00\x00\x00\x00\x00\x00\x40\x01\x00\x00\xc0\x00\x02\x01\xc0\x00\x02\x02"s;
  ip[3] = char(20 + echo.size());
  ip.replace(10, 2, checksum(ip));
  return "\x02\x00\x00\x00\x00\x02\x02\x00\x00\x00\x00\x01\x08\x00"s + ip + echo;
}

// eth.1.1 (NP 2's port 0) on a TAP in a namespace of its own.
struct TapPort {
  // The profile's line that puts the port on the TAP.
  std::string profile() const { return "np.0.port.0 = " + tap + "@" + netns.name() + "\n"; }
  // Once the box made the TAP: brought up in the namespace (with `address`
  // unless ""); "" then, else what failed.
  std::string up(const BoxRun& box, const std::string& address = "") const {
    if (!eventually([&] { return netns.run("ip link show dev " + tap + " >/dev/null 2>&1") == 0; }, 60))
      return "the box never made " + tap + box.box_log();
    if (netns.run("sysctl -qw net.ipv6.conf." + tap + ".disable_ipv6=1") != 0 ||
        (!address.empty() && netns.run("ip addr add " + address + " dev " + tap) != 0) ||
        netns.run("ip link set dev " + tap + " up") != 0)
      return "the namespace's end of " + tap + " did not come up";
    return "";
  }
  // The TAP's MAC address in the namespace.
  std::string mac() const {
    std::string text =
        appmgr::test::output_of("ip netns exec " + netns.name() + " cat /sys/class/net/" + tap + "/address");
    return text.substr(0, text.find('\n'));
  }

  hw::testing::TestNetns netns{"hmb"};
  std::string tap = "hmb" + std::to_string(::getpid());
};

// Whether the box's Ethernet layer registered the ports `ports` ("<port>,
// ifIndex: 0x<ifIndex>" as the agent traces them) with the agent within two
// minutes; else fails the test with the trace.
bool registered(const BoxRun& box, const std::vector<std::string>& ports) {
  const auto ring = [&] { return box.volume_file(0, "ring.txt"); };
  for (const std::string& port : ports)
    if (!eventually([&] { return ring().find("IfReg Port: " + port + " successful") != std::string::npos; }, 120)) {
      ADD_FAILURE() << port << " not registered\n" << ring();
      return false;
    }
  return true;
}

// The table menus on NP 2's agent: a realm, its interface and route found
// again; a static MAC listed by the walk; a VLAN with a member; a LAG with a
// member; a canned frame out of eth.1.1, as tshark decodes it; and a port
// test refused, as the NP is not booted for tests.
TEST(HalShellBox, TheTableMenusOnTheRunningAgents) {
  if (const std::string why = root_test_skipped(); !why.empty()) GTEST_SKIP() << why;
  const TapPort port;
  ASSERT_TRUE(port.netns.made()) << port.netns.why();
  BoxRun box(appmgr::test::default_box() + hal::test::probe_module() + lines_client() + port.profile());
  ASSERT_EQ(port.up(box), "");
  Operator op(box);
  ASSERT_TRUE(op.ready(120)) << box.volume_file(0, "hal_lines.log") << box.stderr_text();
  ASSERT_TRUE(registered(box, {"0, ifIndex: 0x81010000", "1, ifIndex: 0x81020000"}));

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
           {"hal eth query", {"query interface succeeded", "  port 0: portid (0), porttype ("}},
           {std::string("hal eth dbgquery ") + kPort1, {"IfIndex: (0x81010000)", "Port State: ("}},
           {"hal wrap port-test int ports 1",
            {"Anvil receiving the port or dasl test request is not in ACTIVE_DIAGS mode."}},
       })
    EXPECT_EQ(op.runs(line, printed), "");

  // The canned frame: the Ethernet and IP headers of the menu (its IP
  // length 0, which tshark reads as 100), the payload 0, 1, 2, ... 79
  // behind them (decoded as a TCP header from ports 1 and 515).
  hw::testing::Tshark tshark(
      {.netns = port.netns.name(),
       .device = port.tap,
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

// The service menus on NP 2's agent: a subscriber registered with the
// virtual-service module, the staged virtual service, real service and
// group sent, enabled, queried and listed; a picocode counter set; a
// classifier rule added, its hits and the rule limits; a flow queue and an
// NP queue's threshold. The module takes target tables and the
// deregistration from its registered client only, and each operator line
// runs in a process of its own: those two are refused.
TEST(HalShellBox, TheServiceMenusOnTheRunningAgent) {
  BoxRun box(appmgr::test::default_box() + hal::test::probe_module() + lines_client());
  Operator op(box);
  ASSERT_TRUE(op.ready(120)) << box.volume_file(0, "hal_lines.log") << box.stderr_text();
  ASSERT_TRUE(registered(box, {"0, ifIndex: 0x81010000"}));
  for (const auto& [line, printed] : std::vector<std::pair<std::string, std::vector<std::string>>>{
           {"hal agent select 2", {"agent selected to be: 0x"}},
           {"hal corral register 3", {"register succeeded"}},
           {"hal corral vs set vsName web vsTtID 9", {}},
           {"hal corral vs add 3 9", {"vs add succeeded"}},
           {"hal corral rs set 0 rsTtID 9 rsVsIDList[0] 9", {}},
           {"hal corral sg add 3", {"sg add succeeded"}},
           {"hal corral l4tt write 3 9", {"tt write failed: rc = 1"}},
           {"hal corral vs enable 3 9", {"vs enable succeeded"}},
           {"hal corral vs query 3 9",
            {"  Virtual Service name : ", "                   vsID: 9", "              txPackets: 0",
             "            failedOpens: 0"}},
           {"hal corral dump 3",
            {"Configured VSs:", " VS ID 9, type: FWLB, vsRealm: 3, vsIP: 192.168.1.100 - 192.168.1.100",
             "Configured RSs:", " RS ID 1, type: FWLB, rsRealm: 4, rsIP: 4.4.4.204", "Configured RGs:"}},
           {"hal corral pico query 7", {"[set:idx:NPs ]", "[007:000:"}},
           {"hal policy set act 0 flt 1 des 2", {}},
           {"hal policy add 4 0", {"add rule succeeded, handle: 0x"}},
           {"hal policy limits", {"sub 4, currentRules: ", "Limits query succeeded"}},
           {std::string("hal tm flowq add 2 ") + kPort1 + " 2 1 100 200 64 10 500 0", {"TM FlowQ add succeeded"}},
           {"hal tm fc npq 1 0 300", {"TM NpQ config succeeded"}},
           {"hal corral deregister 3", {"deregister failed: rc = 1"}},
       })
    EXPECT_EQ(op.runs(line, printed), "");
  // The rule's hits by the handle the add printed.
  const std::string log = box.box_log();
  const size_t at = log.rfind("add rule succeeded, handle: 0x");
  ASSERT_NE(at, std::string::npos) << log;
  const std::string handle = log.substr(at + 30, 8);
  EXPECT_EQ(op.runs("hal policy hits " + handle,
                    {"Rule counter " + std::to_string(std::stoul(handle, nullptr, 16)) + " has had 0 hits"}),
            "");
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

// A text frame of the kiosk module, as the CLI's send command sends it:
// an ICMP echo request to a Linux peer behind eth.1.1, routed by the NP
// toward the next hop the operator gave the agent (an interface, a route
// and the peer's ARP entry in the management vRouter's realm, through the
// shell), leaves the port as tshark decodes it: the packet as sent (the
// control point's own keep their hops to live), to the peer's MAC.
TEST(HalDiagBox, AKioskTextFrameLeavesThePortTowardItsDestination) {
  if (const std::string why = root_test_skipped(); !why.empty()) GTEST_SKIP() << why;
  const TapPort port;
  ASSERT_TRUE(port.netns.made()) << port.netns.why();
  const std::string kiosk = hal::test::card0_module("kiosk", "16M", HAL_TEXT_FRAME_CLIENT_PROGRAM);
  BoxRun box(
      appmgr::test::with_lines(appmgr::test::without_keys(appmgr::test::default_box(), {"module.kiosk.start"}), kiosk) +
      hal::test::probe_module() + lines_client() + port.profile());
  ASSERT_EQ(port.up(box, "192.0.2.2/24"), "");
  Operator op(box);
  ASSERT_TRUE(op.ready(120)) << box.volume_file(0, "hal_lines.log") << box.stderr_text();
  ASSERT_TRUE(registered(box, {"0, ifIndex: 0x81010000"}));
  const auto frames = [&] { return box.volume_file(0, "frames.log"); };
  ASSERT_TRUE(eventually([&] { return frames().find("0 ready\n") != std::string::npos; }, 60)) << frames();
  for (const auto& [line, printed] : std::vector<std::pair<std::string, std::vector<std::string>>>{
           {"hal agent select 2", {"agent selected to be: 0x"}},
           {std::string("hal vipr intf add 0 ") + kPort1 + " 7", {"if add succeeded"}},
           {std::string("hal vipr fwd add 0 192.0.2.0 24 192.0.2.2 ") + kPort1, {"fwd add succeeded"}},
           {std::string("hal vipr arp add 0 192.0.2.2 ") + kPort1 + " " + port.mac(), {"arp add succeeded"}},
       })
    ASSERT_EQ(op.runs(line, printed), "");

  hw::testing::Tshark tshark({.netns = port.netns.name(),
                              .device = port.tap,
                              .captureFilter = "icmp[icmptype] == 8",
                              .fields = {"eth.dst", "ip.src", "ip.dst", "ip.ttl", "ip.checksum.status", "icmp.ident",
                                         "icmp.seq", "icmp.checksum.status", "data.data"}});
  ASSERT_TRUE(tshark.capturing()) << tshark.errors();
  // The frame's text; its Ethernet header is not sent (the NP makes its
  // own: the peer's MAC from its ARP entry).
  const std::string payload = "hal text frame to a Linux peer!!";
  const std::string text = hex(echo_frame(payload));
  const std::filesystem::path volume = box.root() / "card0" / "ftl0";
  std::ofstream(volume / "frame.1.part") << text;
  std::filesystem::rename(volume / "frame.1.part", volume / "frame.1");
  ASSERT_TRUE(eventually([&] { return frames().find("\n1 ") != std::string::npos; }, 30)) << frames();
  EXPECT_NE(frames().find("\n1 0\n"), std::string::npos) << "sent: " << frames();
  EXPECT_TRUE(eventually([&] { return !tshark.frames().empty(); }, 30))
      << tshark.errors() << box.volume_file(0, "ring.txt");
  tshark.stop();
  EXPECT_EQ(tshark.frames(),
            std::vector<std::string>{port.mac() + "\t192.0.2.1\t192.0.2.2\t64\t1\t4660\t1\t1\t" + hex(payload)});
  EXPECT_EQ(box.stop(), 0) << box.stderr_text();
}

}  // namespace
