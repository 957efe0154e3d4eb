// strata's spanning tree in the running box against Linux bridges, with
// the agents and the NP model between them: the default box, and the VLAN
// rows client, which makes VLAN 10 in a vSwitch and turns the VLAN's
// spanning tree on at the short times (forward delay 4 s, max age 6 s,
// hello 2 s). The TAPs of eth.1.2, eth.1.3 and eth.1.4 lie in a network
// namespace; tshark on the TAPs reads the BPDUs with its STP dissector.
// The box's BPDUs leave through the agent and the model; Linux's are
// redirected to the control point by the model and reach the VLAN's
// spanning tree through the agent. NpStpBox: VLAN 10 of eth.1.2, eth.1.3
// (both untagged) and eth.1.4 (tagged), the TAPs of eth.1.2 and eth.1.3 as
// ports of a Linux bridge, a loop through the box, that of eth.1.4 a
// segment of its own. Its cases run in order on one box, as its start is
// the slow part: the box is the root first, then Linux. NpStpLagBox: VLAN
// 10 of the LAG lag1 of eth.1.2 and eth.1.3, and of eth.1.4, on a box of
// its own.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "default_box.h"
#include "box_fixture.h"
#include "hw/testing/linux_bridge.h"
#include "hw/testing/netns.h"
#include "hw/testing/tshark.h"
#include "test_modules.h"
#include "vlan_rows_steps.h"

namespace {

using appmgr::test::BoxRun;
using appmgr::test::eventually;
using hw::testing::bpduReading;
using hw::testing::bpdusWith;
using hw::testing::configBpduDiff;
using hw::testing::DecodedBpdu;
using hw::testing::detailField;
using hw::testing::linkDetails;
using hw::testing::TestNetns;
using hw::testing::Tshark;

// How long the loop takes to settle, in seconds: twice the forward delay
// and a few hellos, and the box's start of its members.
constexpr int kSettle = 2 * 4 + 4 * 2 + 30;

// The frames `capture` read, a line each.
std::string framesText(const Tshark& capture) {
  std::string text;
  for (const std::string& frame : capture.frames()) text += frame + "\n";
  return text;
}

// The BPDUs among `bpdus` of a bridge at `priority`.
std::vector<DecodedBpdu> at(const std::string& priority, const std::vector<DecodedBpdu>& bpdus) {
  std::vector<DecodedBpdu> out;
  for (const DecodedBpdu& d : bpdus)
    if (d["stp.bridge.prio"] == priority) out.push_back(d);
  return out;
}
// The box's BPDUs among `bpdus` while it is the root: those at 4096.
std::vector<DecodedBpdu> theBoxs(const std::vector<DecodedBpdu>& bpdus) { return at("4096", bpdus); }

// A bridge id that a BPDU names by its priority and MAC, as iproute2
// prints it.
std::string linuxIdOf(const std::string& priority, const std::string& mac) {
  unsigned b[6] = {};
  if (std::sscanf(mac.c_str(), "%x:%x:%x:%x:%x:%x", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5]) != 6) return "";
  const unsigned p = unsigned(std::stoul(priority));
  const uint8_t id[8] = {uint8_t(p >> 8), uint8_t(p),    uint8_t(b[0]), uint8_t(b[1]),
                         uint8_t(b[2]),   uint8_t(b[3]), uint8_t(b[4]), uint8_t(b[5])};
  return hw::testing::linuxBridgeId(id);
}

