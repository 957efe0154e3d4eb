// The control point's packet path through the running box: the default
// box, a port of each NP a TAP in a namespace of its own, and an address of
// the management vRouter on each (given through the broker by a client
// module). Linux pings each address: the frames come in through the NP
// model, up to their NP's agent (the second NP's relays them to the
// master), to the vRouter's IP layer, and its replies leave through the
// master and the model out of the port they came in on.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "appmgr/profile.h"
#include "box_fixture.h"
#include "hw/testing/netns.h"
#include "hw/testing/tshark.h"
#include "test_modules.h"

namespace {

using appmgr::test::BoxRun;
using appmgr::test::eventually;
using appmgr::test::read_text;

const std::string kProbe = hal::test::probe_module();

const std::string kRowsClient = hal::test::card0_module("np_path_rows_client", "16M", NP_PATH_ROWS_CLIENT_PROGRAM);
// The default profile with the management vRouter's sockets in a namespace
// of their own, not on the machine that runs the test.
std::string profileOfOwnNetns() {
  std::string text = appmgr::default_profile_text();
  const std::string host = "realm.0.0.netns = no";
  if (const size_t at = text.find(host); at != std::string::npos)
    text.replace(at, host.size(), "realm.0.0.netns = yes");
  return text;
}

// What a command printed on its standard output.
std::string output(const std::string& command) {
  std::string text;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) text.append(buf, n);
    ::pclose(p);
  }
  return text;
}

// The replies ping counted: "N received" in its summary, -1 when none.
int received(const std::string& ping) {
  std::smatch m;
  return std::regex_search(ping, m, std::regex(R"((\d+) received)")) ? std::stoi(m[1]) : -1;
}

// A port of the box seen from Linux: its TAP, in a namespace of its own,
// with an address beside the box's.
struct Peer {
  std::string tap, address, boxAddress;
};

// Brings the TAP up in its namespace, where the box moved it, with the
// peer's address: "" then, else what failed.
std::string peerUp(const hw::testing::TestNetns& netns, const Peer& peer) {
  if (!eventually([&] { return netns.run("ip link show dev " + peer.tap + " >/dev/null 2>&1") == 0; }, 60))
    return "the box never made " + peer.tap;
  if (netns.run("sysctl -qw net.ipv6.conf." + peer.tap + ".disable_ipv6=1") != 0 ||
      netns.run("ip addr add " + peer.address + "/24 dev " + peer.tap) != 0 ||
      netns.run("ip link set dev " + peer.tap + " up") != 0)
    return "the namespace's end of " + peer.tap + " did not come up";
  return "";
}

