// The Ethernet module in the running box: strata's "eth.1" on a simulator
// card, with the fake agent and the fake broker in a test module, creates
// the simulator's ports, registers them with the agent, and an IP layer of
// the test module stacked over eth.1.5 sees the port's link come up when
// the agent reports it. The management port "ethMgmt.1" carries frames
// between the box's UDP end of its device and an IP layer of the test
// module stacked on it.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "box_fixture.h"
#include "sim_box.h"
#include "hw/testing/free_port.h"
#include "hw/testing/netns.h"
#include "hw/testing/tshark.h"

namespace {

using appmgr::test::BoxRun;
using appmgr::test::eventually;

std::string profile() { return strata::box_test::simCardProfile("ebox_peer", EBOX_PEER_PROGRAM, "eth; ethMgmt"); }

TEST(EthBox, TheSimulatorsPortsRegisterAndAStackedLayerSeesItsLinkComeUp) {
  BoxRun box(profile());
  auto log = [&] { return box.volume_file(0, "eth.log"); };
  ASSERT_TRUE(eventually([&] { return log().find("done\n") != std::string::npos; }, 90)) << log() << box.stderr_text();
  EXPECT_EQ(log(),
            "registered 21\n"
            "ip.0.1 peer 0x81052001 link down\n"
            "ip.0.1 peer 0x81052001 link up\n"
            "done\n");
  const std::string boxLog = box.stderr_text();
  // The layer manager saw the ports leave uninitialized: down without
  // uplink (eth.1.2), up once stacked with link (eth.1.5).
  EXPECT_NE(boxLog.find("[layerMgr] layer eth.1.2 down"), std::string::npos) << boxLog;
  EXPECT_NE(boxLog.find("[layerMgr] layer eth.1.5 up"), std::string::npos) << boxLog;
  EXPECT_EQ(box.stop(), 0);
}

TEST(EthBox, TheManagementPortCarriesFramesBetweenItsUdpLinkAndAStackedLayer) {
  // The test's end of the link, bound before the box starts; the box takes
  // a free port for its own end.
  hw::testing::UdpEnd end;
  ASSERT_NE(end.port(), 0);
  BoxRun box(profile() + "port.ethMgmt_peer = " + std::to_string(end.port()) + "\n");
  ASSERT_TRUE(end.connect(box.management_ports().first)) << box.box_log();
  const int link = end.fd();
  auto log = [&] { return box.volume_file(0, "mgmt.log"); };
  ASSERT_TRUE(eventually([&] { return log().find("link up\n") != std::string::npos; }, 90))
      << log() << box.stderr_text();
  // A broadcast ARP frame goes up as such; the layer's answer comes down
  // with the port's MAC as its source.
  std::vector<uint8_t> arp(60, 0);
  std::memset(arp.data(), 0xFF, 6);
  const uint8_t peer[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
  std::memcpy(arp.data() + 6, peer, 6);
  arp[12] = 0x08;
  arp[13] = 0x06;
  ASSERT_EQ(::send(link, arp.data(), arp.size(), 0), ssize_t(arp.size()));
  ASSERT_TRUE(eventually([&] { return log().find("frame up") != std::string::npos; }, 20)) << log();
  EXPECT_NE(log().find("frame up 0x90000000\n"), std::string::npos) << log();
  pollfd wait{link, POLLIN, 0};
  ASSERT_EQ(::poll(&wait, 1, 10000), 1) << "no frame came down";
  uint8_t down[1600];
  const ssize_t n = ::recv(link, down, sizeof down, 0);
  ASSERT_EQ(n, 60);
  EXPECT_EQ(std::vector<uint8_t>(down, down + 6), std::vector<uint8_t>(peer, peer + 6));
  const uint8_t own[6] = {0x02, 0x00, 0x5e, 0x00, 0x00, 0x10};
  EXPECT_EQ(std::vector<uint8_t>(down + 6, down + 12), std::vector<uint8_t>(own, own + 6));
  EXPECT_EQ(box.stop(), 0);
}

TEST(EthBox, TheManagementPortCarriesFramesOverATapInANetworkNamespace) {
  hw::testing::TestNetns netns("ebns");
  if (!netns.made()) GTEST_SKIP() << "no network namespace for the TAP: " << netns.why();
  const std::string tap = "eb" + std::to_string(::getpid());
  BoxRun box(profile() + "card.0.mgmt_tap = " + tap + "\ncard.0.mgmt_netns = " + netns.name() + "\n");
  ASSERT_TRUE(eventually([&] { return netns.run("ip link show dev " + tap + " >/dev/null 2>&1") == 0; }, 30))
      << "the TAP in its namespace\n"
      << box.stderr_text();
  ASSERT_EQ(netns.run("sysctl -qw net.ipv6.conf." + tap + ".disable_ipv6=1"), 0);
  ASSERT_EQ(netns.run("ip link set dev " + tap + " up"), 0);
  auto log = [&] { return box.volume_file(0, "mgmt.log"); };
  ASSERT_TRUE(eventually([&] { return log().find("link up\n") != std::string::npos; }, 30))
      << log() << box.stderr_text();
  // A broadcast ARP frame scapy sends goes up and is answered with one
  // frame down, which tshark reads in the namespace.
  hw::testing::Tshark down({netns.name(), tap, "ether proto 0x0800", "", {"eth.src", "eth.dst"}});
  ASSERT_TRUE(down.capturing()) << down.errors();
  const std::string scapy =
      "/usr/bin/python3 -c \"from scapy.all import Ether, ARP, sendp; sendp(Ether(dst='ff:ff:ff:ff:ff:ff', "
      "src='02:11:22:33:44:55')/ARP(), iface='" +
      tap + "', verbose=0)\"";
  ASSERT_EQ(netns.run(scapy), 0);
  ASSERT_TRUE(eventually([&] { return !down.frames().empty(); }, 30)) << down.errors();
  EXPECT_NE(log().find("frame up 0x90000000\n"), std::string::npos) << log();
  EXPECT_EQ(down.frames()[0], "02:00:5e:00:00:10\t02:11:22:33:44:55");
  EXPECT_EQ(box.stop(), 0);
}

}  // namespace