// What a suite of one box shares: the box of the VLAN rows client with
// eth.1.2, eth.1.3 and eth.1.4 on the TAPs "<prefix>a<pid>",
// "<prefix>b<pid>" and "<prefix>c<pid>" in the namespace
// "<prefix>t<pid>", and tshark reading the BPDUs on each TAP. `Suite`
// names the prefix (kPrefix) and brings the VLAN and Linux's bridges up
// (bringUp) once the box runs; each suite starts a box of its own (the
// statics of its own base), with the first case that runs, after the
// checks of its fixture.
template <class Suite>
class StpBoxSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (::geteuid() != 0) return void(skip_ = "the ports' TAPs need root");
    if (std::system("command -v tshark >/dev/null") != 0) return void(skip_ = "no tshark (tools/setup installs it)");
    const std::string prefix = Suite::kPrefix;
    lan_ = std::make_unique<TestNetns>(prefix + "t");
    if (!lan_->made()) return void(skip_ = "no network namespace: " + lan_->why());
    pid_ = std::to_string(::getpid());
    taps_ = {prefix + "a" + pid_, prefix + "b" + pid_, prefix + "c" + pid_};
  }
  static void TearDownTestSuite() {
    wires_.clear();
    if (box_ && box_->stop() != 0) ADD_FAILURE() << "the box did not stop clean: " << box_->stderr_text();
    client_.reset();
    box_.reset();
    lan_.reset();
    skip_.clear();
  }
  void SetUp() override {
    if (!skip_.empty()) GTEST_SKIP() << skip_;
    if (!box_) {
      std::string links;
      for (size_t k = 0; k < taps_.size(); ++k)
        links += "np.0.port." + std::to_string(k + 1) + " = " + taps_[k] + "@" + lan_->name() + "\n";
      box_ = std::make_unique<BoxRun>(appmgr::test::default_box() + hal::test::probe_module() +
                                      hal::test::vlan_rows_module() + links);
      client_ = std::make_unique<hal::test::RowsClientSteps>(*box_, "vlan_rows.log");
      why_ = Suite::bringUp();
    }
    ASSERT_EQ(why_, "") << ring();
  }

  // Once the box has made them, the TAPs up without IPv6 (whose frames
  // would only crowd the captures): "" then, else what failed.
  static std::string tapsUp() {
    for (const std::string& tap : taps_) {
      if (!eventually([&] { return lan_->run("ip link show dev " + tap + " >/dev/null 2>&1") == 0; }, 60))
        return "the box never made " + tap + box_->box_log();
      for (const std::string& c :
           {"sysctl -qw net.ipv6.conf." + tap + ".disable_ipv6=1", "ip link set dev " + tap + " up"})
        if (lan_->run(c) != 0) return c;
    }
    return "";
  }
  // tshark reading each TAP: "" once it does, else what failed.
  static std::string watchTaps() {
    for (const std::string& tap : taps_) {
      wires_.push_back(std::make_unique<Tshark>(bpduReading(*lan_, tap)));
      if (!wires_.back()->capturing()) return "tshark on " + tap + ": " + wires_.back()->errors();
    }
    return "";
  }
  // tshark on each TAP, then the box's spanning tree on at `priority` and
  // the short times (the client's first step): "" once both are, else what
  // failed.
  static std::string watchTapsAndStartStp(const std::string& priority) {
    if (std::string why = watchTaps(); !why.empty()) return why;
    if (const std::string a = client_->answer("stp " + priority + " 6 2 4"); a != "1 stp 0")
      return "the stp step: " + a + client_->rows();
    return "";
  }

  static std::string ring() { return box_ ? box_->volume_file(0, "ring.txt") : ""; }
  // The learn and forward flags the agent last traced for VLAN 10's member
  // `port` (its ifIndex), as "lrn: <l>, fwd: <f>"; "" for none.
  static std::string lastFlags(const std::string& port) {
    return lastMatch("vlan ifIndex: 0x500A0000, port ifIndex: " + port + ", (lrn: [01], fwd: [01])");
  }
  // The first group of the ring's last match of `pattern`, "" for none.
  static std::string lastMatch(const std::string& pattern) {
    const std::regex traced(pattern);
    std::string last;
    const std::string log = ring();
    for (std::sregex_iterator m(log.begin(), log.end(), traced), end; m != end; ++m) last = (*m)[1].str();
    return last;
  }
  static const Tshark& wire(size_t k) { return *wires_[k]; }

  static inline std::string skip_, why_, pid_;
  static inline std::vector<std::string> taps_;
  static inline std::unique_ptr<TestNetns> lan_;
  static inline std::unique_ptr<BoxRun> box_;
  static inline std::unique_ptr<hal::test::RowsClientSteps> client_;
  static inline std::vector<std::unique_ptr<Tshark>> wires_;
};

// The VLAN of the three ports, eth.1.4 tagged, and its spanning tree on at
// 4096; eth.1.2 and eth.1.3 in the Linux bridge br0 at 32768, with a third
// port where Linux is designated, so that its changes are topology changes
// of its own.
class NpStpBox : public StpBoxSuite<NpStpBox> {
 public:
  static constexpr const char* kPrefix = "vs";

