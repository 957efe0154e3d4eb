// The agent's replies that the layer takes itself: interface adds,
// statistics of an unknown read, policy rule adds and removals by their
// tag, and the replies that end an access-list operation's download.
#include <gtest/gtest.h>

#include "service_fixture.h"

namespace strata::test {
namespace {

using hal::HalHeader;

constexpr uint32_t kEvtRuleAddFail = 0x2e0030, kEvtRuleRmFailed = 0x2e0072;

// What the policy callbacks were called with.
std::vector<std::vector<uint32_t>> gCalls;
void recordCall(Vipr&, uint32_t argument, uint32_t first, uint32_t second, bool ok) {
  gCalls.push_back({argument, first, second, ok});
}

class Replies : public ServiceTest {
 protected:
  // A reply `number` of `size` bytes from `from` (the agent by default):
  // status, tag, and the words `words` (offset, value).
  void reply(ose::SIGSELECT number, size_t size, uint8_t status, uint32_t tag,
             const std::vector<std::pair<size_t, uint32_t>>& words = {}, ose::PROCESS from = 0) {
    ose::SIGNAL* sig = ose::alloc(ose::OSBUFSIZE(size), number);
    std::memset(reinterpret_cast<uint8_t*>(sig) + 4, 0, size - 4);
    ose::put8(sig, HalHeader::kStatus, status);
    ose::put32(sig, HalHeader::kTag, tag);
    for (auto [at, v] : words) ose::put32(sig, at, v);
    ose::send_w_s(&sig, from ? from : agent->pid(), ipPid);
    pass(5);
  }
  void SetUp() override { gCalls.clear(); }
};

TEST_F(Replies, TaggedRuleRepliesReachTheirCallbacksOnce) {
  run({}, [&] {
    start();
    FakePeer stranger("stranger");
    uint32_t addTag = 0, rmTag = 0;
    act([&] {
      addTag = ip->vipr_addPolicyCallback({recordCall, 11});
      rmTag = ip->vipr_addPolicyCallback({recordCall, 22});
    });
    EXPECT_NE(addTag, 0u);
    EXPECT_NE(addTag, rmTag);
    const size_t addSize = hal::HalPolicyAddRuleReq::kSize, rmSize = hal::HalPolicyRmRuleReq::kSize;
    reply(hal::HalPolicyAddRuleReq::kNumber + 1, addSize, 0, addTag, {{hal::HalPolicyAddRuleReq::kHandle, 0x99}},
          stranger.pid);
    EXPECT_TRUE(gCalls.empty()) << "only the agent answers";
    reply(hal::HalPolicyAddRuleReq::kNumber + 1, addSize, 0, addTag, {{hal::HalPolicyAddRuleReq::kHandle, 0x99}});
    reply(hal::HalPolicyAddRuleReq::kNumber + 1, addSize, 0, addTag, {{hal::HalPolicyAddRuleReq::kHandle, 0x98}});
    reply(hal::HalPolicyRmRuleReq::kNumber + 1, rmSize, 0, rmTag, {{32, 5}, {40, 6}});
    reply(hal::HalPolicyRmRuleReq::kNumber + 1, rmSize, 0, 0x7777, {{32, 5}, {40, 6}});
    EXPECT_EQ(gCalls, (std::vector<std::vector<uint32_t>>{{11, 0x99, 0, 1}, {22, 5, 6, 1}}))
        << "each once, unknown none";
    act([&] {
      EXPECT_FALSE(ip->policyCallbackPending(addTag));
      EXPECT_FALSE(ip->policyCallbackPending(rmTag));
    });
    // A refusal reaches the callback as one.
    act([&] { rmTag = ip->vipr_addPolicyCallback({recordCall, 44}); });
    reply(hal::HalPolicyRmRuleReq::kNumber + 1, rmSize, 1, rmTag, {{32, 7}, {40, 8}});
    ASSERT_EQ(gCalls.size(), 3u);
    EXPECT_EQ(gCalls[2], (std::vector<uint32_t>{44, 7, 8, 0}));
    // Too short for the handle: dropped.
    act([&] { addTag = ip->vipr_addPolicyCallback({recordCall, 33}); });
    reply(hal::HalPolicyAddRuleReq::kNumber + 1, 100, 0, addTag);
    EXPECT_EQ(gCalls.size(), 3u);
  });
}

TEST_F(Replies, AnUntaggedAddGivesTheAddressItsRuleHandle) {
  run({}, [&] {
    start();
    ASSERT_EQ(addAddress(ethPort(1), 0x0A010101, 0xFFFFFF00), 0u);
    ViprDnlink* lif = dnlink(ethPort(1));
    act([&] { EXPECT_NE(lif->vdl_findIfAddr(0x0A010101)->handle, 0u) << "the agent's answer to the rule add"; });
    const size_t size = hal::HalPolicyAddRuleReq::kSize;
    reply(hal::HalPolicyAddRuleReq::kNumber + 1, size, 0, 0,
          {{hal::HalPolicyAddRuleReq::kRuleAddress, 0x0A010101}, {hal::HalPolicyAddRuleReq::kHandle, 0x4242}});
    act([&] { EXPECT_EQ(lif->vdl_findIfAddr(0x0A010101)->handle, 0x4242u); });
    reply(hal::HalPolicyAddRuleReq::kNumber + 1, size, 1, 0,
          {{hal::HalPolicyAddRuleReq::kRuleAddress, 0x0A010101}, {hal::HalPolicyAddRuleReq::kHandle, 0x5555}});
    EXPECT_EQ(events(kEvtRuleAddFail), 1);
    act([&] { EXPECT_EQ(lif->vdl_findIfAddr(0x0A010101)->handle, 0x4242u) << "a refusal changes nothing"; });
    reply(hal::HalPolicyRmRuleReq::kNumber + 1, hal::HalPolicyRmRuleReq::kSize, 1, 0, {{32, 0x4242}});
    EXPECT_EQ(events(kEvtRuleRmFailed), 1);
  });
}

TEST_F(Replies, AnInterfaceAddReplyRunsItsInterfacesSelfTest) {
  run({}, [&] {
    start();
    FakePeer stranger("stranger");
    ASSERT_EQ(addAddress(ethPort(1), 0x0A010101, 0xFFFFFF00), 0u);
    ViprDnlink* lif = dnlink(ethPort(1));
    uint32_t own = 0;
    act([&] {
      own = lif->lif_ifIndex().word;
      lif->lif_updateState(kDown);
    });
    reply(hal::HalViprIfAddReq::kNumber + 1, HalHeader::kSize, 0, own, {}, stranger.pid);
    act([&] { EXPECT_EQ(lif->lif_getState(), kDown) << "not the agent's"; });
    reply(hal::HalViprIfAddReq::kNumber + 1, HalHeader::kSize, 0, own + 1);
    act([&] { EXPECT_EQ(lif->lif_getState(), kDown) << "no such interface"; });
    reply(hal::HalViprIfAddReq::kNumber + 1, HalHeader::kSize, 1, own);
    act([&] { EXPECT_EQ(lif->lif_getState(), kUp) << "the self test's state"; });
    // The agent refuses the registered interface's add: the self test
    // registers it again, and an accepted add ends the retries.
    const int adds = agent->count(hal::HalViprIfAddReq::kNumber);
    reply(hal::HalViprIfAddReq::kNumber + 1, HalHeader::kSize, 1, own);
    EXPECT_EQ(agent->count(hal::HalViprIfAddReq::kNumber), adds + 1) << "the add sent again";
    reply(hal::HalViprIfAddReq::kNumber + 1, HalHeader::kSize, 0, own);
    EXPECT_EQ(agent->count(hal::HalViprIfAddReq::kNumber), adds + 1) << "accepted: nothing more";
    // A statistics reply nobody waits for is dropped.
    reply(hal::HalViprGlobalStatsReq::kNumber + 1, hal::HalViprGlobalStatsReq::kSize, 0, 4711);
    act([&] { EXPECT_TRUE(ip->pendingHalRequests().empty()); });
  });
}

class Downloads : public Replies {
 protected:
  RowAnswer createList(uint32_t requestId) {
    RowAnswer a = row(
        cairn::CAIRN_CREATE, "ip_acl_cfg", [](cairn::cairn_SignalBuffer&) {}, 0, requestId);
    pass(10);
    return a;
  }
  // The agent's statistics name `completed` and `failed` as the last
  // downloads.
  void lastDownloads(uint32_t completed, uint32_t failed) {
    agent->handlers[hal::HalPolicyQueryStatsReq::kNumber] = {
        hal::HalPolicyQueryStatsReq::kSize, [=](ose::SIGNAL** sig, ose::PROCESS) {
          ose::put32(*sig, hal::HalPolicyQueryStatsReq::kLastCompleted, completed);
          ose::put32(*sig, hal::HalPolicyQueryStatsReq::kLastFailed, failed);
          return hal::test::Outcome{};
        }};
  }
};

TEST_F(Downloads, ACompletedDownloadAnswersTheWaitingRequest) {
  run({}, [&] {
    start();
    const RowAnswer done = createList(41);
    ASSERT_TRUE(done.answered);
    EXPECT_EQ(done.result, 0u);
    EXPECT_EQ(done.message, 0u);
    EXPECT_EQ(agent->count(hal::HalPolicyQueryStatsReq::kNumber), 1) << "the progress asked for once";
    act([&] { EXPECT_FALSE(ip->policyDownload().aclDownloading); });
  });
}

TEST_F(Downloads, AFailedDownloadAnswers36WithItsMessageAndANewOneCanStart) {
  run({}, [&] {
    start();
    lastDownloads(0, 1);
    const RowAnswer failed = createList(42);
    ASSERT_TRUE(failed.answered);
    EXPECT_EQ(failed.result, cairn::CAIRN_CMD_FAILED);
    EXPECT_EQ(failed.message, 3u) << "HAL_FAILURE";
    act([&] {
      EXPECT_FALSE(ip->policyDownload().aclDownloading);
      EXPECT_EQ(ip->policyDownload().aclRequest, nullptr);
    });
    lastDownloads(2, 1);
    EXPECT_EQ(createList(43).result, 0u) << "the next download";
  });
}

TEST_F(Downloads, AnUnfinishedDownloadStaysInProgress) {
  run({}, [&] {
    start();
    lastDownloads(0, 0);
    const RowAnswer waiting = row(
        cairn::CAIRN_CREATE, "ip_acl_cfg", [](cairn::cairn_SignalBuffer&) {}, 0, 44);
    EXPECT_FALSE(waiting.answered);
    act([&] {
      EXPECT_TRUE(ip->policyDownload().aclDownloading);
      EXPECT_EQ(ip->policyDownload().aclDownloadId, agent->lastDownloadId);
    });
    // The next statistics reply says it completed.
    reply(hal::HalPolicyQueryStatsReq::kNumber + 1, hal::HalPolicyQueryStatsReq::kSize, 0, 0,
          {{hal::HalPolicyQueryStatsReq::kLastCompleted, agent->lastDownloadId}});
    const RowAnswer done = takeRow(100);
    ASSERT_TRUE(done.answered);
    EXPECT_EQ(done.result, 0u);
  });
}

TEST_F(Downloads, AnAgentErrorEndsTheWaitingOperationAsFailed) {
  run({}, [&] {
    start();
    agent->handlers[hal::HalPolicyManageDownloadReq::kNumber].handle = [](ose::SIGNAL**, ose::PROCESS) {
      return hal::test::Outcome::failed();
    };
    const RowAnswer failed = createList(45);
    ASSERT_TRUE(failed.answered);
    EXPECT_EQ(failed.result, cairn::CAIRN_CMD_FAILED);
    act([&] { EXPECT_FALSE(ip->policyDownload().aclDownloading); });
  });
}

}  // namespace
}  // namespace strata::test
