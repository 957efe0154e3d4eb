// Ping, traceroute and the echo responder against Linux: the lab's vRouter
// 192.0.2.1/24 on a TAP whose peer is 192.0.2.2 in a namespace; tshark on
// the TAP, Linux as the router to a host behind the peer, nc and socat as
// the responder's clients (root).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "lab_peers.h"

namespace {

using strata::box_test::Capture;
using strata::box_test::LabPeers;

using PingTracePeers = LabPeers;

TEST_F(PingTracePeers, APingRowSendsFiveRequestsAndPushesTheRealRoundTrips) {
  const std::string mac = start();
  ASSERT_FALSE(mac.empty()) << "the lab came up";
  Capture capture(netns, tap, "icmp");
  const std::vector<std::string> lines = lab->ask("ipPing host=192.0.2.2");
  const std::string ours = "icmp.type == 8 && ip.src == 192.0.2.1";
  EXPECT_TRUE(capture.holds(ours, 5, 30)) << "tshark saw the five requests";
  capture.stop();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "result 0") << "replies came";
  std::vector<long> rtts;
  static const std::regex reply("Ping reply #([1-5]) from 192\\.0\\.2\\.2 ipBytes=84 time=([0-9]+)us TTL=64");
  for (const std::string& l : lines) {
    std::smatch m;
    if (std::regex_search(l, m, reply)) rtts.push_back(std::stol(m[2]));
  }
  ASSERT_EQ(rtts.size(), 5u);
  for (long us : rtts) {
    EXPECT_GE(us, 0);
    EXPECT_LT(us, 1000000) << "a real round trip";
  }
  // tshark: five requests of 56 data bytes, the session's identifier, our
  // send time in the first four data bytes (microseconds, big-endian): the
  // times of two requests lie as far apart as tshark saw them go.
  std::istringstream requests(
      capture.read(ours, "-e icmp.ident -e icmp.seq -e data.len -e data.data -e frame.time_epoch"));
  int n = 0;
  uint32_t firstSent = 0;
  double firstSeen = 0;
  for (std::string ident, seq, len, data, seen; requests >> ident >> seq >> len >> data >> seen; ++n) {
    EXPECT_EQ(ident, "1");
    EXPECT_EQ(seq, std::to_string(n + 1));
    EXPECT_EQ(len, "56");
    ASSERT_EQ(data.size(), 112u);
    const uint32_t sent = uint32_t(std::stoul(data.substr(0, 8), nullptr, 16));
    if (n == 0) {
      firstSent = sent;
      firstSeen = std::stod(seen);
      continue;
    }
    const double apart = (std::stod(seen) - firstSeen) * 1e6;
    EXPECT_GT(apart, 0) << "request " << n + 1 << " comes after the first";
    EXPECT_NEAR(double(sent - firstSent), apart, 5000) << "request " << n + 1 << ": its send time";
  }
  EXPECT_EQ(n, 5);
}

TEST_F(PingTracePeers, ATraceThroughALinuxRouterHopsAtItAndReachesTheHostBehind) {
  ASSERT_TRUE(addRoutedHost()) << "the host behind the peer: " << host->why();
  ASSERT_FALSE(start().empty()) << "the lab came up";
  const std::vector<std::string> lines = lab->ask(std::string("ipTraceRt maxTTL=4 host=") + kHostAddress);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "result 0") << "the target was reached";
  // Each probe's line, pushed as " hopping" or " reached", the address
  // right-aligned in 15 characters.
  std::vector<std::string> hops;
  static const std::regex probe("^push  (hopping|reached|timeout) +([0-9.-]+) on hop #([0-9]+) +sequence #1 ");
  for (const std::string& l : lines) {
    std::smatch m;
    if (std::regex_search(l, m, probe)) hops.push_back(m[1].str() + " " + m[2].str() + " at " + m[3].str());
  }
  EXPECT_EQ(hops,
            (std::vector<std::string>{"hopping 192.0.2.2 at 1", std::string("reached ") + kHostAddress + " at 2"}))
      << "the router at hop 1 (its time exceeded), the host at hop 2 (its port unreachable)";
  EXPECT_NE(std::find(lines.begin(), lines.end(), std::string("push TraceRoute to ") + kHostAddress + " Finished\\n"),
            lines.end());
}

// The echo responder through the realm's socket layer (the lab's --sock).
using EchoPeers = LabPeers;

TEST_F(EchoPeers, NcGetsItsBytesBackAndThe101stClientIsClosed) {
  for (const char* tool : {"nc", "socat"})
    if (std::system(("command -v " + std::string(tool) + " >/dev/null").c_str()) != 0)
      GTEST_SKIP() << tool << " is missing (tools/setup installs it)";
  ASSERT_FALSE(start(false, true).empty()) << "the lab came up";
  std::vector<std::string> answer = lab->ask("modify ipCfg tcpResponderAdminState=true");
  ASSERT_FALSE(answer.empty());
  EXPECT_EQ(answer.back(), "result 0");
  // It listens about 10 s after its start.
  const std::string payload(300, 'e');
  std::string back;
  strata::box_test::within(90, [&] {
    back = strata::box_test::output("printf '" + payload + "' | " + in() + "timeout 5 nc -q 2 192.0.2.1 7");
    return back == payload;
  });
  EXPECT_EQ(back, payload) << "300 bytes back intact";
  const std::string crowd = scapy(
      "import socket, time\n"
      "held = [socket.create_connection(('192.0.2.1', 7), timeout=10) for i in range(100)]\n"
      "for s in held: s.sendall(b'ping')\n"
      "print(sum(1 for s in held if s.recv(10) == b'ping'))\n"
      "last = socket.create_connection(('192.0.2.1', 7), timeout=10)\n"
      "print('closed' if last.recv(10) == b'' else 'open')\n");
  // (after what scapy's import may warn)
  EXPECT_TRUE(crowd.ends_with("\n100\nclosed\n") || crowd == "100\nclosed\n")
      << crowd << ": all 100 echoed, the 101st closed by the responder";
  const std::string socat =
      strata::box_test::output("echo by-socat | " + in() + "timeout 10 socat -t 2 - TCP:192.0.2.1:7");
  EXPECT_EQ(socat, "by-socat\n") << "a slot again once the crowd left";
}

}  // namespace