  static void SetUpTestSuite() {
    StpBoxSuite::SetUpTestSuite();
    if (!skip_.empty()) return;
    own_ = "vsd" + pid_;
    vlanDevices_ = hw::testing::makesVlanDevices(*lan_, pid_);
  }

  // "" once the VLAN is made, Linux's bridge up, tshark reading each TAP
  // and the box's spanning tree on; else what failed.
  static std::string bringUp() {
    if (std::string why = client_->madeVlan(); !why.empty()) return why;
    if (std::string why = tapsUp(); !why.empty()) return why;
    const std::vector<std::string> commands = {"sysctl -qw net.ipv6.conf.default.disable_ipv6=1",
                                               "ip link add " + own_ + " type veth peer name vse" + own_.substr(3),
                                               "ip link set dev vse" + own_.substr(3) + " up",
                                               "ip link set dev " + own_ + " up"};
    for (const std::string& c : commands)
      if (lan_->run(c) != 0) return c;
    if (std::string failed = hw::testing::makeStpBridge(*lan_, "br0", 32768, {taps_[0], taps_[1], own_});
        !failed.empty())
      return failed;
    return watchTapsAndStartStp("4096");
  }

 protected:
  static inline std::string own_;
  static inline bool vlanDevices_ = false;
};

// The box's BPDUs on its tagged member carry an 802.1Q tag with VLAN 10:
// none leaves that member untagged.
TEST_F(NpStpBox, ATaggedMembersBpdusCarryTheVlanTag) {
  std::vector<DecodedBpdu> sent;
  ASSERT_TRUE(eventually([&] { return (sent = theBoxs(bpdusWith(wire(2), "vlan.id", "10"))).size() >= 2; }, kSettle))
      << wire(2).frames().size() << " BPDUs\n"
      << client_->rows() << ring();
  const DecodedBpdu& d = sent.back();
  EXPECT_EQ(configBpduDiff(d, {.rootPrio = "4096", .rootHw = d["stp.bridge.hw"], .rootCost = "0", .vlan = "10"}), "");
  EXPECT_EQ(d["eth.src"].size(), 17u);
  EXPECT_TRUE(theBoxs(bpdusWith(wire(2), "vlan.id", "")).empty()) << "an untagged BPDU on the tagged member";
}

// The Linux bridge takes the box as its root and blocks one of the loop's
// ports; when Linux's own port goes down and up, its topology change goes
// to the box as a TCN, and the box's flag comes back in its BPDUs.
TEST_F(NpStpBox, ALinuxBridgeTakesTheBoxAsRootBlocksTheLoopAndReportsItsChanges) {
  // The box's configuration BPDUs, untagged, as tshark reads them.
  std::vector<DecodedBpdu> sent;
  ASSERT_TRUE(eventually([&] { return !(sent = theBoxs(bpdusWith(wire(0), "vlan.id", ""))).empty(); }, kSettle))
      << wire(0).frames().size() << " BPDUs\n"
      << client_->rows() << ring();
  const DecodedBpdu& d = sent.back();
  EXPECT_EQ(configBpduDiff(d, {.rootPrio = "4096", .rootHw = d["stp.bridge.hw"], .rootCost = "0"}), "")
      << "the box is its own root";
  EXPECT_EQ(d["eth.src"].size(), 17u);

  // Linux's two ports toward the box: one forwarding, the other blocking,
  // both naming the box as the root.
  const std::string boxRoot = linuxIdOf(d["stp.bridge.prio"], d["stp.bridge.hw"]);
  const std::string taps[] = {taps_[0], taps_[1]};
  ASSERT_TRUE(eventually(
      [&] {
        const std::string a = linkDetails(*lan_, taps[0]), b = linkDetails(*lan_, taps[1]);
        const std::string sa = detailField(a, "bridge_slave state"), sb = detailField(b, "bridge_slave state");
        return ((sa == "forwarding" && sb == "blocking") || (sa == "blocking" && sb == "forwarding")) &&
               detailField(a, "designated_root") == boxRoot && detailField(b, "designated_root") == boxRoot;
      },
      kSettle))
      << linkDetails(*lan_, taps[0]) << linkDetails(*lan_, taps[1]) << ring();
  EXPECT_NE(detailField(linkDetails(*lan_, "br0"), "root_port"), "0") << "its root port toward the box";
  // The box is designated on both segments: its BPDUs leave both members.
  EXPECT_TRUE(eventually([&] { return theBoxs(bpdusWith(wire(1), "vlan.id", "")).size() >= 2; }, 10))
      << wire(1).frames().size() << " BPDUs on " << taps[1];

  // Once the box's own change has ended, Linux's designated port goes down
  // and up: its TCN reaches the box, which acknowledges it and flags the
  // change in its BPDUs, and Linux takes the flag from them.
  ASSERT_TRUE(eventually(
      [&] {
        const std::vector<DecodedBpdu> now = theBoxs(bpdusWith(wire(0), "vlan.id", ""));
        size_t flagged = 0;
        while (flagged < now.size() && now[flagged]["stp.flags.tc"] != "1") ++flagged;
        return flagged < now.size() && now.back()["stp.flags.tc"] == "0";
      },
      kSettle))
      << "the box's own change, its members forwarding, flagged and ended";
  const size_t before = theBoxs(bpdusWith(wire(0), "vlan.id", "")).size();
  ASSERT_EQ(lan_->run("ip link set dev " + own_ + " down"), 0);
  ASSERT_EQ(lan_->run("ip link set dev " + own_ + " up"), 0);
  EXPECT_TRUE(eventually(
      [&] {
        for (size_t k = 0; k < 2; ++k)
          for (const DecodedBpdu& tcn : bpdusWith(wire(k), "stp.type", "0x80"))
            if (tcn["vlan.id"].empty()) return true;
        return false;
      },
      kSettle))
      << "Linux's TCN toward the box";
  std::string flags;
  EXPECT_TRUE(eventually(
      [&] {
        const std::vector<DecodedBpdu> flagged = theBoxs(bpdusWith(wire(0), "vlan.id", ""));
        flags.clear();
        for (size_t i = before; i < flagged.size(); ++i)
          flags += flagged[i]["stp.flags.tc"] + flagged[i]["stp.flags.tcack"] + " ";
        return flags.find("11") != std::string::npos;
      },
      kSettle))
      << "the box's topology-change and acknowledgement flags: " << flags << ring();
  EXPECT_TRUE(eventually([&] { return detailField(linkDetails(*lan_, "br0"), "topology_change") == "1"; }, 10))
      << "the root's flag reaches Linux";
}