// The default box with eth.1.1 (the first NP's port 0, the master's) and
// eth.1.5 (the second NP's port 0) on TAPs, and the address client: one box
// for the suite, as its start is the slow part.
class NpPathPing : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (::geteuid() != 0) {
      skip_ = "the ports' TAPs and namespaces need root";
      return;
    }
    for (const char* tool : {"ping", "tshark", "socat"})
      if (std::system(("command -v " + std::string(tool) + " >/dev/null").c_str()) != 0) {
        skip_ = std::string(tool) + " is missing (tools/setup installs it)";
        return;
      }
    const std::string pid = std::to_string(::getpid());
    peers_ = {{"npta" + pid, "192.0.2.2", "192.0.2.1"}, {"nptb" + pid, "198.51.100.2", "198.51.100.1"}};
    for (const char* prefix : {"npa", "npb"}) {
      netns_.push_back(std::make_unique<hw::testing::TestNetns>(prefix));
      if (!netns_.back()->made()) return void(why_ = netns_.back()->why());
    }
    box_ = std::make_unique<BoxRun>(profileOfOwnNetns() + kProbe + kRowsClient + "np.0.port.0 = " + peers_[0].tap +
                                    "@" + netns_[0]->name() + "\nnp.1.port.0 = " + peers_[1].tap + "@" +
                                    netns_[1]->name() + "\n");
    for (size_t k = 0; k < peers_.size(); ++k)
      if (std::string why = peerUp(*netns_[k], peers_[k]); !why.empty()) return void(why_ = why + box_->box_log());
    if (netns_[1]->run("ip route add 192.0.2.0/24 via " + peers_[1].boxAddress) != 0)
      return void(why_ = "no route to the first port's network");
    if (!eventually([] { return rows().find("echo ") != std::string::npos; }, 150))
      return void(why_ = "the client never gave its rows: " + rows() + box_->stderr_text());
    // The IP layer answers once it has stacked on the ports. It learns the
    // peer from the peer's ARP request (the NP resolves nothing for it): a
    // fresh one each time, as one sent before the address was there went
    // unanswered.
    for (size_t k = 0; k < peers_.size(); ++k)
      if (!eventually(
              [&] {
                return netns_[k]->run("ip neigh flush dev " + peers_[k].tap) == 0 &&
                       netns_[k]->run("ping -c 1 -W 1 " + peers_[k].boxAddress + " >/dev/null 2>&1") == 0;
              },
              60))
        return void(why_ = peers_[k].boxAddress + " never answered a ping: " + ring());
    up_ = true;
  }
  static void TearDownTestSuite() {
    if (box_ && box_->stop() != 0) ADD_FAILURE() << "the box did not stop clean: " << box_->stderr_text();
    box_.reset();
    netns_.clear();
  }
  void SetUp() override {
    if (!skip_.empty()) GTEST_SKIP() << skip_;
    ASSERT_TRUE(up_) << why_;
  }

  static std::string ring() { return box_->volume_file(0, "ring.txt"); }
  // The vRouter's IP counters (ipCtrs, in field order) as the client reads
  // them at the test's `n`th asking; none when it did not answer.
  static std::vector<uint64_t> ipCounters(int n) {
    std::ofstream(box_->root() / "card0" / "ftl0" / ("counters." + std::to_string(n))).close();
    const std::string head = "counters " + std::to_string(n) + ": ipCtrs [";
    if (!eventually([&] { return rows().find(head) != std::string::npos; }, 30)) return {};
    const std::string text = rows();
    const size_t from = text.find(head) + head.size();
    std::istringstream fields(text.substr(from, text.find(']', from) - from));
    std::vector<uint64_t> counters;
    for (uint64_t value; fields >> value;) counters.push_back(value);
    return counters;
  }
  static std::string rows() { return box_->volume_file(0, "np_path_rows.log"); }
  // `command` in the namespace of peer `k`: what it printed.
  static std::string in(size_t k, const std::string& command) {
    return output("ip netns exec " + netns_[k]->name() + " " + command + " 2>&1");
  }

  static inline std::string skip_, why_;
  static inline bool up_ = false;
  static inline std::vector<Peer> peers_;
  static inline std::vector<std::unique_ptr<hw::testing::TestNetns>> netns_;
  static inline std::unique_ptr<BoxRun> box_;
};

