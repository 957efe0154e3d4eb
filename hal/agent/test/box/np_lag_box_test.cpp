// The agents' link-aggregation module in the running box, with strata's LAG
// layer as its client and Linux hosts on the ports: the default box, and a
// management application that makes the LAG lag.1 of eth.1.2 and eth.1.3,
// a vSwitch, and in it VLAN 20 of lag.1, eth.1.1, eth.1.4, eth.1.5 and
// eth.1.7 and VLAN 21 of eth.1.6, with an address of the vRouter on each
// VLAN. Host L, a network namespace, holds both TAPs of the LAG; hosts S
// (eth.1.4), A (eth.1.1), B (eth.1.5), C (eth.1.6) and D (eth.1.7) hold
// theirs; A, S and C have addresses on their VLANs. A probe module copies
// the card's debug ring, where the agents trace, to a file. The tests run in
// their order here (gtest keeps it) on one box: the spread over the
// members, the vRouter's ping of A with its ARP flood (after which the NP
// has A's host route), C's ping of S, whose host route the NP lacks, then
// the flood port's move, which takes a member down for good.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "default_box.h"
#include "box_fixture.h"
#include "hw/testing/netns.h"
#include "hw/testing/tshark.h"
#include "test_modules.h"
#include "rows_client_steps.h"

