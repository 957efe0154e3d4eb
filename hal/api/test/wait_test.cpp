// Waited requests: the reply's status, the agent's end during the wait,
// signals that arrive meanwhile, the bounded wait and late replies, replies
// too short to read, the route lookup handed to the caller, and the packet.
#include <gtest/gtest.h>

#include <cstring>

#include "hal/api/hal_l2am_api.h"
#include "hal/api/hal_policy_api.h"
#include "hal/api/hal_vipr_api.h"
#include "hal/api/halapi.h"
#include "hal_fixture.h"
#include "strata/layer/lcm.h"

namespace hal::test {
namespace {

// The number serves twice: watch() arms the attach signal with it, and each request is told it, so
// that a wait can end when the agent does.
constexpr ose::SIGSELECT kAbort = strata::LCM_detach::kHalNumber;
constexpr uint32_t kRealm = 1, kPort = 0x80010100;

hal_l2am_mac_entry_s entry(uint32_t vlanId) {
  hal_l2am_mac_entry_s e;
  e.bytes[0] = 0x02;
  e.bytes[5] = 0x01;
  ose::put32(e.bytes, e.kVlanId, vlanId);
  ose::put32(e.bytes, e.kIfIndex, kPort);
  return e;
}

// One entry is sent, and its VLAN id decides the outcome: the agent accepts 100 and refuses 4095.
// The return value is the reply's status, or 1 when no usable reply came.
uint32_t add(uint32_t vlanId, ose::PROCESS pid, uint8_t* abort) {
  const hal_l2am_mac_entry_s e = entry(vlanId);
  return halapi_umac_add_req(kRealm, 1, &e, pid, kAbort, abort);
}

// The agent's attach signal, as a layer arms it.
void watch(ose::PROCESS agent) {
  ose::SIGNAL* sig = ose::alloc(strata::LCM_detach::kSize, kAbort);
  ose::attach(&sig, agent);
}

class Waits : public HalTest {
 protected:
  void SetUp() override { keys(""); }
  // Makes the agent's replies of `number` `bytes` long.
  void shorten(ose::SIGSELECT number, ose::OSBUFSIZE bytes) {
    // The present handler is copied out first and captured by value. Reading the table inside the
    // lambda instead would find the lambda itself and recurse.
    FakeHalAgent::Handler handle = agent.handlers[number].handle;
    agent.handlers[number].handle = [handle, bytes](ose::SIGNAL** sig, ose::PROCESS from) {
      Outcome outcome = handle(sig, from);
      // The cut comes after the handler has filled the reply, so the tail is lost while the
      // request was still accepted at its full size.
      ose::set_sigsize(sig, bytes);
      return outcome;
    };
  }
};

TEST_F(Waits, TheReplysStatusIsTheResult) {
  run([&] {
    agent.start();
    // The flag starts at 9, a value neither outcome writes, so the checks for 0 and 1 also show
    // that the call set it.
    uint8_t abort = 9;
    EXPECT_EQ(add(100, agent.pid(), &abort), 0u);
    EXPECT_EQ(abort, 0);
    EXPECT_EQ(agent.unicast.size(), 1u);
    EXPECT_EQ(add(4095, agent.pid(), &abort), 1u) << "the agent refuses VLAN 4095";
    EXPECT_EQ(abort, 0);

    // The agent counts in 64 bits and the caller gets two words, the high one first: 2^32 + 5
    // arrives as 1 and 5.
    agent.rules[7].hits = (uint64_t(1) << 32) + 5;
    uint32_t hits[2] = {};
    EXPECT_EQ(halapi_policy_query_rule(7, 0, hits, agent.pid(), kAbort, &abort), 0u);
    EXPECT_EQ(hits[0], 1u);
    EXPECT_EQ(hits[1], 5u);
    // Both refused queries below must leave this array alone, so the 8 and 9 have to survive them.
    uint32_t untouched[2] = {8, 9};
    EXPECT_EQ(halapi_policy_query_rule(0, 0, untouched, agent.pid(), kAbort, &abort), 1u) << "a null handle";
    agent.policyMaster = false;
    EXPECT_EQ(halapi_policy_query_rule(7, 0, untouched, agent.pid(), kAbort, &abort), 1u) << "not the master";
    EXPECT_EQ(untouched[0], 8u);
    EXPECT_EQ(untouched[1], 9u);
    EXPECT_EQ(ose::receive_w_tmo(10, ose::kAnySignal), nullptr) << "every reply was taken";
  });
}

TEST_F(Waits, TheAgentsEndDuringTheWaitSetsTheAbortFlag) {
  run([&] {
    agent.start();
    // The agent dies without replying, so this signal is what can end the wait before its time
    // limit.
    watch(agent.pid());
    agent.plan(HalL2AmAddrReq::kUcAdd, Answer::die);
    uint8_t abort = 9;
    EXPECT_EQ(add(100, agent.pid(), &abort), 1u);
    EXPECT_EQ(abort, 1);
    EXPECT_EQ(agent.count(HalL2AmAddrReq::kUcAdd), 1) << "it died with the request";
    EXPECT_EQ(ose::receive_w_tmo(10, Sel{kAbort}), nullptr) << "the attach signal was consumed";
  });
}

TEST_F(Waits, OtherSignalsStayQueuedInTheirOrder) {
  run([&] {
    agent.start();
    // A delay of 100 leaves room for the other process, which sleeps 10, to queue its four signals
    // while the caller is still waiting.
    agent.plan(HalL2AmAddrReq::kUcAdd, Answer::late, 100);
    const ose::PROCESS caller = ose::current_process();
    const ose::PROCESS other = spawn("other", 16, [caller] {
      ose::delay(10);
      send_new(0x7E50, caller);
      send_new(kAbort, caller, strata::LCM_detach::kSize);  // not from the agent
      ose::SIGNAL* forged = ose::alloc(HalL2AmAddrReq::size(1), HalL2AmAddrReq::kUcAdd + 1);
      // Zeroed behind its number, the forged reply reads as success. The result alone would not
      // show that it had been taken; the elapsed ticks checked below do.
      std::memset(reinterpret_cast<uint8_t*>(forged) + 4, 0, HalL2AmAddrReq::size(1) - 4);
      ose::send(&forged, caller);  // a reply, but not from the agent
      send_new(0x7E51, caller);
      // Nothing in this test sends 0x7E30, so the process stays alive while the caller checks the
      // sender of its signals.
      ose::receive(Sel{0x7E30});
    });
    uint8_t abort = 9;
    const ose::OSTICK start = ose::get_ticks();
    EXPECT_EQ(add(100, agent.pid(), &abort), 0u);
    EXPECT_GE(ose::get_ticks() - start, 100u) << "the late reply was waited for";
    EXPECT_EQ(abort, 0);
    for (ose::SIGSELECT expected : {0x7E50u, kAbort, HalL2AmAddrReq::kUcAdd + 1, 0x7E51u}) {
      ose::SIGNAL* sig = ose::receive_w_tmo(0, ose::kAnySignal);
      ASSERT_NE(sig, nullptr);
      EXPECT_EQ(number_of(sig), expected);
      EXPECT_EQ(ose::sender(&sig), other);
      ose::free_buf(&sig);
    }
    EXPECT_EQ(ose::receive_w_tmo(0, ose::kAnySignal), nullptr);
  });
}

TEST_F(Waits, AnAgentThatNeverAnswersIsWaitedForFiveSeconds) {
  run([&] {
    agent.start();
    agent.plan(HalL2AmUcPurgeReq::kNumber, Answer::silent);
    uint8_t abort = 9;
    const ose::OSTICK start = ose::get_ticks();
    EXPECT_EQ(halapi_umac_purge_req(100, kPort, agent.pid(), kAbort, &abort), 1u);
    // The comparison is exact: the call may end neither before the limit nor after it.
    EXPECT_EQ(ose::get_ticks() - start, HALAPI_REPLY_TMO);
    EXPECT_EQ(abort, 0) << "a time-out is no abort";
    EXPECT_NE(ring().find("halapi_umac_purge_req: no reply 0x12a7"), std::string::npos) << ring();
    // The silent plan was used up by the first request, so this one meets the agent's normal
    // behaviour.
    EXPECT_EQ(halapi_umac_purge_req(100, kPort, agent.pid(), kAbort, &abort), 0u) << "the next is answered";
  });
}

TEST_F(Waits, ALateReplyIsNotTakenForTheNextRequest) {
  run([&] {
    agent.start();
    // The first reply is due 1000 after its request has timed out, and the second request's own
    // reply 2000 after that time-out. The stale reply therefore arrives in the middle of the
    // second wait, ahead of the right one.
    agent.plan(HalL2AmAddrReq::kUcAdd, Answer::late, HALAPI_REPLY_TMO + 1000);
    agent.plan(HalL2AmAddrReq::kUcAdd, Answer::late, 2000);
    uint8_t abort = 9;
    // VLAN 4095 makes the stale reply a refusal. If the next call took it, that call would return
    // 1 instead of 0.
    EXPECT_EQ(add(4095, agent.pid(), &abort), 1u) << "timed out; its refusal comes later";
    EXPECT_EQ(add(100, agent.pid(), &abort), 0u) << "its own reply, not the earlier refusal";
    EXPECT_EQ(ose::receive_w_tmo(0, Sel{HalL2AmAddrReq::kUcAdd + 1}), nullptr) << "the late reply was freed";
    // Without a wait in progress a late reply reaches the main loop.
    agent.plan(HalL2AmAddrReq::kUcAdd, Answer::late, HALAPI_REPLY_TMO + 1000);
    EXPECT_EQ(add(101, agent.pid(), &abort), 1u);
    ose::SIGNAL* late = ose::receive_w_tmo(2000, Sel{HalL2AmAddrReq::kUcAdd + 1});
    ASSERT_NE(late, nullptr);
    ose::free_buf(&late);
  });
}

TEST_F(Waits, AReplyTooShortToReadIsAFailure) {
  run([&] {
    // Naming the realm creates it. Without it the route query would be refused for an unknown
    // realm, and the short reply would never be put to the test.
    agent.realms[kRealm];
    agent.rules[7].hits = 5;
    // This keeps the first of the two counter words, 44 bytes of 48. The caller must reject the
    // reply whole and not copy the half that is there.
    shorten(HalPolicyQueryRuleHitsReq::kNumber, HalPolicyQueryRuleHitsReq::kHits + 4);
    // The cut falls in the middle of the interface word.
    shorten(HalViprFwdQueryReq::kNumber, HalViprFwdQueryReq::kIfIndex + 2);
    shorten(HalL2AmAddrReq::kUcAdd, 8);
    agent.start();
    uint8_t abort = 9;
    uint32_t hits[2] = {8, 9};
    EXPECT_EQ(halapi_policy_query_rule(7, 0, hits, agent.pid(), kAbort, &abort), 1u);
    EXPECT_EQ(hits[0], 8u);
    EXPECT_EQ(hits[1], 9u);
    ose::SIGNAL* route = nullptr;
    EXPECT_EQ(halapi_vipr_query_fwd(kRealm, 0x0A000001, 32, &route, 0, agent.pid(), kAbort, &abort), 1u);
    EXPECT_EQ(route, nullptr);
    EXPECT_EQ(add(100, agent.pid(), &abort), 1u) << "shorter than its header";
    EXPECT_EQ(abort, 0);
    EXPECT_NE(ring().find("halapi_policy_query_rule: reply 0x12e7 of 44 bytes, 48 expected"), std::string::npos)
        << ring();
    EXPECT_EQ(ose::receive_w_tmo(10, ose::kAnySignal), nullptr) << "each short reply was freed";
  });
}

TEST_F(Waits, TheRouteLookupHandsItsReplyToTheCaller) {
  run([&] {
    // The two routes overlap. 0x0A010203 matches only the /8, 0x0A020304 matches both and must get
    // the /16, and 0x0B000001 matches neither, which is a successful reply holding zeros.
    agent.realms[kRealm].routes[{0x0A000000, 8}] = {0x0A000101, 0x40011001};
    agent.realms[kRealm].routes[{0x0A020000, 16}] = {0, 0x40011002};
    agent.start();
    uint8_t abort = 9;
    struct Case {
      uint32_t address;
      uint32_t nextHop, ifIndex;
    };
    for (const Case& c :
         {Case{0x0A010203, 0x0A000101, 0x40011001}, Case{0x0A020304, 0, 0x40011002}, Case{0x0B000001, 0, 0}}) {
      ose::SIGNAL* route = nullptr;
      ASSERT_EQ(halapi_vipr_query_fwd(kRealm, c.address, 32, &route, 0, agent.pid(), kAbort, &abort), 0u);
      ASSERT_NE(route, nullptr);
      EXPECT_EQ(number_of(route), HalViprFwdQueryReq::kNumber + 1);
      EXPECT_EQ(ose::get32(route, HalViprFwdQueryReq::kNextHop), c.nextHop) << std::hex << c.address;
      EXPECT_EQ(ose::get32(route, HalViprFwdQueryReq::kIfIndex), c.ifIndex) << std::hex << c.address;
      // On success the reply belongs to the caller, who has to free it; on failure the pointer
      // stays null, as the last case checks.
      ose::free_buf(&route);
    }
    ose::SIGNAL* route = nullptr;
    EXPECT_EQ(halapi_vipr_query_fwd(kRealm + 1, 0x0A010203, 32, &route, 0, agent.pid(), kAbort, &abort), 1u)
        << "an unknown realm";
    EXPECT_EQ(route, nullptr);
  });
}

TEST_F(Waits, APacketIsHandedOverUnchanged) {
  run([&] {
    agent.start();
    ose::SIGNAL* packet = ose::alloc(64, strata::PduSig::kNumber);
    // Each word repeats its own offset, 0x04040404 at 4 and so on, so shifted or swapped data
    // would show. The first word is the signal number and is left as it is.
    for (size_t off = 4; off < 64; off += 4) ose::put32(packet, off, uint32_t(off) * 0x01010101);
    ose::SIGNAL* const kept = packet;
    EXPECT_EQ(halapi_vipr_send_packet(&packet, 0), 1u);
    EXPECT_EQ(packet, kept) << "the caller still owns it";
    EXPECT_EQ(halapi_vipr_send_packet(&packet, agent.pid()), 0u);
    EXPECT_EQ(packet, nullptr);
    // Sending does not wait for the receiver, so the agent's record is read after settling.
    settle();
    const FakeRequest* got = agent.last(strata::PduSig::kNumber);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->size(), 64u);
    for (size_t off = 4; off < 64; off += 4) EXPECT_EQ(got->u32(off), uint32_t(off) * 0x01010101);
    EXPECT_EQ(ose::receive_w_tmo(10, ose::kAnySignal), nullptr) << "no reply";
  });
}

}  // namespace
}  // namespace hal::test
