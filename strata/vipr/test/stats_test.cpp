// The IP configuration, status and counters: ipCfg, ipStatus, the ipCtrs
// totals of the software counters and the agent's figures, ipDosAttackCtrs,
// and the layer's if_stat row.
#include <gtest/gtest.h>

#include "service_fixture.h"
#include "strata/layer/if_tables.h"

namespace strata::test {
namespace {

using cairn::CAIRN_GET;
using cairn::CAIRN_MODIFY;

constexpr uint32_t kEvtBadHalIpStats = 0x2e000e;

// Lets a test choose the agent's figures and write ipCfg fields. The reads go straight to the
// layer, which asks the agent and answers once the reply is in.
class Statistics : public ServiceTest {
 protected:
  // The agent answers its statistics request with `words` and `values`
  // (offset, figure) and all other figures 0, with `status`.
  void agentFigures(const std::vector<std::pair<size_t, uint64_t>>& words,
                    const std::vector<std::pair<size_t, uint64_t>>& values, uint8_t status = 0) {
    // The handler runs later, inside the agent, so it captures the lists and the status by value.
    // Calling this function again replaces the handler, and later reads see only the new figures.
    agent->handlers[hal::HalViprGlobalStatsReq::kNumber] = {
        hal::HalViprGlobalStatsReq::kSize, [=](ose::SIGNAL** sig, ose::PROCESS) {
          // The offsets count from the start of the signal, as kCounters does. Clearing comes
          // first so that a figure not named reads 0, and the `at + 4` bound keeps the last word
          // inside the signal.
          for (size_t at = hal::HalViprGlobalStatsReq::kCounters; at + 4 <= hal::HalViprGlobalStatsReq::kSize; at += 4)
            ose::put32(*sig, at, 0);
          // A word keeps only the low 32 bits: 0x1FFFFFFFF goes out as 0xFFFFFFFF. Figures that
          // need more belong in `values`.
          for (auto [at, v] : words) ose::put32(*sig, at, uint32_t(v));
          for (auto [at, v] : values) ose::put64(*sig, at, v);
          // Any status other than 0 becomes the same failed outcome; the number itself is not
          // passed on.
          return status ? hal::test::Outcome::failed() : hal::test::Outcome{};
        }};
  }
  RowAnswer read(const char* table) {
    RowAnswer a = row(CAIRN_GET, table, [](cairn::cairn_SignalBuffer&) {});
    pass(5);
    return a;
  }
  // A field left as nullopt is not written at all, which differs from writing 0: cfg(false) sends
  // tag 256 with a 0 byte, cfg(nullopt, 255) sends only tag 257.
  static std::function<void(cairn::cairn_SignalBuffer&)> cfg(std::optional<bool> forwarding,
                                                             std::optional<uint32_t> ttl = std::nullopt) {
    return [=](cairn::cairn_SignalBuffer& b) {
      if (forwarding) {
        b.putTag(256);
        const uint8_t on = *forwarding ? 1 : 0;
        b.put(1, &on);
      }
      if (ttl) cairn::test::put_u32(b, 257, *ttl);
    };
  }
};

TEST_F(Statistics, TheTotalsAreTheSoftwareCountersPlusTheAgentsFiguresRebuiltAtEveryRead) {
  run({}, [&] {
    start();
    act([&] { ip->counters().software[ViprCtr::inReceives] = 10; });
    agentFigures({{40, 1}, {44, 2}}, {});
    // The first read gives 10 + 1 + 2 = 13. If the agent's figures were added into the software
    // counters, the second read would give 16.
    for (int read = 1; read <= 2; ++read) {
      const RowAnswer a = this->read("ipCtrs");
      ASSERT_TRUE(a.answered) << "read " << read;
      EXPECT_EQ(a.result, 0u);
      EXPECT_EQ(u64(a, 256), 13u) << "inReceives, read " << read;
      EXPECT_EQ(u64(a, 257), 1u) << "inHdrErrors: w40";
      EXPECT_EQ(u64(a, 258), 2u) << "inAddrErrors: w44";
      EXPECT_EQ(u64(a, 259), 0u) << "forwDatagrams";
    }
    // One request per read: nothing is answered from an earlier reply.
    EXPECT_EQ(agent->count(hal::HalViprGlobalStatsReq::kNumber), 2);
    const auto* asked = agent->last(hal::HalViprGlobalStatsReq::kNumber);
    EXPECT_EQ(asked->u32(hal::HalViprGlobalStatsReq::kRealm), kVRouter);
    // A request has to leave the pending list once its reply has been used.
    act([&] { EXPECT_TRUE(ip->pendingHalRequests().empty()); });

    // The 64-bit figures and the sums of several words.
    agentFigures({{52, 3}, {96, 0x1FFFFFFFF}}, {{104, 1ull << 40}, {128, 5}, {136, 6}});
    const RowAnswer b = read("ipCtrs");
    // The 1 and 2 at offsets 40 and 44 are gone, since the new handler clears them. What remains
    // is the software 10, the word at 52 and the 64-bit figure at 104.
    EXPECT_EQ(u64(b, 256), 10u + 3 + (1ull << 40)) << "inReceives";
    EXPECT_EQ(u64(b, 259), 1ull << 40) << "forwDatagrams";
    EXPECT_EQ(u64(b, 271), 11u) << "fragFails: d128 + d136";
    ASSERT_TRUE(b.fields.count(272));
    EXPECT_EQ(b.fields.at(272).size(), 4u) << "fragCreates is a 32-bit field";
    EXPECT_EQ(b.u32(272), 0xFFFFFFFFu) << "its low 32 bits";
  });
}

TEST_F(Statistics, AFailedAgentReplyAnswersTheWaitingRead37) {
  run({}, [&] {
    start();
    agentFigures({}, {}, 1);
    act([&] { ip->l_printLevel = 4; });
    for (const char* table : {"ipCtrs", "ipDosAttackCtrs"}) {
      const RowAnswer a = read(table);
      // A refused request must still produce an answer, or whoever asked for the row would go on
      // waiting.
      ASSERT_TRUE(a.answered) << table;
      EXPECT_EQ(a.result, cairn::CAIRN_NO_ENTRY) << table;
    }
    // One event for each failed reply, and the loop caused two.
    EXPECT_EQ(events(kEvtBadHalIpStats), 2);
  });
}

TEST_F(Statistics, TheDosCountersTakeTheirFiguresOfTheReply) {
  run({}, [&] {
    start();
    agentFigures({{56, 1}, {80, 2}},
                 {{128, 3}, {200, 4}, {208, 5}, {216, 6}, {144, 7}, {152, 8}, {160, 9}, {168, 10}, {176, 11}});
    const RowAnswer a = read("ipDosAttackCtrs");
    ASSERT_TRUE(a.answered);
    // The figures are numbered in field order, so a mix-up of two offsets shows at once. Field
    // 262, for example, is index 6 and must hold the 7 placed at offset 144.
    for (uint32_t field = 0; field < 11; ++field) EXPECT_EQ(u64(a, 256 + field), field + 1) << "field " << field;
  });
}

TEST_F(Statistics, WithoutAnAgentTheCountersAreTheLayersOwn) {
  run({.platform = 3}, [&] {
    installShare();
    startBroker();
    lower("ethMgmt.1");
    startIp(0);
    pass(50);
    // With no agent to ask, this 4 has to come back unchanged and without a wait for a reply.
    act([&] { ip->counters().software[ViprCtr::inDelivers] = 4; });
    const RowAnswer a = row(CAIRN_GET, "ipCtrs", [](cairn::cairn_SignalBuffer&) {});
    ASSERT_TRUE(a.answered);
    EXPECT_EQ(a.result, 0u);
    EXPECT_EQ(u64(a, 262), 4u) << "inDelivers";
  });
}

TEST_F(Statistics, TheTtlIsValidatedAndBecomesTheDefault) {
  run({}, [&] {
    start();
    // 0 and 256 lie just outside the accepted range of 1 to 255. The default must still be 64
    // after both refusals.
    for (uint32_t ttl : {0u, 256u}) {
      const RowAnswer a = row(CAIRN_MODIFY, "ipCfg", cfg(std::nullopt, ttl));
      EXPECT_EQ(a.result, cairn::CAIRN_INVALID_FIELD) << ttl;
    }
    act([&] { EXPECT_EQ(ip->defaultTtl(), 64u); });
    const RowAnswer a = row(CAIRN_MODIFY, "ipCfg", cfg(std::nullopt, 255));
    EXPECT_EQ(a.result, 0u);
    act([&] { EXPECT_EQ(ip->defaultTtl(), 255u); });
    // The request carried only the TTL, so this field can only have come from the layer.
    ASSERT_TRUE(a.fields.count(256)) << "the forwarding in force is filled in";
    EXPECT_EQ(a.fields.at(256), std::vector<uint8_t>{1});
  });
}

TEST_F(Statistics, ForwardingOnAManagementAndInBandVRouterIsConfirmedFirst) {
  run({.platform = 3}, [&] {
    start();
    lower("ethMgmt.1");
    ASSERT_EQ(viaBroker(cairn::CAIRN_CREATE, "ipIfAdd", ifAddRow(ethPort(1))).result, 0u);
    // The interactive request for the second kind of interface is answered 1; the same row without
    // the flag is then accepted. Both interfaces have to exist before the forwarding question can
    // arise.
    ASSERT_EQ(viaBroker(cairn::CAIRN_CREATE, "ipIfAdd", ifAddRow(kMgmtPort), cairn::CAIRN_FLAG_INTERACTIVE).result, 1u);
    ASSERT_EQ(viaBroker(cairn::CAIRN_CREATE, "ipIfAdd", ifAddRow(kMgmtPort)).result, 0u);
    // Forwarding is switched off first so that switching it on is a real change.
    EXPECT_EQ(row(CAIRN_MODIFY, "ipCfg", cfg(false)).result, 0u);
    act([&] { EXPECT_EQ(ip->forwardingEnabled(), 0u) << "without a daemon at once"; });
    const RowAnswer asked = row(CAIRN_MODIFY, "ipCfg", cfg(true), cairn::CAIRN_FLAG_INTERACTIVE);
    EXPECT_EQ(asked.result, cairn::CAIRN_CONFIRM_NEEDED);
    ASSERT_TRUE(asked.fields.count(18));
    ASSERT_GE(asked.fields.at(18).size(), 5u);
    EXPECT_EQ(asked.fields.at(18)[4], 1u) << "the forwarding question";
    act([&] { EXPECT_EQ(ip->forwardingEnabled(), 0u) << "nothing changed before the answer"; });
    EXPECT_EQ(row(CAIRN_MODIFY, "ipCfg", cfg(true)).result, 0u) << "not interactive: no question";
    act([&] { EXPECT_EQ(ip->forwardingEnabled(), 1u); });
  });
}

TEST_F(Statistics, TheReplayedRowIsAppliedWithoutAQuestionAndSavedWithTheValuesInForce) {
  run({}, [&] {
    // The row has to be in the broker before start(), because the layer reads it from the start-up
    // replay.
    broker.declare("ipCfg", 0, true, 3);
    cairn::cairn_SignalBuffer b;
    cfg(false, 99)(b);
    cairn::cairn_Signal_t* sig = b.signalBuffer();
    const auto* bytes = reinterpret_cast<const uint8_t*>(sig);
    // Only the field area is stored, without the signal's header. The bytes are copied into the
    // vector before the signal is freed.
    broker.store("ipCfg", std::vector<uint8_t>(bytes + cairn::kArea,
                                               bytes + cairn::kArea + ose::get32(sig, cairn::kAreaLength)));
    cairn::cairn_free_buf(&sig);
    start();
    act([&] {
      EXPECT_TRUE(ip->ipMgmtInited()) << "the start-up did not wait";
      EXPECT_EQ(ip->defaultTtl(), 99u);
      EXPECT_EQ(ip->forwardingEnabled(), 0u);
    });
    const RowAnswer a = read("ipStatus");
    // Tag 257 is forwarding in ipStatus, whereas in ipCfg it is the TTL and forwarding is 256.
    EXPECT_EQ(a.fields.at(257), std::vector<uint8_t>{0}) << "forwarding";
  });
}

TEST_F(Statistics, WithADaemonForwardingFollowsItsPurgeAnswer) {
  run({}, [&] {
    start();
    FakePeer gated("gatedCore:0.5");
    FakePeer stranger("stranger");
    EXPECT_EQ(row(CAIRN_MODIFY, "ipCfg", cfg(false)).result, 0u);
    pass(5);
    EXPECT_EQ(gated.count(appmgr::VIPR_LCM_purgeRqst::kNumber), 1);
    act([&] {
      // The configured value changes with the request, but the value in force waits for the
      // daemon's reply.
      EXPECT_EQ(ip->forwardingConfigured(), 0u);
      EXPECT_EQ(ip->forwardingEnabled(), 1u) << "until the daemon has purged";
    });
    // The stranger has to answer first: once the daemon's own reply had switched forwarding off, a
    // wrongly accepted one would no longer show.
    sendLcm(stranger.pid, appmgr::VIPR_LCM_purgeRqst::kReplyNumber, 20);
    act([&] { EXPECT_EQ(ip->forwardingEnabled(), 1u) << "only the daemon's answer counts"; });
    sendLcm(gated.pid, appmgr::VIPR_LCM_purgeRqst::kReplyNumber, 20);
    act([&] { EXPECT_EQ(ip->forwardingEnabled(), 0u); });
    EXPECT_GE(gated.count(appmgr::GatedWakeUp::kNumber), 1) << "and the daemon is woken";
  });
}

TEST_F(Statistics, TheStatusAndTheLayersOwnInterfaceRow) {
  run({}, [&] {
    start();
    const RowAnswer status = read("ipStatus");
    EXPECT_EQ(status.result, 0u);
    EXPECT_EQ(status.u32(256), kLayer) << "ipIfIndex";
    EXPECT_EQ(status.fields.at(257), std::vector<uint8_t>{1}) << "forwarding";
    act([&] {
      // The row object is built and filled inside the layer's process, directly through
      // l_getIfStats() and without a table request.
      if_statTable rowObject(ip->l_agent(), *ip, nullptr);
      ip->l_getIfStats(rowObject);
      EXPECT_EQ(rowObject.type, 126u);
      EXPECT_EQ(rowObject.connPresent, 2u);
    });
  });
}

}  // namespace
}  // namespace strata::test
