// The vRouter's socket layer against Linux's tools: the lab with --sock
// (vSwitch 1, vRouter 1, 192.0.2.1/24) on a TAP in a namespace, its echo
// application on TCP and UDP 7777, and nc, socat, traceroute and tshark as
// its peer 192.0.2.2.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "lab_process.h"
#include "shell.h"

namespace {

using strata::box_test::Capture;
using strata::box_test::Lab;
using strata::box_test::output;
using strata::box_test::TestNetns;
using strata::box_test::within;

// A row the lab printed ("name=value ...") by field.
std::map<std::string, std::string> fieldsOf(const std::string& row) {
  std::map<std::string, std::string> fields;
  std::istringstream words(row);
  for (std::string w; words >> w;)
    if (const size_t eq = w.find('='); eq != std::string::npos) fields[w.substr(0, eq)] = w.substr(eq + 1);
  return fields;
}

// The counters of `group` in the text of /proc/net/snmp, by Linux's names,
// as the tables' unsigned 32-bit fields show them.
std::map<std::string, std::string> snmpGroup(const std::string& snmp, const std::string& group) {
  std::istringstream lines(snmp);
  std::map<std::string, std::string> counters;
  for (std::string names, values; std::getline(lines, names);) {
    if (names.rfind(group + ":", 0) != 0 || !std::getline(lines, values)) continue;
    std::istringstream n(names.substr(group.size() + 1)), v(values.substr(group.size() + 1));
    std::string name;
    long long value = 0;
    while (n >> name && v >> value) counters[name] = std::to_string(uint32_t(value));
  }
  return counters;
}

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
  // The "address:port" pairs of `table`'s rows through the lab, with the
  // remote's for tcpConn ("0.0.0.0:0" for none).
  std::set<std::string> tableEnds(const std::string& table) {
    std::set<std::string> ends;
    for (const std::string& row : lab->ask("walk " + table)) {
      if (row.rfind("result ", 0) == 0) continue;
      auto f = fieldsOf(row);
      std::string end = f["localAddress"] + ":" + f["localPort"];
      if (table == "tcpConn") end += " " + f["remoteAddress"] + ":" + f["remotePort"];
      ends.insert(end);
    }
    return ends;
  }
  // The same pairs as ss lists them in the realm's namespace ("tan" or
  // "uan"), a peer of "*" as 0.
  std::set<std::string> ssEnds(const std::string& options) {
    std::istringstream lines(output(inRealm() + "ss -4H" + options));
    std::set<std::string> ends;
    for (std::string l; std::getline(lines, l);) {
      std::istringstream f(l);
      std::string state, recvQ, sendQ, local, peer;
      f >> state >> recvQ >> sendQ >> local >> peer;
      if (options == "uan") {
        ends.insert(local);
        continue;
      }
      if (peer.size() > 2 && peer.compare(peer.size() - 2, 2, ":*") == 0) peer.replace(peer.size() - 1, 1, "0");
      local += ' ';
      ends.insert(local.append(peer));
    }
    return ends;
  }

