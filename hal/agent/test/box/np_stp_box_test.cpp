// strata's spanning tree in the running box against a Linux bridge, with
// the agents and the NP model between them: the default box, and the VLAN
// rows client, which makes VLAN 10 of eth.1.2, eth.1.3 (both untagged) and
// eth.1.4 in a vSwitch and turns the VLAN's spanning tree on at the short
// times (forward delay 4 s, max age 6 s, hello 2 s). The TAPs of eth.1.2
// and eth.1.3 lie in a network namespace where they are ports of a Linux
// bridge, a loop through the box; tshark on the TAPs reads the BPDUs with
// its STP dissector. The box's BPDUs leave through the agent and the
// model; Linux's are redirected to the control point by the model and
// reach the VLAN's spanning tree through the agent.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "appmgr/profile.h"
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
using hw::testing::DecodedBpdu;
using hw::testing::detailField;
using hw::testing::linkDetails;
using hw::testing::TestNetns;
using hw::testing::Tshark;

// How long the loop takes to settle, in seconds: twice the forward delay
// and a few hellos, and the box's start of its members.
constexpr int kSettle = 2 * 4 + 4 * 2 + 30;

// The box's BPDUs among `bpdus`: those of its bridge at priority 4096.
std::vector<DecodedBpdu> theBoxs(const std::vector<DecodedBpdu>& bpdus) {
  std::vector<DecodedBpdu> out;
  for (const DecodedBpdu& d : bpdus)
    if (d["stp.bridge.prio"] == "4096") out.push_back(d);
  return out;
}

// The box's bridge id as iproute2 prints it, from its BPDU.
std::string linuxIdOf(const DecodedBpdu& d) {
  unsigned b[6] = {};
  if (std::sscanf(d["stp.bridge.hw"].c_str(), "%x:%x:%x:%x:%x:%x", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5]) != 6)
    return "";
  const uint8_t id[8] = {0x10,          0x00,          uint8_t(b[0]), uint8_t(b[1]),
                         uint8_t(b[2]), uint8_t(b[3]), uint8_t(b[4]), uint8_t(b[5])};
  return hw::testing::linuxBridgeId(id);
}