TEST_F(NpPathPing, EachPortsAddressAnswersTwentyPingsWithGoodChecksums) {
  EXPECT_EQ(rows().substr(0, rows().find("echo ")), "eth.1.1 0\neth.1.5 0\n");
  for (size_t k = 0; k < peers_.size(); ++k) {
    const Peer& peer = peers_[k];
    SCOPED_TRACE(peer.tap);
    // The echo replies of the twenty (200 bytes of data) tshark has read on
    // the TAP: from the box's address, type 0, and of those the ones whose
    // IP and ICMP checksums are good.
    hw::testing::Tshark capture(
        {.netns = netns_[k]->name(),
         .device = peer.tap,
         .captureFilter = "icmp",
         .fields = {"ip.src", "ip.len", "icmp.type", "ip.checksum.status", "icmp.checksum.status"}});
    ASSERT_TRUE(capture.capturing()) << capture.errors();
    const auto replies = [&](bool good) {
      size_t n = 0;
      for (const std::string& frame : capture.frames())
        n += frame.rfind(peer.boxAddress + "\t228\t0\t", 0) == 0 &&
             (!good || frame == peer.boxAddress + "\t228\t0\t1\t1");
      return n;
    };
    const auto anyReply = [&] { return !capture.frames().empty(); };
    // The capture runs once it has read a packet.
    ASSERT_TRUE(eventually([&] { return received(in(k, "ping -c 1 -W 1 " + peer.boxAddress)) == 1 && anyReply(); }, 30))
        << capture.errors();
    const std::string ping = in(k, "ping -c 20 -s 200 -i 0.05 -W 2 " + peer.boxAddress);
    EXPECT_EQ(received(ping), 20) << ping << ring();
    EXPECT_TRUE(eventually([&] { return replies(false) >= 20; }, 10)) << capture.errors();
    capture.stop();
    EXPECT_EQ(replies(false), 20u);
    EXPECT_EQ(replies(true), 20u) << "a reply with a bad checksum";
  }
  // The second NP's frames reached the IP layer through the master: its
  // agent relayed them.
  EXPECT_TRUE(std::regex_search(ring(), std::regex("HAL\\[02\\]: [^\n]*\n\"handleViprUpcallSig\""))) << ring();
}

// The vRouter's TCP echo responder, through each port (the second NP's
// through the master): a mebibyte of random bytes comes back unchanged.
TEST_F(NpPathPing, TheEchoResponderSendsAMebibyteBackUnchangedThroughEachPort) {
  EXPECT_NE(rows().find("echo 0\n"), std::string::npos) << rows();
  char pattern[] = "/tmp/npecho.XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::filesystem::path dir = pattern;
  std::vector<char> bytes(1 << 20);
  std::srand(unsigned(::getpid()));
  for (char& b : bytes) b = char(std::rand());
  std::ofstream(dir / "sent", std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
  for (size_t k = 0; k < peers_.size(); ++k) {
    // The realm's sockets have one address, the first (eth.1.1's): the
    // second port's peer reaches it through the box's other address.
    const std::string to = "TCP:" + peers_[0].boxAddress + ":7";
    SCOPED_TRACE(to);
    // It listens some seconds after the IP layer started it.
    ASSERT_TRUE(eventually(
        [&] {
          return output("printf ready | ip netns exec " + netns_[k]->name() + " timeout 5 socat -t 2 - " + to +
                        " 2>/dev/null") == "ready";
        },
        60))
        << ring();
    const std::string back = (dir / ("back" + std::to_string(k))).string();
    EXPECT_EQ(in(k, "timeout 120 socat -t 20 - " + to + " <" + (dir / "sent").string() + " >" + back), "");
    EXPECT_TRUE(read_text(back) == std::string(bytes.begin(), bytes.end()))
        << std::filesystem::file_size(back) << " bytes back";
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

// The agents' counts in the vRouter's IP counters, which the IP layer reads
// from the master (its statistics request) at each read: three packets the
// NP has no route for count as received and not routed by the NP, and once
// more as not routed by the IP layer, which they reach.
TEST_F(NpPathPing, TheAgentsCountsOfPacketsWithoutARouteReachTheIpCounters) {
  ASSERT_EQ(netns_[0]->run("ip route add 203.0.113.0/24 via " + peers_[0].boxAddress), 0);
  const std::vector<uint64_t> before = ipCounters(0);
  ASSERT_FALSE(before.empty()) << rows();
  EXPECT_EQ(received(in(0, "ping -c 3 -W 1 203.0.113.9")), 0);
  const std::vector<uint64_t> after = ipCounters(1);
  ASSERT_EQ(after.size(), before.size()) << rows();
  constexpr size_t kInReceives = 0, kOutNoRoutes = 9;
  EXPECT_EQ(after[kInReceives] - before[kInReceives], 3u) << rows();
  EXPECT_EQ(after[kOutNoRoutes] - before[kOutNoRoutes], 6u) << rows();
  netns_[0]->run("ip route del 203.0.113.0/24");
}

}  // namespace
