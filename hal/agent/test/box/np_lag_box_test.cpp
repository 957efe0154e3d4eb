// The agents' link-aggregation module in the running box, with strata's LAG
// layer as its client and Linux hosts on the ports: the default box, and a
// management application that makes the LAG lag.1 of eth.1.2 and eth.1.3,
// a vSwitch, and in it VLAN 20 of lag.1, eth.1.1, eth.1.4 and eth.1.5. Host
// L, a network namespace, holds both TAPs of the LAG; hosts S (eth.1.4), A
// (eth.1.1) and B (eth.1.5) hold theirs. A probe module copies the card's
// debug ring, where the agents trace, to a file. The tests run in order on
// one box: the spread over the members, then the flood port's move.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <set>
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
using hw::testing::TestNetns;
using hw::testing::Tshark;
using Mac = std::array<uint8_t, 6>;

const std::string kProbe = hal::test::probe_module();
const std::string kLagRows = hal::test::card0_module("lag_rows_client", "16M", LAG_ROWS_CLIENT_PROGRAM);

// The frames the tests send and count: of the local experimental type.
constexpr uint16_t kTestType = 0x88B5;
const Mac kBroadcast = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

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

// What a capture of `port` watches: the test's frames, each read as
// "<source>\t<destination>".
class Watch {
 public:
  explicit Watch(const Port& port)
      : port_(port), tshark_({port.host->name(), port.tap, "", "eth.type == 0x88b5", {"eth.src", "eth.dst"}}) {}
  // Whether tshark reads the device: it has taken a frame the test sent out
  // of the device itself, as "Capturing on" comes before it does.
  bool live() {
    return tshark_.capturing() &&
           eventually([&] { return sendFrames(port_, kLiveProbe, {kBroadcast}) && !from(kLiveProbe).empty(); }, 30);
  }
  // The destinations of the frames from `source` read so far.
  std::multiset<std::string> from(const Mac& source) const {
    std::multiset<std::string> destinations;
    const std::string head = text(source) + "\t";
    for (const std::string& frame : tshark_.frames())
      if (frame.rfind(head, 0) == 0) destinations.insert(frame.substr(head.size()));
    return destinations;
  }
  std::string errors() const { return tshark_.errors(); }

 private:
  const Port& port_;
  Tshark tshark_;
};

// The default box with the five ports on TAPs and the rows client: one box
// for the suite, as its start is the slow part.
class NpLagBox : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (::geteuid() != 0) return void(skip_ = "the ports' TAPs and namespaces need root");
    if (std::system("command -v tshark >/dev/null") != 0) return void(skip_ = "no tshark (tools/setup installs it)");
    for (const char* prefix : {"lgl", "lgs", "lga", "lgb"}) {
      hosts_.push_back(std::make_unique<TestNetns>(prefix));
      if (!hosts_.back()->made()) return void(skip_ = "no network namespaces: " + hosts_.back()->why());
    }
    const std::string pid = std::to_string(::getpid());
    members_ = {{hosts_[0].get(), "lgm" + pid, "eth.1.2", "0x81020000"},
                {hosts_[0].get(), "lgn" + pid, "eth.1.3", "0x81030000"}};
    sender_ = {hosts_[1].get(), "lgs" + pid, "eth.1.4", "0x81040000"};
    others_ = {{hosts_[2].get(), "lga" + pid, "eth.1.1", "0x81010000"},
               {hosts_[3].get(), "lgb" + pid, "eth.1.5", "0x81050000"}};
    const auto link = [](const std::string& key, const Port& p) {
      return key + " = " + p.tap + "@" + p.host->name() + "\n";
    };
    box_ =
        std::make_unique<BoxRun>(appmgr::default_profile_text() + kProbe + kLagRows + link("np.0.port.0", others_[0]) +
                                 link("np.0.port.1", members_[0]) + link("np.0.port.2", members_[1]) +
                                 link("np.0.port.3", sender_) + link("np.1.port.0", others_[1]));
    why_ = bringUp();
  }
  static void TearDownTestSuite() {
    if (box_ && box_->stop() != 0) ADD_FAILURE() << "the box did not stop clean: " << box_->stderr_text();
    box_.reset();
    hosts_.clear();
  }
  void SetUp() override {
    if (!skip_.empty()) GTEST_SKIP() << skip_;
    ASSERT_EQ(why_, "");
  }

  // The ports up, the rows made, the LAG active with both members: "" then,
  // else what failed.
  static std::string bringUp() {
    std::vector<const Port*> ports = {&members_[0], &members_[1], &sender_, &others_[0], &others_[1]};
    for (const Port* p : ports) {
      if (!eventually([&] { return p->host->run("ip link show dev " + p->tap + " >/dev/null 2>&1") == 0; }, 60))
        return "the box never made " + p->tap + box_->box_log();
      if (p->host->run("sysctl -qw net.ipv6.conf." + p->tap + ".disable_ipv6=1") != 0 ||
          p->host->run("ip link set dev " + p->tap + " up") != 0)
        return p->tap + " did not come up";
    }
    std::smatch vlanModule;
    std::string started;
    if (!eventually(
            [&] {
              started = read_text(box_->root() / "card0" / "ram" / "appMgr.log");
              return std::regex_search(started, vlanModule, std::regex("create vlanMod at ([1-9][0-9]*)\\.([0-9]+) "));
            },
            200))
      return "no VLAN module started: " + rows() + box_->stderr_text();
    std::ofstream(box_->root() / "card0" / "ftl0" / "lag_realm")
        << "realm " + vlanModule[1].str() + " " + vlanModule[2].str();
    if (!eventually([&] { return rows().find("vlanIfAdd ") != std::string::npos; }, 200))
      return "the client never made its rows: " + rows() + box_->stderr_text();
    if (rows() != "lagId 0\nlagAddPort 0 0\nvSwitch 0\nvlanId 0\nvlanIfAdd 0 0 0 0\n")
      return "a row was refused: " + rows();
    for (const Port& m : members_)
      if (!eventually([&] { return ring().find("Adding IF " + m.ifIndex) != std::string::npos; }, 120))
        return "the LAG never took " + m.boxName + ": " + ring();
    // The VLAN switches once each member forwards.
    for (const char* member : {"0x60010000", "0x81010000", "0x81040000", "0x81050000"}) {
      const std::string forwards =
          "vlan ifIndex: 0x50140000, port ifIndex: " + std::string(member) + ", lrn: 1, fwd: 1";
      if (!eventually([&] { return ring().find(forwards) != std::string::npos; }, 120))
        return std::string(member) + " never forwards on the VLAN: " + ring();
    }
    return "";
  }

  static std::string ring() { return box_->volume_file(0, "ring.txt"); }
  static std::string rows() { return box_->volume_file(0, "lag_rows.log"); }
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
  static inline Port sender_;
  static inline std::unique_ptr<BoxRun> box_;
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