namespace {

using appmgr::test::BoxRun;
using appmgr::test::eventually;
using appmgr::test::read_text;
using hal::test::RowsClientSteps;
using hw::testing::TestNetns;
using hw::testing::Tshark;
using Mac = std::array<uint8_t, 6>;

const std::string kProbe = hal::test::probe_module();
const std::string kLagRows = hal::test::card0_module("lag_rows_client", "16M", LAG_ROWS_CLIENT_PROGRAM);

// The frames the tests send and count: of the local experimental type.
constexpr uint16_t kTestType = 0x88B5;
const Mac kBroadcast = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// The networks of VLAN 20 and 21 (each a /24), the vRouter's addresses on
// them, and those of hosts A and C.
const std::string kVlan20Network = "192.0.2.0", kVlan21Network = "198.51.100.0";
const std::string kVlan20Address = "192.0.2.1", kVlan21Address = "198.51.100.1";
const std::string kHostA = "192.0.2.2", kHostS = "192.0.2.4", kHostC = "198.51.100.2";

std::string text(const Mac& mac) {
  char s[18];
  std::snprintf(s, sizeof s, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
  return s;
}

// What a command printed on its standard output, without the last newline.
std::string printed(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[256];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    ::pclose(p);
  }
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// A port of the box seen from Linux: its TAP in a namespace.
struct Port {
  const TestNetns* host;
  std::string tap;
  std::string boxName;  // eth.<slot>.<port>
  std::string ifIndex;  // as the agents trace it
};

Mac macOf(const Port& port) {
  Mac mac{};
  unsigned b[6] = {};
  const std::string written =
      printed("ip netns exec " + port.host->name() + " cat /sys/class/net/" + port.tap + "/address");
  if (std::sscanf(written.c_str(), "%x:%x:%x:%x:%x:%x", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5]) == 6)
    for (int k = 0; k < 6; ++k) mac[k] = uint8_t(b[k]);
  return mac;
}

// Frames of the test's type from `source` to each of `destinations`, the
// k-th with byte k in its data, sent out of `port`'s TAP: whether all went.
bool sendFrames(const Port& port, const Mac& source, const std::vector<Mac>& destinations) {
  const int fd = port.host->packet_socket(port.tap);
  if (fd < 0) return false;
  bool sent = true;
  for (size_t k = 0; k < destinations.size(); ++k) {
    uint8_t f[60] = {};
    std::memcpy(f, destinations[k].data(), 6);
    std::memcpy(f + 6, source.data(), 6);
    f[12] = uint8_t(kTestType >> 8);
    f[13] = uint8_t(kTestType);
    f[14] = uint8_t(k);
    sent = sent && ::send(fd, f, sizeof f, 0) == ssize_t(sizeof f);
  }
  ::close(fd);
  return sent;
}

// The member a frame leaves a two-member trunk by: the exclusive or of its
// twelve address bytes against the first member's threshold.
size_t memberOf(const Mac& destination, const Mac& source, unsigned firstThreshold) {
  uint8_t hash = 0;
  for (int k = 0; k < 6; ++k) hash ^= uint8_t(destination[k] ^ source[k]);
  return hash < firstThreshold ? 0 : 1;
}

// The source of the frames a capture is proven live by.
const Mac kLiveProbe = {0x02, 0x67, 0xFF, 0x00, 0x00, 0x01};

// A frame a capture read: the fields Watch asks tshark for.
struct Frame {
  std::string source, destination, type, arpOpcode, arpSenderMac, arpSenderAddress, arpTargetAddress, icmpType,
      ipSource;
};

// What a capture of `port` watches: the test's frames, ARP and ICMP.
class Watch {
 public:
  explicit Watch(const Port& port)
      : port_(port),
        tshark_({port.host->name(),
                 port.tap,
                 "ether proto 0x88b5 or arp or icmp",
                 "",
                 {"eth.src", "eth.dst", "eth.type", "arp.opcode", "arp.src.hw_mac", "arp.src.proto_ipv4",
                  "arp.dst.proto_ipv4", "icmp.type", "ip.src"}}) {}
  // Whether tshark reads the device: it has taken a frame the test sent out
  // of the device itself.
  bool live() {
    return tshark_.capturing() &&
           eventually([&] { return sendFrames(port_, kLiveProbe, {kBroadcast}) && !from(kLiveProbe).empty(); }, 30);
  }
  // Every frame read so far.
  std::vector<Frame> frames() const {
    std::vector<Frame> read;
    for (const std::string& line : tshark_.frames()) {
      std::istringstream fields(line);
      Frame f;
      for (std::string* field : {&f.source, &f.destination, &f.type, &f.arpOpcode, &f.arpSenderMac, &f.arpSenderAddress,
                                 &f.arpTargetAddress, &f.icmpType, &f.ipSource})
        std::getline(fields, *field, '\t');
      read.push_back(f);
    }
    return read;
  }
  // The destinations of the test's frames from `source` read so far.
  std::multiset<std::string> from(const Mac& source) const {
    std::multiset<std::string> destinations;
    for (const Frame& f : frames())
      if (f.type == "0x88b5" && f.source == text(source)) destinations.insert(f.destination);
    return destinations;
  }
  // The ARP requests for `target` read so far.
  std::vector<Frame> arpRequestsFor(const std::string& target) const {
    std::vector<Frame> requests;
    for (const Frame& f : frames())
      if (f.arpOpcode == "1" && f.arpTargetAddress == target) requests.push_back(f);
    return requests;
  }
  // The ICMP echo requests from `source` read so far.
  size_t echoesFrom(const std::string& source) const {
    size_t n = 0;
    for (const Frame& f : frames()) n += f.icmpType == "8" && f.ipSource == source;
    return n;
  }
  std::string errors() const { return tshark_.errors(); }