  TestNetns netns{"sockns"};
  const std::string tap = "sk" + std::to_string(::getpid());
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

TEST_F(SockPeers, TheStacksTablesAgreeWithSsAndProcNetSnmp) {
  // A connection held open from the peer, and a datagram echoed.
  FILE* held = ::popen((in() + "timeout 60 nc -q 0 192.0.2.1 7777 >/dev/null").c_str(), "w");
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(output("echo counted | " + in() + "timeout 10 nc -u -w 2 192.0.2.1 7777"), "counted\n");
  ASSERT_TRUE(within(10, [&] {
    return output(inRealm() + "ss -4Htn state established").find("192.0.2.1:7777") != std::string::npos;
  })) << "the connection is established";
  // The walks read a snapshot at most a second old: they agree once it
  // holds the connection.
  std::set<std::string> ss;
  EXPECT_TRUE(within(10, [&] { return tableEnds("tcpConn") == (ss = ssEnds("tan")); }))
      << ::testing::PrintToString(tableEnds("tcpConn")) << " against ss " << ::testing::PrintToString(ss);
  EXPECT_NE(ss.find("0.0.0.0:7777 0.0.0.0:0"), ss.end()) << "the echo's listener";
  EXPECT_TRUE(within(10, [&] { return tableEnds("udpConn") == (ss = ssEnds("uan")); }))
      << ::testing::PrintToString(tableEnds("udpConn")) << " against ss " << ::testing::PrintToString(ss);
  EXPECT_NE(ss.find("0.0.0.0:7777"), ss.end()) << "the echo's UDP socket";
  // The counters that stand still while nothing moves, against the
  // namespace's /proc/net/snmp read right after.
  const std::pair<const char*, const char*> tcpFields[] = {
      {"rtoAlgorithm", "RtoAlgorithm"}, {"rtoMin", "RtoMin"},           {"rtoMax", "RtoMax"},
      {"maxConn", "MaxConn"},           {"activeOpens", "ActiveOpens"}, {"passiveOpens", "PassiveOpens"},
      {"attemptFails", "AttemptFails"}, {"estabResets", "EstabResets"}, {"currEstab", "CurrEstab"}};
  const std::pair<const char*, const char*> udpFields[] = {{"inDatagrams", "InDatagrams"},
                                                           {"noPorts", "NoPorts"},
                                                           {"inErrors", "InErrors"},
                                                           {"outDatagrams", "OutDatagrams"}};
  const auto agree = [&](const char* table, const char* group, const auto& fields) {
    const auto row = fieldsOf(lab->ask(std::string("get ") + table).at(0));
    const auto snmp = snmpGroup(output(inRealm() + "cat /proc/net/snmp"), group);
    for (const auto& [field, name] : fields)
      if (row.count(field) == 0 || snmp.count(name) == 0 || row.at(field) != snmp.at(name)) return false;
    return true;
  };
  EXPECT_TRUE(within(10, [&] { return agree("tcp", "Tcp", tcpFields); }))
      << lab->ask("get tcp").at(0) << "\n"
      << output(inRealm() + "grep ^Tcp: /proc/net/snmp");
  EXPECT_TRUE(within(10, [&] { return agree("udp", "Udp", udpFields); }))
      << lab->ask("get udp").at(0) << "\n"
      << output(inRealm() + "grep ^Udp: /proc/net/snmp");
  EXPECT_EQ(fieldsOf(lab->ask("get tcp").at(0))["currEstab"], "1");
  ::pclose(held);
}

// A connection routed to a next hop: its frames go to the next hop's MAC
// (a macvlan of the peer's namespace, 192.0.2.3), not the destination's.
TEST_F(SockPeers, ARouteToConnectionsFramesGoToTheNextHopsMac) {
  const std::string nextHop = "mv" + std::to_string(::getpid() % 100000);
  ASSERT_EQ(netns.run("sysctl -qw net.ipv4.conf.all.arp_ignore=1"), 0);  // each address answers on its own link
  ASSERT_EQ(netns.run("ip link add " + nextHop + " link " + tap + " type macvlan mode bridge"), 0);
  ASSERT_EQ(netns.run("ip addr add 192.0.2.3/24 dev " + nextHop), 0);
  ASSERT_EQ(netns.run("ip link set dev " + nextHop + " up"), 0);
  std::string mac = output(in() + "cat /sys/class/net/" + nextHop + "/address");
  mac = mac.substr(0, mac.find('\n'));
  FILE* listener = ::popen((in() + "timeout 8 nc -l 192.0.2.2 7100 </dev/null").c_str(), "r");
  ASSERT_NE(listener, nullptr);
  ASSERT_TRUE(within(5, [&] { return output(in() + "ss -Hltn sport = 7100").find("7100") != std::string::npos; }));
  Capture capture(netns, tap, "tcp port 7100");
  EXPECT_EQ(lab->ask("connect 192.0.2.2 7100 via 192.0.2.3"), std::vector<std::string>{"result 0"});
  char line[64] = "";
  EXPECT_NE(std::fgets(line, sizeof line, listener), nullptr);
  EXPECT_STREQ(line, "routed\n");
  ::pclose(listener);
  capture.stop();
  const std::string destinations = capture.read("ip.src == 192.0.2.1 && tcp.dstport == 7100", "-e eth.dst");
  std::istringstream lines(destinations);
  int frames = 0;
  for (std::string l; std::getline(lines, l); ++frames) EXPECT_EQ(l, mac) << destinations;
  EXPECT_GE(frames, 3) << "the handshake's segments and the line: " << destinations;
}

// A health-check probe sent on one application's raw socket, its owner id
// that application's proxy: the peer's echo reply reaches that socket and
// not the raw socket of another application.
TEST_F(SockPeers, AProbesReplyReachesItsOwnersRawSocketOnly) {
  Capture capture(netns, tap, "icmp");
  std::vector<std::string> lines = lab->ask("probe 192.0.2.2");
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (std::vector<std::string>{"mine 1", "other 0", "result 0"}));
  capture.stop();
  EXPECT_EQ(capture.read("icmp.type == 0 && ip.src == 192.0.2.2", "-e icmp.seq").empty(), false)
      << "the peer answered the probe";
}

}  // namespace