// Linux's bridge goes to 4096 and the box to 32768: Linux becomes the root,
// designated on both segments of the loop. The box's root port is the
// member that hears Linux's lower port id, and its other member blocks:
// the agent clears its learn and forward flags. On its tagged segment the
// box, designated there, names Linux as the root, one hop away.
TEST_F(NpStpBox, ALinuxBridgeAtPriority4096IsTheRootAndOneMemberBlocks) {
  ASSERT_EQ(lan_->run("ip link set dev br0 type bridge priority 4096"), 0);
  ASSERT_EQ(client_->answer("stp 32768 6 2 4"), "2 stp 0") << client_->rows();
  const std::string linuxRoot = detailField(linkDetails(*lan_, "br0"), "bridge_id");
  ASSERT_EQ(linuxRoot.rfind("1000.", 0), 0u) << linuxRoot;
  ASSERT_TRUE(eventually(
      [&] {
        for (size_t k = 0; k < 2; ++k) {
          const std::string port = linkDetails(*lan_, taps_[k]);
          if (detailField(port, "bridge_slave state") != "forwarding" ||
              detailField(port, "designated_root") != linuxRoot)
            return false;
        }
        return detailField(linkDetails(*lan_, "br0"), "root_port") == "0";
      },
      kSettle))
      << linkDetails(*lan_, taps_[0]) << linkDetails(*lan_, taps_[1]) << linkDetails(*lan_, "br0");

  std::vector<DecodedBpdu> relayed;
  ASSERT_TRUE(eventually(
      [&] {
        relayed = at("32768", bpdusWith(wire(2), "vlan.id", "10"));
        return !relayed.empty() && relayed.back()["stp.root.prio"] == "4096";
      },
      kSettle))
      << wire(2).frames().size() << " BPDUs on the tagged member";
  const DecodedBpdu& d = relayed.back();
  EXPECT_EQ(configBpduDiff(d, {.rootPrio = "4096", .vlan = "10"}), "");
  EXPECT_EQ(linuxIdOf(d["stp.root.prio"], d["stp.root.hw"]), linuxRoot) << "Linux's bridge is the root";
  EXPECT_NE(d["stp.root.cost"], "0") << "one hop";
  EXPECT_NE(d["stp.bridge.hw"], d["stp.root.hw"]) << "the box's own id";

  // The member toward Linux's lower port id is the box's root port.
  const bool firstIsRootPort = std::stoul(detailField(linkDetails(*lan_, taps_[0]), "port_id"), nullptr, 16) <
                               std::stoul(detailField(linkDetails(*lan_, taps_[1]), "port_id"), nullptr, 16);
  const std::string rootPort = firstIsRootPort ? "0x81020000" : "0x81030000";
  const std::string blocked = firstIsRootPort ? "0x81030000" : "0x81020000";
  // While the box's members start both learn before either forwards: the
  // blocked member is the one that never does.
  EXPECT_TRUE(eventually(
      [&] { return lastFlags(rootPort) == "lrn: 1, fwd: 1" && lastFlags(blocked) == "lrn: 0, fwd: 0"; }, kSettle))
      << "the root port forwarding (" << lastFlags(rootPort) << "), the other neither learning nor forwarding ("
      << lastFlags(blocked) << ")" << ring();
}

