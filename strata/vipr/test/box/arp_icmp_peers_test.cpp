// ARP and ICMP of a vRouter against Linux's own tools: the vRouter lab
// (vSwitch 1, vRouter 1, 192.0.2.1/24) on a TAP in a network namespace,
// with arping, ping, hping3, tshark and scapy as its peer 192.0.2.2.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "lab_peers.h"

namespace {

using strata::box_test::Capture;
using strata::box_test::LabPeers;
using strata::box_test::output;

// Counts matches that do not overlap, since the search resumes behind each hit. `what` must not be
// empty: an empty string is found again at the same place and the loop would not end.
int count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size()) ++n;
  return n;
}

// arping prints MACs in capitals, while the lab's ready line gives the form tshark prints, so only
// the arping checks convert. The cast keeps a negative char out of toupper, which is undefined for
// it.
std::string upper(std::string s) {
  for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

using ArpIcmpPeers = LabPeers;

// Each test starts a lab of its own, so the exact counters at the end cover just the packets sent
// here.
TEST_F(ArpIcmpPeers, ArpingPingAndHpingGetTheirAnswersFromTheInterface) {
  const std::string mac = start();
  ASSERT_FALSE(mac.empty()) << "the lab's interface came up";
  const std::string arping = output(in() + "arping -c 3 -I " + tap + " 192.0.2.1 2>&1");
  EXPECT_EQ(count(arping, "Unicast reply from 192.0.2.1 [" + upper(mac) + "]"), 3) << arping;
  // 1472 bytes of data, 8 of ICMP header and 20 of IP header make 1500, the largest packet that
  // fits Ethernet's usual MTU unfragmented.
  const std::string ping = output(in() + "ping -c 5 -i 0.2 -W 2 -s 1472 192.0.2.1 2>&1");
  EXPECT_NE(ping.find("5 received"), std::string::npos) << ping;
  // The mask expected back is the netMask of the row that start() gives the lab.
  const std::string mask = output(in() + "hping3 -c 1 --icmp --icmp-addr 192.0.2.1 2>&1");
  EXPECT_NE(mask.find("icmpam=255.255.255.0"), std::string::npos) << mask;
  // The timestamp request must stay unanswered, yet IcmpInTimestamps=1 below shows that it arrived
  // and was counted.
  const std::string timestamp = output(in() + "hping3 -c 1 --icmp --icmp-ts 192.0.2.1 2>&1");
  EXPECT_NE(timestamp.find("1 packets transmitted, 0 packets received"), std::string::npos) << timestamp;
  const std::vector<std::string> stats = lab->ask("get icmp_stats");
  ASSERT_EQ(stats.size(), 1u);
  // The blank after the number ends the value: "IcmpInEchos=5 " does not match a count of 50.
  EXPECT_NE(stats[0].find("IcmpInEchos=5 "), std::string::npos) << stats[0];
  EXPECT_NE(stats[0].find("IcmpInTimestamps=1 "), std::string::npos) << stats[0];
  EXPECT_NE(stats[0].find("IcmpOutAddrMaskReps=1 "), std::string::npos) << stats[0];
}

TEST_F(ArpIcmpPeers, ASilentNextHopIsAskedThreeTimesTwoSecondsApart) {
  const std::string mac = start();
  ASSERT_FALSE(mac.empty()) << "the lab's interface came up";
  // Capturing has to begin before the echo goes out, or the first ARP request could be missed; the
  // constructor waits for tshark to report its start.
  Capture capture(netns, tap, "arp");
  // An echo request from a neighbour that never answers ARP: the reply
  // waits for its MAC.
  scapy("sendp(Ether(dst='" + mac +
        "', src='02:11:22:33:44:55')/IP(src='192.0.2.77', dst='192.0.2.1')/ICMP(id=7), iface='" + tap + "')\n");
  // Its entry goes once the third request's wait ran out (counted as aged
  // out): every request was sent by then.
  const std::string request = "arp.opcode == 1 && arp.dst.proto_ipv4 == 192.0.2.77";
  // This is met by three or more requests; the exact number is checked once the capture has ended.
  ASSERT_TRUE(capture.holds(request, 3, 30));
  std::vector<std::string> stats;
  EXPECT_TRUE(strata::box_test::within(30, [&] {
    stats = lab->ask("get ip_arp_stats loLayer=eth.1.1");
    return stats.size() == 1 && stats[0].find("agedOut=1 ") != std::string::npos;
  })) << (stats.empty() ? "no stats" : stats[0]);
  // Stopping waits for tshark to exit, so the file is complete when it is read.
  capture.stop();
  const std::string asked =
      capture.read(request, "-e frame.time_relative -e eth.dst -e eth.src -e arp.src.hw_mac -e arp.src.proto_ipv4");
  std::istringstream lines(asked);
  std::vector<double> times;
  for (std::string l; std::getline(lines, l);) {
    std::istringstream f(l);
    double t = 0;
    std::string dst, src, sha, spa;
    // The order follows the -e options above, one column each.
    f >> t >> dst >> src >> sha >> spa;
    times.push_back(t);
    EXPECT_EQ(dst, "ff:ff:ff:ff:ff:ff");
    EXPECT_EQ(src, mac);
    EXPECT_EQ(sha, mac);
    EXPECT_EQ(spa, "192.0.2.1");
  }
  ASSERT_EQ(times.size(), 3u) << asked;
  // Only the gaps matter, as the times count from the capture's first frame. Requests at 0.0, 2.1
  // and 4.0 give gaps of 2.1 and 1.9, both within 1.7 to 2.3.
  for (size_t i = 1; i < times.size(); ++i) EXPECT_NEAR(times[i] - times[i - 1], 2.0, 0.3) << asked;
  // Gone with its reply after the third: nothing is left of it.
  const std::vector<std::string> entries = lab->ask("walk ip_arp_dynamic");
  for (const std::string& e : entries) EXPECT_EQ(e.find("192.0.2.77"), std::string::npos) << e;
}

TEST_F(ArpIcmpPeers, AnUnsolicitedReplyAndAConflictingSenderAreNotLearned) {
  const std::string mac = start();
  ASSERT_FALSE(mac.empty()) << "the lab's interface came up";
  // The first frame is a reply nobody asked for, the second a broadcast request that claims the
  // interface's own address with another MAC.
  const std::string sent =
      scapy("iface = '" + tap +
            "'\n"
            "sendp(Ether(dst='" +
            mac +
            "', src='02:11:22:33:44:66')/ARP(op=2, hwsrc='02:11:22:33:44:66', "
            "psrc='192.0.2.50', hwdst='" +
            mac +
            "', pdst='192.0.2.1'), iface=iface)\n"
            "sendp(Ether(dst='ff:ff:ff:ff:ff:ff', src='02:11:22:33:44:77')/ARP(op=1, hwsrc='02:11:22:33:44:77', "
            "psrc='192.0.2.1', pdst='192.0.2.1'), iface=iface)\n"
            "print('sent')\n");
  ASSERT_NE(sent.find("sent"), std::string::npos) << sent;
  // Both taken in once the layer counts them as discarded.
  std::vector<std::string> stats;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Asks at least once and keeps the last answer, so after a time-out the checks below fail with
  // the counters as they stood.
  do stats = lab->ask("get ip_arp_stats loLayer=eth.1.1");
  while ((stats.size() != 1 || stats[0].find("inDiscards=2 ") == std::string::npos) &&
         std::chrono::steady_clock::now() < end);
  ASSERT_EQ(stats.size(), 1u);
  EXPECT_NE(stats[0].find("inDiscards=2 "), std::string::npos) << stats[0];
  const std::vector<std::string> entries = lab->ask("walk ip_arp_dynamic");
  for (const std::string& e : entries) {
    EXPECT_EQ(e.find("192.0.2.50"), std::string::npos) << e;
    EXPECT_EQ(e.find("192.0.2.1 "), std::string::npos) << e;
  }
  EXPECT_NE(stats[0].find("inLearned=0 "), std::string::npos) << stats[0];
}

// The address row now names ethMgmt.1 instead of eth.1.1, and the realm's socket layer is not
// requested.
TEST_F(ArpIcmpPeers, OnTheManagementPortTooArpingAndPingAreAnswered) {
  const std::string mac = start(true);
  ASSERT_FALSE(mac.empty()) << "the lab's interface came up";
  const std::string arping = output(in() + "arping -c 3 -I " + tap + " 192.0.2.1 2>&1");
  EXPECT_EQ(count(arping, "Unicast reply from 192.0.2.1 [" + upper(mac) + "]"), 3) << arping;
  const std::string ping = output(in() + "ping -c 5 -i 0.2 -W 2 -s 1472 192.0.2.1 2>&1");
  EXPECT_NE(ping.find("5 received"), std::string::npos) << ping;
}

}  // namespace
