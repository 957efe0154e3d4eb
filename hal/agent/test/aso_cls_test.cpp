// The classifier kinds over the fake driver: the two-stage add of the
// forwarding parameters and the rule hits summed over the NPs.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "aso_fixture.h"
#include "hal/agent/hal_signals.h"
#include "hal/agent/utils/np4gsx/aso_cls_objects.h"
#include "ose/bytes.h"

namespace hal::test {
namespace {

using Parms = SvcMod_ASO_CfgFwdParms_Object;
using Hits = SvcMod_ASO_RuleHits_Object;

// The policy module's tables with its routing of the hit counts.
struct PolicyModule {
  PolicyModule() : route(npdd::np_component_t::CLS, [this](const npdd::np_upcall_s& u) { deliver(u); }) {
    parms.userHandle = hits.userHandle = route.handle;
    parms.addNp(kNp2 | kNp3);
    hits.addNp(kNp2 | kNp3);
  }
  void deliver(const npdd::np_upcall_s& u) {
    if (u.type == 114) deliverQueryAnswer(hits, u);
    Parms* p = parms.find(key(0), 0);
    if (p && u.type == 112) p->addUpcall1(np_bit(u.sourceNp), u.correlator, u.completion);
    if (p && u.type == 113) p->addUpcall2(np_bit(u.sourceNp), u.correlator, u.completion);
  }
  SvcMod_ASO_CfgFwdParms_Object_Table parms;
  SvcMod_ASO_RuleHits_Object_Table hits;
  UpcallRoute route;
};

class AsoCls : public AsoTest {
 protected:
  void runPolicy(const std::function<void()>& body) { runModule(policy, body); }
  // A rule-hits request for rule 0x77, selector 3, queried on
  // both NPs.
  void queryHits() {
    ose::SIGNAL* request = ose::alloc(Hits::kReplyBytes, kReply);
    std::fill_n(reinterpret_cast<uint8_t*>(request) + 4, Hits::kReplyBytes - 4, 0);
    ose::put32(request, Hits::kRuleId, 0x77);
    ose::put8(request, Hits::kSelector, 3);
    ose::send(&request, process->pid);
    act([&] {
      Hits* h = policy->hits.add(key(0x77));
      h->requestSig = process->take(kReply);
      h->query(kAllNps);
    });
    settle();
  }
  static constexpr ose::SIGSELECT kReply = 0x7E20;
  std::unique_ptr<PolicyModule> policy;
};

TEST_F(AsoCls, AnNpsAddCompletesWhenBothStagesAnsweredInEitherOrder) {
  runPolicy([&] {
    driver->answer(NpddCall::cls_configureForwardingParms, FakeNpdd::quiet());
    act([&] { policy->parms.add(key(0))->add(kAllNps); });
    settle();
    ASSERT_EQ(callsOf(NpddCall::cls_configureForwardingParms), 1u);
    act([&] {
      Parms* p = policy->parms.find(key(0));
      EXPECT_EQ(p->stage1Outstanding, kNp2 | kNp3);
      EXPECT_EQ(p->stage2Outstanding, kNp2 | kNp3);
      const uint32_t corr = p->correlator;
      // NP 2: second stage first; NP 3: first stage first.
      p->addUpcall2(kNp2, corr, 0);
      p->addUpcall1(kNp3, corr, 0);
      EXPECT_EQ(p->outstanding, kNp2 | kNp3) << "one stage each: neither NP done";
      p->addUpcall1(kNp2, corr + 1, 0);
      EXPECT_EQ(p->stage1Outstanding, kNp2) << "a stray answer changes nothing";
      p->addUpcall1(kNp2, corr, 0);
      EXPECT_EQ(p->outstanding, kNp3);
      p->addUpcall2(kNp3, corr, 0);
      EXPECT_EQ(p->outstanding, 0);
      EXPECT_EQ(p->installed, kNp2 | kNp3);
      EXPECT_FALSE(p->retryTimer.running);
    });
    EXPECT_EQ(ringCount("ASO_Object: addUpcall1 - stray response, key = {0x0000,0x0000}"), 1);
  });
}

TEST_F(AsoCls, TheDriversTwoAnswersPerNpCompleteTheAdd) {
  runPolicy([&] {
    act([&] { policy->parms.add(key(0))->add(kAllNps); });
    settle();
    Parms* p = policy->parms.find(key(0));
    EXPECT_EQ(p->installed, kNp2 | kNp3);
    EXPECT_EQ(p->outstanding, 0);
    EXPECT_EQ(p->stage1Outstanding | p->stage2Outstanding, 0);
    EXPECT_FALSE(p->retryTimer.running);
    EXPECT_EQ(ringCount("stray response"), 0);
  });
}

TEST_F(AsoCls, RuleHitsAreSummedOverTheNps) {
  runPolicy([&] {
    driver->answer(NpddCall::cls_getRuleCntrIndex, [] {
      FakeNpdd::Answer a;
      a.out = 0x1234;
      return a;
    }());
    FakeNpdd::Answer hits;
    hits.build = [](const FakeNpdd::Call&, uint32_t np, FakeNpdd::Upcall& u) {
      u.data.assign(16, 0);
      ose::put32(u.data.data(), 8, np == 2 ? 5 : 7);
    };
    driver->answer(NpddCall::cls_getRuleHitCount, hits);
    queryHits();
    auto calls = driver->callsOf(NpddCall::cls_getRuleHitCount);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].records, (Bytes{0x12, 0x34, 3, 0})) << "the rule's counter index and the selector";
    EXPECT_EQ(calls[0].count, 1u);
    EXPECT_EQ(driver->callsOf(NpddCall::cls_getRuleCntrIndex)[0].args[0], 0x77u);
    ose::SIGNAL* reply = ose::receive_w_tmo(1000, Sel{kReply});
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(ose::get64(reply, Hits::kHits), 12u);
    ose::free_buf(&reply);
  });
}

TEST_F(AsoCls, ARuleWithoutCounterIsAnsweredAsFailed) {
  runPolicy([&] {
    driver->answer(NpddCall::cls_getRuleCntrIndex, FakeNpdd::refuse(npdd::NP_RC_BADPARMS));
    queryHits();
    EXPECT_EQ(callsOf(NpddCall::cls_getRuleHitCount), 0u);
    EXPECT_EQ(ringCount("np_cls_getRuleCntrIndex rc: 0x1 (NP_RC_BADPARMS)"), 1);
    ose::SIGNAL* reply = ose::receive_w_tmo(1000, Sel{kReply});
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(ose::get8(reply, HalHeader::kStatus), HalHeader::kStatusFailed);
    EXPECT_EQ(ose::get32(reply, HalHeader::kReturnCode), 209u);
    ose::free_buf(&reply);
  });
}

}  // namespace
}  // namespace hal::test