// The Linux bridge takes the box as its root and blocks one of the loop's
// ports; when Linux's own port goes down and up, its topology change goes
// to the box as a TCN, and the box's flag comes back in its BPDUs.
TEST(NpStpBox, ALinuxBridgeTakesTheBoxAsRootBlocksTheLoopAndReportsItsChanges) {
  if (::geteuid() != 0) GTEST_SKIP() << "the ports' TAPs need root";
  if (std::system("command -v tshark >/dev/null") != 0) GTEST_SKIP() << "no tshark (tools/setup installs it)";
  TestNetns lan("vst");
  if (!lan.made()) GTEST_SKIP() << "no network namespace: " << lan.why();
  const std::string pid = std::to_string(::getpid());
  const std::string taps[] = {"vsa" + pid, "vsb" + pid}, own = "vsd" + pid;
  BoxRun box(appmgr::default_profile_text() + hal::test::probe_module() + hal::test::vlan_rows_module() +
             "np.0.port.1 = " + taps[0] + "@" + lan.name() + "\nnp.0.port.2 = " + taps[1] + "@" + lan.name() + "\n");
  const auto ring = [&] { return box.volume_file(0, "ring.txt"); };
  hal::test::VlanRowsSteps client(box);
  ASSERT_EQ(client.madeVlan(), "") << ring();

  // A third port where Linux is designated, so that its changes are
  // topology changes of its own.
  ASSERT_EQ(lan.run("sysctl -qw net.ipv6.conf.default.disable_ipv6=1"), 0);
  for (const std::string& tap : taps) {
    ASSERT_EQ(lan.run("sysctl -qw net.ipv6.conf." + tap + ".disable_ipv6=1"), 0);
    ASSERT_EQ(lan.run("ip link set dev " + tap + " up"), 0);
  }
  ASSERT_EQ(lan.run("ip link add " + own + " type veth peer name vse" + pid), 0);
  ASSERT_EQ(lan.run("ip link set dev vse" + pid + " up"), 0);
  ASSERT_EQ(lan.run("ip link set dev " + own + " up"), 0);
  ASSERT_EQ(hw::testing::makeStpBridge(lan, "br0", 32768, {taps[0], taps[1], own}), "");
  Tshark wires[] = {Tshark(bpduReading(lan, taps[0])), Tshark(bpduReading(lan, taps[1]))};
  for (const Tshark& wire : wires) ASSERT_TRUE(wire.capturing()) << wire.errors();
  ASSERT_EQ(client.answer("stp 4096 6 2 4"), "1 stp 0");

  // The box's configuration BPDUs, untagged, as tshark reads them.
  std::vector<DecodedBpdu> sent;
  ASSERT_TRUE(eventually([&] { return !(sent = theBoxs(bpdusWith(wires[0], "vlan.id", ""))).empty(); }, kSettle))
      << wires[0].frames().size() << " BPDUs\n"
      << client.rows() << ring();
  const DecodedBpdu& d = sent.back();
  EXPECT_EQ(d["stp.protocol"], "0x0000");
  EXPECT_EQ(d["stp.version"], "0");
  EXPECT_EQ(d["stp.type"], "0x00") << "a configuration BPDU";
  EXPECT_EQ(d["stp.root.prio"], "4096");
  EXPECT_EQ(d["stp.root.hw"], d["stp.bridge.hw"]) << "the box is its own root";
  EXPECT_EQ(d["stp.root.cost"], "0");
  EXPECT_EQ(d["stp.max_age"], "6");
  EXPECT_EQ(d["stp.hello"], "2");
  EXPECT_EQ(d["stp.forward"], "4");
  EXPECT_EQ(d["eth.src"].size(), 17u);

  // Linux's two ports toward the box: one forwarding, the other blocking,
  // both naming the box as the root.
  const std::string boxRoot = linuxIdOf(d);
  ASSERT_TRUE(eventually(
      [&] {
        const std::string a = linkDetails(lan, taps[0]), b = linkDetails(lan, taps[1]);
        const std::string sa = detailField(a, "bridge_slave state"), sb = detailField(b, "bridge_slave state");
        return ((sa == "forwarding" && sb == "blocking") || (sa == "blocking" && sb == "forwarding")) &&
               detailField(a, "designated_root") == boxRoot && detailField(b, "designated_root") == boxRoot;
      },
      kSettle))
      << linkDetails(lan, taps[0]) << linkDetails(lan, taps[1]) << ring();
  EXPECT_NE(detailField(linkDetails(lan, "br0"), "root_port"), "0") << "its root port toward the box";
  // The box is designated on both segments: its BPDUs leave both members.
  EXPECT_TRUE(eventually([&] { return theBoxs(bpdusWith(wires[1], "vlan.id", "")).size() >= 2; }, 10))
      << wires[1].frames().size() << " BPDUs on " << taps[1];

  // Once the box's own change has ended, Linux's designated port goes down
  // and up: its TCN reaches the box, which acknowledges it and flags the
  // change in its BPDUs, and Linux takes the flag from them.
  ASSERT_TRUE(eventually(
      [&] {
        const std::vector<DecodedBpdu> now = theBoxs(bpdusWith(wires[0], "vlan.id", ""));
        size_t flagged = 0;
        while (flagged < now.size() && now[flagged]["stp.flags.tc"] != "1") ++flagged;
        return flagged < now.size() && now.back()["stp.flags.tc"] == "0";
      },
      kSettle))
      << "the box's own change, its members forwarding, flagged and ended";
  const size_t before = theBoxs(bpdusWith(wires[0], "vlan.id", "")).size();
  ASSERT_EQ(lan.run("ip link set dev " + own + " down"), 0);
  ASSERT_EQ(lan.run("ip link set dev " + own + " up"), 0);
  EXPECT_TRUE(eventually(
      [&] {
        for (const Tshark& wire : wires)
          for (const DecodedBpdu& tcn : bpdusWith(wire, "stp.type", "0x80"))
            if (tcn["vlan.id"].empty()) return true;
        return false;
      },
      kSettle))
      << "Linux's TCN toward the box";
  std::string flags;
  EXPECT_TRUE(eventually(
      [&] {
        const std::vector<DecodedBpdu> flagged = theBoxs(bpdusWith(wires[0], "vlan.id", ""));
        flags.clear();
        for (size_t i = before; i < flagged.size(); ++i)
          flags += flagged[i]["stp.flags.tc"] + flagged[i]["stp.flags.tcack"] + " ";
        return flags.find("11") != std::string::npos;
      },
      kSettle))
      << "the box's topology-change and acknowledgement flags: " << flags << ring();
  EXPECT_TRUE(eventually([&] { return detailField(linkDetails(lan, "br0"), "topology_change") == "1"; }, 10))
      << "the root's flag reaches Linux";
  EXPECT_EQ(box.stop(), 0) << box.stderr_text();
}

}  // namespace
