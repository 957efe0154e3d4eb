// The TCP pass-through probe over the vRouter's stack, in the vRouter lab
// with --sock (vRouter 1, 192.0.2.1/24 on a TAP in a namespace): the probe's
// target, the real server 192.0.2.3 (a macvlan of the peer's namespace), is
// the next hop towards the destination 198.51.100.7, an address of the
// peer's loopback where socat echoes, which the vRouter's own route reaches
// through the peer's 192.0.2.2 (the TAP's end).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fulcrum/shc_probe.h"
#include "fulcrum/shc_signals.h"
#include "lab_process.h"
#include "shell.h"

namespace fulcrum {
namespace {

// The lab, tshark's capture and the shell's helpers of strata's box tests.
using namespace strata::box_test;

constexpr const char* kRealServer = "192.0.2.3";
constexpr const char* kDestination = "198.51.100.7";
constexpr const char* kGateway = "192.0.2.2";  // the vRouter's route to the destination
constexpr int kEchoPort = 7200;

class ShcPassThruPeers : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!netns.made()) GTEST_SKIP() << "no network namespace for the TAP (CAP_NET_ADMIN): " << netns.why();
    for (const char* tool : {"socat", "tshark"})
      if (std::system(("command -v " + std::string(tool) + " >/dev/null").c_str()) != 0)
        GTEST_SKIP() << tool << " is missing (tools/setup installs it)";
    lab = std::make_unique<Lab>(
        netns, tap, std::vector<std::string>{"ipIfAddr loLayer=eth.1.1 ipAddr=192.0.2.1 netMask=255.255.255.0"},
        std::vector<std::string>{"--sock", "--routes", std::string(kDestination) + "/32 via " + kGateway});
    std::string ready;
    for (std::string l; ready.empty() && !(l = lab->line(90)).empty();)
      if (l.rfind("ready ", 0) == 0) ready = l.substr(6);
    ASSERT_FALSE(ready.empty()) << "the lab came up";
    // Each address answers ARP on its own link only, the destination's on
    // none, and asks from the address of the link.
    for (const std::string& step :
         {"ip addr add " + std::string(kGateway) + "/24 dev " + tap,
          std::string("sysctl -qw net.ipv4.conf.all.arp_ignore=1 net.ipv4.conf.all.arp_announce=2"),
          "ip link add " + realServer + " link " + tap + " type macvlan mode bridge",
          "ip addr add " + std::string(kRealServer) + "/24 dev " + realServer, "ip link set dev " + realServer + " up",
          std::string("ip link set dev lo up"), "ip addr add " + std::string(kDestination) + "/32 dev lo"})
      ASSERT_EQ(netns.run(step), 0) << step;
    mac = output(in() + "cat /sys/class/net/" + realServer + "/address");
    mac = mac.substr(0, mac.find('\n'));
    echo = ::fork();
    if (echo == 0) {
      ::setpgid(0, 0);
      const std::string listen =
          "TCP-LISTEN:" + std::to_string(kEchoPort) + ",bind=" + kDestination + ",reuseaddr,fork";
      ::execlp("ip", "ip", "netns", "exec", netns.name().c_str(), "socat", listen.c_str(), "EXEC:cat",
               static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ASSERT_TRUE(within(10, [&] {
      return output(in() + "ss -Hltn sport = " + std::to_string(kEchoPort)).find(kDestination) != std::string::npos;
    })) << "socat listens";
  }
  void TearDown() override {
    if (echo > 0) {
      ::kill(-echo, SIGKILL);
      ::waitpid(echo, nullptr, 0);
    }
  }
  std::string in() const { return "ip netns exec " + netns.name() + " "; }
  // The target's status in each of `cycles` cycles of a probe of `mode`
  // towards the destination's echo through `target`.
  std::vector<uint32_t> statuses(uint32_t mode, const std::string& target, int cycles) {
    std::vector<uint32_t> found;
    for (const std::string& l : lab->ask("passthru " + std::to_string(mode) + " " + kDestination + " " +
                                         std::to_string(kEchoPort) + " via " + target + " " + std::to_string(cycles)))
      if (l.rfind("status ", 0) == 0) found.push_back(uint32_t(std::stoul(l.substr(7))));
    return found;
  }

  TestNetns netns{"shcpt"};
  const std::string tap = "pt" + std::to_string(::getpid());
  const std::string realServer = "rs" + std::to_string(::getpid() % 100000);
  std::unique_ptr<Lab> lab;
  std::string mac;  // the real server's
  pid_t echo = -1;
};

// Every mode reaches the destination through the real server: each segment
// of the connections, from the opening to the end the kernel sends after
// the close, leaves for the real server's MAC, not the gateway's of the
// vRouter's route.
TEST_F(ShcPassThruPeers, TheConnectionsLeaveForTheRealServersMac) {
  Capture capture(netns, tap, "tcp port " + std::to_string(kEchoPort));
  EXPECT_EQ(statuses(kShcPassThruTcpHandshake, kRealServer, 2), std::vector<uint32_t>(2, kShcStatusUp));
  EXPECT_EQ(statuses(kShcPassThruEcho, kRealServer, 2), std::vector<uint32_t>(2, kShcStatusUp));
  EXPECT_EQ(statuses(kShcPassThruPersistentEcho, kRealServer, 3), std::vector<uint32_t>(3, kShcStatusUp));
  // The capture holds the last echo once tshark has written it.
  const std::string echoed = "ip.src == " + std::string(kDestination) +
                             " && tcp.srcport == " + std::to_string(kEchoPort) + " && tcp.len == 40";
  const auto echoes = [&] {
    const std::string streams = capture.read(echoed, "-e tcp.stream");
    return std::count(streams.begin(), streams.end(), '\n');
  };
  EXPECT_TRUE(within(10, [&] { return echoes() == 5; })) << "an echo of 40 bytes for each echo cycle: " << echoes();
  capture.stop();
  const std::string frames = capture.read("ip.src == 192.0.2.1 && tcp.dstport == " + std::to_string(kEchoPort),
                                          "-e eth.dst -e ip.dst -e tcp.flags.fin");
  std::istringstream lines(frames);
  int count = 0, ends = 0;
  for (std::string l; std::getline(lines, l); ++count) {
    EXPECT_EQ(l.substr(0, l.rfind('\t')), mac + "\t" + kDestination) << frames;
    ends += l.back() == '1' ? 1 : 0;
  }
  EXPECT_GE(count, 5 * 3 + 5) << "five connections' openings, their echoes and ends: " << frames;
  EXPECT_GE(ends, 4) << "the ends of the connections closed after their verdicts: " << frames;
}

// The destination stays where it is and the vRouter's route reaches it;
// the probe's verdict follows its next hop: the real server's link down, or
// a next hop nobody answers for, is a failure, and the real server up again
// is up again.
TEST_F(ShcPassThruPeers, TheVerdictFollowsTheNextHop) {
  struct Case {
    const char* name;
    std::string before;  // run in the peer's namespace first
    const char* target;
    uint32_t expected;
  };
  const Case cases[] = {
      {"the real server up", "", kRealServer, kShcStatusUp},
      {"the real server's link down", "ip link set dev " + realServer + " down", kRealServer, kShcStatusTimeout},
      {"the gateway of the route as the target", "", kGateway, kShcStatusUp},
      {"a next hop nobody answers for", "", "192.0.2.4", kShcStatusTimeout},
      {"the real server up again", "ip link set dev " + realServer + " up", kRealServer, kShcStatusUp},
  };
  for (const Case& c : cases) {
    if (!c.before.empty()) {
      ASSERT_EQ(netns.run(c.before), 0) << c.name;
    }
    EXPECT_EQ(statuses(kShcPassThruEcho, c.target, 2), std::vector<uint32_t>(2, c.expected)) << c.name;
  }
}

}  // namespace
}  // namespace fulcrum