 private:
  const Port& port_;
  Tshark tshark_;
};

// The default box with the seven ports on TAPs and the rows client: one box
// for the suite, as its start is the slow part.
class NpLagBox : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (::geteuid() != 0) return void(skip_ = "the ports' TAPs and namespaces need root");
    if (std::system("command -v tshark >/dev/null") != 0) return void(skip_ = "no tshark (tools/setup installs it)");
    for (const char* prefix : {"lgl", "lgs", "lga", "lgb", "lgc", "lgd"}) {
      hosts_.push_back(std::make_unique<TestNetns>(prefix));
      if (!hosts_.back()->made()) return void(skip_ = "no network namespaces: " + hosts_.back()->why());
    }
    const std::string pid = std::to_string(::getpid());
    members_ = {{hosts_[0].get(), "lgm" + pid, "eth.1.2", "0x81020000"},
                {hosts_[0].get(), "lgn" + pid, "eth.1.3", "0x81030000"}};
    sender_ = {hosts_[1].get(), "lgs" + pid, "eth.1.4", "0x81040000"};
    others_ = {{hosts_[2].get(), "lga" + pid, "eth.1.1", "0x81010000"},
               {hosts_[3].get(), "lgb" + pid, "eth.1.5", "0x81050000"}};
    vlan21_ = {hosts_[4].get(), "lgc" + pid, "eth.1.6", "0x81060000"};
    stopped_ = {hosts_[5].get(), "lgd" + pid, "eth.1.7", "0x81070000"};
    // np.<n>.port.<k> is eth.1.<4n + k + 1>.
    const auto link = [](const std::string& key, const Port& p) {
      return key + " = " + p.tap + "@" + p.host->name() + "\n";
    };
    box_ = std::make_unique<BoxRun>(appmgr::test::default_box() + kProbe + kLagRows + link("np.0.port.0", others_[0]) +
                                    link("np.0.port.1", members_[0]) + link("np.0.port.2", members_[1]) +
                                    link("np.0.port.3", sender_) + link("np.1.port.0", others_[1]) +
                                    link("np.1.port.1", vlan21_) + link("np.1.port.2", stopped_));
    client_ = std::make_unique<RowsClientSteps>(*box_, "lag_rows.log");
    why_ = bringUp();
  }
  static void TearDownTestSuite() {
    if (box_ && box_->stop() != 0) ADD_FAILURE() << "the box did not stop clean: " << box_->stderr_text();
    client_.reset();
    box_.reset();
    hosts_.clear();
  }
  void SetUp() override {
    if (!skip_.empty()) GTEST_SKIP() << skip_;
    ASSERT_EQ(why_, "");
  }

  // The ports up, hosts A, S and C with their addresses and their routes to
  // the other VLAN through the vRouter, the rows made, the LAG active
  // with both members, every VLAN member forwarding: "" then, else what
  // failed.
  static std::string bringUp() {
    std::vector<const Port*> ports = {&members_[0], &members_[1], &sender_, &others_[0],
                                      &others_[1],  &vlan21_,     &stopped_};
    for (const Port* p : ports) {
      if (!eventually([&] { return p->host->run("ip link show dev " + p->tap + " >/dev/null 2>&1") == 0; }, 60))
        return "the box never made " + p->tap + boxState();
      if (p->host->run("sysctl -qw net.ipv6.conf." + p->tap + ".disable_ipv6=1") != 0 ||
          p->host->run("ip link set dev " + p->tap + " up") != 0)
        return p->tap + " did not come up";
    }
    if (!addressed(others_[0], kHostA, kVlan20Address, kVlan21Network) ||
        !addressed(sender_, kHostS, kVlan20Address, kVlan21Network) ||
        !addressed(vlan21_, kHostC, kVlan21Address, kVlan20Network))
      return "hosts A, S and C did not take their addresses";
    // vSwitch 0 runs a VLAN module of its own in this box, which can start
    // before the client's.
    if (std::string why = client_->toldRealm("", "[1-9][0-9]*"); !why.empty()) return why + rows() + boxState();
    if (!eventually([&] { return rows().find("ipIfAddr ") != std::string::npos; }, 200))
      return "the client never made its rows: " + rows() + boxState();
    if (rows() != "lagId 0\nlagAddPort 0 0\nvSwitch 0\nvlanId 0 0\nvlanIfAdd 0 0 0 0 0 0\nforwarding 0\nipIfAddr 0 0\n")
      return "a row was refused: " + rows() + boxState();
    for (const Port& m : members_)
      if (!eventually([&] { return ring().find("Adding IF " + m.ifIndex) != std::string::npos; }, 120))
        return "the LAG never took " + m.boxName + ": " + ring() + boxState();
    // The VLANs switch once each member forwards.
    for (const char* member : {"0x60010000", "0x81010000", "0x81040000", "0x81050000", "0x81070000"})
      if (!eventually([&] { return ring().find(memberState("0x50140000", member, 1)) != std::string::npos; }, 120))
        return std::string(member) + " never forwards on VLAN 20: " + ring() + boxState();
    if (!eventually([&] { return ring().find(memberState("0x50150000", vlan21_.ifIndex, 1)) != std::string::npos; },
                    120))
      return "eth.1.6 never forwards on VLAN 21: " + ring() + boxState();
    return "";
  }
  // What the box said of itself: its standard error, its log and the
  // application manager's.
  static std::string boxState() {
    return "\nstderr:\n" + box_->stderr_text() + "\nbox log:\n" + box_->box_log() + "\nappMgr.log:\n" +
           read_text(box_->root() / "card0" / "ram" / "appMgr.log");
  }
  // `port`'s end with the address `address`/24 and a route to `farNetwork`
  // (a /24) through the vRouter's `vRouter`: whether it took them.
  static bool addressed(const Port& port, const std::string& address, const std::string& vRouter,
                        const std::string& farNetwork) {
    return port.host->run("ip addr add " + address + "/24 dev " + port.tap) == 0 &&
           port.host->run("ip route add " + farNetwork + "/24 via " + vRouter) == 0;
  }
  // The agent's trace of VLAN `vlan`'s member `port` learning and forwarding
  // (1) or neither (0).
  static std::string memberState(const std::string& vlan, const std::string& port, int state) {
    return "vlan ifIndex: " + vlan + ", port ifIndex: " + port + ", lrn: " + std::to_string(state) +
           ", fwd: " + std::to_string(state);
  }
  // The rows client's answer to the step `command` (see lag_rows.cpp)
  // without the step's number, "" when none came within 60 s.
  static std::string ask(const std::string& command) {
    const std::string line = client_->answer(command);
    return line.substr(line.find(' ') + 1);
  }
  // The router MAC address the agent advertised for the port `ifIndex`,
  // "" when it advertised none.
  static std::string routerMacOf(const std::string& ifIndex) {
    return lastMatch("sendPortAddAdvert, ifIndex: " + ifIndex + ", [^\n]*, Rtr: ([0-9a-f:]{17}),");
  }

  static std::string ring() { return box_->volume_file(0, "ring.txt"); }
  static std::string rows() { return client_->rows(); }
  // The members in the order of their slots in the agent's LAG: the order
  // of their first adds while none was removed.
  static std::vector<const Port*> membersBySlot() {
    const std::string log = ring();
    const size_t first = log.find("Adding IF " + members_[0].ifIndex),
                 second = log.find("Adding IF " + members_[1].ifIndex);
    return first < second ? std::vector<const Port*>{&members_[0], &members_[1]}
                          : std::vector<const Port*>{&members_[1], &members_[0]};
  }
  // The first group of the ring's last match of `pattern`, "" for none.
  static std::string lastMatch(const std::string& pattern) {
    const std::regex re(pattern);
    std::string last;
    const std::string log = ring();
    for (std::sregex_iterator m(log.begin(), log.end(), re), end; m != end; ++m) last = (*m)[1].str();
    return last;
  }
  // The LAG's flood port as the agent last traced its change, "" for none.
  static std::string floodPort() { return lastMatch("Flood port change from 0x[0-9A-F]{8} to (0x[0-9A-F]{8})"); }
  static const Port* memberOfIfIndex(const std::string& ifIndex) {
    for (const Port& m : members_)
      if (ifIndex == m.ifIndex) return &m;
    return nullptr;
  }
  static inline std::string skip_, why_;
  static inline std::vector<std::unique_ptr<TestNetns>> hosts_;
  static inline std::vector<Port> members_, others_;
  static inline Port sender_, vlan21_, stopped_;
  static inline std::unique_ptr<BoxRun> box_;
  static inline std::unique_ptr<RowsClientSteps> client_;
};

