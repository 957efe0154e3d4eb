// The VLAN's spanning tree against Linux bridges in a network namespace, in
// real time with short timers (forward delay 4 s, max age 6 s, hello 2 s):
// the fake agent's ports are bound to TAPs there, and tshark on the TAPs
// reads the BPDUs with its STP dissector. Each case sets up a namespace of
// its own, so that the cases run side by side. Without root or network
// namespaces they skip, naming what is missing.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>

#include "hw/frame_link.h"
#include "hw/testing/linux_bridge.h"
#include "hw/testing/netns.h"
#include "stp_fixture.h"

namespace strata::test {
namespace {

using hw::testing::bpduReading;
using hw::testing::bpdusWith;
using hw::testing::DecodedBpdu;
using hw::testing::detailField;
using hw::testing::macText;
using hw::testing::Tshark;

std::string linuxId(const uint8_t* id) { return hw::testing::linuxBridgeId(id); }
std::string linuxId(const BridgeId& id) { return linuxId(id.bytes()); }

// How long a case takes to settle, in seconds: twice the forward delay and
// a few hellos.
constexpr int kSettle = 2 * 4 + 4 * 2;

// Runs the box's clock along with real time (a Linux bridge's timers run on
// the latter) until `done` or `seconds` passed.
bool inRealTime(int seconds, const std::function<bool()>& done) {
  for (int i = 0; i < seconds * 50; ++i) {
    if (i % 50 == 0 && done()) return true;
    ::usleep(20000);
    ose::delay(20);
  }
  return done();
}

// The VLAN's spanning tree with members bound to TAPs in a namespace where
// the case builds its Linux bridges.
class StpLinux : public Stp {
 protected:
  void SetUp() override {
    if (!netns.made()) GTEST_SKIP() << "no network namespace for the Linux bridges: " << netns.why();
    if (std::system("command -v tshark >/dev/null") != 0) GTEST_SKIP() << "no tshark (tools/setup installs it)";
  }
  // The TAP "s<letter><pid>" in the namespace, up, with port `number` of
  // the fake agent bound to it.
  std::string tapOn(uint16_t number, char letter) {
    std::string tap = std::string("s") + letter + std::to_string(::getpid());
    std::string error;
    std::shared_ptr<hw::FrameLink> link = hw::FrameLink::open_tap(tap, &error, netns.name());
    EXPECT_TRUE(link) << error;
    if (link) agent->bindFrames(portIndex(number).word, link);
    EXPECT_EQ(netns.run("sysctl -qw net.ipv6.conf." + tap + ".disable_ipv6=1"), 0);
    EXPECT_EQ(netns.run("ip link set dev " + tap + " up"), 0);
    return tap;
  }
  // A Linux bridge with spanning tree at `priority`, the box's short times
  // and `ports`, up.
  void linuxBridge(const std::string& name, uint32_t priority, const std::vector<std::string>& ports) {
    ASSERT_EQ(hw::testing::makeStpBridge(netns, name, priority, ports), "");
  }
  // The VLAN's member on port 5, tagging, over the TAP it returns in *tap.
  void taggedMemberOnTap(std::string* tap) {
    startWith({5});
    ASSERT_EQ(ask(cairn::CAIRN_MODIFY, "vlanIfCfg", Fields().named("red", 1).u32(portIndex(5).word).flag(true)).result,
              0u);
    for (int i = 0; i < 5; ++i) settle();
    ASSERT_TRUE(member(5)->tagging());
    *tap = tapOn(5, 'a');
  }
  std::string show(const std::string& device) const { return hw::testing::linkDetails(netns, device); }

  // The spanning-tree times of the Linux bridges, in the box's row.
  void enableWithShortTimes(uint32_t priority) {
    configure({.adminState = 1, .priority = priority, .bridgeMaxAge = 6, .bridgeForwardDelay = 4});
  }
  // Each capture has begun (tshark says so on its standard error), the
  // box's clock running meanwhile.
  static void awaitCapturing(const std::vector<const Tshark*>& captures) {
    ASSERT_TRUE(inRealTime(20, [&] {
      for (const Tshark* c : captures)
        if (c->errors().find(Tshark::kCaptureStarted) == std::string::npos) return false;
      return true;
    })) << captures.front()->errors();
  }
  // The learn and forward flags that the fake agent holds for the member
  // over port or LAG `peer`.
  std::pair<uint8_t, uint8_t> agentFlags(LayerIfIndex peer) const {
    const auto vlanIt = agent->vlans.find(vlan(7)->l_ifIndex().word);
    if (vlanIt == agent->vlans.end()) return {0xFF, 0xFF};
    const auto m = vlanIt->second.members.find(peer.word);
    if (m == vlanIt->second.members.end()) return {0xFF, 0xFF};
    return {m->second.learn, m->second.forward};
  }