// The cases on Linux's VLAN devices: where the kernel has none they skip
// before a box starts.
class NpStpBoxOnVlanDevices : public NpStpBox {
 protected:
  void SetUp() override {
    if (skip_.empty() && !vlanDevices_)
      GTEST_SKIP() << "no VLAN devices in this kernel (its 8021q module, which tools/setup loads where it exists)";
    NpStpBox::SetUp();
  }
};

// A Linux bridge on the VLAN's device over the tagged member's TAP takes
// what the member sends: the box becomes its root.
TEST_F(NpStpBoxOnVlanDevices, ALinuxBridgeOnTheVlansDeviceTakesATaggedMembersBpdus) {
  const std::string vlanDevice = "vsv" + own_.substr(3);
  for (const std::string& c :
       {"ip link add link " + taps_[2] + " name " + vlanDevice + " type vlan id 10",
        "sysctl -qw net.ipv6.conf." + vlanDevice + ".disable_ipv6=1", "ip link set dev " + vlanDevice + " up"})
    ASSERT_EQ(lan_->run(c), 0) << c;
  ASSERT_EQ(hw::testing::makeStpBridge(*lan_, "br10", 32768, {vlanDevice}), "");
  std::vector<DecodedBpdu> sent;
  ASSERT_TRUE(eventually([&] { return !(sent = theBoxs(bpdusWith(wire(2), "vlan.id", "10"))).empty(); }, kSettle));
  const std::string boxRoot = linuxIdOf(sent.back()["stp.bridge.prio"], sent.back()["stp.bridge.hw"]);
  EXPECT_TRUE(
      eventually([&] { return detailField(linkDetails(*lan_, vlanDevice), "designated_root") == boxRoot; }, kSettle))
      << linkDetails(*lan_, vlanDevice);
  EXPECT_EQ(detailField(linkDetails(*lan_, "br10"), "designated_root"), boxRoot);
  EXPECT_NE(detailField(linkDetails(*lan_, "br10"), "root_port"), "0") << "its root port toward the box";
  EXPECT_EQ(lan_->run("ip link del " + vlanDevice), 0);
  EXPECT_EQ(lan_->run("ip link del br10"), 0);
}

// The default path costs of the box's links, full duplex at 1000 Mb/s: of
// a LAG, of a port.
constexpr const char* kLagCost = "3";
constexpr const char* kEthCost = "4";

// The VLAN over the LAG lag1 of eth.1.2 and eth.1.3, and eth.1.4; the
// Linux bridge br0 at 4096, the root, on the TAP of the LAG's flood port
// (the member the agent last named so), the other member's TAP captured
// but in no bridge, and the Linux bridge br1 at 61440 on eth.1.4's. The
// box's spanning tree comes on at 32768 once the captures run.
class NpStpLagBox : public StpBoxSuite<NpStpLagBox> {
 public:
  static constexpr const char* kPrefix = "vk";

