// The bridge PDUs of the agents in the running box: the default box, eth.1.2
// (the first NP's port 1) a TAP in a network namespace, and a test module
// that makes itself the master agent's listener of eth.1.2's BPDUs and
// writes each packet signal it is given to its volume. scapy sends an
// 802.1D configuration BPDU into the TAP: the NP model redirects it to the
// control point as a layer-2 frame, and the agent hands it to the listener.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "default_box.h"
#include "box_fixture.h"
#include "hw/testing/netns.h"
#include "test_modules.h"

namespace {

using appmgr::test::BoxRun;
using appmgr::test::eventually;
using appmgr::test::read_text;
using hw::testing::TestNetns;

const std::string kListener = hal::test::card0_module("bpdu_listener", "16M", BPDU_LISTENER_PROGRAM);

std::vector<uint8_t> bytesOf(const std::string& hex) {
  std::vector<uint8_t> bytes;
  for (size_t at = 0; at + 1 < hex.size(); at += 2)
    bytes.push_back(uint8_t(std::stoul(hex.substr(at, 2), nullptr, 16)));
  return bytes;
}

uint32_t get32(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}
uint16_t get16(const std::vector<uint8_t>& b, size_t at) { return uint16_t(b[at] << 8 | b[at + 1]); }

// The packet signals the listener wrote so far, each as its bytes.
std::vector<std::vector<uint8_t>> signalsIn(const std::string& log) {
  std::vector<std::vector<uint8_t>> signals;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("pdu ", 0) == 0) signals.push_back(bytesOf(line.substr(4)));
  return signals;
}

// A configuration BPDU of a bridge at priority 4096 (802.3, LLC 42 42 03),
// sent by scapy into `tap`: the frame as it left, "" when scapy failed.
std::string sendBpdu(const TestNetns& netns, const std::string& tap, const std::string& sentTo) {
  const std::string script =
      "from scapy.all import Dot3, LLC, STP, raw, sendp\n"
      "f = Dot3(dst='01:80:c2:00:00:00', src='02:00:00:aa:bb:cc')/LLC(dsap=0x42, ssap=0x42, ctrl=3)/"
      "STP(rootid=4096, rootmac='02:00:00:aa:bb:cc', pathcost=4, bridgeid=4096, bridgemac='02:00:00:aa:bb:cc', "
      "portid=0x8001, maxage=6, hellotime=2, fwddelay=4)\n"
      "sendp(f, iface='" +
      tap + "', verbose=0)\nprint(raw(f).hex())\n";
  if (netns.run("/usr/bin/python3 -c \"" + script + "\" >" + sentTo) != 0) return "";
  std::string hex = read_text(sentTo);
  while (!hex.empty() && hex.back() == '\n') hex.pop_back();
  return hex;
}

// The packet signal's fields: +0 its number, +8 the interface the frame is
// for, +16 the HAL as source layer, +18 the arrival interface's low half,
// +24 the realm field, +26 the frame's length (its low byte), +27 where the
// frame starts, +48 its end, the frame from +52 and the guard word behind.
TEST(NpBpduBox, AConfigurationBpduReachesTheListenerFromItsFirstMacByte) {
  if (::geteuid() != 0) GTEST_SKIP() << "the port's TAP needs root";
  if (std::system("/usr/bin/python3 -c 'import scapy.all' 2>/dev/null") != 0)
    GTEST_SKIP() << "no python3-scapy (tools/setup installs it)";
  TestNetns host("bpb");
  if (!host.made()) GTEST_SKIP() << "no network namespace: " << host.why();
  const std::string pid = std::to_string(::getpid()), tap = "bpb" + pid;
  BoxRun box(appmgr::test::default_box() + hal::test::probe_module() + kListener + "np.0.port.1 = " + tap + "@" +
             host.name() + "\n");
  const auto log = [&] { return box.volume_file(0, "bpdu.log"); };
  const auto ring = [&] { return box.volume_file(0, "ring.txt"); };
  ASSERT_TRUE(eventually([&] { return log().find("listen ") != std::string::npos; }, 200)) << box.stderr_text();
  ASSERT_EQ(log(), "listen 0\n");
  ASSERT_TRUE(eventually([&] { return host.run("ip link show dev " + tap + " >/dev/null 2>&1") == 0; }, 60));
  ASSERT_EQ(host.run("sysctl -qw net.ipv6.conf." + tap + ".disable_ipv6=1"), 0);
  ASSERT_EQ(host.run("ip link set dev " + tap + " up"), 0);

  // Sent again until the port carries it (its link comes up with the TAP).
  const std::string sentTo = ::testing::TempDir() + "bpdu_sent_" + pid;
  std::string sent;
  ASSERT_TRUE(eventually(
      [&] {
        sent = sendBpdu(host, tap, sentTo);
        return !sent.empty() && !signalsIn(log()).empty();
      },
      60))
      << "scapy sent " << sent << "\n"
      << log() << ring();
  std::remove(sentTo.c_str());
  const std::vector<uint8_t> frame = bytesOf(sent);
  ASSERT_EQ(frame.size(), 52u) << sent;
  const std::vector<uint8_t> s = signalsIn(log()).front();
  ASSERT_EQ(s.size(), frame.size() + 56) << "the header, the frame and the guard word";
  EXPECT_EQ(get32(s, 0), 3328u);
  EXPECT_EQ(get32(s, 8), 0x81020000u) << "for eth.1.2, where it arrived untagged";
  EXPECT_EQ(get16(s, 16), 255u);
  EXPECT_EQ(get16(s, 18), 0x0000u);
  EXPECT_EQ(s[24], 0u);
  EXPECT_EQ(s[26], frame.size());
  EXPECT_EQ(s[27], 0u);
  EXPECT_EQ(get32(s, 48), frame.size());
  EXPECT_EQ(std::vector<uint8_t>(s.begin() + 52, s.begin() + 52 + long(frame.size())), frame);
  EXPECT_EQ(get32(s, 52 + frame.size()), 0xEEEEEEEEu);
  for (const size_t at : {4u, 12u, 20u, 28u, 32u, 36u, 40u, 44u}) EXPECT_EQ(get32(s, at), 0u) << "+" << at;
  EXPECT_EQ(box.stop(), 0) << box.stderr_text();
}

}  // namespace
