// Traffic to the management vRouter's IP layer in the running box: strata,
// the broker and bedrock, the routing daemon, and a client module that has
// ICMP send parameter problems and gives the management port the address
// 192.0.2.1/24 through the broker. The port's TAP lives in a network
// namespace, where Linux's arping and ping talk to the box and tshark
// reads what comes back.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "hw/testing/free_port.h"
#include "ping_box.h"

namespace {

using appmgr::test::BoxRun;
using appmgr::test::eventually;
using hw::testing::TestNetns;

using strata::box_test::kBoxMac;
using strata::box_test::missingTool;
using strata::box_test::output;
using strata::box_test::peerUp;
using strata::box_test::pingProfile;
using strata::box_test::received;
using strata::box_test::responses;
using strata::box_test::tapLink;

// The lines of `text`.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> all;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) all.push_back(line);
  return all;
}

// A tshark capture in the namespace, ended by stop().
class Capture {
 public:
  Capture(const TestNetns& netns, const std::string& tap, const std::string& file) : file_(file) {
    pid_ = ::fork();
    if (pid_ == 0) {
      ::execlp("ip", "ip", "netns", "exec", netns.name().c_str(), "tshark", "-q", "-i", tap.c_str(), "-f",
               "arp or icmp", "-w", file.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }
  ~Capture() { stop(); }
  // Whether the capture file is there: the capture runs.
  bool running() const { return std::filesystem::exists(file_); }
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGINT);
    ::waitpid(pid_, nullptr, 0);
    pid_ = 0;
  }

 private:
  std::string file_;
  pid_t pid_ = 0;
};

TEST(PingBox, ArpingAndPingThroughTheManagementPortGetTheirRepliesFromTheIpLayer) {
  TestNetns netns("pbns");
  if (!netns.made()) GTEST_SKIP() << "no network namespace for the TAP: " << netns.why();
  if (const std::string missing = missingTool(); !missing.empty()) GTEST_SKIP() << missing;
  const std::string tap = "pb" + std::to_string(::getpid());
  BoxRun box(pingProfile(tapLink(netns, tap)));
  const std::string in = "ip netns exec " + netns.name() + " ";
  ASSERT_EQ(peerUp(netns, tap), "") << box.volume_file(0, "ping_client.log") << box.stderr_text();

  const std::string file = (std::filesystem::temp_directory_path() / ("ping" + std::to_string(::getpid()) + ".pcap"));
  Capture capture(netns, tap, file);
  ASSERT_TRUE(eventually([&] { return capture.running(); }, 20)) << "tshark started";

  const std::string arping = output(in + "arping -c 3 -I " + tap + " 192.0.2.1 2>&1");
  EXPECT_EQ(responses(arping), 3) << arping;
  std::string upperMac = kBoxMac;
  std::transform(upperMac.begin(), upperMac.end(), upperMac.begin(), ::toupper);
  const std::vector<std::string> arpingLines = lines(arping);
  EXPECT_EQ(std::count_if(arpingLines.begin(), arpingLines.end(),
                          [&](const std::string& l) { return l.find("[" + upperMac + "]") != std::string::npos; }),
            3)
      << arping;

  const std::string five = output(in + "ping -c 5 -i 0.2 -W 2 192.0.2.1 2>&1");
  EXPECT_EQ(received(five), 5) << five;
  // The IP layer passes its credits back to the port in batches of 20.
  const std::string fast = output(in + "ping -q -c 200 -i 0.002 -W 2 192.0.2.1 2>&1");
  EXPECT_EQ(received(fast), 200) << fast;
  // 64 echoes in flight at once, as many as a real interface queues and
  // more: every one comes back.
  const std::string burst = output(in + "ping -q -c 256 -l 64 -i 0.002 -W 2 192.0.2.1 2>&1");
  EXPECT_EQ(received(burst), 256) << burst;

  const std::string recordRoute = output(in + "ping -R -c 1 -W 2 192.0.2.1 2>&1");
  EXPECT_EQ(received(recordRoute), 0) << recordRoute;
  const std::string broadcast = output(in + "ping -b -c 1 -W 2 192.0.2.255 2>&1");
  EXPECT_EQ(received(broadcast), 0) << broadcast;
  const std::string stranger = output(in + "arping -c 2 -w 3 -I " + tap + " 192.0.2.77 2>&1");
  EXPECT_EQ(responses(stranger), 0) << stranger;

  capture.stop();
  // Every echo reply: from the box's MAC, TTL 64, both checksums good.
  const std::string replies = output("tshark -r " + file +
                                     " -o ip.check_checksum:TRUE -Y 'icmp.type == 0' -T fields -e eth.src -e ip.ttl"
                                     " -e ip.checksum.status -e icmp.checksum.status 2>/dev/null");
  const std::vector<std::string> echo = lines(replies);
  EXPECT_EQ(echo.size(), 461u) << replies;
  EXPECT_EQ(std::count(echo.begin(), echo.end(), kBoxMac + "\t64\t1\t1"), ptrdiff_t(echo.size())) << replies;
  // The record-route option: a parameter problem pointing at it.
  const std::string problems =
      output("tshark -r " + file + " -Y 'icmp.type == 12' -T fields -e eth.src -e icmp.pointer 2>/dev/null");
  EXPECT_EQ(problems, kBoxMac + "\t20\n") << "a parameter problem about the option";
  const std::string arp = output("tshark -r " + file +
                                 " -Y 'arp.opcode == 2' -T fields -e eth.src -e arp.src.hw_mac -e arp.src.proto_ipv4"
                                 " 2>/dev/null");
  const std::vector<std::string> arpReplies = lines(arp);
  EXPECT_GE(arpReplies.size(), 3u) << arp;
  EXPECT_EQ(std::count(arpReplies.begin(), arpReplies.end(), kBoxMac + "\t" + kBoxMac + "\t192.0.2.1"),
            ptrdiff_t(arpReplies.size()))
      << arp;
  std::filesystem::remove(file);
  EXPECT_EQ(box.stop(), 0) << box.stderr_text();
}

// The same exchanges over the port's UDP link, without root: scapy builds
// the frames and reads the answers.
TEST(PingBox, TheSameExchangesOverTheUdpLinkWithScapy) {
  if (std::system("/usr/bin/python3 -c 'import scapy' 2>/dev/null") != 0)
    GTEST_SKIP() << "python3-scapy is missing (tools/setup installs it)";
  // The script's end of the link, bound before the box starts; the box
  // takes a free port for its own end.
  hw::testing::UdpEnd end;
  ASSERT_NE(end.port(), 0);
  BoxRun box(pingProfile("port.ethMgmt_peer = " + std::to_string(end.port()) + "\n"));
  const uint16_t boxPort = box.management_ports().first;
  ASSERT_NE(boxPort, 0) << box.box_log();
  const std::string counts = output("/usr/bin/python3 " PING_UDP_SCRIPT " " + std::to_string(boxPort) + " " +
                                    std::to_string(end.inherited()) + " " + kBoxMac + " 2>&1");
  EXPECT_EQ(counts,
            "ready 1 arping 3 ping 5 fast 200 record-route 0 parameter-problem 1 broadcast 0 stranger 0 bad 0\n")
      << box.stderr_text();
  // The system logger's request finds the port's address usable.
  EXPECT_NE(box.volume_file(0, "ping_client.log").find("logger: address c0000201 state 3\n"), std::string::npos)
      << box.volume_file(0, "ping_client.log");
  EXPECT_EQ(box.stop(), 0) << box.stderr_text();
}

}  // namespace