  // "" once the VLAN is made over the LAG, the bridges up, tshark reading
  // each TAP and the box's spanning tree on; else what failed.
  static std::string bringUp() {
    if (std::string why = tapsUp(); !why.empty()) return why;
    if (std::string why = client_->madeVlan(true); !why.empty()) return why;
    if (client_->rows() != "vSwitch 0\nvlanId 0\nlagId 0\nlagAddPort 0 0\nvlanIfAdd 0 0\n")
      return "a row was refused: " + client_->rows();
    for (const char* member : kMembers)
      if (!eventually([&] { return ring().find("Adding IF " + std::string(member)) != std::string::npos; }, 120))
        return "the LAG never took " + std::string(member);
    if (!eventually([&] { return lastFlags(kLag) == "lrn: 1, fwd: 1"; }, 120)) return "the LAG never forwards";
    const std::string flooding = floodPort();
    flood_ = flooding == kMembers[0] ? 0 : 1;
    if (flooding != kMembers[flood_]) return "no flood port: " + flooding;
    if (std::string failed = hw::testing::makeStpBridge(*lan_, "br0", 4096, {taps_[flood_]}); !failed.empty())
      return failed;
    if (std::string failed = hw::testing::makeStpBridge(*lan_, "br1", 61440, {taps_[2]}); !failed.empty())
      return failed;
    return watchTapsAndStartStp("32768");
  }

 protected:
  static constexpr const char* kLag = "0x60010000";
  static constexpr const char* kMembers[] = {"0x81020000", "0x81030000"};

  // The LAG's flood port as the agent last traced its change, "" for none.
  static std::string floodPort() {
    return lastMatch("LAG 0x60010000 Flood port change from 0x[0-9A-F]{8} to (0x[0-9A-F]{8})");
  }
  static const Tshark& onFlood() { return wire(flood_); }
  static const Tshark& onOther() { return wire(1 - flood_); }
  static const Tshark& toward() { return wire(2); }

  static inline size_t flood_ = 0;
};

// The LAG's path cost is the VLAN member's: the box's root port is the
// LAG toward br0, and its BPDUs toward br1 carry that cost, which br1
// takes. eth.1.4 forwarding is a change: the box's TCN leaves by the LAG's
// flood port alone, and the root takes it.
TEST_F(NpStpLagBox, AMemberOverALagSendsByItsFloodPortWithTheLagPathCost) {
  const std::string linuxRoot = detailField(linkDetails(*lan_, "br0"), "bridge_id");
  ASSERT_EQ(linuxRoot.rfind("1000.", 0), 0u) << linuxRoot;
  std::vector<DecodedBpdu> relayed;
  ASSERT_TRUE(eventually(
      [&] {
        relayed = at("32768", bpdusWith(toward(), "vlan.id", ""));
        return !relayed.empty() &&
               linuxIdOf(relayed.back()["stp.root.prio"], relayed.back()["stp.root.hw"]) == linuxRoot;
      },
      kSettle))
      << toward().frames().size() << " BPDUs toward br1\n"
      << client_->rows() << ring();
  const DecodedBpdu& d = relayed.back();
  EXPECT_EQ(configBpduDiff(d, {.rootPrio = "4096", .rootCost = kLagCost, .bridgePrio = "32768"}), "");
  EXPECT_TRUE(eventually(
      [&] {
        const std::string port = linkDetails(*lan_, taps_[2]);
        return detailField(port, "designated_root") == linuxRoot && detailField(port, "designated_cost") == kLagCost;
      },
      10))
      << linkDetails(*lan_, taps_[2]);
  EXPECT_EQ(client_->answer("stp oper"), "2 stp oper [" + std::string(kLagCost) + " lag.lag1] [lag.lag1 " + kLagCost +
                                             "] [eth.1.4 " + kEthCost + "]")
      << "the root port and its cost, each member's path cost";

  ASSERT_TRUE(eventually([&] { return !bpdusWith(onFlood(), "stp.type", "0x80").empty(); }, kSettle))
      << "a TCN by the flood port " << taps_[flood_] << ":\n"
      << framesText(onFlood()) << ring();
  EXPECT_TRUE(onOther().frames().empty()) << "BPDUs by the member that does not flood:\n" << framesText(onOther());
  // The root acknowledges the TCN in a BPDU of its own on that segment.
  EXPECT_TRUE(eventually(
      [&] {
        bool sent = false;
        for (const DecodedBpdu& d : bpdusWith(onFlood(), "stp.protocol", "0x0000")) {
          sent = sent || d["stp.type"] == "0x80";
          if (sent && d["stp.type"] == "0x00" && d["stp.flags.tcack"] == "1") return true;
        }
        return false;
      },
      10))
      << "the root took the TCN:\n"
      << framesText(onFlood());
}

}  // namespace
