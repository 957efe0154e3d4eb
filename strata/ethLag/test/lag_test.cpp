// The LAG on the standalone kernel with the fake HAL agent and the fake
// broker, over the real Ethernet module or over ports the test plays: its
// state, flood port and group MAC, the group in the agent, the operational
// weights and speed, admission of upper layers, the uplinks' bandwidth and
// link state, the group configuration at the member ports, the stop request
// and the events.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <cstring>
#include <optional>
#include <tuple>

#include "cairn/embmgt/signal_buffer.h"
#include "cairn/embmgt/signals/cairn_signals.h"
#include "hal/agent/hal_signals.h"
#include "lag_fixture.h"
#include "strata/eth/eth.h"
#include "strata/eth/eth_signals.h"
#include "strata/ethLag/ethLag_evt.h"
#include "strata/layer/if_tables.h"
#include "strata/layer/lcm.h"

namespace strata::test {
namespace {

using Bytes = std::vector<uint8_t>;
using cairn::test::put_u32;

// Codes as the agent's link notice carries them; weights and link states use Mbps instead.
constexpr uint8_t kSpeed10 = 0, kSpeed100 = 1, kSpeed1000 = 2;

Bytes bytesOf(const EthMac& mac) {
  Bytes b(6);
  mac.toBytes(b.data());
  return b;
}
Bytes bytesOf(const LcmMac& mac) { return Bytes(mac.octets, mac.octets + 6); }
// Locally administered addresses that differ in the last octet alone, so a mismatch shows at once
// whose address was used.
LcmMac lcmMac(uint8_t last) { return LcmMac{{0x02, 0x00, 0x5e, 0x00, 0x01, last}}; }

class Lag : public LagTest {
 protected:
  // The empty step waits for the LAG to take its turn before the address is read directly from the
  // Ethernet module. It needs the real module, not the fake ports.
  Bytes portMac(uint16_t port) {
    Bytes mac;
    act([&] {});
    return bytesOf(module->findEthPort(port)->defaultMac());
  }
  Bytes groupMac() {
    Bytes mac;
    act([&] { mac = bytesOf(lag->groupMac()); });
    return mac;
  }
  LayerState state() {
    LayerState s = kUninitialized;
    act([&] { s = lag->l_getState(); });
    return s;
  }
  // 0 stands for no flood port.
  uint32_t floodPort() {
    uint32_t port = 0;
    act([&] { port = lag->floodPortIf() ? lag->floodPortIf()->port() : 0; });
    return port;
  }
  // Sets the member's lagIfCfg values that are given.
  uint32_t ifCfg(uint16_t port, std::optional<uint32_t> floodPref, std::optional<uint32_t> weight) {
    // A value that is not given is left out of the row altogether, which is how a test changes the
    // preference and leaves the weight alone, or the reverse.
    return row(cairn::CAIRN_MODIFY, "lagIfCfg",
               [&](cairn::cairn_SignalBuffer& b) {
                 put_u32(b, 257, portIndex(port).word);
                 if (floodPref) put_u32(b, 258, *floodPref);
                 if (weight) put_u32(b, 259, *weight);
               })
        .result;
  }
  // The member's share in percent as the LAG computes it, not the configured weight.
  uint32_t operWeight(uint16_t port) {
    return row(cairn::CAIRN_GET, "lagIfStatus",
               [&](cairn::cairn_SignalBuffer& b) { put_u32(b, 257, portIndex(port).word); })
        .u32(259);
  }
  // The agent's record of the member on `port`: (weight, flood flag).
  std::pair<uint16_t, uint8_t> inAgent(uint16_t port) {
    // Indexing creates an empty group when the agent has none, so a test that checks for the
    // group's absence should look at agent->lags itself. A flag of 0xFF marks a port that is no
    // member, as real flags are 0 or 1.
    auto& members = agent->lags[kLagIndex.word].members;
    auto it = members.find(portIndex(port).word);
    return it == members.end() ? std::pair<uint16_t, uint8_t>{0, 0xFF}
                               : std::pair{it->second.weight, it->second.floodPort};
  }
  // What the test's ports process got of `number` for `port` since `from`.
  std::vector<Bytes> toPort(ose::SIGSELECT number, uint16_t port, size_t from = 0) {
    // One process plays all the ports, so the destination uplink tells which port a signal was
    // meant for. Signals come out in order of arrival.
    std::vector<Bytes> out;
    for (size_t i = from; i < fakePorts->got.size(); ++i) {
      const Bytes& s = fakePorts->got[i];
      if (ose::get32(s.data(), 0) == number && ose::get32(s.data(), LCM_SIGNAL::kDest) == uplinkIndex(port).word)
        out.push_back(s);
    }
    return out;
  }
};

// ---------------------------------------------------------------------------
// Flood port, group MAC and the group in the agent

TEST_F(Lag, TheFloodPortIsTheUpMemberOfLowestPreferenceAndTheGroupTakesTheActivatingMembersMac) {
  run([&] {
    start();
    ipAbove();
    // An upper layer alone does not bring the group up; it also takes a member with link.
    EXPECT_EQ(state(), kDown) << "no member up";
    size_t from = agent->requests.size();
    member(5);  // preference 8
    EXPECT_EQ(state(), kUp);
    EXPECT_EQ(floodPort(), portIndex(5).word);
    EXPECT_EQ(groupMac(), portMac(5));
    EXPECT_TRUE(agent->lags[kLagIndex.word].enabled);
    // Only the enable is expected, because the group itself was added to the agent before the mark
    // was taken.
    EXPECT_EQ(lagRequests(from), std::vector<uint32_t>{hal::HalLagReq::kEnable});

    from = agent->requests.size();
    // The lower number wins, so 4 takes the flood role from port 5's 8 although port 5 was there
    // first.
    member(1, kSpeed1000);  // a gigabit port: preference 4
    EXPECT_EQ(floodPort(), portIndex(1).word);
    EXPECT_EQ(groupMac(), portMac(5)) << "the group's MAC stays its owner's";
    EXPECT_EQ(inAgent(1), (std::pair<uint16_t, uint8_t>{1000, 1}));
    EXPECT_EQ(inAgent(5), (std::pair<uint16_t, uint8_t>{100, 0})) << "one flood port in the agent";
    const hal::test::FakeRequest* add = nullptr;
    // Keeps the last matching request, the one that describes the member as it now stands.
    for (size_t i = from; i < agent->requests.size(); ++i)
      if (agent->requests[i].number == hal::HalLagIfReq::kAdd &&
          agent->requests[i].u32(hal::HalLagIfReq::kMember) == portIndex(1).word)
        add = &agent->requests[i];
    ASSERT_TRUE(add);
    // The first 28 bytes precede the payload. What follows is the group's index at 0, the port at
    // 8, its weight at 12 and the flood flag at 14; the bytes not set below must be zero.
    Bytes payload(add->bytes.begin() + 28, add->bytes.end());
    Bytes expected(16, 0);
    ose::put32(expected.data(), 0, kLagIndex.word);
    ose::put16(expected.data(), 4, 1);
    ose::put32(expected.data(), 8, portIndex(1).word);
    ose::put16(expected.data(), 12, 1000);
    expected[14] = 1;
    EXPECT_EQ(add->size(), size_t(hal::HalLagIfReq::kSize));
    EXPECT_EQ(payload, expected);

    // The owner of the group's MAC leaves: the group is activated again
    // with the new flood port's MAC.
    from = agent->requests.size();
    EXPECT_EQ(row(cairn::CAIRN_DELETE, "lagAddPort",
                  [&](cairn::cairn_SignalBuffer& b) { put_u32(b, 257, portIndex(5).word); })
                  .result,
              0u);
    EXPECT_EQ(groupMac(), portMac(1));
    EXPECT_EQ(floodPort(), portIndex(1).word);
    const std::vector<uint32_t> lags = lagRequests(from);
    // The list keeps the order of arrival, so this also proves that the group is disabled before
    // it is enabled with the other MAC.
    EXPECT_EQ(lags, (std::vector<uint32_t>{hal::HalLagReq::kDisable, hal::HalLagReq::kEnable}));
    EXPECT_EQ(inAgent(5).second, 0xFF) << "the leaving member is out of the agent's group";

    // The last member up goes down: removed from the agent, the group down
    // with no MAC and no flood port.
    from = agent->requests.size();
    link(1, false);
    EXPECT_EQ(state(), kDown);
    EXPECT_EQ(groupMac(), Bytes(6, 0));
    EXPECT_FALSE(agent->lags[kLagIndex.word].enabled);
    // A removal names only the port; its weight and flood flag are sent as zero.
    EXPECT_EQ(memberRequests(from), (std::vector<std::tuple<uint32_t, uint32_t, uint16_t, uint8_t>>{
                                        {hal::HalLagIfReq::kRm, portIndex(1).word, 0, 0}}));
    const RowAnswer status = row(cairn::CAIRN_GET, "lagStatus");
    EXPECT_EQ(status.result, 0u);
    // With no flood port the field is missing from the answer rather than zero, whereas the MAC
    // next to it is present as six zero bytes.
    EXPECT_EQ(status.fields.count(259), 0u) << "no floodPort";
    EXPECT_EQ(status.fields.at(258), Bytes(6, 0));
    EXPECT_EQ(status.u32(257), kLagIndex.word);
  });
}

TEST_F(Lag, WithTheHalFakedOutTheGroupRunsOnItsOwnReplies) {
  std::filesystem::create_directories(root.path() + "/ftl0");
  // Written ahead of run so that the setting is in place before any process of the kernel starts.
  std::ofstream(root.path() + "/ftl0/cfgUtil") << "FAKE_OUT_HAL \"1\"\n";
  run([&] {
    start();
    ipAbove();
    member(5);
    EXPECT_EQ(state(), kUp);
    EXPECT_EQ(floodPort(), portIndex(5).word);
    // The group came up, yet the agent saw neither a group nor a member request, so the LAG cannot
    // have waited for the agent's replies.
    EXPECT_TRUE(lagRequests().empty());
    EXPECT_TRUE(memberRequests().empty());
    EXPECT_TRUE(agent->lags.empty());
  });
}

TEST_F(Lag, OnEqualPreferencesTheLowerInterfaceIdFloods) {
  run([&] {
    start();
    ipAbove();
    // Downlinks are numbered in the order of joining, so adding port 6 first gives it the lower
    // interface id despite its higher port number.
    member(6);  // downlink 1
    member(5);  // downlink 2
    ASSERT_EQ(floodPort(), portIndex(6).word);
    // Both ports have the default preference of 8; 9 makes port 6 the worse choice and moves the
    // flood role to port 5.
    EXPECT_EQ(ifCfg(6, 9, std::nullopt), 0u);
    EXPECT_EQ(floodPort(), portIndex(5).word);
    EXPECT_EQ(inAgent(5).second, 1);
    EXPECT_EQ(inAgent(6).second, 0);
    // Back at a tie, port 5 does not keep the role for holding it: the choice is made afresh and
    // the lower id wins.
    EXPECT_EQ(ifCfg(6, 8, std::nullopt), 0u);
    EXPECT_EQ(floodPort(), portIndex(6).word) << "8 and 8: downlink 1 before downlink 2";
    EXPECT_EQ(inAgent(6).second, 1);
  });
}

// ---------------------------------------------------------------------------
// Weights and speed

struct WeightCase {
  const char* name;
  std::vector<std::pair<uint16_t, uint8_t>> members;   // port, speed code
  std::vector<std::pair<uint16_t, uint32_t>> weights;  // configured
  std::vector<uint16_t> down;                          // links that go down
  std::vector<uint32_t> shares;                        // per member, in order
};

TEST_F(Lag, OperationalWeightsAreSharesByLargestRemainderOverTheUpMembers) {
  // Each share is the whole part of 100 * weight / sum, and the percent left over goes to the
  // largest remainder. Weights 100 and 1000 give 9.09 and 90.91, so 9 and 90, and the missing one
  // makes 91. Three equal weights give 33 each and the first takes the odd one. A member that is
  // down gets 0 and stays out of the sum.
  const WeightCase cases[] = {
      {"1, 1, 1", {{5, kSpeed100}, {6, kSpeed100}, {7, kSpeed100}}, {{5, 1}, {6, 1}, {7, 1}}, {}, {34, 33, 33}},
      {"100 and 1000", {{5, kSpeed100}, {1, kSpeed1000}}, {}, {}, {9, 91}},
      {"one down", {{5, kSpeed100}, {6, kSpeed100}, {7, kSpeed100}}, {{5, 1}, {6, 1}, {7, 1}}, {6}, {50, 0, 50}},
      {"2, 1 of a third each",
       {{5, kSpeed100}, {6, kSpeed100}, {7, kSpeed100}},
       {{5, 2}, {6, 1}, {7, 1}},
       {},
       {50, 25, 25}},
  };
  for (const WeightCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh kernel for each case, so no member or weight carries over.
    run([&] {
      start();
      ipAbove();
      for (auto [port, speed] : c.members) member(port, speed);
      for (auto [port, weight] : c.weights) EXPECT_EQ(ifCfg(port, std::nullopt, weight), 0u);
      // The links drop last, so the member that goes down still has its configured weight and only
      // its state can explain the 0.
      for (uint16_t port : c.down) link(port, false);
      std::vector<uint32_t> shares;
      for (auto [port, speed] : c.members) shares.push_back(operWeight(port));
      EXPECT_EQ(shares, c.shares);
    });
  }
}

TEST_F(Lag, LinkSpeedGivesTheDefaultsUntilTheOperatorConfiguresThem) {
  run([&] {
    start();
    ipAbove();
    member(1, kSpeed1000);
    member(5, kSpeed100);
    // Fetched before the step below because memberOf uses act itself.
    EthLagDnlink* gig = memberOf(1);
    EthLagDnlink* fast = memberOf(5);
    act([&] {
      // The default weight is the speed in Mbps, and the faster port gets the lower, better flood
      // preference.
      EXPECT_EQ(gig->weight, 1000);
      EXPECT_EQ(gig->floodPref, 4);
      EXPECT_EQ(fast->weight, 100);
      EXPECT_EQ(fast->floodPref, 8);
    });
    // The defaults are written into the member's row.
    const auto& rows = broker.table("lagIfCfg")->rows;
    bool stored = false;
    // Positions 1, 2 and 3 of the stored row are the port, the flood preference and the weight.
    for (const auto& [key, r] : rows)
      if (rowField(r, 1) == portIndex(1).word) stored = rowField(r, 3) == 1000 && rowField(r, 2) == 4;
    EXPECT_TRUE(stored);

    EXPECT_EQ(ifCfg(5, std::nullopt, 7), 0u);
    EXPECT_EQ(inAgent(5).first, 7) << "a new weight is registered again";
    // Coming up at 100 Mbps would set the weight to 100 if the default still applied; the 7 must
    // survive the link going down and up.
    link(5, false);
    link(5, true, kSpeed100);
    act([&] { EXPECT_EQ(fast->weight, 7); });
    EXPECT_EQ(inAgent(5).first, 7);
  });
}

TEST_F(Lag, TheGroupsSpeedIsItsSlowestMembers) {
  run([&] {
    start();
    // Without members there is no minimum to take, and the LAG answers 1000.
    act([&] { EXPECT_EQ(lag->lag_portSpeed(), 1000u) << "no member"; });
    Upper& ip = ipAbove();
    member(1, kSpeed1000);
    // Checked first because the reads below dereference the last link state the upper layer
    // received.
    ASSERT_TRUE(ip.linkState());
    EXPECT_EQ(ose::get32(ip.linkState()->data(), LCM_linkState::kSpeed), 1000u);
    // The speed falls as slower ports join: it is the minimum of the members, not their sum.
    member(5, kSpeed100);
    EXPECT_EQ(ose::get32(ip.linkState()->data(), LCM_linkState::kSpeed), 100u);
    member(6, kSpeed10);
    EXPECT_EQ(ose::get32(ip.linkState()->data(), LCM_linkState::kSpeed), 10u);
  });
}

TEST_F(Lag, TheInterfaceRowsAreALinkAggregateOfTheGroupsMacCountingNothing) {
  run([&] {
    start();
    ipAbove();
    member(5);
    using S = if_statBaseTable;
    // Interface rows are keyed by the interface index in tag 256, not by the lagName that row()
    // would put there, so the request is built by hand.
    const auto stat = [&](uint32_t index) {
      return askRow(lagPid, {cairn::CAIRN_GET, tableId("if_stat"), 0xFF00, 0, cairn::CAIRN_SIG_VERSION, 3,
                             [&](cairn::cairn_SignalBuffer& b) { put_u32(b, 256, index); }});
    };
    const RowAnswer own = stat(kLagIndex.word);
    ASSERT_EQ(own.result, 0u);
    // The group and its member both report 161, the interface type of a link aggregate.
    EXPECT_EQ(own.u32(256 + S::type_fx), 161u);
    EXPECT_EQ(own.u32(256 + S::connPresent_fx), 2u);
    EXPECT_EQ(own.u32(256 + S::inOctets_fx), 0u);
    EXPECT_EQ(own.fields.at(256 + S::physAddress_fx), groupMac());
    const RowAnswer m = stat(memberOf(5)->lif_ifIndex().word);
    ASSERT_EQ(m.result, 0u);
    EXPECT_EQ(m.u32(256 + S::type_fx), 161u);
    EXPECT_EQ(m.u32(256 + S::outErrors_fx), 0u);
    // A member's row leaves the address out; only the group's own row carries the MAC.
    EXPECT_EQ(m.fields.count(256 + S::physAddress_fx), 0u);
  });
}

// ---------------------------------------------------------------------------
// Upper layers

TEST_F(Lag, ALagCarriesOneIpLayerOrVlans) {
  run([&] {
    start();
    Upper ip("ip.0", kIp, 0), ip2("ip.1", kIp, 1), vlan("vlan.a", kVlan, 0x10), vlan2("vlan.b", kVlan, 0x11);
    for (Upper* u : {&ip, &ip2, &vlan, &vlan2}) u->lagPid = lagPid;
    ASSERT_EQ(ip.connect(), 0u);
    // The refusal names what is already above the LAG, not what asked: a VLAN and a second IP
    // layer get the same code.
    EXPECT_EQ(vlan.connect(), uint32_t(kStackInIp));
    EXPECT_EQ(ip2.connect(), uint32_t(kStackInIp));
    // Once the IP layer has gone the LAG is free for either kind again, and the next to connect
    // decides which.
    ip.disconnect();
    EXPECT_EQ(vlan.connect(), 0u);
    EXPECT_EQ(ip.connect(), uint32_t(kStackInVlan));
    // VLANs exclude an IP layer but not each other.
    EXPECT_EQ(vlan2.connect(), 0u);
    act([&] {
      EXPECT_TRUE(lag->vlanCarried());
      // The refused connects must leave no trace: the LAG knows of VLANs alone.
      EXPECT_EQ(lag->ipCarried(), nullptr);
    });
  });
}

TEST_F(Lag, UplinksOccupyTheMembersBandwidthAndEnableThemAndTheLastOneLeavingDisablesThem) {
  run([&] {
    // With the test playing the ports, the signals the LAG sends to its members can be read byte
    // for byte.
    start(true);
    ASSERT_EQ(addPort(5), 0u);
    // No uplink is connected yet, so this link alone does not bring the group up.
    fakeLink(5, true, 1000, lcmMac(5), lcmMac(0x99));
    // The last arguments, 3 and 4, are the vSwitches that the bandwidth signals below must name.
    Upper vlan("vlan.a", kVlan, 0x10, 3), vlan2("vlan.b", kVlan, 0x11, 4);
    vlan.lagPid = vlan2.lagPid = lagPid;
    size_t from = fakePorts->got.size();
    ASSERT_EQ(vlan.connect(), 0u);
    // Told to enable itself, the port reports its link again.
    fakeLink(5, true, 1000, lcmMac(5), lcmMac(0x99));
    const EthLagDnlink* m5 = memberOf(5);
    const uint32_t member5 = m5->lif_ifIndex().word;
    std::vector<Bytes> pbw = toPort(ETH_LCM_setPBW::kNumber, 5, from);
    ASSERT_EQ(pbw.size(), 1u);
    // The signal holds the port's uplink at 8, the sending member at 12, then 1 for adding
    // bandwidth and the vSwitch. Bytes left alone here must be zero.
    Bytes expected(20, 0);
    ose::put32(expected.data(), 0, ETH_LCM_setPBW::kNumber);
    ose::put32(expected.data(), 8, uplinkIndex(5).word);
    ose::put32(expected.data(), 12, member5);
    expected[16] = 1;
    expected[17] = 3;
    EXPECT_EQ(pbw[0], expected);
    std::vector<Bytes> enable = toPort(ETH_LCM_enablePort::kNumber, 5, from);
    ASSERT_EQ(enable.size(), 1u);
    // Nothing but the common 16 bytes: number, destination and source say it all.
    EXPECT_EQ(enable[0].size(), 16u);
    EXPECT_EQ(ose::get32(enable[0].data(), 12), member5);

    // The group is up: its configuration goes to the member, its link
    // state to the VLAN.
    std::vector<Bytes> cfg = toPort(ETH_LCM_setCfg::kNumber, 5, from);
    ASSERT_FALSE(cfg.empty());
    Bytes setCfg(36, 0);
    ose::put32(setCfg.data(), 0, ETH_LCM_setCfg::kNumber);
    ose::put32(setCfg.data(), 8, uplinkIndex(5).word);
    ose::put32(setCfg.data(), 12, member5);
    std::memcpy(setCfg.data() + 16, lcmMac(5).octets, 6);
    setCfg[23] = 1;  // broute: VLANs above
    setCfg[24] = 1;
    // 0xFFFF as the default VLAN's id means that only its name is known so far.
    ose::put16(setCfg.data(), 26, 0xFFFF);
    // Eight bytes, so that the terminating zero is compared too.
    std::memcpy(setCfg.data() + 28, "discard", 8);
    // 32 bytes plus the 7 letters of the name. The comparison stops at 36, where the name and its
    // zero end.
    EXPECT_EQ(cfg.back().size(), 39u);
    EXPECT_EQ(Bytes(cfg.back().begin(), cfg.back().begin() + 36), setCfg);
    ASSERT_TRUE(vlan.linkState());
    const Bytes& ls = *vlan.linkState();
    EXPECT_EQ(ose::get32(ls.data(), LCM_linkState::kState), uint32_t(kUp));
    // The VLAN sees the group's MAC, here that of port 5, while the router's MAC further on is
    // passed up from the port's own report.
    EXPECT_EQ(Bytes(ls.begin() + 20, ls.begin() + 26), bytesOf(lcmMac(5)));
    EXPECT_EQ(ose::get32(ls.data(), 28), 1000u);
    EXPECT_EQ(Bytes(ls.begin() + 32, ls.begin() + 38), Bytes(6, 0));
    EXPECT_EQ(Bytes(ls.begin() + 38, ls.begin() + 44), bytesOf(lcmMac(0x99)));

    // A second uplink adds its vSwitch; a member that joins gets every
    // connected uplink's.
    from = fakePorts->got.size();
    ASSERT_EQ(vlan2.connect(), 0u);
    EXPECT_EQ(toPort(ETH_LCM_setPBW::kNumber, 5, from).size(), 1u);
    from = fakePorts->got.size();
    ASSERT_EQ(addPort(6), 0u);
    pbw = toPort(ETH_LCM_setPBW::kNumber, 6, from);
    ASSERT_EQ(pbw.size(), 2u);
    // Compared as a set, since the order in which the uplinks are told to the new member does not
    // matter.
    EXPECT_EQ(std::set<uint8_t>({pbw[0][17], pbw[1][17]}), (std::set<uint8_t>{3, 4}));

    // The last uplink leaving removes its bandwidth and disables the
    // members; the group goes down.
    vlan2.disconnect();
    // Marked after the first VLAN has left, so its removal is not counted and a single one, for
    // vSwitch 3, remains.
    from = fakePorts->got.size();
    vlan.disconnect();
    // Port 6 never reported a link, yet it is told to give up the bandwidth and disable itself
    // like port 5.
    for (uint16_t port : {5, 6}) {
      SCOPED_TRACE(port);
      pbw = toPort(ETH_LCM_setPBW::kNumber, port, from);
      ASSERT_EQ(pbw.size(), 1u);
      EXPECT_EQ(pbw[0][16], 0);
      EXPECT_EQ(pbw[0][17], 3);
      EXPECT_EQ(toPort(ETH_LCM_disablePort::kNumber, port, from).size(), 1u);
    }
    act([&] { EXPECT_EQ(lag->l_getState(), kDown); });
  });
}

// ---------------------------------------------------------------------------
// Group configuration

TEST_F(Lag, TheGroupConfigurationReachesTheMemberPortsRecord) {
  run([&] {
    start();
    ipAbove();
    member(5);
    const RowAnswer jumbo = row(cairn::CAIRN_MODIFY, "lagCfg", [&](cairn::cairn_SignalBuffer& b) {
      b.putTag(257);
      cairn::toSignal(true, b);
    });
    EXPECT_EQ(jumbo.result, 0u);
    const Bytes r = record(5);
    // The length is asserted first because the reads below use fixed offsets into the record.
    ASSERT_EQ(r.size(), EthConfig::kSize);
    EXPECT_EQ(ose::get32(r.data(), EthConfig::kChangeMask), 0x4116u);
    EXPECT_EQ(r[EthConfig::kJumbo], 1);
    // Only an IP layer is above, so the flag that VLANs would set stays 0.
    EXPECT_EQ(r[EthConfig::kBrouter], 0);
    EXPECT_EQ(ose::get32(r.data(), EthConfig::kDefVlan), 0xFFFFu);
    EXPECT_EQ(Bytes(r.begin() + EthConfig::kPortMac, r.begin() + EthConfig::kPortMac + 6), groupMac());
    // Changing the configuration of a running group must not take it down.
    EXPECT_EQ(state(), kUp);
    act([&] { EXPECT_TRUE(lag->jumbo()); });
  });
}

TEST_F(Lag, TheDefaultVlanIsCheckedAndFollowsItsSystemVlanRow) {
  run([&] {
    start(true);
    ASSERT_EQ(addPort(5), 0u);
    fakeLink(5, true, 100, lcmMac(5), lcmMac(0x99));
    ipAbove();
    // Sent again because connecting the upper layer tells the port to enable itself, and a real
    // port would then report its link anew.
    fakeLink(5, true, 100, lcmMac(5), lcmMac(0x99));
    const auto defVlan = [&](uint32_t index, const char* name) {
      return row(cairn::CAIRN_MODIFY, "lagCfg",
                 [&](cairn::cairn_SignalBuffer& b) { putName(b, cairn::cairn_NamedIndex_t(index, name), 258); });
    };
    // 5000 lies beyond the 12-bit range of VLAN ids. The error list names field 2, which is tag
    // 258, the default VLAN.
    const RowAnswer refused = defVlan(5000, "v5000");
    EXPECT_EQ(refused.result, uint32_t(cairn::CAIRN_INVALID_FIELD));
    EXPECT_EQ(refused.errors, std::vector<uint32_t>{2});
    size_t from = fakePorts->got.size();
    // A name without an index is accepted; the id stays 0xFFFF until a systemVlan row of that name
    // turns up.
    EXPECT_EQ(defVlan(cairn::cairn_NamedIndex_t::kNoIndex, "v10").result, 0u);
    std::vector<Bytes> cfg = toPort(ETH_LCM_setCfg::kNumber, 5, from);
    ASSERT_FALSE(cfg.empty());
    EXPECT_EQ(cfg.back().size(), 35u) << "32 bytes and the name";
    EXPECT_EQ(ose::get16(cfg.back().data(), ETH_LCM_setCfg::kDefVlan), 0xFFFF);
    EXPECT_STREQ(reinterpret_cast<const char*>(cfg.back().data()) + ETH_LCM_setCfg::kName, "v10");

    const auto systemVlan = [&](ose::SIGSELECT op, const char* name) {
      // Written through the broker, which tells its observers.
      return askRow(broker.pid(), {op, tableId("systemVlan"), 0xFF00, 0, cairn::CAIRN_SIG_VERSION, 9,
                                   [&](cairn::cairn_SignalBuffer& b) {
                                     // Every row uses index 10 whatever its name, so when v11 is
                                     // ignored and v10 is taken, the match must have been made by
                                     // name.
                                     putName(b, cairn::cairn_NamedIndex_t(0x10000 | 10, name));
                                     put_u32(b, 257, 10);
                                   }});
    };
    from = fakePorts->got.size();
    systemVlan(cairn::CAIRN_CREATE, "v11");
    settle();
    EXPECT_TRUE(toPort(ETH_LCM_setCfg::kNumber, 5, from).empty()) << "another VLAN's row";
    systemVlan(cairn::CAIRN_CREATE, "v10");
    settle();
    cfg = toPort(ETH_LCM_setCfg::kNumber, 5, from);
    ASSERT_FALSE(cfg.empty());
    // The row supplied the id, and the ports are configured again without any new lagCfg request.
    EXPECT_EQ(ose::get16(cfg.back().data(), ETH_LCM_setCfg::kDefVlan), 10);
    EXPECT_EQ(cfg.back()[ETH_LCM_setCfg::kEnable], 1);
    from = fakePorts->got.size();
    systemVlan(cairn::CAIRN_DELETE, "v10");
    settle();
    cfg = toPort(ETH_LCM_setCfg::kNumber, 5, from);
    ASSERT_FALSE(cfg.empty());
    // After the row is deleted the id becomes 4095, not the 0xFFFF of a name that was never
    // resolved.
    EXPECT_EQ(ose::get16(cfg.back().data(), ETH_LCM_setCfg::kDefVlan), 4095);
  });
}

// ---------------------------------------------------------------------------
// The stop request, replies and the events

TEST_F(Lag, TheStopRequestOfTheModuleEndsTheLagAndRemovesTheGroup) {
  run([&] {
    start();
    member(5);
    // The group is in the agent already with a member alone; no upper layer is needed for that,
    // only for going up.
    ASSERT_TRUE(agent->lags.count(kLagIndex.word));
    // A process outside the module is not heeded.
    const ose::PROCESS stranger = ose::create_process(ose::OS_PHANTOM, "stranger", nullptr, 0, 0, 0, 0, nullptr, 0, 0);
    ose::SIGNAL* forged = ose::alloc(12, EthLag::kStopRequest);
    // Sent in the stranger's name, so the sender is all that sets it apart from the accepted
    // request below.
    ose::send_w_s(&forged, stranger, lagPid);
    // Replies of the LAG family are freed unread.
    ose::SIGNAL* reply = ose::alloc(hal::HalLagIfReq::kSize, hal::HalLagIfReq::kAdd + 1);
    std::memset(reinterpret_cast<uint8_t*>(reply) + 4, 0, hal::HalLagIfReq::kSize - 4);
    ose::send(&reply, lagPid);
    settle();
    // The answer shows two things: the LAG is still running after both signals, as it served the
    // step, and the group is down for want of an upper layer.
    EXPECT_EQ(state(), kDown);

    ose::SIGNAL* watch = ose::alloc(4, 0x7E60);
    // Attached before the stop is sent; the kernel returns this signal when the LAG's process
    // ends.
    ose::attach(&watch, lagPid);
    ose::SIGNAL* stop = ose::alloc(12, EthLag::kStopRequest);
    ose::send(&stop, lagPid);
    ose::SIGNAL* answer = ose::receive_w_tmo(1000, Sel{EthLag::kStopReply});
    ASSERT_TRUE(answer);
    EXPECT_EQ(ose::sigsize(&answer), 12u);
    EXPECT_EQ(ose::sender(&answer), lagPid);
    ose::free_buf(&answer);
    ose::SIGNAL* ended = ose::receive_w_tmo(1000, Sel{0x7E60});
    EXPECT_TRUE(ended) << "the process ended";
    if (ended) ose::free_buf(&ended);
    settle();
    // Uses count rather than indexing, which would create the very entry that must be absent.
    EXPECT_FALSE(agent->lags.count(kLagIndex.word));
    EXPECT_GE(agent->count(hal::HalLagReq::kRm), 1);
    // The layer was an object of the process that has just ended, so no step may use the pointer
    // any more.
    lag = nullptr;
  });
}

TEST(LagEvents, TheRecordsCarryTheirNumbersLevelsTextsAndFlags) {
  struct Expected {
    const loadmod::EventRecord* record;
    uint32_t number, level, flags;
    const char* format;
  };
  // Listed by number from 0 to 12, including the two events that are never raised. The level of
  // the failure events, 4, is the print level from which they appear.
  const Expected all[] = {
      {&ethlag_evt_trace_msg, 0, 7, 0x118, "%s"},
      {&ethlag_evt_debug_msg, 1, 7, 0x118, "%s"},
      {&ethlag_evt_info_msg, 2, 6, 0x118, "%s"},
      {&ethlag_evt_halapi_add_failed, 3, 4, 0x60, "%s network processor api failed on adding LAG"},
      {&ethlag_evt_halapi_init_failed, 4, 4, 0x60, "%s network processor api failed on initialization"},
      {&ethlag_evt_activate_failed_no_flood_port, 5, 4, 0x60, "%s activate failed - no flood port"},
      {&ethlag_evt_activate_failed_no_mac, 6, 4, 0x60, "%s activate failed - no MAC"},
      {&ethlag_evt_halapi_lag_cfg_failed, 7, 4, 0x60, "%s network processor api failed on configuring LAG"},
      {&ethlag_evt_halapi_lag_ena_failed, 8, 4, 0x60, "%s network processor api failed on enabling LAG"},
      {&ethlag_evt_halapi_lag_dis_failed, 9, 4, 0x60, "%s network processor api failed on disabling LAG"},
      {&ethlag_evt_halapi_add_if_failed, 10, 4, 0x68, "%s network processor api failed on adding interface 0x%0x"},
      {&ethlag_evt_halapi_rm_if_failed, 11, 4, 0x68, "%s network processor api failed on removing interface 0x%0x"},
      {&ethlag_evt_bad_rqst_id, 12, 4, 0x60, "%s interface stack connect returned invalid request id 0x%0x"},
  };
  for (const Expected& e : all) {
    SCOPED_TRACE(e.format);
    // The module number 0x33 sits above the low 16 bits: event 12 has the id 0x33000C.
    EXPECT_EQ(e.record->id, 0x330000u | e.number);
    EXPECT_EQ(e.record->level, e.level);
    EXPECT_EQ(e.record->reserved, e.flags);
    EXPECT_STREQ(e.record->format, e.format);
  }
}

}  // namespace
}  // namespace strata::test
