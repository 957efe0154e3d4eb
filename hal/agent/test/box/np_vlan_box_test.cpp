// The agents' VLAN, layer-2 address and multicast-id modules in the running
// box, with strata's VLAN layer as their client and Linux hosts on the
// ports: the default box, and a management application that makes a
// vSwitch (roster starts its VLAN module) and in it VLAN 10 of three ports
// (eth.1.2 and eth.1.3 untagged, eth.1.4 tagged). Host U (eth.1.3) and host
// T (eth.1.4) are network namespaces holding their port's TAP; eth.1.2's TAP
// stays beside the box, an observer. A probe module copies the card's debug
// ring, where the agents trace, to a file.
#include <gtest/gtest.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "default_box.h"
#include "box_fixture.h"
#include "hw/testing/netns.h"
#include "hw/testing/tshark.h"
#include "test_modules.h"
#include "vlan_rows_steps.h"

namespace {

using appmgr::test::BoxRun;
using appmgr::test::eventually;
using hw::testing::TestNetns;
using hw::testing::Tshark;

const std::string kProbe = hal::test::probe_module();
const std::string kVlanRows = hal::test::vlan_rows_module();

// The default profile with the ports' links.
std::string profile(const std::string& links) { return appmgr::test::default_box() + kProbe + kVlanRows + links; }

// What tshark reads of each frame on a device (of a namespace, when one is
// named): its source, destination, VLAN id and ARP operation.
Tshark::Reading sniffing(const std::string& netns, const std::string& device) {
  return {.netns = netns, .device = device, .fields = {"eth.src", "eth.dst", "vlan.id", "arp.opcode"}};
}

// How many frames `sniffer` read start with `prefix`, each frame written as
// "<source> <destination> <VLAN> <ARP>" with "-" for what it lacks.
size_t count(const Tshark& sniffer, const std::string& prefix) {
  size_t n = 0;
  for (const std::string& line : sniffer.frames()) {
    std::istringstream fields(line);
    std::string field, frame;
    for (int k = 0; k < 4; ++k) {
      field.clear();
      std::getline(fields, field, '\t');
      frame += (k ? " " : "") + (field.empty() ? std::string("-") : field);
    }
    n += frame.rfind(prefix, 0) == 0;
  }
  return n;
}

// The MAC address of `device` in `netns` ("" beside the box), as Linux
// writes it.
std::string macOf(const std::string& netns, const std::string& device) {
  const std::string command =
      (netns.empty() ? "" : "ip netns exec " + netns + " ") + "cat /sys/class/net/" + device + "/address";
  std::string text;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char line[64] = {};
    if (std::fgets(line, sizeof line, p)) text = line;
    ::pclose(p);
  }
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// The six bytes of a MAC address written as Linux writes it.
std::vector<uint8_t> macBytes(const std::string& text) {
  std::vector<uint8_t> mac(6);
  unsigned b[6] = {};
  if (std::sscanf(text.c_str(), "%x:%x:%x:%x:%x:%x", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5]) == 6)
    for (int k = 0; k < 6; ++k) mac[k] = uint8_t(b[k]);
  return mac;
}

// An ARP reply of host T (`from`, 10.66.0.2) to host U (`to`, 10.66.0.1),
// tagged with VLAN 10, sent out of T's device.
bool sendTaggedArpReply(const TestNetns& host, const std::string& device, const std::vector<uint8_t>& from,
                        const std::vector<uint8_t>& to) {
  const int fd = host.packet_socket(device);
  if (fd < 0) return false;
  uint8_t f[64] = {};
  std::memcpy(f, to.data(), 6);
  std::memcpy(f + 6, from.data(), 6);
  const uint8_t tag[] = {0x81, 0x00, 0x00, 10, 0x08, 0x06};
  std::memcpy(f + 12, tag, sizeof tag);
  const uint8_t arp[] = {0x00, 0x01, 0x08, 0x00, 6, 4, 0x00, 0x02};
  std::memcpy(f + 18, arp, sizeof arp);
  std::memcpy(f + 26, from.data(), 6);
  const uint8_t senderIp[] = {10, 66, 0, 2}, targetIp[] = {10, 66, 0, 1};
  std::memcpy(f + 32, senderIp, 4);
  std::memcpy(f + 36, to.data(), 6);
  std::memcpy(f + 42, targetIp, 4);
  const bool sent = ::send(fd, f, sizeof f, 0) == ssize_t(sizeof f);
  ::close(fd);
  return sent;
}

