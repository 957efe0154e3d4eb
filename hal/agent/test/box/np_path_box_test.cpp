// The control point's packet path through the running box: the default
// box, a port of each NP a TAP in a namespace of its own, and an address of
// the management vRouter on each (given through the broker by a client
// module). Linux pings each address: the frames come in through the NP
// model, up to their NP's agent (the second NP's relays them to the
// master), to the vRouter's IP layer, and its replies leave through the
// master and the model out of the port they came in on.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "box_fixture.h"
#include "hw/testing/netns.h"
#include "hw/testing/tshark.h"
#include "np_path_box.h"
#include "test_modules.h"

namespace {

using appmgr::test::BoxRun;
using appmgr::test::eventually;
using appmgr::test::read_text;

const std::string kProbe = hal::test::probe_module();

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
    box_ = std::make_unique<BoxRun>(hal::test::np_path_profile(kProbe +
                                                               hal::test::np_port_on_tap(0, 0, peers_[0], *netns_[0]) +
                                                               hal::test::np_port_on_tap(1, 0, peers_[1], *netns_[1])));
    for (size_t k = 0; k < peers_.size(); ++k)
      if (std::string why = hal::test::np_path_peer_up(*netns_[k], peers_[k]); !why.empty())
        return void(why_ = why + box_->box_log());
    if (netns_[1]->run("ip route add 192.0.2.0/24 via " + peers_[1].boxAddress) != 0)
      return void(why_ = "no route to the first port's network");
    if (!eventually([] { return rows().find("echo ") != std::string::npos; }, 150))
      return void(why_ = "the client never gave its rows: " + rows() + box_->stderr_text());
    for (size_t k = 0; k < peers_.size(); ++k)
      if (!hal::test::np_path_answers(*netns_[k], peers_[k], 60))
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
  // What the client reads at the test's next asking: the vRouter's IP
  // counters (ipCtrs) and DoS counters (ipDosAttackCtrs) in field order,
  // and the master's figures of the realm (its statistics answer from +120);
  // each empty when not read.
  struct Figures {
    std::vector<uint64_t> ip, dos, agent;
  };
  static Figures figures() {
    const std::string n = std::to_string(asked_++);
    std::ofstream(box_->root() / "card0" / "ftl0" / ("counters." + n)).close();
    const std::string agent = "agent " + n + ": status 0 [";
    if (!eventually([&] { return rows().find("agent " + n + ": ") != std::string::npos; }, 40)) return {};
    const std::string text = rows();
    const size_t line = text.find("counters " + n + ": ");
    return {numbers(text, line, "ipCtrs ["), numbers(text, line, "ipDosAttackCtrs ["), numbers(text, 0, agent)};
  }
  // The numbers between `head`, found from `from` on, and the next ']'.
  static std::vector<uint64_t> numbers(const std::string& text, size_t from, const std::string& head) {
    if (from == std::string::npos || (from = text.find(head, from)) == std::string::npos) return {};
    from += head.size();
    std::istringstream fields(text.substr(from, text.find(']', from) - from));
    std::vector<uint64_t> values;
    for (uint64_t value; fields >> value;) values.push_back(value);
    return values;
  }
  static std::string rows() { return box_->volume_file(0, "np_path_rows.log"); }
  static std::string probeLog() { return box_->volume_file(0, "probe.log"); }
  // Installs the classifier rule `rule` ("<realm> <protocol> <address>
  // <mask>") in the card's NPs through the probe: whether it took it.
  static bool classify(const std::string& rule) {
    const std::string n = std::to_string(classified_++);
    const std::filesystem::path volume = box_->root() / "card0" / "ftl0";
    std::ofstream(volume / "classify.tmp") << rule;
    std::filesystem::rename(volume / "classify.tmp", volume / ("classify." + n));
    const std::string answer = "classify " + n + " ";
    if (!eventually([&] { return probeLog().find(answer) != std::string::npos; }, 30)) return false;
    return probeLog().find(answer + "ok\n") != std::string::npos;
  }
  // `command` in the namespace of peer `k`: what it printed.
  static std::string in(size_t k, const std::string& command) {
    return output("ip netns exec " + netns_[k]->name() + " " + command + " 2>&1");
  }