// Host L sends from 32 addresses into the first member, which the model
// learns on the trunk and the agent writes; host S then sends a frame to
// each: every one leaves by the member whose threshold range holds the
// frame's hash, and only there.
TEST_F(NpLagBox, FramesToAddressesBehindTheLagSpreadOverBothMembersAsTheThresholdsSay) {
  std::vector<Mac> behind;
  for (uint8_t k = 0; k < 32; ++k) behind.push_back({0x02, 0x67, 0x00, 0x00, 0x01, uint8_t(8 * k + 3)});
  for (const Mac& mac : behind) ASSERT_TRUE(sendFrames(members_[0], mac, {kBroadcast}));
  for (const Mac& mac : behind)
    ASSERT_TRUE(
        eventually([&] { return ring().find("add uc mac, vlan 20; mac = " + text(mac)) != std::string::npos; }, 60))
        << text(mac) << ring();
  ASSERT_EQ(ring().find("rm int: " + members_[0].ifIndex), std::string::npos) << "the slots moved";
  ASSERT_EQ(ring().find("rm int: " + members_[1].ifIndex), std::string::npos) << "the slots moved";
  const std::string firstThresholdText = lastMatch("calculated thresh ([0-9]+) for member 0,");
  ASSERT_NE(firstThresholdText, "") << ring();
  const unsigned firstThreshold = unsigned(std::stoul(firstThresholdText));
  EXPECT_EQ(firstThreshold, 128u) << "equal weights";

  const Mac source = macOf(sender_);
  const std::vector<const Port*> slots = membersBySlot();
  std::vector<std::unique_ptr<Watch>> captures;
  for (const Port* m : slots) {
    captures.push_back(std::make_unique<Watch>(*m));
    ASSERT_TRUE(captures.back()->live()) << captures.back()->errors();
  }
  std::vector<std::multiset<std::string>> expected(2);
  for (const Mac& mac : behind) expected[memberOf(mac, source, firstThreshold)].insert(text(mac));
  ASSERT_FALSE(expected[0].empty());
  ASSERT_FALSE(expected[1].empty());
  ASSERT_TRUE(sendFrames(sender_, source, behind));
  EXPECT_TRUE(eventually(
      [&] { return captures[0]->from(source).size() + captures[1]->from(source).size() >= behind.size(); }, 30));
  for (size_t slot = 0; slot < 2; ++slot)
    EXPECT_EQ(captures[slot]->from(source), expected[slot]) << slots[slot]->boxName;
}

