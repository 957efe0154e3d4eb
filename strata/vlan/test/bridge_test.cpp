// A VLAN and its members with the Ethernet module's ports and the fake
// agent: the VLAN add, the members' registration with the agent and their
// link, the purges, the administrative state, static and learned addresses,
// statistics and the default VLAN of untagged members.
#include <gtest/gtest.h>

#include "cairn/embmgt/signals/cairn_signals.h"
#include "hal/agent/hal_signals.h"
#include "strata/eth/eth_signals.h"
#include "strata/vlan/vlan_evt.h"
#include "vlan_fixture.h"

namespace strata::test {
namespace {

using cairn::CAIRN_CREATE;
using cairn::CAIRN_GET;
using cairn::CAIRN_MODIFY;
using cairn::CAIRN_NEXT;
using hal::test::Outcome;
using Mac = std::vector<uint8_t>;

// Fixture for a VLAN module running beside the Ethernet module and the fake agent. The tests drive
// it with rows, link changes and broker requests, then judge it by the requests the agent
// received. They usually take mark() just before the step of interest and pass it to sent(), so
// that traffic from the setup is not counted.
class Bridge : public VlanTest {
 protected:
  // The agent comes first, so that it is there to receive what the two modules send while
  // starting.
  void start() {
    startAgent();
    startModule();
    startVlanModule();
  }
  // VLAN "red" (id 7) with members on the ports `ports`, their links up.
  void startWith(const std::vector<uint16_t>& ports) {
    start();
    createVlan("red", 7, 1);
    for (uint16_t p : ports) {
      link(p, 1);
      // A failed assertion here returns from this helper only, not from the test that called it.
      ASSERT_EQ(addMember("red", 1, p).result, 0u) << "port " << p;
    }
    for (int i = 0; i < 5; ++i) settle();
  }
  // The VLAN must exist, since its pointer is followed unchecked; a port that is no member gives
  // null.
  VlanDnlink* member(uint16_t id, uint16_t port) const { return vlan(id)->memberOn(portIndex(port)); }
  // What the realm's adminState becomes, through the broker.
  void realmAdmin(uint32_t state) {
    // The two skipped fields are left out of the modify, so only the state is sent. The tests use
    // 3 to take the realm down and 1 to bring it back.
    askRow(broker.pid(),
           {CAIRN_MODIFY, tableId("realmConfig"), 0, 0, cairn::CAIRN_SIG_VERSION, 9,
            [&](cairn::cairn_SignalBuffer& b) { Fields().named("r0", 0).skip().skip().u32(state).fill(b); }});
    for (int i = 0; i < 5; ++i) settle();
  }
};

// The configuration is stored in the broker before anything starts, so the module can learn it
// only from the replay. Had the VLAN been added to the agent before the replay ended, there would
// be a second add or one without the stored values.
TEST_F(Bridge, TheVlanAddLeavesAtTheConfigurationReplaysEndAndTheMembersRegister) {
  runVlan([&] {
    // VLAN 7 with learning off and bridge mode on; the two flags differ so that the checks below
    // would notice them swapped.
    broker.store("vlanCfg", Fields().u32(7).flag(false).flag(true).area());
    startWith({5});
    const auto adds = sent(hal::HalVlanAddReq::kNumber);
    ASSERT_EQ(adds.size(), 1u) << "one add, with the replayed configuration";
    EXPECT_EQ(adds[0].u8(hal::HalVlanAddReq::kLearning), 0);
    EXPECT_EQ(adds[0].u8(hal::HalVlanAddReq::kBridgeMode), 1);
    EXPECT_EQ(adds[0].u32(hal::HalVlanAddReq::kVlanId), 7u);
    const auto members = sent(hal::HalVlanAddIfReq::kNumber);
    ASSERT_EQ(members.size(), 1u);
    EXPECT_EQ(members[0].u32(hal::HalVlanAddIfReq::kPortIfIndex), portIndex(5).word);
    EXPECT_EQ(members[0].u8(hal::HalVlanAddIfReq::kUntagged), 1) << "untagged: not tagging";
    ASSERT_NE(member(7, 5), nullptr);
    EXPECT_EQ(members[0].u32(hal::HalVlanAddIfReq::kDnlinkIfIndex), member(7, 5)->lif_ifIndex().word);
    EXPECT_TRUE(member(7, 5)->halAdded());
    EXPECT_EQ(vlan(7)->l_getState(), kUp);
    const auto states = sent(hal::HalVlanSetIfReq::kNumber);
    ASSERT_FALSE(states.empty());
    EXPECT_EQ(states.back().u8(hal::HalVlanSetIfReq::kLearn), 1) << "spanning tree off: the member forwards";
    EXPECT_EQ(states.back().u8(hal::HalVlanSetIfReq::kForward), 1);
  });
}

// A refusal by the agent must not lead to repeated adds: a link change sends nothing new, and only
// a configuration change makes the module try again.
TEST_F(Bridge, ARefusedVlanAddLeavesTheVlanDownUntilItsConfigurationChanges) {
  runVlan([&] {
    startAgent();
    // Keeps a copy of the working handler so that it can be put back later in the test. Only the
    // handle function is replaced.
    auto normal = agent->handlers[hal::HalVlanAddReq::kNumber];
    agent->handlers[hal::HalVlanAddReq::kNumber].handle = [](ose::SIGNAL**, ose::PROCESS) { return Outcome::failed(); };
    startModule();
    startVlanModule();
    createVlan("red", 7, 1);
    link(5, 1);
    EXPECT_EQ(addMember("red", 1, 5).result, 0u);
    for (int i = 0; i < 5; ++i) settle();
    EXPECT_EQ(events(vlan_evt_bad_hal_add.id), 1);
    EXPECT_NE(vlan(7)->l_getState(), kUp);
    // Taking the member's link down and up gives the VLAN a reason to check itself again; the
    // count of adds must stay at the one that was refused.
    link(5, 0);
    link(5, 1);
    EXPECT_EQ(sent(hal::HalVlanAddReq::kNumber).size(), 1u) << "the self test does not send it again";
    agent->handlers[hal::HalVlanAddReq::kNumber] = normal;
    // With the normal handler back, the modify brings the second add, and this one is accepted.
    EXPECT_EQ(ask(CAIRN_MODIFY, "vlanCfg", Fields().u32(7).flag(false)).result, 0u);
    for (int i = 0; i < 5; ++i) settle();
    EXPECT_EQ(sent(hal::HalVlanAddReq::kNumber).size(), 2u);
    EXPECT_TRUE(vlan(7)->halAdded());
  });
}

TEST_F(Bridge, AMemberRegistersOnlyWhileItsLinkIsUpAndPurgesItsAddressesWhenItGoesDown) {
  runVlan([&] {
    start();
    createVlan("red", 7, 1);
    // The link is put down before the member is added, so the absence of a member add can only be
    // due to the link.
    link(5, 0);
    EXPECT_EQ(addMember("red", 1, 5).result, 0u);
    for (int i = 0; i < 5; ++i) settle();
    EXPECT_TRUE(sent(hal::HalVlanAddIfReq::kNumber).empty()) << "no member add while the link is down";
    link(5, 1);
    for (int i = 0; i < 5; ++i) settle();
    ASSERT_EQ(sent(hal::HalVlanAddIfReq::kNumber).size(), 1u);
    EXPECT_EQ(vlan(7)->l_getState(), kUp);
    const size_t from = mark();
    link(5, 0);
    const auto purges = sent(hal::HalL2AmUcPurgeReq::kNumber, from);
    ASSERT_FALSE(purges.empty());
    EXPECT_EQ(purges[0].u32(hal::HalL2AmUcPurgeReq::kVlanId), 7u);
    EXPECT_EQ(purges[0].u32(hal::HalL2AmUcPurgeReq::kIfIndex), portIndex(5).word);
    // Index 0 in a purge stands for every port of the VLAN, as the flush test shows. A single link
    // going down must not clear the addresses of the other members.
    for (const auto& p : purges) EXPECT_NE(p.u32(hal::HalL2AmUcPurgeReq::kIfIndex), 0u) << "never every port";
  });
}

TEST_F(Bridge, TheRealmsAdminStateTakesTheVlanAndItsMembersDownAndBack) {
  runVlan([&] {
    startWith({5, 6});
    // Taken after setup so that the order collected below holds only what the state change caused.
    const size_t from = mark();
    realmAdmin(3);
    EXPECT_EQ(vlan(7)->l_getState(), kDown);
    EXPECT_NE(member(7, 5)->lif_getState(), kUp);
    EXPECT_NE(member(7, 6)->lif_getState(), kUp);
    // Unregistering a member: its last counters, its purge, its removal.
    std::vector<ose::SIGSELECT> order;
    for (size_t i = from; i < agent->requests.size(); ++i) {
      const auto& r = agent->requests[i];
      if (r.number == hal::HalVlanQueryIfReq::kNumber || r.number == hal::HalL2AmUcPurgeReq::kNumber ||
          r.number == hal::HalVlanRmIfReq::kNumber)
        if (r.u32(r.number == hal::HalVlanQueryIfReq::kNumber ? 36 : 32) == portIndex(5).word)
          order.push_back(r.number);
    }
    // The member's own purge as it goes down, then its unregistering.
    ASSERT_GE(order.size(), 3u);
    // Only the last three are compared, because the member may already have purged while going
    // down. The order matters: counters must be read before the removal.
    EXPECT_EQ(std::vector<ose::SIGSELECT>(order.end() - 3, order.end()),
              (std::vector<ose::SIGSELECT>{0x116a, 0x12a6, 0x1166}));
    const auto last = sent(hal::HalVlanQueryIfReq::kNumber, from);
    ASSERT_FALSE(last.empty());
    EXPECT_EQ(last[0].u8(hal::HalVlanQueryIfReq::kQueryFlag), 1);
    realmAdmin(1);
    EXPECT_EQ(vlan(7)->l_getState(), kUp);
    EXPECT_EQ(member(7, 5)->lif_getState(), kUp);
    EXPECT_EQ(member(7, 6)->lif_getState(), kUp);
  });
}

// Unlike a link going down, a flush sends one purge for the whole VLAN, with interface index 0,
// instead of one for each member.
TEST_F(Bridge, AFlushPurgesEveryPortOfTheVlan) {
  runVlan([&] {
    startWith({5});
    const size_t from = mark();
    EXPECT_EQ(ask(CAIRN_CREATE, "vlanAddressFlush", Fields().named("red", 1)).result, 0u);
    const auto purges = sent(hal::HalL2AmUcPurgeReq::kNumber, from);
    ASSERT_EQ(purges.size(), 1u);
    EXPECT_EQ(purges[0].u32(hal::HalL2AmUcPurgeReq::kVlanId), 7u);
    EXPECT_EQ(purges[0].u32(hal::HalL2AmUcPurgeReq::kIfIndex), 0u);
  });
}

TEST_F(Bridge, StaticAddressesNeedAMemberPortAndGoToTheirTable) {
  runVlan([&] {
    startWith({5});
    const Mac uni{0x00, 0x10, 0x20, 0x30, 0x40, 0x50}, group{0x01, 0x00, 0x5e, 0x00, 0x00, 0x01};
    // Port 6 is not a member of the VLAN, so the row is refused with field 2, the port, flagged.
    const RowAnswer stranger =
        ask(CAIRN_CREATE, "vlanStaticAddrs", Fields().named("red", 1).mac(uni).u32(portIndex(6).word));
    EXPECT_EQ(stranger.result, 35u);
    EXPECT_EQ(stranger.errors, std::vector<uint32_t>{2});
    const size_t from = mark();
    // Creating the same row twice succeeds both times. The VLAN keeps one entry but sends the
    // address to the agent again, hence one stored address and two adds.
    for (int i = 0; i < 2; ++i)
      EXPECT_EQ(ask(CAIRN_CREATE, "vlanStaticAddrs", Fields().named("red", 1).mac(uni).u32(portIndex(5).word)).result,
                0u);
    EXPECT_EQ(vlan(7)->staticMacs().size(), 1u);
    const auto adds = sent(hal::HalL2AmAddrReq::kUcAdd, from);
    ASSERT_EQ(adds.size(), 2u) << "sent again";
    EXPECT_EQ(adds[1].u32(hal::HalL2AmAddrReq::kEntries + hal::hal_l2am_mac_entry_s::kStatic), 1u);
    EXPECT_EQ(adds[1].u32(hal::HalL2AmAddrReq::kEntries + hal::hal_l2am_mac_entry_s::kIfIndex), portIndex(5).word);
    // The low bit of the first byte, 0x01, marks a group address, so it goes out as a multicast
    // add and the unicast count stays at 2.
    EXPECT_EQ(ask(CAIRN_CREATE, "vlanStaticAddrs", Fields().named("red", 1).mac(group).u32(portIndex(5).word)).result,
              0u);
    EXPECT_EQ(sent(hal::HalL2AmAddrReq::kMcAdd, from).size(), 1u);
    EXPECT_EQ(sent(hal::HalL2AmAddrReq::kUcAdd, from).size(), 2u);
    // Broadcast also has the group bit set but is refused, here with field 1, the address,
    // flagged.
    const RowAnswer broadcast =
        ask(CAIRN_CREATE, "vlanStaticAddrs", Fields().named("red", 1).mac(Mac(6, 0xff)).u32(portIndex(5).word));
    EXPECT_EQ(broadcast.result, 35u);
    EXPECT_EQ(broadcast.errors, std::vector<uint32_t>{1});
  });
}

TEST_F(Bridge, AnUntaggedMemberSetsItsPortsDefaultVlanATaggedOneDoesNot) {
  runVlan([&] {
    startWith({5});
    // Counts the configuration requests for port 5 whose change mask includes the default VLAN.
    // Requests that change other settings of the port are left out.
    const auto defVlanRecords = [&](size_t from) {
      int n = 0;
      for (size_t i = from; i < agent->requests.size(); ++i) {
        const auto& r = agent->requests[i];
        if (r.number == hal::HalEthIfConfigReq::kNumber &&
            r.u32(hal::HalEthIfConfigReq::kIfIndex) == portIndex(5).word &&
            (r.u32(hal::HalEthIfConfigReq::kConfig + EthConfig::kChangeMask) & EthConfig::kDefVlanBit))
          ++n;
      }
      return n;
    };
    // The port's default VLAN back to the discard VLAN, as another member
    // would set it.
    const auto resetPort = [&] {
      // Sends the change to port 5's uplink as a plain signal, so the port leaves VLAN 7 without
      // the member being involved.
      ose::SIGNAL* sig = ose::alloc(ETH_LCM_changeDefVlan::kSize, ETH_LCM_changeDefVlan::kNumber);
      ose::put32(sig, 4, 0);
      ose::put32(sig, LCM_SIGNAL::kDest, uplinkIndex(5).word);
      ose::put32(sig, LCM_SIGNAL::kSource, 0);
      ose::put32(sig, ETH_LCM_changeDefVlan::kVlanId, EthConfig::kNoVlan);
      ose::send(&sig, modulePid);
      for (int i = 0; i < 3; ++i) settle();
      ASSERT_EQ(port(5)->config().u32(EthConfig::kDefVlan), EthConfig::kNoVlan);
    };
    // The untagged member of the setup may already have set VLAN 7. After the reset, a 7 found
    // below can only come from the modify.
    resetPort();
    size_t from = mark();
    // Tagging is already off, so this row changes nothing in the member, yet the member must claim
    // the port's default VLAN again.
    EXPECT_EQ(ask(CAIRN_MODIFY, "vlanIfCfg", Fields().named("red", 1).u32(portIndex(5).word).flag(false)).result, 0u);
    for (int i = 0; i < 5; ++i) settle();
    EXPECT_EQ(defVlanRecords(from), 1);
    EXPECT_EQ(port(5)->config().u32(EthConfig::kDefVlan), 7u);
    resetPort();
    from = mark();
    // Now the member becomes tagged: it must leave the port at the discard VLAN and register again
    // with the agent, this time not as untagged.
    EXPECT_EQ(ask(CAIRN_MODIFY, "vlanIfCfg", Fields().named("red", 1).u32(portIndex(5).word).flag(true)).result, 0u);
    for (int i = 0; i < 5; ++i) settle();
    EXPECT_EQ(defVlanRecords(from), 0);
    EXPECT_EQ(port(5)->config().u32(EthConfig::kDefVlan), EthConfig::kNoVlan);
    EXPECT_TRUE(member(7, 5)->tagging());
    const auto readd = sent(hal::HalVlanAddIfReq::kNumber, from);
    ASSERT_EQ(readd.size(), 1u) << "a changed tagging registers the member again";
    EXPECT_EQ(readd[0].u8(hal::HalVlanAddIfReq::kUntagged), 0);
  });
}

TEST_F(Bridge, AnAddressWalkGoesThroughUnicastThenMulticastThenTheNextVlanByName) {
  runVlan([&] {
    start();
    createVlan("a-red", 7, 1);
    createVlan("b-blue", 8, 2);
    // The addresses are chosen so that their order is known: u1 before u2, then the multicast m1,
    // while other belongs to the second VLAN.
    const Mac u1{0x00, 0, 0, 0, 0, 0x01}, u2{0x00, 0, 0, 0, 0, 0x02}, m1{0x01, 0, 0x5e, 0, 0, 0x09};
    const Mac other{0x00, 0, 0, 0, 0, 0x03};
    agent->learn({0x00, 0, 0, 0, 0, 0x01}, 7, portIndex(5).word);
    agent->learn({0x00, 0, 0, 0, 0, 0x02}, 7, portIndex(6).word);
    agent->learn({0x01, 0, 0x5e, 0, 0, 0x09}, 7, portIndex(5).word, true);
    agent->learn({0x00, 0, 0, 0, 0, 0x03}, 8, portIndex(7).word);
    // A next whose key names no VLAN starts at the first VLAN by name.
    RowAnswer a = ask(CAIRN_NEXT, "vlanAddrs", Fields().named("", 0).mac(Mac(6, 0)));
    std::vector<Mac> walked;
    std::vector<uint32_t> ports;
    // Six rounds are more than the four addresses expected, so a walk that fails to end still
    // stops and then fails the comparison.
    for (int i = 0; i < 6 && a.answered && a.result == 0; ++i) {
      // In the answer, 257 holds the address and 258 the port.
      const auto& macBytes = a.fields[257];
      walked.emplace_back(macBytes.begin(), macBytes.begin() + 6);
      ports.push_back(a.u32(258));
      // The key for the next step must name the VLAN of the address just read. The first three are
      // in a-red, so after m1 the request still says a-red and the module itself has to move on to
      // b-blue.
      const std::string name = walked.size() <= 3 ? "a-red" : "b-blue";
      a = ask(CAIRN_NEXT, "vlanAddrs", Fields().named(name, walked.size() <= 3 ? 1 : 2).mac(walked.back()));
    }
    EXPECT_EQ(walked, (std::vector<Mac>{u1, u2, m1, other}));
    EXPECT_EQ(ports,
              (std::vector<uint32_t>{portIndex(5).word, portIndex(6).word, portIndex(5).word, portIndex(7).word}));
    EXPECT_TRUE(a.answered);
    EXPECT_EQ(a.result, 37u) << "after the last VLAN";
    // No address request may stay open once the walk has been answered.
    EXPECT_EQ(vlan(7)->pendingAddrs() + vlan(8)->pendingAddrs(), 0u);
    // A get answers only the address asked for.
    EXPECT_EQ(ask(CAIRN_GET, "vlanAddrs", Fields().named("a-red", 1).mac(u2)).result, 0u);
    // This address was learned, but in VLAN 8, so a get in a-red must not find it.
    EXPECT_EQ(ask(CAIRN_GET, "vlanAddrs", Fields().named("a-red", 1).mac(other)).result, 37u);
  });
}

TEST_F(Bridge, VlanStatisticsSumTheMembersAndWaitForEveryReply) {
  runVlan([&] {
    start();
    createVlan("red", 7, 1);
    // There are no members to ask yet, so the answer must come at once, with zero counters.
    const RowAnswer down = ask(CAIRN_GET, "vlanStats", Fields().named("red", 1));
    EXPECT_EQ(down.result, 0u) << "a VLAN that is down answers at once";
    ASSERT_EQ(down.fields.count(257), 1u);
    EXPECT_EQ(ose::get64(down.fields.at(257).data(), 0), 0u);
    for (uint16_t p : {5, 6, 8}) {
      link(p, 1);
      ASSERT_EQ(addMember("red", 1, p).result, 0u);
    }
    for (int i = 0; i < 5; ++i) settle();
    ASSERT_EQ(vlan(7)->l_getState(), kUp);
    auto& members = agent->vlans[vlanIndex(7).word].members;
    // Each member gets different counters, so a member missed or counted twice changes the sum: 10
    // + 20 + 30 = 60 received, 100 + 200 + 300 = 600 sent and 1 + 2 + 3 = 6 discarded.
    uint64_t n = 1;
    for (auto& [port, m] : members) {
      m.rxFrames = 10 * n;
      m.txFrames = 100 * n;
      m.rxDiscards = n;
      ++n;
    }
    // The first query of port 6 is to be repeated.
    auto normal = agent->handlers[hal::HalVlanQueryIfReq::kNumber];
    bool refused = false;
    // Fails only the first query for port 6, with a code that asks for a repeat. Everything else
    // goes to the normal handler, so the right sums show that the answer waited for the second
    // try.
    agent->handlers[hal::HalVlanQueryIfReq::kNumber].handle = [&](ose::SIGNAL** sig, ose::PROCESS from) {
      if (!refused && ose::get32(*sig, hal::HalVlanQueryIfReq::kPortIfIndex) == portIndex(6).word) {
        refused = true;
        return Outcome::failed(1);
      }
      return normal.handle(sig, from);
    };
    const size_t from = mark();
    const RowAnswer up = ask(CAIRN_GET, "vlanStats", Fields().named("red", 1));
    EXPECT_EQ(up.result, 0u);
    // Ports 5 and 8 are asked once and port 6 twice.
    EXPECT_EQ(sent(hal::HalVlanQueryIfReq::kNumber, from).size(), 4u) << "three members, one asked again";
    ASSERT_EQ(up.fields.count(259), 1u);
    EXPECT_EQ(ose::get64(up.fields.at(257).data(), 0), 60u);
    EXPECT_EQ(ose::get64(up.fields.at(258).data(), 0), 600u);
    EXPECT_EQ(ose::get64(up.fields.at(259).data(), 0), 6u);
    EXPECT_EQ(vlan(7)->pendingStats(), 0u);
  });
}

// A completion whose request matches nothing the VLAN is waiting for must be reported and dropped,
// without an answer to anyone.
TEST_F(Bridge, AStackCompletionNoJoinWaitsForAnswersNothing) {
  runVlan([&] {
    start();
    createVlan("red", 7, 1);
    inVlan([&] {
      // Nothing in this test has issued the request id 0x4242, so no pending entry can match it.
      cairn::cairn_Signal_t* request = cairn::test::make_request(
          {cairn::CAIRN_CREATE, 0, 0, 0, cairn::CAIRN_SIG_VERSION, 0x4242, [](cairn::cairn_SignalBuffer&) {}});
      EXPECT_EQ(vlan(7)->vlan_if_cb(0, request), 37u);
      // The callback does not take over the request, so the test frees it.
      cairn::cairn_free_buf(&request);
    });
    EXPECT_EQ(events(vlan_evt_bad_rqst_id.id), 1);
    EXPECT_FALSE(takeRow(10).answered);
  });
}

}  // namespace
}  // namespace strata::test