  hw::testing::TestNetns netns{"stpns"};
};

// The box's configuration BPDU as tshark decodes it: the bridge's times and
// ids, from the member's port `portId`.
void expectBoxBpdu(const DecodedBpdu& d, const SpanningTreeBridge& b, uint16_t portId) {
  const uint8_t* root = b.designatedRoot.bytes();
  char port[8];
  std::snprintf(port, sizeof port, "0x%04x", portId);
  EXPECT_EQ(hw::testing::configBpduDiff(d, {.rootPrio = std::to_string(root[0] << 8 & 0xF000),
                                            .rootHw = macText(root + 2),
                                            .rootCost = std::to_string(b.rootPathCost),
                                            .bridgePrio = std::to_string(b.bridgeId.bytes()[0] << 8 & 0xF000),
                                            .bridgeHw = macText(b.bridgeId.bytes() + 2),
                                            .port = port}),
            "");
}

TEST_F(StpLinux, ALinuxBridgeTakesTheBoxAsRootBlocksTheLoopAndReportsItsChanges) {
  runVlan([&] {
    startWith({5, 6});
    const std::string taps[] = {tapOn(5, 'a'), tapOn(6, 'b')};
    // A third port where Linux is designated, so that its changes are
    // topology changes of its own.
    const std::string tag = std::to_string(::getpid());
    const std::string own = "sd" + tag;
    ASSERT_EQ(netns.run("ip link add " + own + " type veth peer name se" + tag), 0);
    ASSERT_EQ(netns.run("ip link set dev se" + tag + " up"), 0);
    ASSERT_EQ(netns.run("ip link set dev " + own + " up"), 0);
    linuxBridge("br0", 32768, {taps[0], taps[1], own});
    Tshark wire(bpduReading(netns, taps[0]));
    awaitCapturing({&wire});
    enableWithShortTimes(4096);
    const std::string boxRoot = linuxId(bridge().bridgeId);
    // Its ports: the root port forwarding toward the box, the other blocking.
    ASSERT_TRUE(inRealTime(
        kSettle,
        [&] {
          const std::string a = show(taps[0]), b = show(taps[1]);
          const std::string sa = detailField(a, "bridge_slave state"), sb = detailField(b, "bridge_slave state");
          return ((sa == "forwarding" && sb == "blocking") || (sa == "blocking" && sb == "forwarding")) &&
                 detailField(a, "designated_root") == boxRoot && detailField(b, "designated_root") == boxRoot;
        }))
        << show(taps[0]) << show(taps[1]);
    EXPECT_NE(detailField(show("br0"), "root_port"), "0");
    EXPECT_TRUE(inRealTime(kSettle, [&] {
      return port(5).portState() == P::kForwarding && port(6).portState() == P::kForwarding;
    })) << "the box is designated on both segments";
    EXPECT_EQ(agentFlags(portIndex(5)), (std::pair<uint8_t, uint8_t>{1, 1}));
    EXPECT_EQ(agentFlags(portIndex(6)), (std::pair<uint8_t, uint8_t>{1, 1}));
    const std::vector<DecodedBpdu> sent = bpdusWith(wire, "eth.src", macText(member(5)->mac().octets));
    ASSERT_FALSE(sent.empty()) << "tshark read the box's BPDUs";
    expectBoxBpdu(sent.back(), bridge(), port(5).getPortId());
    EXPECT_EQ(sent.back()["vlan.id"], "") << "an untagged member";

    // The box's own change ends; then Linux's designated port goes down and
    // up, and its return to forwarding goes to the box as a TCN.
    ASSERT_TRUE(inRealTime(30, [&] { return !bridge().topologyChange; }));
    const uint32_t changes = bridge().topologyChangeCount;
    const size_t flushed = flushes();
    const size_t before = bpdusWith(wire, "eth.src", macText(member(5)->mac().octets)).size();
    ASSERT_EQ(netns.run("ip link set dev " + own + " down"), 0);
    ASSERT_EQ(netns.run("ip link set dev " + own + " up"), 0);
    EXPECT_TRUE(inRealTime(kSettle, [&] { return bridge().topologyChangeCount > changes; }))
        << "the TCN reached the box";
    EXPECT_TRUE(bridge().topologyChange);
    EXPECT_GT(flushes(), flushed);
    EXPECT_TRUE(inRealTime(10, [&] { return detailField(show("br0"), "topology_change") == "1"; }))
        << "the root's flag reaches Linux";
    std::string flags;
    EXPECT_TRUE(inRealTime(4,
                           [&] {
                             const auto flagged = bpdusWith(wire, "eth.src", macText(member(5)->mac().octets));
                             flags.clear();
                             for (size_t i = before; i < flagged.size(); ++i) flags += flagged[i]["stp.flags.tc"] + " ";
                             return flags.find('1') != std::string::npos;
                           }))
        << "tshark reads the topology-change flag: " << flags;
  });
}

TEST_F(StpLinux, ALinuxBridgeAtPriority4096IsTheRootAndOneMemberBlocks) {
  runVlan([&] {
    startWith({5, 6});
    const std::string taps[] = {tapOn(5, 'a'), tapOn(6, 'b')};
    linuxBridge("br0", 4096, {taps[0], taps[1]});
    Tshark wire(bpduReading(netns, taps[0]));
    awaitCapturing({&wire});
    enableWithShortTimes(32768);
    // Linux's port 1 (the first TAP) and port 2 are both designated: the
    // box's root port is the member that hears the lower port id.
    ASSERT_TRUE(inRealTime(
        kSettle, [&] { return port(5).portState() == P::kForwarding && port(6).portState() == P::kBlocking; }))
        << "member states " << port(5).portState() << " " << port(6).portState();
    const std::string linux = detailField(show("br0"), "bridge_id");
    const RowAnswer oper = ask(cairn::CAIRN_GET, "VLANStpOper", Fields().u32(7));
    ASSERT_EQ(oper.result, 0u);
    ASSERT_EQ(oper.fields.at(259).size(), 8u);
    EXPECT_EQ(linuxId(oper.fields.at(259).data()), linux) << "the designated root is Linux's bridge";
    EXPECT_EQ(oper.u32(260), port(5).pathCost) << "one hop";
    EXPECT_EQ(oper.u32(261), portIndex(5).word) << "the root port is the port toward it";
    EXPECT_EQ(agentFlags(portIndex(6)), (std::pair<uint8_t, uint8_t>{0, 0})) << "blocking: neither learns nor forwards";
    EXPECT_EQ(agentFlags(portIndex(5)), (std::pair<uint8_t, uint8_t>{1, 1}));
    const RowAnswer blocked = ask(cairn::CAIRN_GET, "VLANStpInterfaceOper", Fields().u32(7).u32(portIndex(6).word));
    ASSERT_EQ(blocked.result, 0u);
    EXPECT_EQ(blocked.u32(258), uint32_t(P::kBlocking));
    EXPECT_EQ(linuxId(blocked.fields.at(261).data()), linux) << "Linux is designated on its segment";
    // What the box took is what tshark reads from Linux.
    const uint8_t* mac = bridge().designatedRoot.bytes() + 2;
    const std::vector<DecodedBpdu> heard = bpdusWith(wire, "stp.bridge.hw", macText(mac));
    ASSERT_FALSE(heard.empty());
    EXPECT_EQ(heard.back()["stp.root.prio"], "4096");
    EXPECT_EQ(heard.back()["stp.root.hw"], macText(mac));
  });
}

TEST_F(StpLinux, ATaggedMembersBpdusCarryTheVlanTag) {
  runVlan([&] {
    std::string tap;
    ASSERT_NO_FATAL_FAILURE(taggedMemberOnTap(&tap));
    Tshark wire(bpduReading(netns, tap));
    awaitCapturing({&wire});
    enableWithShortTimes(4096);
    ASSERT_TRUE(inRealTime(10, [&] {
      return bpdusWith(wire, "eth.src", macText(member(5)->mac().octets)).size() >= 2;
    })) << wire.errors();
    const DecodedBpdu d = bpdusWith(wire, "eth.src", macText(member(5)->mac().octets)).back();
    EXPECT_EQ(d["vlan.id"], "7") << "an 802.1Q tag with the VLAN id";
    expectBoxBpdu(d, bridge(), port(5).getPortId());
  });
}

// A Linux bridge on the VLAN's device over the member's TAP takes what the
// tagged member sends: the box becomes its root.
TEST_F(StpLinux, ALinuxBridgeOnTheVlansDeviceTakesATaggedMembersBpdus) {
  const std::string tag = std::to_string(::getpid());
  if (!hw::testing::makesVlanDevices(netns, tag))
    GTEST_SKIP() << "no VLAN devices in this kernel (its 8021q module, which tools/setup loads where it exists)";
  runVlan([&] {
    std::string tap;
    ASSERT_NO_FATAL_FAILURE(taggedMemberOnTap(&tap));
    const std::string vlanDevice = "sv" + tag;
    ASSERT_EQ(netns.run("ip link add link " + tap + " name " + vlanDevice + " type vlan id 7"), 0);
    ASSERT_EQ(netns.run("sysctl -qw net.ipv6.conf." + vlanDevice + ".disable_ipv6=1"), 0);
    ASSERT_EQ(netns.run("ip link set dev " + vlanDevice + " up"), 0);
    linuxBridge("br7", 32768, {vlanDevice});
    enableWithShortTimes(4096);
    const std::string boxRoot = linuxId(bridge().bridgeId);
    EXPECT_TRUE(inRealTime(kSettle, [&] { return detailField(show(vlanDevice), "designated_root") == boxRoot; }))
        << show(vlanDevice);
    EXPECT_EQ(detailField(show("br7"), "designated_root"), boxRoot) << show("br7");
    EXPECT_NE(detailField(show("br7"), "root_port"), "0") << "its root port toward the box";
  });
}

TEST_F(StpLinux, AMemberOverALagSendsByItsFloodPortWithTheLagPathCost) {
  runVlan([&] {
    startWith({6});
    // LAG 3 over ports 7 (its flood port) and 8, toward the root; port 6
    // toward a Linux bridge that the box's BPDUs reach.
    LcmMac lagMac;
    lagMac.octets[0] = 0x02;
    lagMac.octets[5] = 0x33;
    // A LAG layer played by the test: it accepts the member's connect and
    // reports its link up at 100 Mb/s.
    FakePeer lag("lag.3", [&](ose::SIGNAL** sig) {
      if (ose::get32(*sig, 0) == LCM_connRqst::kNumber)
        answerConnectLinkUp(sig, lagMac, 100);
      else
        ose::free_buf(sig);
    });
    const LayerIfIndex lagIndex = makeIfIndex(makeLayerId(kLag, 3));
    agent->lags[lagIndex.word].members[portIndex(7).word].floodPort = 1;
    agent->lags[lagIndex.word].members[portIndex(8).word];
    broker.store("vlanIfAdd", Fields().named("red", 1).u32(lagIndex.word).area());
    post(cairn::CAIRN_CREATE, "vlanIfAdd", Fields().named("red", 1).u32(lagIndex.word), 50);
    for (int i = 0; i < 20; ++i) settle();
    ASSERT_EQ(takeRow(3000).result, 0u);
    VlanDnlink* overLag = vlan(7)->memberOn(lagIndex);
    ASSERT_NE(overLag, nullptr);
    SpanningTreePort& lagPort = *overLag->stpPort();
    EXPECT_EQ(lagPort.pathCost, 15u) << "100 Mb/s full duplex over a LAG";

    const std::string flood = tapOn(7, 'a'), other = tapOn(8, 'b'), toward = tapOn(6, 'c');
    linuxBridge("br0", 4096, {flood});
    linuxBridge("br1", 61440, {toward});
    Tshark onFlood(bpduReading(netns, flood)), onOther(bpduReading(netns, other)), onToward(bpduReading(netns, toward));
    awaitCapturing({&onFlood, &onOther, &onToward});
    enableWithShortTimes(32768);
    ASSERT_TRUE(inRealTime(
        kSettle, [&] { return lagPort.portState() == P::kForwarding && port(6).portState() == P::kForwarding; }))
        << "member states " << lagPort.portState() << " " << port(6).portState();
    EXPECT_EQ(bridge().rootPort, lagPort.getPortNumber());
    EXPECT_EQ(bridge().rootPathCost, 15u) << "the LAG's path cost";
    const std::string root = detailField(show("br0"), "bridge_id");
    EXPECT_EQ(linuxId(bridge().designatedRoot), root);

    // The box's BPDUs on port 6 carry the LAG's cost, and Linux takes them.
    const std::vector<DecodedBpdu> relayed = bpdusWith(onToward, "eth.src", macText(member(6)->mac().octets));
    ASSERT_FALSE(relayed.empty());
    expectBoxBpdu(relayed.back(), bridge(), port(6).getPortId());
    EXPECT_EQ(relayed.back()["stp.root.cost"], "15");
    EXPECT_TRUE(inRealTime(10, [&] {
      const std::string port = show(toward);
      return detailField(port, "designated_root") == root && detailField(port, "designated_cost") == "15";
    })) << show(toward);

    // Port 6 forwarding was a change: the TCN leaves the root port by the
    // LAG's flood port, and none of the LAG's frames by its other port.
    ASSERT_TRUE(inRealTime(10, [&] {
      for (const DecodedBpdu& d : bpdusWith(onFlood, "eth.src", macText(overLag->mac().octets)))
        if (d["stp.type"] == "0x80") return true;
      return false;
    })) << "a TCN by the flood port";
    EXPECT_TRUE(bpdusWith(onOther, "eth.src", macText(overLag->mac().octets)).empty());
    EXPECT_TRUE(inRealTime(10, [&] { return detailField(show("br0"), "topology_change") == "1"; }))
        << "the root took the TCN";
  });
}

}  // namespace
}  // namespace strata::test