// The vRouter pings host A on VLAN 20 while eth.1.7, a member whose link is
// up, neither learns nor forwards (its spanning-tree admin state disabled):
// the ARP request for A leaves once on each forwarding port, eth.1.1,
// eth.1.4, eth.1.5, and on the LAG's flood port, never on the LAG's other
// member or on eth.1.7; each copy names the router MAC address its port
// advertises as its source and as its sender. A answers the request, and
// the vRouter's echoes once the NP has its host route.
TEST_F(NpLagBox, TheVRoutersPingOfAHostOnTheVlanFloodsItsArpRequestOnceOutOfEachForwardingMember) {
  ASSERT_EQ(ask("stp 20 " + stopped_.boxName + " disabled"), "stp 0") << rows();
  ASSERT_TRUE(
      eventually([&] { return ring().find(memberState("0x50140000", stopped_.ifIndex, 0)) != std::string::npos; }, 60))
      << ring();
  const Port* flooding = memberOfIfIndex(floodPort());
  ASSERT_NE(flooding, nullptr) << floodPort() << ring();
  const Port* other = flooding == &members_[0] ? &members_[1] : &members_[0];
  const std::vector<const Port*> forwarding = {&others_[0], &sender_, &others_[1], flooding};
  std::map<const Port*, std::unique_ptr<Watch>> watches;
  for (const Port* p : std::vector<const Port*>{&others_[0], &sender_, &others_[1], flooding, other, &stopped_}) {
    watches[p] = std::make_unique<Watch>(*p);
    ASSERT_TRUE(watches[p]->live()) << p->boxName << watches[p]->errors();
  }

  const std::string first = ask("ping " + kHostA + " 1");
  // The echo came back up from the NP as a miss of A's address in the
  // VLAN's subnet, for which the agent has the vRouter resolve A, the echo
  // itself dropped: the vRouter asked for A on the VLAN.
  EXPECT_EQ(first.rfind("ping 0 ", 0), 0u) << "the ping did not run: " << first;
  const std::string log = ring();
  EXPECT_NE(log.find("no ARP entry for DASVI ARP miss host: " + kHostA), std::string::npos) << log;
  EXPECT_NE(log.find("ARP Pkt, op: 1, src: " + routerMacOf(others_[0].ifIndex) + "-" + kVlan20Address +
                     ", target: 00:00:00:00:00:00-" + kHostA),
            std::string::npos)
      << log;
  for (const Port* p : forwarding) {
    SCOPED_TRACE(p->boxName);
    const std::string routerMac = routerMacOf(p->ifIndex);
    ASSERT_NE(routerMac, "") << ring();
    EXPECT_TRUE(eventually([&] { return !watches[p]->arpRequestsFor(kHostA).empty(); }, 30));
    const std::vector<Frame> requests = watches[p]->arpRequestsFor(kHostA);
    EXPECT_EQ(requests.size(), 1u);
    if (requests.empty()) continue;
    EXPECT_EQ(requests[0].source, routerMac);
    EXPECT_EQ(requests[0].arpSenderMac, routerMac);
    EXPECT_EQ(requests[0].arpSenderAddress, kVlan20Address);
    EXPECT_EQ(requests[0].destination, text(kBroadcast));
  }
  EXPECT_EQ(watches[other]->arpRequestsFor(kHostA).size(), 0u) << "a copy on the member that does not flood";
  EXPECT_EQ(watches[&stopped_]->arpRequestsFor(kHostA).size(), 0u) << "a copy on a member that does not forward";
  // A's answer gave the vRouter its entry. The next echo misses in the NP
  // once more, now for a host the agent knows, which writes A's host route
  // and delivers nothing; the NP forwards the one after it, which A answers.
  const std::string answer = ask("ping " + kHostA + " 2");
  EXPECT_EQ(answer.substr(0, 9), "ping 0 0 ") << answer;
  EXPECT_NE(answer.find("Ping reply #2 from " + kHostA), std::string::npos) << answer;
  EXPECT_NE(ring().find("adding route for DASVI entry: DASVI route: " + kVlan20Network + "/24, host: " + kHostA),
            std::string::npos)
      << ring();
}

