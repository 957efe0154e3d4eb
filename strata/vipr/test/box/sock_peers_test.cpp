// The vRouter's socket layer against Linux's tools: the lab with --sock
// (vSwitch 1, vRouter 1, 192.0.2.1/24) on a TAP in a namespace, its echo
// application on TCP and UDP 7777, and nc, socat, traceroute and tshark as
// its peer 192.0.2.2.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "lab_process.h"
#include "shell.h"

namespace {

using strata::box_test::Capture;
using strata::box_test::Lab;
using strata::box_test::output;
using strata::box_test::TestNetns;

class SockPeers : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!netns.made()) GTEST_SKIP() << "no network namespace for the TAP (CAP_NET_ADMIN): " << netns.why();
    for (const char* tool : {"nc", "socat", "traceroute", "tshark", "nsenter"})
      if (std::system(("command -v " + std::string(tool) + " >/dev/null").c_str()) != 0)
        GTEST_SKIP() << tool << " is missing (tools/setup installs it)";
    lab = std::make_unique<Lab>(
        netns, tap, std::vector<std::string>{"ipIfAddr loLayer=eth.1.1 ipAddr=192.0.2.1 netMask=255.255.255.0"},
        std::vector<std::string>{"--sock"});
    for (std::string l; ready.empty() && !(l = lab->line(90)).empty();) {
      if (l.rfind("netns ", 0) == 0) realm = l.substr(6);
      if (l.rfind("ready ", 0) == 0) ready = l.substr(6);
    }
    ASSERT_FALSE(ready.empty()) << "the lab came up";
    ASSERT_FALSE(realm.empty()) << "the realm has its namespace";
    ASSERT_EQ(netns.run("ip addr add 192.0.2.2/24 dev " + tap), 0);
  }
  std::string in() const { return "ip netns exec " + netns.name() + " "; }
  std::string inRealm() const { return "nsenter --net=" + realm + " "; }

  TestNetns netns{"sockns"};
  const std::string tap = "sk" + std::to_string(::getpid() % 100000);
  std::unique_ptr<Lab> lab;
  std::string ready, realm;
};

TEST_F(SockPeers, NcAndSocatGetTheirBytesBackOverTcpAndUdp) {
  EXPECT_EQ(output("echo over-tcp | " + in() + "timeout 10 nc -q 2 192.0.2.1 7777"), "over-tcp\n");
  EXPECT_EQ(output("echo over-udp | " + in() + "timeout 10 nc -u -w 2 192.0.2.1 7777"), "over-udp\n");
  EXPECT_EQ(output("echo by-socat | " + in() + "timeout 10 socat -t 2 - UDP:192.0.2.1:7777"), "by-socat\n");
  // A mebibyte through TCP, intact.
  const std::filesystem::path sent = std::filesystem::temp_directory_path() / ("sock" + std::to_string(::getpid()));
  {
    std::mt19937 random(7);
    std::ofstream out(sent, std::ios::binary);
    for (int i = 0; i < (1 << 20) / 4; ++i) {
      const uint32_t word = random();
      out.write(reinterpret_cast<const char*>(&word), 4);
    }
  }
  const std::string back = sent.string() + ".back";
  std::system((in() + "timeout 60 socat -t 5 - TCP:192.0.2.1:7777 < " + sent.string() + " > " + back).c_str());
  EXPECT_EQ(std::system(("cmp -s " + sent.string() + " " + back).c_str()), 0) << "the echo is the mebibyte sent";
  std::filesystem::remove(sent);
  std::filesystem::remove(back);
}

TEST_F(SockPeers, AClosedPortResetsAndTracerouteEndsAtThePortUnreachable) {
  const std::string refused = output(in() + "timeout 10 nc -v -z 192.0.2.1 7778 2>&1");
  EXPECT_NE(refused.find("refused"), std::string::npos) << refused;
  const std::string route = output(in() + "timeout 30 traceroute -U -n -q 1 -w 2 -m 3 192.0.2.1 2>&1");
  std::istringstream lines(route);
  std::vector<std::string> hops;
  for (std::string l; std::getline(lines, l);)
    if (l.rfind("traceroute", 0) != 0) hops.push_back(l);
  ASSERT_EQ(hops.size(), 1u) << route;
  EXPECT_NE(hops[0].find(" 1  192.0.2.1 "), std::string::npos) << route;
}

TEST_F(SockPeers, OurSegmentsAndDatagramsCarryGoodChecksums) {
  Capture capture(netns, tap, "src host 192.0.2.1 and (tcp or udp)");
  EXPECT_EQ(output("echo checked | " + in() + "timeout 10 nc -q 2 192.0.2.1 7777"), "checked\n");
  EXPECT_EQ(output("echo checked | " + in() + "timeout 10 nc -u -w 2 192.0.2.1 7777"), "checked\n");
  capture.stop();
  const std::string statuses = capture.read("tcp or udp",
                                            "-o tcp.check_checksum:TRUE -o udp.check_checksum:TRUE "
                                            "-e ip.proto -e tcp.checksum.status -e udp.checksum.status");
  std::istringstream lines(statuses);
  int tcp = 0, udp = 0;
  for (std::string l; std::getline(lines, l);) {
    std::istringstream f(l);
    std::string proto, status;
    f >> proto >> status;
    EXPECT_EQ(status, "1") << "a good checksum: " << l;
    (proto == "6" ? tcp : udp) += 1;
  }
  EXPECT_GE(tcp, 3) << statuses;
  EXPECT_EQ(udp, 1) << statuses;
}

}  // namespace