// Host U asks for host T with a broadcast ARP request, once the VLAN
// switches it; host T answers with a tagged ARP reply that the VLAN takes
// to U's port alone, and U's ping to T goes to T's port alone, tagged. The
// broadcast reaches the observer untagged, T tagged with 10, and the agent
// as a frame for the control point. Both addresses are then in the VLAN's
// address rows, which strata walks through the agent; with a short age time
// they go.
TEST(NpVlanBox, HostsOnAVlanOfTheModelReachEachOtherThroughTheAgentsTables) {
  if (::geteuid() != 0) GTEST_SKIP() << "the ports' TAPs need root";
  if (std::system("command -v tshark >/dev/null && command -v arping >/dev/null") != 0)
    GTEST_SKIP() << "no tshark or arping (tools/setup installs them)";
  TestNetns hostU("vbu"), hostT("vbt");
  if (!hostU.made() || !hostT.made()) GTEST_SKIP() << "no network namespaces: " << hostU.why() << hostT.why();
  const std::string pid = std::to_string(::getpid());
  const std::string observer = "vbo" + pid, tapU = "vbu" + pid, tapT = "vbt" + pid;
  BoxRun box(profile("np.0.port.1 = " + observer + "\nnp.0.port.2 = " + tapU + "@" + hostU.name() +
                     "\nnp.0.port.3 = " + tapT + "@" + hostT.name() + "\n"));
  const auto ring = [&] { return box.volume_file(0, "ring.txt"); };
  hal::test::RowsClientSteps client(box, "vlan_rows.log");
  const auto rows = [&] { return client.rows(); };
  ASSERT_EQ(client.madeVlan(), "") << ring();
  EXPECT_EQ(rows(), "vSwitch 0\nvlanId 0\nvlanIfAdd 0 0 0\ntagging 0\n");
  for (const auto& [netns, device] : {std::pair{std::string(), observer}, {hostU.name(), tapU}, {hostT.name(), tapT}}) {
    // The words of a command run in the device's namespace.
    const std::string prefix = netns.empty() ? "" : "ip netns exec " + netns + " ";
    const auto in = [&](std::initializer_list<std::string_view> words) {
      std::string command = prefix;
      for (std::string_view word : words) command += word;
      return std::system(command.c_str());
    };
    ASSERT_EQ(in({"sysctl -qw net.ipv6.conf.", device, ".disable_ipv6=1"}), 0) << device;
    ASSERT_EQ(in({"ip link set dev ", device, " up"}), 0) << device;
  }
  ASSERT_EQ(hostU.run("ip addr add 10.66.0.1/24 dev " + tapU), 0);
  // U takes T's address from the reply that T sends unasked.
  ASSERT_EQ(hostU.run("sysctl -qw net.ipv4.conf." + tapU + ".arp_accept=1"), 0);
  const std::string macU = macOf(hostU.name(), tapU), macT = macOf(hostT.name(), tapT);
  ASSERT_EQ(macU.size(), 17u) << macU;
  ASSERT_EQ(macT.size(), 17u) << macT;

  Tshark atObserver(sniffing("", observer)), atU(sniffing(hostU.name(), tapU)), atT(sniffing(hostT.name(), tapT));
  for (const Tshark* s : {&atObserver, &atU, &atT}) ASSERT_TRUE(s->capturing()) << s->errors();
  // U's request reaches T tagged once the members forward.
  const std::string request = macU + " ff:ff:ff:ff:ff:ff";
  ASSERT_TRUE(eventually(
      [&] {
        hostU.run("arping -q -c 1 -w 1 -I " + tapU + " 10.66.0.2");
        return count(atT, request) > 0;
      },
      120))
      << ring() << box.stderr_text();
  EXPECT_TRUE(eventually([&] { return count(atObserver, request) > 0; }, 30)) << ring();
  EXPECT_EQ(count(atT, request + " 10 1"), count(atT, request)) << "tagged with 10, an ARP request";
  EXPECT_EQ(count(atObserver, request + " - 1"), count(atObserver, request)) << "untagged";
  // The control point's copy reaches the IP module as an ARP frame of U's.
  EXPECT_TRUE(eventually(
      [&] { return ring().find("ARP pkt rcvd: op: 1, src: " + macU + "-10.66.0.1") != std::string::npos; }, 30))
      << ring();

  // Once the agent has written U's learned address, T's tagged reply goes
  // to U's port alone, untagged, and U takes it.
  const auto written = [&](const std::string& mac) {
    return eventually([&] { return ring().find("add uc mac, vlan 10; mac = " + mac) != std::string::npos; }, 30);
  };
  ASSERT_TRUE(written(macU)) << ring();
  ASSERT_TRUE(sendTaggedArpReply(hostT, tapT, macBytes(macT), macBytes(macU)));
  const std::string reply = macT + " " + macU;
  EXPECT_TRUE(eventually([&] { return count(atU, reply + " - 2") == 1; }, 30)) << ring();
  EXPECT_TRUE(eventually([&] { return hostU.run("ip neigh show 10.66.0.2 | grep -q " + macT) == 0; }, 30));
  // U's ping goes to T's port alone, tagged.
  ASSERT_TRUE(written(macT)) << ring();
  hostU.run("ping -q -c 1 -W 2 10.66.0.2 >/dev/null");
  const std::string echo = macU + " " + macT;
  EXPECT_TRUE(eventually([&] { return count(atT, echo + " 10 -") >= 1; }, 30)) << ring();
  EXPECT_EQ(count(atObserver, reply), 0u) << "a unicast to a learned port is not flooded";
  EXPECT_EQ(count(atObserver, echo), 0u);
  EXPECT_EQ(count(atT, reply), 1u) << "T's own, not sent back";

  // Both addresses, learned on their ports, in the walk.
  const auto answer = [&](const std::string& command) { return client.answer(command); };
  const std::string walk = answer("walk");
  EXPECT_NE(walk.find("[" + macU + " eth.1.3 dynamic]"), std::string::npos) << walk;
  EXPECT_NE(walk.find("[" + macT + " eth.1.4 dynamic]"), std::string::npos) << walk;
  // With an age time of a second, the learned addresses go.
  EXPECT_EQ(answer("age 1000"), "2 age");
  EXPECT_TRUE(eventually([&] { return answer("walk").find("dynamic") == std::string::npos; }, 60)) << rows();
  EXPECT_EQ(box.stop(), 0) << box.stderr_text();
}

}  // namespace