// Host C on VLAN 21 pings host S, whose ARP entry the vRouter took from S's
// ARP request for the vRouter's address (an ARP request alone: the reply
// to a ping would make the host's route): S is in the vRouter's directly
// attached subnet of VLAN 20, of which the NP knows no route to S (the
// vRouter never sent to S, unlike A), so the first echo misses in the NP
// and the agent forwards it to S in software, after which it has written
// S's host route; the later echoes the NP forwards itself, and S takes
// every one. S is on an NP of the master agent, which keeps the vRouter's
// ARP entries. C knows the vRouter's MAC address (the router MAC of every
// port) from the start.
TEST_F(NpLagBox, AnEchoIntoTheVlansSubnetIsForwardedOnceInSoftwareThenByTheModel) {
  const std::string forwarded =
      "Fwding traffic for DASVI route: " + kVlan20Network + ", host: " + kHostS + ", itfHandle: ";
  ASSERT_EQ(ring().find(forwarded), std::string::npos) << "forwarded before the ping";
  const std::regex entryOfS("arp add, realm: [0-9]+, ip: " + kHostS + ", mac: " + text(macOf(sender_)) + " ");
  ASSERT_TRUE(eventually(
      [&] {
        sender_.host->run("arping -q -c 1 -w 1 -I " + sender_.tap + " " + kVlan20Address);
        return std::regex_search(ring(), entryOfS);
      },
      30))
      << ring();
  const std::string routerMac = routerMacOf(vlan21_.ifIndex);
  ASSERT_NE(routerMac, "") << ring();
  ASSERT_EQ(vlan21_.host->run("ip neigh replace " + kVlan21Address + " lladdr " + routerMac + " dev " + vlan21_.tap),
            0);
  Watch atS(sender_);
  ASSERT_TRUE(atS.live()) << atS.errors();
  constexpr size_t kEchoes = 5;
  const std::string ping = printed("ip netns exec " + vlan21_.host->name() + " ping -c " + std::to_string(kEchoes) +
                                   " -i 0.2 -W 2 " + kHostS + " 2>&1");
  EXPECT_TRUE(eventually([&] { return atS.echoesFrom(kHostC) >= kEchoes; }, 30)) << ping << ring();
  EXPECT_EQ(atS.echoesFrom(kHostC), kEchoes) << ping;
  const std::string log = ring();
  const size_t first = log.find(forwarded);
  EXPECT_NE(first, std::string::npos) << log;
  EXPECT_EQ(log.find(forwarded, first + 1), std::string::npos) << "an echo forwarded in software twice: " << log;
  EXPECT_NE(log.find("adding route for DASVI entry: DASVI route: " + kVlan20Network + "/24, host: " + kHostS),
            std::string::npos)
      << log;
}