  static inline std::string skip_, why_;
  static inline bool up_ = false;
  static inline int asked_ = 0;       // the client's readings asked so far
  static inline int classified_ = 0;  // the probe's rules asked so far
  static inline std::vector<hal::test::NpPathPeer> peers_;
  static inline std::vector<std::unique_ptr<hw::testing::TestNetns>> netns_;
  static inline std::unique_ptr<BoxRun> box_;
};

TEST_F(NpPathPing, EachPortsAddressAnswersTwentyPingsWithGoodChecksums) {
  EXPECT_EQ(rows().substr(0, rows().find("echo ")), "forwarding 0\neth.1.1 0\neth.1.5 0\n");
  for (size_t k = 0; k < peers_.size(); ++k) {
    const hal::test::NpPathPeer& peer = peers_[k];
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
  const std::vector<uint64_t> before = figures().ip;
  ASSERT_FALSE(before.empty()) << rows();
  EXPECT_EQ(received(in(0, "ping -c 3 -W 1 203.0.113.9")), 0);
  const std::vector<uint64_t> after = figures().ip;
  ASSERT_EQ(after.size(), before.size()) << rows();
  constexpr size_t kInReceives = 0, kOutNoRoutes = 9;
  EXPECT_EQ(after[kInReceives] - before[kInReceives], 3u) << rows();
  EXPECT_EQ(after[kOutNoRoutes] - before[kOutNoRoutes], 6u) << rows();
  netns_[0]->run("ip route del 203.0.113.0/24");
}

// The master's figures of the vRouter at +120 of its statistics answer.
namespace agent {
constexpr size_t kGoodFrags = 0, kDiscardedFrags = 2, kPurged = 8, kCompletedSent = 9, kUp = 13, kDown = 14,
                 kCredit = 15, kNoCredit = 16;
}  // namespace agent
// The fields of ipDosAttackCtrs.
namespace dos {
constexpr size_t kTinyFrag = 8, kPingOfDeath = 9;
}  // namespace dos

// What the master counts that no table shows: twenty pings to each port's
// address go up to the IP layer, each on a credit of the 120 it granted,
// and their replies come down; the layer gives credits back 20 at a time
// for what it took, so the credit never rises above the grant, and what
// went up and the credit left always make a whole number of batches.
TEST_F(NpPathPing, TheMasterCountsThePacketsUpAndDownWithinTheCreditGranted) {
  constexpr uint64_t kGranted = 120, kBatch = 20;
  const Figures before = figures();
  ASSERT_EQ(before.agent.size(), 18u) << rows();
  for (size_t k = 0; k < peers_.size(); ++k)
    EXPECT_EQ(received(in(k, "ping -c 20 -i 0.05 -W 2 " + peers_[k].boxAddress)), 20) << ring();
  const Figures after = figures();
  ASSERT_EQ(after.agent.size(), 18u) << rows();
  EXPECT_GE(after.agent[agent::kUp] - before.agent[agent::kUp], 40u) << rows();
  EXPECT_GE(after.agent[agent::kDown] - before.agent[agent::kDown], 40u) << rows();
  for (const Figures* f : {&before, &after}) {
    EXPECT_LE(f->agent[agent::kCredit], kGranted) << rows();
    EXPECT_EQ((f->agent[agent::kUp] + f->agent[agent::kCredit]) % kBatch, 0u) << rows();
    EXPECT_EQ(f->agent[agent::kNoCredit], 0u) << rows();
  }
}

// Series of fragments from the first port's peer to the second's, through
// a classifier rule that takes the fragments to that network: the master
// reassembles each datagram and sends it on whole out of the second port
// (tshark there: one packet, the whole payload, MF clear, checksum good),
// while the attacks never leave, and its counters say why.
TEST_F(NpPathPing, FragmentsCrossTheBoxAsOneDatagramAndAttacksNever) {
  if (std::system("/usr/bin/python3 -c 'import scapy' 2>/dev/null") != 0)
    GTEST_SKIP() << "scapy is missing (tools/setup installs python3-scapy)";
  const std::string network = "198.51.100.0";
  ASSERT_TRUE(classify("0 0 " + network + " 255.255.255.0")) << probeLog();
  ASSERT_EQ(netns_[0]->run("ip route replace " + network + "/24 via " + peers_[0].boxAddress), 0);
  // The box forwards between the two: the attacks' absence below means
  // something.
  ASSERT_TRUE(eventually([&] { return received(in(0, "ping -c 1 -W 1 " + peers_[1].address)) == 1; }, 30)) << ring();

  struct Series {
    const char* name;
    bool arrives;
  };
  const Series series[] = {{"ping-of-death", false}, {"tiny-tcp", false},   {"tcp-offset-8", false}, {"in-order", true},
                           {"reverse", true},        {"overlapping", true}, {"duplicated", true}};
  // Identifications of their own for each run: a refused datagram stays
  // known (and refused) until it ages out.
  static unsigned run = 0;
  const unsigned firstId = 0x6500 + 16 * run++;
  hw::testing::Tshark capture(
      {.netns = netns_[1]->name(),
       .device = peers_[1].tap,
       .captureFilter = "src host " + peers_[0].address,
       .fields = {"ip.id", "ip.len", "ip.flags.mf", "ip.frag_offset", "ip.checksum.status", "data.data"}});
  ASSERT_TRUE(capture.capturing()) << capture.errors();
  const Figures before = figures();
  ASSERT_EQ(before.agent.size(), 18u) << rows();
  ASSERT_EQ(before.dos.size(), 11u) << rows();

  std::string command = "/usr/bin/python3 " NP_PATH_FRAGMENTS_SCRIPT " " + peers_[1].address;
  for (size_t i = 0; i < std::size(series); ++i)
    command += " " + std::string(series[i].name) + ":" + std::to_string(firstId + i);
  // "<id> <payload in hex>" for each datagram that should arrive.
  std::map<unsigned, std::string> payloads;
  const std::string sent = in(0, command);
  const std::regex payload(R"((\d+) ([0-9a-f]+)\n)");
  for (auto m = std::sregex_iterator(sent.begin(), sent.end(), payload); m != std::sregex_iterator(); ++m)
    payloads[unsigned(std::stoul((*m)[1]))] = (*m)[2];
  ASSERT_EQ(payloads.size(), 4u) << command << "\n" << sent;

  // The frames from the first peer, by identification.
  const auto framesOf = [&](unsigned id) {
    std::vector<std::vector<std::string>> frames;
    for (const std::string& frame : capture.frames()) {
      std::vector<std::string> fields;
      std::istringstream in(frame);
      for (std::string field; std::getline(in, field, '\t');) fields.push_back(field);
      if (!fields.empty() && !fields[0].empty() && std::stoul(fields[0], nullptr, 0) == id) frames.push_back(fields);
    }
    return frames;
  };
  EXPECT_TRUE(eventually(
      [&] {
        return std::all_of(payloads.begin(), payloads.end(), [&](const auto& p) { return !framesOf(p.first).empty(); });
      },
      30))
      << ring();
  capture.stop();
  for (size_t i = 0; i < std::size(series); ++i) {
    SCOPED_TRACE(series[i].name);
    const unsigned id = firstId + unsigned(i);
    const auto frames = framesOf(id);
    if (!series[i].arrives) {
      EXPECT_EQ(frames.size(), 0u);
      continue;
    }
    ASSERT_EQ(frames.size(), 1u);
    ASSERT_EQ(frames[0].size(), 6u);
    // Its length, MF, offset and checksum status.
    EXPECT_EQ(std::vector(frames[0].begin() + 1, frames[0].begin() + 5),
              (std::vector<std::string>{"4028", "0", "0", "1"}));
    EXPECT_TRUE(frames[0][5] == payloads[id]) << "another payload than the one sent";
  }

  const Figures after = figures();
  ASSERT_EQ(after.agent.size(), 18u) << rows();
  ASSERT_EQ(after.dos.size(), 11u) << rows();
  const auto grew = [&](const std::vector<uint64_t> Figures::*table, size_t field) {
    return (after.*table)[field] - (before.*table)[field];
  };
  // The ping of death: one refused, the 44 fragments before it taken; the
  // tiny TCP fragments: two refused, and the one behind the first purged.
  EXPECT_EQ(grew(&Figures::dos, dos::kPingOfDeath), 1u) << rows();
  EXPECT_EQ(grew(&Figures::dos, dos::kTinyFrag), 2u) << rows();
  EXPECT_EQ(grew(&Figures::agent, agent::kPurged), 1u) << rows();
  EXPECT_EQ(grew(&Figures::agent, agent::kDiscardedFrags), 4u) << rows();
  EXPECT_EQ(grew(&Figures::agent, agent::kGoodFrags), 3u + 3 + 3 + 5 + 44 + 1) << rows();
  EXPECT_EQ(grew(&Figures::agent, agent::kCompletedSent), 4u) << rows();
}

}  // namespace
