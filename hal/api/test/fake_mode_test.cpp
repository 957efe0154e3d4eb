// Fake mode: the LAG requests come back to the caller as successful
// replies, the VLAN requests are answered by their fake counterparts with
// invented member counters, and every other family is unchanged.
#include <gtest/gtest.h>

#include "hal/api/hal_eth_api.h"
#include "hal/api/hal_l2am_api.h"
#include "hal/api/hal_lag_api.h"
#include "hal/api/hal_vlan_api.h"
#include "hal/api/halapi.h"
#include "hal_fixture.h"
#include "strata/layer/lcm.h"

namespace hal::test {
namespace {

// The LAG replies carry the tag 0 and the VLAN replies carry kVlan, except that
// halapi_vlan_query_if takes a tag from its caller, here kTag.
constexpr uint32_t kLag = 0x60010000, kVlan = 0x50020000, kPort = 0x80010100, kDnlink = 0x50021001, kTag = 0x7A6;

// SetUp writes the key before run starts the kernel. Each test then calls bind inside run, because
// the requests and their replies need a current process.
class FakeMode : public HalTest {
 protected:
  void SetUp() override { keys("FAKE_OUT_HAL \"1\"\n"); }
  // Binds in fake mode; the agent runs, to show that nothing reaches it.
  void bind() {
    agent.start();
    // Preset to a nonzero value, so that the check below shows halapi_init itself wrote the 0.
    ose::PROCESS out = 0x55;
    ASSERT_EQ(halapi_init(&out), 0u);
    ASSERT_EQ(out, 0u);
  }
  // The reply the caller sent itself.
  ose::SIGNAL* own(ose::SIGSELECT number) { return next(number, ose::current_process()); }