// A broadcast of host S leaves the LAG by its flood port alone; once that
// port's device goes down the agent moves the flood port to the other
// member, the VLAN's multicast ids follow, and S's broadcast leaves there.
TEST_F(NpLagBox, TakingTheFloodPortsDeviceDownMovesTheFloodPortAndTheBroadcastsFollow) {
  const Port* flooding = memberOfIfIndex(floodPort());
  ASSERT_NE(flooding, nullptr) << floodPort() << ring();
  const Port* other = flooding == &members_[0] ? &members_[1] : &members_[0];
  const Mac source = macOf(sender_);
  {
    Watch atFlooding(*flooding), atOther(*other);
    ASSERT_TRUE(atFlooding.live()) << atFlooding.errors();
    ASSERT_TRUE(atOther.live()) << atOther.errors();
    ASSERT_TRUE(sendFrames(sender_, source, {kBroadcast}));
    EXPECT_TRUE(eventually([&] { return atFlooding.from(source).size() == 1; }, 30)) << ring();
    EXPECT_EQ(atOther.from(source).size(), 0u) << "a broadcast left by the member that does not flood";
  }
  Watch atOther(*other);
  ASSERT_TRUE(atOther.live()) << atOther.errors();
  ASSERT_EQ(flooding->host->run("ip link set dev " + flooding->tap + " down"), 0);
  EXPECT_TRUE(eventually([&] { return floodPort() == other->ifIndex; }, 60)) << ring();
  EXPECT_TRUE(eventually(
      [&] {
        return ring().find("newLagFloodPort, LAG: 0x60010000, from " + flooding->ifIndex + " to " + other->ifIndex) !=
               std::string::npos;
      },
      30))
      << ring();
  // The broadcast of S leaves by the new flood port once its ids are written.
  EXPECT_TRUE(
      eventually([&] { return sendFrames(sender_, source, {kBroadcast}) && !atOther.from(source).empty(); }, 60))
      << ring();
}

}  // namespace
