// Rule downloads: the requests a change of an active list sends to the
// agent, in order and in batches, with their counters; the framing of the
// download (suspend, resume, the poll and its progress dots); and how a
// download ends when the agent refuses, fails or never reports.
#include <gtest/gtest.h>

#include "acl_fixture.h"
#include "cairn/embmgt/signals/cairn_signals.h"
#include "strata/vipr/vipr_lcm.h"

namespace strata::test {
namespace {

using hal::test::Answer;
using hal::test::FakePolicy;
using Words = std::vector<std::string>;

constexpr uint32_t kEvtRuleAddFail = 0x2e002e, kEvtRuleRmFail = 0x2e002f, kEvtDebug = 0x2e0001;
constexpr ose::SIGSELECT kRmReq = hal::HalPolicyRmRuleReq::kNumber, kAddReq = hal::HalPolicyAddRuleReq::kNumber,
                         kStatsReq = hal::HalPolicyQueryStatsReq::kNumber;

// The words of `verb` on the rules `marks` of interface `where`.
Words each(const std::string& verb, std::initializer_list<const char*> marks, const std::string& where) {
  // Builds the same strings that policyWords makes from the agent's requests, so the two can be
  // compared directly: verb "rm", mark "20" and interface "A" give "rm 20 A". The order of the
  // marks is the expected order of the requests.
  Words out;
  for (const char* m : marks) out.push_back(std::string(verb).append(" ").append(m).append(" ").append(where));
  return out;
}
// The left side is taken by value and extended, so a chain of parts such as suspend, removals,
// additions and resume joins from left to right into one expected sequence.
Words operator+(Words a, const Words& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Tests here follow one pattern: set up the list, call mark, make one change, then compare the
// requests that the agent got since the mark.
class AclDownload : public AclTest {
 protected:
  // vRouter 5 with the list "web" of `rules` (host rules) bound inbound on
  // A and, with `both`, on B.
  void startWith(std::initializer_list<uint32_t> rules, bool both = true) {
    // The ASSERT macros return only from this helper. A test therefore wraps the call in
    // ASSERT_NO_FATAL_FAILURE, or it would go on with a half-built list.
    startRouter();
    for (uint32_t i : rules) ASSERT_EQ(rule(cairn::CAIRN_CREATE, hostRule("web", i)).result, 0u);
    ASSERT_EQ(bind(cairn::CAIRN_CREATE, ethPort(1), true, "web").result, 0u);
    if (both) {
      ASSERT_EQ(bind(cairn::CAIRN_CREATE, ethPort(2), true, "web").result, 0u);
    }
    ASSERT_EQ(bindingState(ethPort(1), true), kAclActive);
  }
  void watchDots(bool interrupted);
};

TEST_F(AclDownload, AnInsertedRuleTakesTheLaterRulesOutAndBackOnEveryInterface) {
  run({}, [&] {
    ASSERT_NO_FATAL_FAILURE(startWith({10, 20, 30}));
    // Taken before the change, because these values must come back in the add requests. The keys
    // are rule words such as "20 A".
    const std::map<std::string, uint32_t> before = countersNow();
    // The agent reports the download at its third statistics answer.
    agent->policy.reportAfter = 2;
    mark();
    // Index 15 falls between 10 and 20, so rule 10 stays where it is while 20, 30 and the implicit
    // rule have to make room.
    const RowAnswer early = rule(cairn::CAIRN_CREATE, hostRule("web", 15));
    EXPECT_FALSE(early.answered) << "the answer waits for the agent's report";
    EXPECT_EQ(bindingState(ethPort(1), true), kAclActive) << "active again once the rules are in";
    const RowAnswer done = takeRow(3000);
    ASSERT_TRUE(done.answered);
    EXPECT_EQ(done.result, 0u);
    EXPECT_EQ(done.u32(257), 15u);
    EXPECT_EQ(done.text(256 + ip_acl_rule_cfgBaseTable::IpAclRuleSummary_fx), "web.15 permit any any 10.0.0.15 ");
    // All removals, on A and then on B, come before the first addition. With three removals and
    // four additions for each interface, the change makes 14 rule requests between the suspension
    // and the resumption.
    const Words removals = each("rm", {"20", "30", "deny"}, "A") + each("rm", {"20", "30", "deny"}, "B");
    const Words additions = each("add", {"15", "20", "30", "deny"}, "A") + each("add", {"15", "20", "30", "deny"}, "B");
    const Words expected = Words{"suspend"} + removals + additions + Words{"resume"};
    EXPECT_EQ(changeWords(), expected);
    // The rules taken out keep their counters and get them back.
    for (const FakeRequest& r : since(kRmReq)) EXPECT_EQ(r.u8(hal::HalPolicyRmRuleReq::kFlag), 1);
    for (const FakeRequest& r : since(kAddReq)) {
      const std::string word = ruleWord(r.bytes.data() + hal::HalPolicyAddRuleReq::kRule);
      SCOPED_TRACE(word);
      // A prefix test: rfind from position 0 matches only at the start. The space after 15 keeps a
      // word such as "150 A" from passing as the new rule, which must start without a counter
      // value.
      const bool isNew = word.rfind("15 ", 0) == 0;
      EXPECT_EQ(r.u8(hal::HalPolicyAddRuleReq::kCounter), isNew ? 0 : 1);
      if (!isNew) {
        EXPECT_EQ(r.u32(hal::HalPolicyAddRuleReq::kValue), before.at(word));
      }
    }
  });
}

TEST_F(AclDownload, AtMostTenRequestsAreOutstanding) {
  run({}, [&] {
    startRouter();
    // The 25 rules 100 to 124 and the implicit rule make 26 on each interface, enough to need
    // several batches of ten.
    for (uint32_t i = 100; i < 125; ++i) ASSERT_EQ(rule(cairn::CAIRN_CREATE, hostRule("web", i)).result, 0u);
    ASSERT_EQ(bind(cairn::CAIRN_CREATE, ethPort(1), true, "web").result, 0u);
    ASSERT_EQ(bind(cairn::CAIRN_CREATE, ethPort(2), true, "web").result, 0u);
    // Every removal is answered 100 ms late: each batch shows.
    for (int i = 0; i < 60; ++i) agent->plan(kRmReq, Answer::late, 100);
    mark();
    // Index 50 comes before every rule of the list, so all 26 must be taken out of both
    // interfaces. The row is sent without waiting for its answer, which lets the test look in
    // between the batches.
    sendRule(cairn::CAIRN_CREATE, hostRule("web", 50));
    Words seen;
    // Gives only the words that are new since the last call. changeWords always starts again from
    // the mark, so the number already seen is used to skip the older ones.
    const auto batch = [&] {
      const Words all = changeWords();
      Words next(all.begin() + long(seen.size()), all.end());
      seen = all;
      return next;
    };
    // The answers come at steps of 100 ms, so looking at about 50, 150 and 250 ms falls midway
    // between two batches and does not depend on exact timing.
    pass(50);
    Words first = batch();
    EXPECT_EQ(first.front(), "suspend");
    // The suspension is not one of the ten: ten removals follow it in the same batch.
    first.erase(first.begin());
    const auto rms = [](uint32_t from, uint32_t to, const char* where) {
      Words out;
      for (uint32_t i = from; i < to; ++i) out.push_back("rm " + std::to_string(i) + " " + where);
      return out;
    };
    EXPECT_EQ(first, rms(100, 110, "A"));
    pass(100);
    EXPECT_EQ(batch(), rms(110, 120, "A"));
    pass(100);
    // The first interface ends within the third batch; the second's
    // removals start again right after the new rule.
    const Words third = rms(120, 125, "A") + Words{"rm deny A"} + rms(100, 104, "B");
    // Five rules and the implicit one finish A, and four removals on B fill the batch up to ten,
    // so a batch may span two interfaces.
    EXPECT_EQ(batch(), third);
    const RowAnswer done = takeRow(2000);
    ASSERT_TRUE(done.answered);
    EXPECT_EQ(done.result, 0u);
    // Two interfaces with 25 rules and the implicit one give 52 removals. The additions include
    // the new rule, so they are 2 times 27, or 54.
    EXPECT_EQ(since(kRmReq).size(), 52u);
    EXPECT_EQ(since(kAddReq).size(), 54u);
  });
}

TEST_F(AclDownload, ADeletionRemovesOnlyItsRuleAndInstallsTheRuleItOverlapped) {
  run({}, [&] {
    startRouter();
    RuleRow wide = hostRule("web", 10);
    wide.dst = "10.0.0.0/24";
    ASSERT_EQ(rule(cairn::CAIRN_CREATE, wide).result, 0u);
    ASSERT_EQ(rule(cairn::CAIRN_CREATE, hostRule("web", 20)).result, 0u);
    RuleRow other = hostRule("web", 30);
    // Outside the range of rule 10, so this rule is installed from the start. Its low 16 bits are
    // still 30, which keeps its word "30".
    other.dst = "10.1.0.30";
    ASSERT_EQ(rule(cairn::CAIRN_CREATE, other).result, 0u);
    ASSERT_EQ(ruleOf("web", 20)->overlappedBy, 10u);
    ASSERT_EQ(bind(cairn::CAIRN_CREATE, ethPort(1), true, "web").result, 0u);
    ASSERT_EQ(bind(cairn::CAIRN_CREATE, ethPort(2), true, "web").result, 0u);
    mark();
    const RowAnswer done = rule(cairn::CAIRN_DELETE, hostRule("web", 10));
    ASSERT_TRUE(done.answered);
    EXPECT_EQ(done.result, 0u);
    // Rule 10 shows as "0" because words come from the destination, here 10.0.0.0. It leaves both
    // interfaces first; then 30 and the implicit rule come out so that rule 20 can go in ahead of
    // them.
    const Words expected = Words{"suspend", "rm 0 A", "rm 0 B"} + each("rm", {"30", "deny"}, "A") +
                           each("rm", {"30", "deny"}, "B") + each("add", {"20", "30", "deny"}, "A") +
                           each("add", {"20", "30", "deny"}, "B") + Words{"resume"};
    EXPECT_EQ(changeWords(), expected);
    // A deletion keeps no counter.
    for (const FakeRequest& r : since(kRmReq)) EXPECT_EQ(r.u8(hal::HalPolicyRmRuleReq::kFlag), 0);
    EXPECT_FALSE(ruleOf("web", 10).has_value());
    EXPECT_EQ(ruleOf("web", 20)->overlappedBy, 0u);
    EXPECT_FALSE(ruleOf("web", 20)->pending);
    EXPECT_EQ(bindingState(ethPort(2), true), kAclActive);
  });
}

TEST_F(AclDownload, AModificationSwapsTheRuleInPlaceAndTheLaterRulesKeepTheirCounters) {
  run({}, [&] {
    ASSERT_NO_FATAL_FAILURE(startWith({10, 20, 30}, false));
    const std::map<std::string, uint32_t> before = countersNow();
    mark();
    RuleRow changed;
    changed.index = 20;
    // Only the destination is changed here. The index names the existing rule, and the list name
    // is the one a new RuleRow starts with.
    changed.dst = "10.0.0.21";
    const RowAnswer done = rule(cairn::CAIRN_MODIFY, changed);
    ASSERT_TRUE(done.answered);
    EXPECT_EQ(done.result, 0u);
    EXPECT_EQ(done.text(256 + ip_acl_rule_cfgBaseTable::IpAclRuleSummary_fx), "web.20 permit any any 10.0.0.21 ");
    // The replacement keeps index 20 but shows as "21", since a word is made from the destination
    // address, now 10.0.0.21.
    const Words expected = Words{"suspend"} + each("rm", {"20", "30", "deny"}, "A") +
                           each("add", {"21", "30", "deny"}, "A") + Words{"resume"};
    EXPECT_EQ(changeWords(), expected);
    // Both vectors are in the order of sending: entry 0 is the rule changed, entry 1 is rule 30
    // and entry 2 is the implicit rule.
    const std::vector<FakeRequest> rms = since(kRmReq), adds = since(kAddReq);
    ASSERT_EQ(rms.size(), 3u);
    EXPECT_EQ(rms[0].u8(hal::HalPolicyRmRuleReq::kFlag), 0) << "the replaced rule's counter is released";
    EXPECT_EQ(rms[1].u8(hal::HalPolicyRmRuleReq::kFlag), 1);
    ASSERT_EQ(adds.size(), 3u);
    EXPECT_EQ(adds[0].u8(hal::HalPolicyAddRuleReq::kCounter), 0);
    EXPECT_EQ(adds[1].u8(hal::HalPolicyAddRuleReq::kCounter), 1);
    EXPECT_EQ(adds[1].u32(hal::HalPolicyAddRuleReq::kValue), before.at("30 A"));
    EXPECT_EQ(adds[2].u32(hal::HalPolicyAddRuleReq::kValue), before.at("deny A"));
    // The lower destination address starts at byte 8 of the rule, highest byte first, so byte 11
    // holds the last part of 10.0.0.21.
    EXPECT_EQ(ruleOf("web", 20)->wire[8 + 3], 21) << "the rule itself is the replacement";
  });
}

TEST_F(AclDownload, AListBoundOnlyToTheManagementInterfaceChangesWithoutTheAgent) {
  run({}, [&] {
    startManagement();
    ASSERT_EQ(bind(cairn::CAIRN_CREATE, kMgmtPort, true, "mgmt").result, 0u);
    mark();
    const RowAnswer added = rule(cairn::CAIRN_CREATE, hostRule("mgmt", 10));
    ASSERT_TRUE(added.answered);
    EXPECT_EQ(added.result, 0u);
    EXPECT_EQ(rule(cairn::CAIRN_DELETE, hostRule("mgmt", 10)).result, 0u);
    // This uses policyWords rather than changeWords, so a single statistics poll would fail the
    // test too.
    EXPECT_TRUE(policyWords().empty());
    act([&] { EXPECT_FALSE(ip->policyDownload().aclDownloading); });
  });
}

// What a user waiting for a download that the agent reports at its fourth
// statistics answer sees, acknowledging the dots or interrupting.
void AclDownload::watchDots(bool interrupted) {
  ASSERT_NO_FATAL_FAILURE(startWith({10}, false));
  // Set only after the list is bound, so that the delay applies to the change under test and not
  // to the setup.
  agent->policy.reportAfter = 3;
  Requester user(interrupted);
  mark();
  const RuleRow added = hostRule("web", 20);
  // The request comes from the user itself and not through sendRule, so the dots and the answer
  // arrive at the user, where they are recorded.
  user.send(ipPid, {cairn::CAIRN_CREATE, tableId("ip_acl_rule_cfg"), subRealm(), cairn::CAIRN_FLAG_PUSH,
                    cairn::CAIRN_SIG_VERSION, 21, [&](cairn::cairn_SignalBuffer& b) { added.fill(b); }});
  // With polls at about 0, 1 and 2 seconds, stopping at 2.5 seconds sees three of them. One more
  // second brings the fourth, which carries the report.
  pass(2500);
  EXPECT_EQ(since(kStatsReq).size(), 3u) << "one after the resumption, then one a second";
  pass(1000);
  // An interrupted user gets no dot after the one it interrupted; the poll
  // goes on.
  const Words dots = interrupted ? Words{".", ".", "\n"} : Words{".", ".", ".", "\n"};
  EXPECT_EQ(user.pushes, dots);
  EXPECT_EQ(since(kStatsReq).size(), 4u);
  EXPECT_EQ(user.answers, (std::vector<uint32_t>{cairn::CAIRN_APP_MESSAGES_RESPONSE, 0})) << "after the dots";
  EXPECT_EQ(bindingState(ethPort(1), true), kAclActive);
}

TEST_F(AclDownload, TheWaitingUserSeesADotASecondAndTheLineEnd) {
  run({}, [&] { watchDots(false); });
}

TEST_F(AclDownload, AnInterruptedUserSeesNoMoreDotsAndStillGetsTheAnswer) {
  run({}, [&] { watchDots(true); });
}

TEST_F(AclDownload, OnlyTheAgentsReportOfTheResumedDownloadEndsIt) {
  run({}, [&] {
    ASSERT_NO_FATAL_FAILURE(startWith({10}, false));
    agent->policy.outcome = FakePolicy::Download::never;
    sendRule(cairn::CAIRN_CREATE, hostRule("web", 20));
    pass(50);
    uint32_t id = 0;
    act([&] { id = ip->policyDownload().aclDownloadId; });
    // The resumed download must already have its id, or the check after the forged reply would
    // show nothing.
    EXPECT_NE(id, 0u);
    // A control reply that says downloads stay suspended names no download.
    ose::SIGNAL* reply = ose::alloc(hal::HalPolicyManageDownloadReq::kSize, kRmReq + 3);
    // The first four bytes of a signal hold its number, which alloc has set, so clearing starts
    // behind them.
    std::memset(reinterpret_cast<uint8_t*>(reply) + 4, 0, hal::HalPolicyManageDownloadReq::kSize - 4);
    ose::put32(reply, hal::HalPolicyManageDownloadReq::kSuspend, 1);
    ose::put32(reply, hal::HalPolicyManageDownloadReq::kDownloadId, id + 100);
    // Sent in the agent's name, so the reply cannot be ignored merely for its sender. Only the
    // suspend field and the foreign id, 100 above the real one, are under test.
    ose::send_w_s(&reply, agent->pid(), ipPid);
    pass(10);
    act([&] { EXPECT_EQ(ip->policyDownload().aclDownloadId, id); });
    // Poll timers that another process sends count no poll.
    uint32_t layerIndex = 0;
    act([&] { layerIndex = ip->l_ifIndex().word; });
    // One timer more than the limit: if these were counted as polls, the download would be given
    // up at once and the long wait below would end early.
    for (uint32_t i = 0; i <= AclTblImpl::kPollLimit; ++i) {
      ose::SIGNAL* timer = ose::alloc(kAclTmoSize, VIPR_LCM_aclTmo);
      std::memset(reinterpret_cast<uint8_t*>(timer) + 4, 0, kAclTmoSize - 4);
      ose::put32(timer, VIPR_LCM::kDest, layerIndex);
      ose::send(&timer, ipPid);
    }
    pass(10);
    // Without the agent's report the download is given up after 120 polls.
    EXPECT_FALSE(takeRow(118000).answered);
    // The first wait shows no answer for 118 seconds and this one allows 4 more, so the end must
    // fall around 120 polls at one a second.
    const RowAnswer failed = takeRow(4000);
    ASSERT_TRUE(failed.answered);
    EXPECT_EQ(failed.result, cairn::CAIRN_CMD_FAILED);
    EXPECT_EQ(failed.message, 4u) << "HAL_FAILURE";
    act([&] { EXPECT_FALSE(ip->policyDownload().aclDownloading); });
  });
}

TEST_F(AclDownload, AFailedDownloadIsAnsweredAndTheNextChangeIsTaken) {
  run({}, [&] {
    ASSERT_NO_FATAL_FAILURE(startWith({10}, false));
    agent->policy.outcome = FakePolicy::Download::fails;
    const RowAnswer failed = rule(cairn::CAIRN_CREATE, hostRule("web", 20));
    ASSERT_TRUE(failed.answered);
    EXPECT_EQ(failed.result, cairn::CAIRN_CMD_FAILED);
    EXPECT_EQ(failed.message, 4u) << "HAL_FAILURE";
    EXPECT_EQ(failed.u32(257), 20u) << "with the rule's index";
    // The second change is sent right after the failed one and must be accepted, which shows that
    // the failure left no download running.
    agent->policy.outcome = FakePolicy::Download::completes;
    EXPECT_EQ(rule(cairn::CAIRN_CREATE, hostRule("web", 30)).result, 0u);
  });
}

TEST_F(AclDownload, RequestsThatCannotBeSentOrAreRefusedStillEndTheBatch) {
  run({}, [&] {
    ASSERT_NO_FATAL_FAILURE(startWith({10, 20}, false));
    // The agent refuses every removal: the download still ends.
    agent->handlers[kRmReq].handle = [](ose::SIGNAL**, ose::PROCESS) { return hal::test::Outcome::failed(); };
    const RowAnswer refused = rule(cairn::CAIRN_CREATE, hostRule("web", 15));
    ASSERT_TRUE(refused.answered);
    EXPECT_EQ(refused.result, 0u);
    // Rule 15 goes in before 20, so just those two removals are tried. The refusals do not change
    // the result of the row.
    EXPECT_EQ(events(kEvtRuleRmFail), 2) << "20 and the implicit rule";
    // No buffer for a rule add: each is counted as answered.
    refuseBuffersOf(hal::HalPolicyAddRuleReq::kSize);
    const RowAnswer unsent = rule(cairn::CAIRN_CREATE, hostRule("web", 12));
    // The refusal of buffers must last until the row is answered, and is lifted before the checks
    // that follow.
    refuseBuffersOf(0);
    ASSERT_TRUE(unsent.answered);
    EXPECT_EQ(unsent.result, 0u);
    EXPECT_EQ(events(kEvtRuleAddFail), 4) << "12, 15, 20 and the implicit rule";
    act([&] { EXPECT_FALSE(ip->policyDownload().aclDownloading); });
  });
}

TEST_F(AclDownload, StrangeRepliesAreTracedAndChangeNothing) {
  run({}, [&] {
    ASSERT_NO_FATAL_FAILURE(startWith({10}, false));
    // Raised only after the setup. The traces are compared as a difference because other debug
    // events may come before the forged replies.
    act([&] { ip->l_printLevel = 7; });
    // Rule 5 comes first, so three additions are due: 5, 10 and the implicit rule. Their answers
    // take 200 ms, which leaves them outstanding while the replies are forged.
    for (int i = 0; i < 10; ++i) agent->plan(kAddReq, Answer::late, 200);
    sendRule(cairn::CAIRN_CREATE, hostRule("web", 5));
    pass(50);
    const int traces = events(kEvtDebug);
    const auto forge = [&](ose::OSBUFSIZE size, uint32_t tag) {
      ose::SIGNAL* reply = ose::alloc(size, kAddReq + 1);
      std::memset(reinterpret_cast<uint8_t*>(reply) + 4, 0, size - 4);
      ose::put32(reply, hal::HalHeader::kTag, tag);
      ose::send_w_s(&reply, agent->pid(), ipPid);
      pass(5);
    };
    // The first forged reply has the right size but a tag that belongs to no request; the second
    // has a different size. Each must leave one trace.
    forge(hal::HalPolicyAddRuleReq::kSize, 0x7777777);
    forge(40, 1);
    EXPECT_EQ(events(kEvtDebug) - traces, 2);
    act([&] { EXPECT_EQ(ip->policyDownload().aclPending, 3u) << "still waiting for its own replies"; });
    EXPECT_EQ(takeRow(2000).result, 0u);
  });
}

}  // namespace
}  // namespace strata::test