  // One request and the successful reply it must bring. The destination is the argument of call,
  // so one row serves both destinations. Offsets count from the start of the signal, and size is
  // that of the whole signal.
  struct Expected {
    const char* function;
    std::function<uint32_t(ose::PROCESS)> call;
    ose::SIGSELECT reply;
    ose::OSBUFSIZE size;
    uint32_t tag;
    std::vector<std::pair<size_t, uint32_t>> words;  // 32-bit fields
    std::vector<std::pair<size_t, uint8_t>> bytes = {};
  };
  // Each row's call, with the destination 0 and with the agent, sends the
  // caller its successful reply (with `fresh`, return code 0 too), and none
  // reaches the agent.
  void expectOwnReplies(const std::vector<Expected>& rows, bool fresh = false) {
    for (const Expected& row : rows) {
      for (ose::PROCESS pid : {ose::PROCESS(0), agent.pid()}) {
        SCOPED_TRACE(std::string(row.function) + (pid ? " to the agent" : " to 0"));
        ASSERT_EQ(row.call(pid), 0u);
        // Only a signal sent by this process is accepted, so an answer from the running agent
        // would not pass for the fake one.
        ose::SIGNAL* reply = own(row.reply);
        ASSERT_NE(reply, nullptr);
        EXPECT_EQ(ose::sigsize(&reply), row.size);
        EXPECT_EQ(ose::get32(reply, HalHeader::kVersion), 0u);
        EXPECT_EQ(ose::get8(reply, HalHeader::kFlags), 0);
        EXPECT_EQ(ose::get8(reply, HalHeader::kStatus), 0);
        if (fresh) {
          EXPECT_EQ(ose::get32(reply, HalHeader::kReturnCode), 0u);
        }
        EXPECT_EQ(ose::get32(reply, HalHeader::kTag), row.tag);
        for (auto [off, value] : row.words) EXPECT_EQ(ose::get32(reply, off), value) << "+" << off;
        for (auto [off, value] : row.bytes) EXPECT_EQ(ose::get8(reply, off), value) << "+" << off;
        ose::free_buf(&reply);
      }
    }
    // Gives a signal still on its way time to arrive; checked at once, the list could be empty too
    // early.
    settle();
    EXPECT_TRUE(agent.requests.empty());
  }
};

TEST_F(FakeMode, LagRequestsComeBackToTheCallerAsSuccess) {
  run([&] {
    bind();
    // Each reply number is the request number plus 1: halapi_lag_add sends 0x1240 to a real agent,
    // and 0x1241 comes back here.
    const std::vector<Expected> rows = {
        {"halapi_lag_add", [](ose::PROCESS p) { return halapi_lag_add(kLag, p); }, 0x1241, 32, 0, {{28, kLag}}},
        {"halapi_lag_rm", [](ose::PROCESS p) { return halapi_lag_rm(kLag, p); }, 0x1243, 32, 0, {{28, kLag}}},
        {"halapi_lag_ena", [](ose::PROCESS p) { return halapi_lag_ena(kLag, p); }, 0x1245, 32, 0, {{28, kLag}}},
        {"halapi_lag_dis", [](ose::PROCESS p) { return halapi_lag_dis(kLag, p); }, 0x1247, 32, 0, {{28, kLag}}},
        {"halapi_lag_add_if",
         [](ose::PROCESS p) { return halapi_lag_add_if(kLag, kPort, 3, 1, p); },
         0x1249,
         44,
         0,
         {{28, kLag}, {36, kPort}},
         {{42, 1}}},
        {"halapi_lag_rm_if",
         [](ose::PROCESS p) { return halapi_lag_rm_if(kLag, kPort, p); },
         0x124b,
         44,
         0,
         {{28, kLag}, {36, kPort}}},
    };
    expectOwnReplies(rows);
  });
}

TEST_F(FakeMode, VlanRequestsAreAnsweredByTheirFakeCounterparts) {
  run([&] {
    bind();
    // The zeros show what a fake reply does not carry over. halapi_vlan_add_req gets both flags as
    // 1, yet byte 45 is 0; halapi_vlan_add_if_req gets kDnlink, yet the word at 36 is 0;
    // halapi_vlan_query_if gets two ones, yet byte 29 is 0.
    const std::vector<Expected> rows = {
        {"halapi_vlan_add_req",
         [](ose::PROCESS p) { return halapi_vlan_add_req(2, 3, kVlan, 100, 1, 1, p); },
         0x1161,
         48,
         kVlan,
         {{32, 3}, {36, kVlan}, {40, 100}},
         {{28, 2}, {44, 1}, {45, 0}}},
        {"halapi_vlan_rm_req",
         [](ose::PROCESS p) { return halapi_vlan_rm_req(kVlan, p); },
         0x1163,
         32,
         kVlan,
         {{28, kVlan}}},
        {"halapi_vlan_add_if_req",
         [](ose::PROCESS p) { return halapi_vlan_add_if_req(kVlan, kPort, kDnlink, 1, 1, p); },
         0x1165,
         44,
         kVlan,
         {{28, kVlan}, {32, kPort}, {36, 0}},
         {{40, 1}, {41, 1}}},
        {"halapi_vlan_rm_if_req",
         [](ose::PROCESS p) { return halapi_vlan_rm_if_req(kVlan, kPort, p); },
         0x1167,
         36,
         kVlan,
         {{28, kVlan}, {32, kPort}}},
        {"halapi_vlan_set_if_req",
         [](ose::PROCESS p) { return halapi_vlan_set_if_req(kVlan, kPort, 1, 1, p); },
         0x1169,
         40,
         kVlan,
         {{28, kVlan}, {32, kPort}},
         {{36, 1}, {37, 1}}},
        {"halapi_vlan_query_if",
         [](ose::PROCESS p) { return halapi_vlan_query_if(1, 1, kVlan, kPort, kTag, p); },
         0x116b,
         80,
         kTag,
         {{32, kVlan}, {36, kPort}},
         {{28, 1}, {29, 0}}},
    };
    expectOwnReplies(rows, true);
  });
}

TEST_F(FakeMode, TheFakeMemberCountersGrow) {
  run([&] {
    bind();
    struct Counters {
      uint64_t rx, tx, discards, mtu;
    };
    // Copies the counters out before the reply is freed. With perMember 1 the fourth counter
    // stands still; with 0 it grows.
    const auto query = [&](uint8_t perMember) {
      EXPECT_EQ(halapi_vlan_query_if(perMember, 0, kVlan, kPort, kTag, 0), 0u);
      ose::SIGNAL* reply = own(HalVlanQueryIfSig::kNumber);
      Counters c{ose::get64(reply, HalVlanQueryIfSig::kRxFrames), ose::get64(reply, HalVlanQueryIfSig::kTxFrames),
                 ose::get64(reply, HalVlanQueryIfSig::kRxDiscards), ose::get64(reply, HalVlanQueryIfSig::kMtuExceeded)};
      ose::free_buf(&reply);
      return c;
    };
    // Waits until the low 16 bits of the tick are 0x1234, since the counters grow by the tick's
    // two low bytes. At tick 0x0010 the wait is 0x1224. The tick must not have passed 0x1234 yet,
    // so keep slow steps out of the lines before.
    ose::delay(0x1234 - (ose::get_ticks() & 0xFFFF));
    const Counters first = query(1);
    EXPECT_EQ(first.rx, 0x12u) << "the tick's high byte";
    EXPECT_EQ(first.tx, 0x34u) << "the tick's low byte";
    EXPECT_EQ(first.discards, 7u);
    EXPECT_EQ(first.mtu, 0u) << "only without the per-member flag";
    // The tick's low bits are now 0x1334, so rx grows by 0x13 to 0x25 and tx by 0x34 to 0x68.
    ose::delay(0x100);
    const Counters second = query(0);
    EXPECT_EQ(second.rx, 0x12u + 0x13u);
    EXPECT_EQ(second.tx, 0x34u + 0x34u);
    EXPECT_EQ(second.discards, 14u) << "exactly 7 per query";
    EXPECT_EQ(second.mtu, 27u);
    // The tick is not pinned for this query, so rx and tx are only checked not to fall, while the
    // steps of 7 and 27 stay exact.
    const Counters third = query(0);
    EXPECT_GE(third.rx, second.rx);
    EXPECT_GE(third.tx, second.tx);
    EXPECT_EQ(third.discards, 21u);
    EXPECT_EQ(third.mtu, 54u);
    EXPECT_EQ(fake_vlan_mtuExceeded, 54u);
  });
}

TEST_F(FakeMode, AFakeCounterpartWithoutBufferSendsNothing) {
  run([&] {
    bind();
    // Makes one allocation from the caller's pool fail. The first call uses that up, so it is
    // injected again before the second.
    ose::pool_inject_exhaustion(ose::get_sig_poolid(ose::current_process()), 1);
    EXPECT_EQ(halapi_vlan_add_req(2, 3, kVlan, 100, 1, 1, 0), 1u);
    ose::pool_inject_exhaustion(ose::get_sig_poolid(ose::current_process()), 1);
    EXPECT_EQ(halapi_fake_vlan_query_if(0, 0, kVlan, kPort, kTag), 1u);
    EXPECT_EQ(ose::receive_w_tmo(10, ose::kAnySignal), nullptr);
  });
}

TEST_F(FakeMode, OtherFamiliesAreUnchanged) {
  run([&] {
    bind();
    uint8_t abort = 9;
    const hal_l2am_mac_entry_s e;
    EXPECT_EQ(halapi_eth_query(0), 1u);
    EXPECT_EQ(halapi_umac_add_req(0, 1, &e, 0, strata::LCM_detach::kHalNumber, &abort), 1u);
    EXPECT_EQ(halapi_eth_query(agent.pid()), 0u);
    settle();
    EXPECT_EQ(agent.count(HalEthIfQueryReq::kNumber), 1);
    // This reply has to come from the agent, whereas the LAG and VLAN replies above come from the
    // caller itself.
    ose::SIGNAL* reply = next(HalEthIfQuerySig::kNumber, agent.pid());
    ASSERT_NE(reply, nullptr);
    ose::free_buf(&reply);
  });
}

}  // namespace
}  // namespace hal::test
