// The fake agent itself, as later layers' tests rely on it: what it refuses,
// the header rules, its notices, credits, the ends it watches, and its MAC
// tables with learned entries.
#include <gtest/gtest.h>

#include <cstring>

#include "hal/api/hal_eth_api.h"
#include "hal/api/hal_l2am_api.h"
#include "hal/api/hal_lag_api.h"
#include "hal/api/hal_policy_api.h"
#include "hal/api/hal_tm_api.h"
#include "hal/api/hal_vipr_api.h"
#include "hal/api/hal_vlan_api.h"
#include "hal/api/halapi.h"
#include "hal_fixture.h"
#include "strata/layer/lcm.h"

namespace hal::test {
namespace {

// Handed to the HAL calls that wait for the agent and return its result themselves, such as
// halapi_umac_add_req, together with the address of an abort byte.
constexpr ose::SIGSELECT kAbort = strata::LCM_detach::kHalNumber;
constexpr uint32_t kPort = 0x80010100, kVlan = 0x50020000, kRealm = 1;

// Most requests here are answered by a signal, which reply() or status() takes. Each call takes
// one reply, so a test must call one of them once per request, or a later check would see an
// earlier answer.
class Agent : public HalTest {
 protected:
  void SetUp() override { keys(""); }
  // Status, return code and detail of the reply numbered `number` + 1.
  std::tuple<uint8_t, uint32_t, uint32_t> reply(ose::SIGSELECT number) {
    ose::SIGNAL* sig = next(number + 1, agent.pid());
    // 0xFF is neither success nor the failure status 1, so a missing reply fails whichever of the
    // two the test expects.
    if (!sig) return {0xFF, 0, 0};
    // All three fields are copied before the buffer is freed, as nothing may be read from it
    // afterwards.
    std::tuple<uint8_t, uint32_t, uint32_t> got{ose::get8(sig, HalHeader::kStatus),
                                                ose::get32(sig, HalHeader::kReturnCode),
                                                ose::get32(sig, HalHeader::kDetail)};
    ose::free_buf(&sig);
    return got;
  }
  uint8_t status(ose::SIGSELECT number) { return std::get<0>(reply(number)); }
};

// Builds the address 02:00:00:00:00:last, which differs between entries in its last byte only. The
// interface is kPort for every entry, and the purge checks depend on that.
hal_l2am_mac_entry_s mac_entry(uint8_t last, uint32_t vlanId) {
  hal_l2am_mac_entry_s e;
  e.bytes[0] = 0x02;
  e.bytes[5] = last;
  ose::put32(e.bytes, e.kVlanId, vlanId);
  ose::put32(e.bytes, e.kIfIndex, kPort);
  return e;
}

TEST_F(Agent, WhatItRefuses) {
  run([&] {
    agent.addPort(7);
    // With a single trunk id the second link aggregation below must be refused. It is set before
    // the agent starts.
    agent.trunkIds = 1;
    agent.start();
    const ose::PROCESS a = agent.pid();
    // A VLAN id and an ifIndex belong to each other one to one. The same pair may be added again,
    // but either half with a new partner is refused. 4094 is the highest id accepted, and kVlan +
    // 2 is still free for it, as the refused add of 4095 bound nothing.
    halapi_vlan_add_req(0, kRealm, kVlan, 100, 1, 0, a);
    EXPECT_EQ(status(HalVlanAddReq::kNumber), 0);
    halapi_vlan_add_req(0, kRealm, kVlan, 100, 1, 0, a);
    EXPECT_EQ(status(HalVlanAddReq::kNumber), 0) << "the same binding again";
    halapi_vlan_add_req(0, kRealm, kVlan + 1, 100, 1, 0, a);
    EXPECT_EQ(status(HalVlanAddReq::kNumber), 1) << "the id is bound to another ifIndex";
    halapi_vlan_add_req(0, kRealm, kVlan, 101, 1, 0, a);
    EXPECT_EQ(status(HalVlanAddReq::kNumber), 1) << "the ifIndex is bound to another id";
    halapi_vlan_add_req(0, kRealm, kVlan + 2, 4095, 1, 0, a);
    EXPECT_EQ(status(HalVlanAddReq::kNumber), 1) << "VLAN 4095";
    halapi_vlan_add_req(0, kRealm, kVlan + 2, 4094, 1, 0, a);
    EXPECT_EQ(status(HalVlanAddReq::kNumber), 0);
    halapi_vlan_set_if_req(kVlan, kPort, 1, 1, a);
    EXPECT_EQ(status(HalVlanSetIfReq::kNumber), 1) << "no member";

    halapi_eth_reg(9, kPort, a);
    // The detail names what was refused: the port id here, and the ifIndex for the deregistration
    // below.
    EXPECT_EQ(reply(HalEthIfRegReq::kNumber), std::make_tuple(uint8_t(1), 69u, 9u)) << "an unknown port id";
    halapi_eth_reg(7, kPort, a);
    EXPECT_EQ(status(HalEthIfRegReq::kNumber), 0);
    halapi_eth_dereg(kPort + 1, a);
    EXPECT_EQ(reply(HalEthIfDeregReq::kNumber), std::make_tuple(uint8_t(1), 0u, kPort + 1));

    halapi_lag_add(0x60010000, a);
    EXPECT_EQ(status(HalLagReq::kAdd), 0);
    halapi_lag_add(0x60020000, a);
    EXPECT_EQ(status(HalLagReq::kAdd), 1) << "no free trunk id";
    halapi_lag_rm(0x60010000, a);
    EXPECT_EQ(status(HalLagReq::kRm), 0);
    halapi_lag_add(0x60020000, a);
    EXPECT_EQ(status(HalLagReq::kAdd), 0) << "the trunk id is free again";

    halapi_tm_policer_rm(1, kPort, a);
    EXPECT_EQ(status(HalTmPolicerRmReq::kNumber), 1) << "no policer";

    // From here several calls wait for the agent and return its status themselves, so they are
    // checked by their result and not through status().
    uint8_t abort = 9;
    const uint8_t unarp[8] = {10, 0, 0, 1};
    EXPECT_EQ(halapi_vipr_rm_arp(kRealm, unarp, a, kAbort, &abort), 1u) << "no such ARP entry";
    const hal_l2am_mac_entry_s bad = mac_entry(1, 4095);
    EXPECT_EQ(halapi_umac_add_req(kRealm, 1, &bad, a, kAbort, &abort), 1u) << "an invalid VLAN id";
    EXPECT_EQ(halapi_umac_add_req(kRealm, 0, nullptr, a, kAbort, &abort), 1u) << "an empty list";
    hal_vipr_fwd_entry_add_s route;
    // Depends on its place: no realm has been added in this test, so kRealm is still unknown to
    // the agent.
    EXPECT_EQ(halapi_vipr_add_fwd(kRealm, &route, a, 0, kAbort, &abort), 1u) << "an unknown realm";
    halapi_vipr_add_realm(0, 255, 0x40010000, 120, a);
    EXPECT_EQ(status(HalViprRealmAddReq::kNumber), 1) << "realm 255";

    ose::SIGNAL* empty = ask(a, HalViprFwdAddReq::kNumber, HalViprFwdAddReq::kSize, HalViprFwdAddReq::kNumber + 1,
                             [](ose::SIGNAL* s) { ose::put32(s, HalViprFwdAddReq::kRealm, kRealm); });
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(ose::get8(empty, HalHeader::kStatus), 1) << "count 0";
    ose::free_buf(&empty);
  });
}

TEST_F(Agent, TheHeaderRules) {
  run([&] {
    agent.start();
    const ose::PROCESS a = agent.pid();
    // Only the version is wrong. The reply gives the expected version in its detail, and the empty
    // list checked below shows that the request was refused before it was served.
    ose::SIGNAL* got = ask(a, HalLagReq::kAdd, HalLagReq::kSize, HalLagReq::kAdd + 1,
                           [](ose::SIGNAL* s) { ose::put32(s, HalHeader::kVersion, 2); });
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(ose::get8(got, HalHeader::kStatus), 1);
    EXPECT_EQ(ose::get32(got, HalHeader::kReturnCode), HalHeader::kVersionMismatch);
    EXPECT_EQ(ose::get32(got, HalHeader::kDetail), 0u) << "the version it expects";
    ose::free_buf(&got);
    EXPECT_TRUE(agent.lags.empty());

    // The list was empty before, so the one entry found below must come from this request: the
    // flag suppresses the answer and not the work.
    EXPECT_EQ(ask(a, HalLagReq::kAdd, HalLagReq::kSize, HalLagReq::kAdd + 1,
                  [](ose::SIGNAL* s) { ose::put8(s, HalHeader::kFlags, HalHeader::kFlagNoReply); }),
              nullptr)
        << "no reply wanted";
    EXPECT_EQ(agent.lags.size(), 1u) << "but served";

    // Four bytes short but with a complete header, so the agent can still answer with a failure.
    // The 8-byte request after it does not even hold a header and gets no answer, yet both are
    // recorded.
    got = ask(a, HalEthIfRegReq::kNumber, HalEthIfRegReq::kSize - 4, HalEthIfRegReq::kNumber + 1);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(ose::get8(got, HalHeader::kStatus), 1) << "a short request";
    ose::free_buf(&got);
    EXPECT_EQ(ask(a, HalEthIfRegReq::kNumber, 8, HalEthIfRegReq::kNumber + 1), nullptr) << "no header";
    EXPECT_EQ(agent.count(HalEthIfRegReq::kNumber), 2) << "both recorded";
  });
}

TEST_F(Agent, NoticesComeFromTheAgent) {
  run([&] {
    agent.start();
    const ose::PROCESS me = ose::current_process();
    // All three notices are sent before any is received. Each is then picked by its number and by
    // the agent as sender.
    agent.sendLinkNotice(me, kPort, 1, 2, 3);
    agent.sendRegRequest(me, 7);
    agent.sendMediaNotice(me, 0x11, 0x0005);
    ose::SIGNAL* link = next(HalEthLinkNoticeSig::kNumber, agent.pid());
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(ose::sigsize(&link), HalEthLinkNoticeSig::kSize);
    EXPECT_EQ(ose::get32(link, HalEthLinkNoticeSig::kIfIndex), kPort);
    EXPECT_EQ(ose::get8(link, HalEthLinkNoticeSig::kLink), 1);
    EXPECT_EQ(ose::get8(link, HalEthLinkNoticeSig::kDuplex), 2);
    EXPECT_EQ(ose::get8(link, HalEthLinkNoticeSig::kSpeed), 3);
    ose::free_buf(&link);
    ose::SIGNAL* reg = next(HalEthRegRequestSig::kNumber, agent.pid());
    ASSERT_NE(reg, nullptr);
    EXPECT_EQ(ose::get32(reg, HalEthRegRequestSig::kPortRef), 7u);
    EXPECT_EQ(ose::get32(reg, HalEthRegRequestSig::kPortId), 7u);
    ose::free_buf(&reg);
    ose::SIGNAL* media = next(HalEthMediaNoticeSig::kNumber, agent.pid());
    ASSERT_NE(media, nullptr);
    EXPECT_EQ(ose::get32(media, HalEthMediaNoticeSig::kPortRef), 0x11u);
    EXPECT_EQ(ose::get16(media, HalEthMediaNoticeSig::kCopperMap), 5u);
    ose::free_buf(&media);
  });
}

TEST_F(Agent, PortsAnswerTheirQueries) {
  run([&] {
    const uint32_t ids[] = {3, 5, 9};
    for (uint32_t id : ids) agent.addPort(id);
    // Two counters are given, so the third one in the reply, at kCounters + 8, must read 0.
    agent.ports[5].rxCounters = {11, 12};
    agent.ports[5].link = 0;
    agent.start();
    const ose::PROCESS a = agent.pid();
    halapi_eth_query(a);
    ose::SIGNAL* ports = next(HalEthIfQuerySig::kNumber, a);
    ASSERT_NE(ports, nullptr);
    // Checked before the loop, which reads the first word of three entries and would run past the
    // end of a shorter signal.
    ASSERT_GE(ose::sigsize(&ports), HalEthIfQuerySig::kEntries + 3 * HalEthIfQuerySig::kEntrySize);
    EXPECT_EQ(ose::get32(ports, HalEthIfQuerySig::kCount), 3u);
    for (uint32_t i = 0; i < 3; ++i) {
      EXPECT_EQ(ose::get32(ports, HalEthIfQuerySig::kEntries + i * HalEthIfQuerySig::kEntrySize), ids[i]);
    }
    ose::free_buf(&ports);

    // Ties port id 5 to the ifIndex kPort and records the caller as its owner. The queries below
    // name the ifIndex, so they work only after this, and kPort + 1 is refused.
    halapi_eth_reg(5, kPort, a);
    EXPECT_EQ(status(HalEthIfRegReq::kNumber), 0);
    EXPECT_EQ(agent.ports[5].owner, ose::current_process());
    halapi_eth_query_rx_stats(kPort, a, 1);
    ose::SIGNAL* rx = next(HalEthIfQueryRxStatsSig::kNumber, a);
    ASSERT_NE(rx, nullptr);
    EXPECT_EQ(ose::get32(rx, HalEthIfQueryRxStatsSig::kCounters), 11u);
    EXPECT_EQ(ose::get32(rx, HalEthIfQueryRxStatsSig::kCounters + 4), 12u);
    EXPECT_EQ(ose::get32(rx, HalEthIfQueryRxStatsSig::kCounters + 8), 0u);
    ose::free_buf(&rx);
    halapi_eth_query_portState(kPort, a, 1);
    ose::SIGNAL* state = next(HalEthIfQueryPortStateSig::kNumber, a);
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(ose::get8(state, HalEthIfQueryPortStateSig::kLink), 0);
    EXPECT_EQ(ose::get8(state, HalEthIfQueryPortStateSig::kSpeed), 2);
    ose::free_buf(&state);
    halapi_eth_query_portState(kPort + 1, a, 1);
    EXPECT_EQ(status(HalEthIfQueryPortStateReq::kNumber), 1) << "not registered";
  });
}

TEST_F(Agent, CreditsAddUp) {
  run([&] {
    agent.start();
    const ose::PROCESS a = agent.pid();
    // The realm starts with a credit of 120, and the two sends of 20 bring it to 160. The layer 2
    // credit starts at 0 and reaches 20 + 5 = 25.
    halapi_vipr_add_realm(2, kRealm, 0x40010000, 120, a);
    EXPECT_EQ(status(HalViprRealmAddReq::kNumber), 0);
    halapi_vipr_send_credit(kRealm, 20, a);
    halapi_vipr_send_credit(kRealm, 20, a);
    halapi_vipr_send_credit(kRealm + 1, 20, a);
    halapi_l2am_send_credit(20, a);
    halapi_l2am_send_credit(5, a);
    // No reply is awaited for a credit, so the agent needs time to serve them before its totals
    // are read.
    settle();
    EXPECT_EQ(agent.realms[kRealm].credit, 160u);
    EXPECT_EQ(agent.l2Credit, 25u);
    EXPECT_EQ(agent.realms.size(), 1u) << "credit of an unknown realm is dropped";
  });
}

TEST_F(Agent, ItForgetsWhatEndedProcessesOwned) {
  run([&] {
    agent.start();
    const ose::PROCESS a = agent.pid();
    hal_policy_rule_s rule;
    // Owns two realms and a rule, and then waits for a signal that nobody sends. The rule is
    // captured by reference, which holds as the test outlives this process.
    const ose::PROCESS ip = spawn("ip", 16, [&] {
      halapi_vipr_add_realm(2, kRealm, 0x40010000, 120, a);
      halapi_vipr_add_realm(2, kRealm + 1, 0x40010001, 120, a);
      halapi_policy_add_rule(2, kRealm, &rule, a, 0, 0, 0);
      ose::receive(Sel{0x7E30});
    });
    settle();
    ASSERT_EQ(agent.realms.size(), 2u);
    ASSERT_EQ(agent.rules.size(), 1u);
    EXPECT_EQ(agent.realms[kRealm].watched, ip);
    // Looks like the signal that reports the end of the watched process, but comes from the test's
    // own process. The agent must go by the sender, or any process could make it drop a realm.
    ose::SIGNAL* forged = ose::alloc(HalViprAttachSig::kSize, HalViprAttachSig::kNumber);
    ose::put32(forged, HalViprAttachSig::kRealm, kRealm);
    ose::send(&forged, a);
    settle();
    EXPECT_EQ(agent.realms.size(), 2u) << "only the watched process's end counts";
    ose::kill_proc(ip);
    settle();
    EXPECT_TRUE(agent.realms.empty());
    // One end removes both realms, reported in ascending order, although only the first one's
    // watch is checked above.
    EXPECT_EQ(agent.endedRealms, (std::vector<uint32_t>{kRealm, kRealm + 1}));
    EXPECT_TRUE(agent.rules.empty());
  });
}

TEST_F(Agent, MacTablesHoldLearnedAndStaticEntries) {
  run([&] {
    agent.start();
    const ose::PROCESS a = agent.pid();
    uint8_t abort = 9;
    const hal_l2am_mac_entry_s fixed = mac_entry(2, 100);
    // The table then holds the static address ending in 2 and the learned ones ending in 1 and 3.
    // Entries 1 and 2 are on kPort and 3 is on kPort + 1.
    ASSERT_EQ(halapi_umac_add_req(kRealm, 1, &fixed, a, kAbort, &abort), 0u);
    agent.learn({0x02, 0, 0, 0, 0, 1}, 100, kPort);
    agent.learn({0x02, 0, 0, 0, 0, 3}, 100, kPort + 1);
    struct Step {
      uint8_t first, next, last;  // the key's last byte
      uint8_t status, found;      // the found entry's last byte
      uint32_t type;
    };
    // Asking for the first entry ignores the key, so 9 finds 1. Asking for the next walks 1 to 2
    // and 2 to 3, and fails after 3. With neither flag the key must match exactly: 2 is found and
    // 9 is not. The type is 1 for the static entry and 0 for the learned ones.
    const Step steps[] = {{1, 0, 9, 0, 1, 0}, {0, 1, 1, 0, 2, 1}, {0, 1, 2, 0, 3, 0},
                          {0, 1, 3, 1, 0, 0}, {0, 0, 2, 0, 2, 1}, {0, 0, 9, 1, 0, 0}};
    for (const Step& s : steps) {
      const hal_l2am_mac_entry_s key = mac_entry(s.last, 100);
      ASSERT_EQ(halapi_umac_query_req(kRealm, s.first, s.next, &key, 0x55, a, 0xC0FFEE), 0u);
      ose::SIGNAL* got = next(HalL2AmQueryReq::kUc + 1, a);
      ASSERT_NE(got, nullptr);
      EXPECT_EQ(ose::get8(got, HalHeader::kStatus), s.status) << int(s.last);
      EXPECT_EQ(ose::get32(got, HalL2AmQueryReq::kContext), 0xC0FFEEu) << "the context comes back";
      // The entry is compared only after a success, while the context above must come back after a
      // failure too.
      if (s.status == 0) {
        EXPECT_EQ(ose::get8(got, HalL2AmQueryReq::kEntry + 5), s.found);
        EXPECT_EQ(ose::get32(got, HalL2AmQueryReq::kEntryType), s.type);
      }
      ose::free_buf(&got);
    }
    // Entries 1 and 2 are both on kPort, but only the learned one goes, which leaves 2 and 3. The
    // purge with port 0 then takes 3 as well, and the static entry is the last one left.
    EXPECT_EQ(halapi_umac_purge_req(100, kPort, a, kAbort, &abort), 0u);
    EXPECT_EQ(agent.unicast.size(), 2u) << "the learned entry of the port is gone, the static one stays";
    EXPECT_EQ(halapi_umac_purge_req(100, 0, a, kAbort, &abort), 0u);
    ASSERT_EQ(agent.unicast.size(), 1u) << "port 0: every learned entry of the VLAN";
    EXPECT_EQ(agent.unicast.begin()->second.type, hal_l2am_mac_entry_s::kStaticEntry);
  });
}

}  // namespace
}  // namespace hal::test
