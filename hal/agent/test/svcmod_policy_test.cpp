// The classifier policy module of a Vorn agent over the fake driver, whose
// software tables keep the rules: rule adds and their refusals, the
// subscribers' limits, owners and counters, hit counts, searches, the
// realms' clients, and the downloads on the virtual clock.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "aso_fixture.h"
#include "hal/agent/anvil_rc.h"
#include "hal/agent/hal_evt.h"
#include "hal/agent/hal_signals.h"
#include "hw/np4gs3/np_cls.h"
#include "loadmod/event.h"
#include "ose/bytes.h"
#include "ose/test_kernel.h"

namespace hal::test {
namespace {

using F = hal_policy_rule_fields;
using A = HalPolicyAddRuleReq;
using Rm = HalPolicyRmRuleReq;
using K = npdd::np_cls_rule_key;
using Act = npdd::np_cls_action;

// Rules name a port by its ifIndex, while the driver gets the handle. Two different values show
// that the lookup took place.
constexpr uint32_t kPort{0x80000001}, kPortHandle = 0x9005;
constexpr uint32_t kLimitEvent = 0x45000F, kUpdateFailedEvent = 0x45000E;
// An event's arguments follow its header as 4-byte words.
constexpr uint32_t kArg0 = loadmod::EVT_HEADER_BYTES, kArg1 = kArg0 + 4;

// The policy and port modules of the agent of NP `np` (2 is the master),
// NPs 2 and 3 present; the port module knows one port {kPort, blade 2,
// port 5, handle 0x9005}.
struct PolicyModules {
  // The port entry is what a redirect to kPort resolves through. The NPs are added last, after
  // init(), and adding them already makes a first download due on the timer.
  PolicyModules(utils::Dispatcher* dispatcher, uint32_t np) : agent(np, agent_plat_type_t::Vorn) {
    agent.dispatcher_ = dispatcher;
    agent.eth.init();
    IfIndexTableEntry& e = *agent.eth.ifIndexTableAdd(kPort);
    e.ifHandle = kPortHandle;
    e.targetBlade = 2;
    e.targetPort = 5;
    agent.policy.init();
    agent.policy.addNp(kNp2 | kNp3);
  }
  // The modules are taken down in the reverse order of their set-up, the policy module before the
  // port module it looks ports up in.
  ~PolicyModules() {
    agent.policy.cleanup();
    agent.eth.cleanup();
  }
  TestAnvil agent;
};

// A rule: ACL permit of every address, IP of every protocol, unless `fill`
// says otherwise.
using RuleFill = std::function<void(uint8_t* rule)>;
// Only upper ends of ranges are written here, all ones for both addresses and the protocol. The
// remaining fields stay as the request has them, so a fill function can narrow a range by raising
// its lower end.
void any_rule(uint8_t* r) {
  ose::put32(r, F::kSau, 0xFFFFFFFF);
  ose::put32(r, F::kDau, 0xFFFFFFFF);
  r[F::kPru] = 0xFF;
}

// The module answers status 0 or 1, so 9 marks a request that got no reply at all.
struct Added {
  int status = 9;
  uint32_t handle = 0, counter = 0, downloadId = 0;
};

class PolicyTest : public AsoTest {
 protected:
  // Runs a test body between building and destroying the modules, both done in act(). Pass another
  // `np` than 2 to get an agent that isn't the master.
  void runPolicy(const std::function<void()>& body, uint32_t np = 2) {
    runAso(
        [&] {
          act([&] { modules = std::make_unique<PolicyModules>(process->dispatcher, np); });
          settle();
          // Calls made during set-up are dropped, so counts start with the body. The first
          // download is still pending at this point, and tests that count downloads let it pass
          // first.
          driver->calls.clear();
          body();
          settle();
          // The modules go while the process and its dispatcher still run, and after settle() has
          // let late answers arrive.
          act([&] { modules.reset(); });
        },
        true);
  }
  SvcMod_POLICY_NP& policy() { return modules->agent.policy; }

  ose::SIGNAL* request(ose::SIGSELECT number, ose::OSBUFSIZE size, const std::function<void(ose::SIGNAL*)>& fill = {}) {
    // A reply carries the number of its request plus one; ask() waits for that number.
    return ose::test::ask(process->pid, number, size, number + 1, fill);
  }
  int status(ose::SIGSELECT number, ose::OSBUFSIZE size, const std::function<void(ose::SIGNAL*)>& fill = {}) {
    ose::SIGNAL* reply = request(number, size, fill);
    if (!reply) return 9;
    const int s = ose::get8(reply, HalHeader::kStatus);
    ose::free_buf(&reply);
    return s;
  }
  // Sends one rule and returns what the reply says. The wildcard is written before `fill` runs, so
  // `fill` overrides single fields; defaults are subscriber 1, realm 3, not per realm, and a
  // counter picked by the module.
  Added addRule(const RuleFill& fill = {}, uint8_t subscriber = 1, uint32_t realm = 3, uint8_t perRealm = 0,
                uint8_t counterGiven = 0, uint32_t counter = 0) {
    Added a;
    ose::SIGNAL* reply = request(A::kNumber, A::kSize, [&](ose::SIGNAL* sig) {
      ose::put8(sig, A::kSubscriber, subscriber);
      ose::put32(sig, A::kRealm, realm);
      // The offsets in F count from the start of the rule, those in A from the start of the
      // signal.
      uint8_t* rule = reinterpret_cast<uint8_t*>(sig) + A::kRule;
      any_rule(rule);
      if (fill) fill(rule);
      ose::put8(sig, A::kAttach, perRealm);
      ose::put8(sig, A::kCounter, counterGiven);
      ose::put32(sig, A::kValue, counter);
    });
    if (!reply) return a;
    // kValue serves both directions: the wanted counter in the request, the one in use in the
    // reply.
    a = {ose::get8(reply, HalHeader::kStatus), ose::get32(reply, A::kHandle), ose::get32(reply, A::kValue),
         ose::get32(reply, A::kDownloadId)};
    ose::free_buf(&reply);
    return a;
  }
  int removeRule(uint32_t handle, uint8_t subscriber = 1, uint8_t keep = 0) {
    return status(Rm::kNumber, Rm::kSize, [&](ose::SIGNAL* sig) {
      ose::put8(sig, Rm::kSubscriber, subscriber);
      ose::put32(sig, Rm::kHandle, handle);
      ose::put8(sig, Rm::kFlag, keep);
    });
  }
  // The reply carries the percentage as stored, which can differ from the one asked for: 150 comes
  // back as 100.
  int setLimit(uint8_t subscriber, uint16_t percent, uint16_t* stored = nullptr) {
    using L = HalPolicySetSubLimitsReq;
    ose::SIGNAL* reply = request(L::kNumber, L::kSize, [&](ose::SIGNAL* sig) {
      ose::put8(sig, L::kSubscriber, subscriber);
      ose::put16(sig, L::kPercent, percent);
    });
    if (!reply) return 9;
    if (stored) *stored = ose::get16(reply, L::kPercent);
    const int s = ose::get8(reply, HalHeader::kStatus);
    ose::free_buf(&reply);
    return s;
  }
  // {maxRules, currentRules} of a subscriber, from 4846.
  std::pair<uint32_t, uint32_t> limits(uint8_t subscriber) {
    using Q = HalPolicyQuerySubLimitsReq;
    ose::SIGNAL* reply = request(Q::kNumber, Q::kSize);
    if (!reply) return {0, 0};
    // The reply has 8 bytes per subscriber, the maximum and then the current count: subscriber 4
    // is at offsets 32 and 36 from kLimits.
    const std::pair<uint32_t, uint32_t> l{ose::get32(reply, Q::kLimits + 8 * subscriber),
                                          ose::get32(reply, Q::kLimits + 8 * subscriber + 4)};
    ose::free_buf(&reply);
    return l;
  }
  // The rule the fake's software table holds for a handle.
  npdd::NpClsTable::Rule rule(uint32_t handle) {
    const npdd::NpClsTable::Rule* r = driver->cls.rule(handle);
    // A missing rule comes back as a default one, so a test that expects a rule fails in its
    // comparison instead of reading through null.
    return r ? *r : npdd::NpClsTable::Rule{};
  }
  uint32_t rulesHeld() {
    uint32_t n = 0;
    for (const auto& [user, table] : driver->cls.byUser) n += table.size();
    return n;
  }
  // Answers every download (and reset) of NP `np` never.
  void silence(uint16_t nps) {
    // The reset is silenced with the download, because an NP that misses its download is sent a
    // reset next, and an answer to that would end the wait.
    driver->answer(NpddCall::cls_download, FakeNpdd::quiet(nps));
    driver->answer(NpddCall::cls_resetDownload, FakeNpdd::quiet(nps));
  }
  std::unique_ptr<PolicyModules> modules;
};

// Two suites share one fixture, so the download tests, which live on the virtual clock, can be
// selected by name.
class AnvilPolicy : public PolicyTest {};
class AnvilPolicyDownload : public PolicyTest {};

TEST_F(AnvilPolicy, AnAddIsRefusedForItsReasonAndTakenAtTheEdges) {
  struct Case {
    const char* what;
    uint8_t subscriber;
    uint32_t realm;
    uint8_t counterGiven;
    uint32_t counter;
    int status;
    const char* line;
  };
  // The cases sit on both sides of a limit: realm 254 is taken and 255 refused, counter 32767 is
  // taken and 32768 refused. 0xFFFFFFFF passes in spite of the range, since it asks for no
  // counter.
  const Case cases[] = {
      {"subscriber 251", 251, 3, 0, 0, 1, "invalid subscriber: 251 ??"},
      {"realm 255", 1, 255, 0, 0, 1, "bad realm: 255"},
      {"realm 254", 1, 254, 0, 0, 0, nullptr},
      {"counter 32767", 1, 3, 1, 32767, 0, nullptr},
      {"counter 32768", 1, 3, 1, 32768, 1, "Invalid counter specified: 32768 "},
      {"no counter", 1, 3, 1, 0xFFFFFFFF, 0, nullptr},
  };
  runPolicy([&] {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      const Added a = addRule({}, c.subscriber, c.realm, 0, c.counterGiven, c.counter);
      EXPECT_EQ(a.status, c.status);
      if (c.line) {
        EXPECT_EQ(ringCount(c.line), 1) << ring();
      }
      if (c.status == 0) {
        // No counter is kept as 0xFFFF in the rule's 16 bits. Where the request names none, the
        // expected value is 0, because the realm 254 case is the first add to succeed and gets the
        // pool's first index.
        const uint16_t expected = c.counter == 0xFFFFFFFF ? 0xFFFF : uint16_t(c.counter);
        EXPECT_EQ(rule(a.handle).counter, c.counterGiven ? expected : 0);
        EXPECT_EQ(rule(a.handle).category, 255) << "not per realm";
        EXPECT_EQ(rule(a.handle).key[K::kRealmValue], uint8_t(c.realm));
      }
    }
    // Three of the six cases are accepted; the refused ones leave neither a rule in the table nor
    // a count with the subscriber.
    EXPECT_EQ(rulesHeld(), 3u);
    EXPECT_EQ(limits(1).second, 3u);
  });
  runPolicy(
      [&] {
        // On NP 3 the same default rule that the master accepts is refused, and nothing reaches
        // the software table.
        EXPECT_EQ(addRule().status, 1);
        EXPECT_EQ(ringCount("This anvil isn't the policy master"), 1);
        EXPECT_EQ(rulesHeld(), 0u);
        using S = HalPolicyQueryStatsReq;
        ose::SIGNAL* stats = request(S::kNumber, S::kSize);
        ASSERT_NE(stats, nullptr);
        EXPECT_EQ(ose::get8(stats, HalHeader::kStatus), 1);
        EXPECT_EQ(ose::get32(stats, S::kNextDownloadId), 0u) << "no figures";
        ose::free_buf(&stats);
      },
      3);
}

TEST_F(AnvilPolicy, ASubscriberAtItsLimitIsRefusedWithTheEvent) {
  runPolicy([&] {
    uint16_t stored = 0;
    // Percentages are capped at 100, which stands for 32767 rules. One percent is 327.67 and is
    // cut to 327.
    EXPECT_EQ(setLimit(4, 150, &stored), 0);
    EXPECT_EQ(stored, 100);
    EXPECT_EQ(limits(4).first, 32767u);
    EXPECT_EQ(setLimit(4, 1), 0);
    EXPECT_EQ(limits(4).first, 327u);
    EXPECT_EQ(setLimit(251, 1), 1);
    ASSERT_EQ(addRule({}, 4).status, 0);
    ASSERT_EQ(addRule({}, 4).status, 0);
    // The limit drops to 0 while two rules exist. It is checked when a rule is added, so the third
    // add fails but the two rules remain and still count.
    EXPECT_EQ(setLimit(4, 0), 0);
    EXPECT_EQ(addRule({}, 4).status, 1);
    EXPECT_EQ(limits(4), (std::pair<uint32_t, uint32_t>{0, 2})) << "the rules above a lowered limit stay";
    ASSERT_EQ(events(kLimitEvent), 1);
    EXPECT_EQ(last(kLimitEvent)->word(kArg0), 0u) << "the limit";
    EXPECT_EQ(last(kLimitEvent)->word(kArg1), 4u) << "the subscriber";
    EXPECT_EQ(limits(5), (std::pair<uint32_t, uint32_t>{32767, 0})) << "others keep theirs";
  });
}

TEST_F(AnvilPolicy, EachActionBuildsItsSelectorAndKey) {
  struct Case {
    const char* what;
    RuleFill fill;
    uint8_t selector, permit;
    uint32_t data1, data2;
    uint8_t corralMask, extMask;
  };
  // The expected values follow the order of the Case fields: selector, permit, the two data words,
  // then the two key masks. Every redirect permits; only the deny case has 0 there.
  const Case cases[] = {
      {"ACL deny", [](uint8_t* r) { r[F::kFlt] = 1; }, npdd::NP_CLS_REDIRECT_NONE, 0, 0, 0, 0, 2},
      {"IpRedirect",
       [](uint8_t* r) {
         ose::put32(r, F::kAct, 1);
         ose::put32(r, F::kNhp, 0x0A000001);
         ose::put32(r, F::kIpi, kPort);
       },
       npdd::NP_CLS_REDIRECT_IP, 1, kPortHandle, 0x0A000001, 0, 2},
      {"IpNhRedirect",
       [](uint8_t* r) {
         ose::put32(r, F::kAct, 2);
         // Without an interface the next hop moves to the first data word and the second stays 0.
         ose::put32(r, F::kNho, 0x0A000002);
       },
       npdd::NP_CLS_REDIRECT_IP_NH, 1, 0x0A000002, 0, 1, 2},
      {"ViprRedirect to blade 2, port 65",
       [](uint8_t* r) {
         // The blade goes in from bit 16 and the port from bit 8: 2 << 16 | 65 << 8 is 0x24100.
         ose::put32(r, F::kAct, 3);
         r[F::kVFlags] = 1;
       },
       npdd::NP_CLS_REDIRECT_LOCAL_CP, 1, 2u << 16 | 65u << 8, 0, 1, 2},
      {"CORRAL",
       [](uint8_t* r) {
         // The subscriber and the index share one word: 7 << 16 | 0x1234 is 0x71234. This is the
         // one case whose extension mask is 1 instead of 2.
         ose::put32(r, F::kAct, 4);
         r[F::kSub] = 7;
         ose::put16(r, F::kPcb, 0x1234);
         r[F::kCFlags] = 3;
       },
       npdd::NP_CLS_REDIRECT_SLB, 1, 7u << 16 | 0x1234, 0, 1, 1},
  };
  runPolicy([&] {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      const Added a = addRule(c.fill);
      ASSERT_EQ(a.status, 0);
      const auto r = rule(a.handle);
      EXPECT_EQ(r.action[Act::kSelector], c.selector);
      EXPECT_EQ(r.action[Act::kPermit], c.permit);
      EXPECT_EQ(ose::get32(r.action, Act::kData1), c.data1);
      EXPECT_EQ(ose::get32(r.action, Act::kData2), c.data2);
      EXPECT_EQ(r.key[K::kCorralMask], c.corralMask);
      EXPECT_EQ(r.key[K::kExtMask], c.extMask);
      EXPECT_EQ(r.action[Act::kType], c.selector == npdd::NP_CLS_REDIRECT_NONE ? 1 : 6) << "the class's type";
    }
    // An unknown ifIndex, action or description.
    EXPECT_EQ(addRule([](uint8_t* r) {
                ose::put32(r, F::kAct, 1);
                ose::put32(r, F::kIpi, 0x80000099);
              }).status,
              1);
    // The trace prints the ifIndex in decimal and hex; 2147483801 is 0x80000099, which has no
    // entry in the port module's table.
    EXPECT_EQ(ringCount("invalid ip interface 2147483801 (0x80000099)"), 1);
    EXPECT_EQ(addRule([](uint8_t* r) { ose::put32(r, F::kAct, 9); }).status, 1);
    EXPECT_EQ(ringCount("invalid ruleActionType: 9"), 1);
    EXPECT_EQ(addRule([](uint8_t* r) { ose::put32(r, F::kDes, 7); }).status, 1);
    EXPECT_EQ(ringCount("invalid ruleDescType: 7"), 1);
    // The five accepted rules hold counters 0 to 4. Had a refused rule kept its own, the next
    // index would be above 5.
    act([&] { EXPECT_EQ(policy().counterPool.allocFromPool(), 5u) << "the refused rules' counters went back"; });
    // The ingress context's low 12 bits.
    const Added ctx = addRule([](uint8_t* r) { ose::put32(r, F::kIif, 0x12345); });
    // 0x12345 & 0xFFF is 0x345. The bits above the low 12 are dropped without a refusal.
    EXPECT_EQ(ose::get16(rule(ctx.handle).key, K::kInCtxMask), 0xFFF);
    EXPECT_EQ(ose::get16(rule(ctx.handle).key, K::kInCtxValue), 0x345);
    EXPECT_EQ(ose::get16(rule(ctx.handle).key, K::kOutCtxMask), 0) << "eif 0 matches any";
  });
}

TEST_F(AnvilPolicy, ARemovalChecksTheOwnerAndFreesTheCounterUnlessKept) {
  runPolicy([&] {
    // The two rules get counters 0 and 1, and the rule of subscriber 3 below gets counter 2. The
    // pool checks at the end rest on this order.
    const Added a = addRule({}, 2), b = addRule({}, 2);
    ASSERT_EQ(addRule({}, 3).status, 0);
    EXPECT_EQ(removeRule(a.handle, 3), 1) << "another subscriber's rule";
    EXPECT_EQ(rulesHeld(), 3u);
    EXPECT_EQ(removeRule(a.handle, 2), 0);
    // The last argument keeps the counter: the rule goes and the subscriber's count falls, but the
    // index stays taken.
    EXPECT_EQ(removeRule(b.handle, 2, 1), 0);
    EXPECT_EQ(limits(2).second, 0u);
    EXPECT_EQ(limits(3).second, 1u);
    EXPECT_EQ(removeRule(0, 3), 1);
    EXPECT_EQ(ringCount("NULL policy handle"), 1);
    act([&] {
      // The pool gives 0, freed with rule a, and then 3: index 1 was kept at b's removal and 2
      // still belongs to subscriber 3's rule.
      EXPECT_EQ(policy().counterPool.allocFromPool(), a.counter) << "freed";
      EXPECT_EQ(policy().counterPool.allocFromPool(), 3u) << "b's counter kept";
    });
  });
}

TEST_F(AnvilPolicy, HitCountsSumTheNpsAndOneQueryRunsAtATime) {
  using H = HalPolicyQueryRuleHitsReq;
  runPolicy([&] {
    const Added a = addRule();
    FakeNpdd::Answer hits;
    hits.build = [](const FakeNpdd::Call& c, uint32_t np, FakeNpdd::Upcall& u) {
      // An answer is 16 bytes with the counter's index at offset 4 and the hits at offset 8. The
      // index is copied from the call, since an answer is matched to its query by it.
      u.data.assign(16, 0);
      ose::put16(u.data.data(), 4, ose::get16(c.records.data(), 0));
      ose::put32(u.data.data(), 8, np == 2 ? 5 : 7);
    };
    // The delay keeps the first query open while the second arrives; without it the first could be
    // finished and the second would be accepted.
    hits.delayMs = 100;
    driver->answer(NpddCall::cls_getRuleHitCount, hits);
    // Sends without waiting for the reply, so two queries can overlap. Clearing starts at byte 4
    // because the first four hold the signal number.
    const auto ask = [&](uint32_t handle) {
      ose::SIGNAL* sig = ose::alloc(H::kSize, H::kNumber);
      std::memset(reinterpret_cast<uint8_t*>(sig) + 4, 0, H::kSize - 4);
      ose::put32(sig, H::kHandle, handle);
      ose::send(&sig, process->pid);
    };
    ask(a.handle);
    ask(a.handle);
    // The refusal comes at once and the real answer after 100 ms, so the second query's reply is
    // received first.
    ose::SIGNAL* second = ose::receive_w_tmo(1000, ose::kAnySignal);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(ose::get8(second, HalHeader::kStatus), 1) << "a query of the counter runs";
    EXPECT_EQ(ose::get32(second, HalHeader::kReturnCode), 1u);
    ose::free_buf(&second);
    ose::SIGNAL* first = ose::receive_w_tmo(1000, ose::kAnySignal);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(ose::get8(first, HalHeader::kStatus), 0);
    // The total is 64 bits wide and this reads its low word: 5 from NP 2 and 7 from NP 3 make 12.
    EXPECT_EQ(ose::get32(first, H::kHits + 4), 12u);
    ose::free_buf(&first);

    // With one NP silent the query fails with code 209 and doesn't report NP 2's share as if it
    // were the total.
    driver->answer(NpddCall::cls_getRuleHitCount, FakeNpdd::quiet(kNp3));
    ask(a.handle);
    ose::SIGNAL* lost = ose::receive_w_tmo(60000, ose::kAnySignal);
    ASSERT_NE(lost, nullptr);
    EXPECT_EQ(ose::get8(lost, HalHeader::kStatus), 1);
    EXPECT_EQ(ose::get32(lost, HalHeader::kReturnCode), 209u);
    ose::free_buf(&lost);

    // A rule without a counter counts nothing.
    act([&] {
      // Drains the pool, so the next rule finds no index left. The add must still succeed, since a
      // counter is not a condition for a rule.
      while (policy().counterPool.allocFromPool() != SvcMod_Index_Pool::kNoIndex) {
      }
    });
    const Added none = addRule();
    ASSERT_EQ(none.status, 0) << "installed without a counter";
    EXPECT_EQ(none.counter, 0xFFFFFFFFu);
    ose::SIGNAL* zero =
        request(H::kNumber, H::kSize, [&](ose::SIGNAL* sig) { ose::put32(sig, H::kHandle, none.handle); });
    ASSERT_NE(zero, nullptr);
    // NP 3 is still silent here, so a query that waited for the NPs would fail with 209 as above.
    // Success shows that the zero is answered without them.
    EXPECT_EQ(ose::get8(zero, HalHeader::kStatus), 0);
    EXPECT_EQ(ose::get32(zero, H::kHits + 4), 0u);
    ose::free_buf(&zero);
  });
}

// The classifier's answers as a faulty NP might give them: each is traced
// and dropped, nothing read past its data.
TEST_F(AnvilPolicy, AnswersWithShortDataOrAnotherKeyAreDropped) {
  using H = HalPolicyQueryRuleHitsReq;
  runPolicy([&] {
    const Added a = addRule();
    // Returns the code and the hits of one query: the code is 0 when the status is good, and 9
    // when no reply came within `wait`.
    const auto query = [&](ose::OSTIME wait) {
      ose::SIGNAL* sig = ose::alloc(H::kSize, H::kNumber);
      std::memset(reinterpret_cast<uint8_t*>(sig) + 4, 0, H::kSize - 4);
      ose::put32(sig, H::kHandle, a.handle);
      ose::send(&sig, process->pid);
      ose::SIGNAL* reply = ose::receive_w_tmo(wait, ose::kAnySignal);
      std::pair<uint32_t, uint64_t> got{9, 0};
      if (reply) {
        got = {ose::get8(reply, HalHeader::kStatus) ? ose::get32(reply, HalHeader::kReturnCode) : 0,
               ose::get64(reply, H::kHits)};
        ose::free_buf(&reply);
      }
      return got;
    };
    // NP 2 answers without the counter's index, NP 3 for another counter:
    // neither reaches the query, which ends unanswered.
    FakeNpdd::Answer foreign;
    foreign.build = [](const FakeNpdd::Call& c, uint32_t np, FakeNpdd::Upcall& u) {
      // The index takes bytes 4 and 5, so an answer of 5 bytes ends in the middle of it. NP 3's
      // answer is long enough but names the next counter.
      u.data.assign(np == 2 ? 5 : 16, 0);
      if (np == 3) ose::put16(u.data.data(), 4, uint16_t(ose::get16(c.records.data(), 0) + 1));
    };
    driver->answerNext(NpddCall::cls_getRuleHitCount, foreign);
    EXPECT_EQ(query(60000).first, 209u);
    EXPECT_EQ(ringCount("rule count answer of 5 bytes from NP 2 dropped"), 1);

    // NP 2's answer names the counter but lacks its hits: only NP 3's count.
    FakeNpdd::Answer cut;
    // Twelve bytes hold the index but not the whole hit count, which ends at byte 16. The answer
    // therefore still counts as NP 2's reply and lets the query end, adding nothing to the sum.
    cut.build = [](const FakeNpdd::Call& c, uint32_t np, FakeNpdd::Upcall& u) {
      u.data.assign(np == 2 ? 12 : 16, 0);
      ose::put16(u.data.data(), 4, ose::get16(c.records.data(), 0));
      if (np == 3) ose::put32(u.data.data(), 8, 7);
    };
    driver->answerNext(NpddCall::cls_getRuleHitCount, cut);
    const auto [rc, hits] = query(60000);
    EXPECT_EQ(rc, 0u);
    EXPECT_EQ(hits, 7u);
    EXPECT_EQ(ringCount("answer of 12 bytes, 16 needed"), 1);

    // A failed download whose answer carries no detail, and an answer of a
    // type the classifier never sends.
    FakeNpdd::Answer failed;
    // NP 2 completes with code 0x20 but sends one byte of data, so the detail is traced as 0. NP 3
    // completes with type 99, which the module doesn't know.
    failed.code(2, 0x20).build = [](const FakeNpdd::Call&, uint32_t np, FakeNpdd::Upcall& u) {
      u.data.assign(np == 2 ? 1 : 4, 0);
      if (np == 3) u.fields.type = 99;
    };
    driver->answerNext(NpddCall::cls_download, failed);
    ASSERT_EQ(addRule().status, 0);
    // A change starts a timer of 5 seconds before the download, so 5500 ms is enough for the call
    // and its answers.
    ose::delay(5500);
    EXPECT_EQ(ringCount("NP_CLS_ASYN_DOWNLOAD; LUDEF 0, cc: 0x20"), 1);
    EXPECT_EQ(ringCount("unexpected cls upcall 99"), 1);
    EXPECT_EQ(events(kUpdateFailedEvent), 1);
  });
}

TEST_F(AnvilPolicy, ASearchTracesEachRuleItMatches) {
  using S = HalPolicySearchReq;
  runPolicy([&] {
    // This rule leaves its address ranges open, so it matches the search below; its subscriber and
    // index reappear in the trace.
    ASSERT_EQ(addRule([](uint8_t* r) {
                ose::put32(r, F::kAct, 4);
                r[F::kSub] = 7;
                ose::put16(r, F::kPcb, 0x1A);
              }).status,
              0);
    ASSERT_EQ(addRule([](uint8_t* r) { ose::put32(r, F::kDal, 0x0B000000); }).status, 0);
    ASSERT_EQ(status(S::kNumber, S::kSize,
                     [](ose::SIGNAL* sig) {
                       ose::put32(sig, S::kRealm, 3);
                       ose::put32(sig, S::kDestination, 0x0A000001);
                       ose::put32(sig, S::kType, 0);
                       ose::put8(sig, S::kFirst, 6);
                     }),
              0);
    EXPECT_EQ(ringCount("Policy search results: handle:"), 1) << "the second rule's range leaves 10.0.0.1 out";
    EXPECT_EQ(ringCount("Redirect to FULCRUM function, Subscriber: 7, PCBIndex: 0x1A"), 1);
    // A search of a type the module doesn't know fails and is traced by its number.
    EXPECT_EQ(status(S::kNumber, S::kSize, [](ose::SIGNAL* sig) { ose::put32(sig, S::kType, 4); }), 1);
    EXPECT_EQ(ringCount("unrecognized search type (4)??"), 1);
  });
}

TEST_F(AnvilPolicy, RequestsShorterThanTheirLayoutsAreRefused) {
  runPolicy([&] {
    // The sizes are below what each request's layout needs, so the module must refuse with
    // INVALID_ARG before it reads the missing fields.
    const std::pair<ose::SIGSELECT, ose::OSBUFSIZE> shortOnes[] = {{A::kNumber, 115},
                                                                   {Rm::kNumber, 47},
                                                                   {HalPolicySearchReq::kNumber, 59},
                                                                   {HalPolicyQuerySubLimitsReq::kNumber, 2035},
                                                                   {HalPolicyQueryStatsReq::kNumber, 111}};
    for (const auto& [number, size] : shortOnes) {
      SCOPED_TRACE(number);
      ose::SIGNAL* reply = request(number, size);
      ASSERT_NE(reply, nullptr);
      EXPECT_EQ(ose::get8(reply, HalHeader::kStatus), 1);
      EXPECT_EQ(ose::get32(reply, HalHeader::kReturnCode), uint32_t(INVALID_ARG));
      ose::free_buf(&reply);
    }
    // The short add carried no usable rule and must not leave one behind.
    EXPECT_EQ(rulesHeld(), 0u);
  });
}

// A client process of a realm: adds `rules` per-realm rules, then ends.
void client_adds(ose::PROCESS module, uint32_t realm, uint32_t rules, uint8_t subscriber = 1) {
  // Per-realm rules are tied to the process that sends them. That is why tests run this in a
  // process of its own, whose end the module can notice.
  for (uint32_t n = 0; n < rules; ++n) {
    ose::SIGNAL* reply = ose::test::ask(module, A::kNumber, A::kSize, A::kNumber + 1, [&](ose::SIGNAL* sig) {
      ose::put8(sig, A::kSubscriber, subscriber);
      ose::put32(sig, A::kRealm, realm);
      any_rule(reinterpret_cast<uint8_t*>(sig) + A::kRule);
      ose::put8(sig, A::kAttach, 1);
    });
    // The status is not looked at here; the tests judge the outcome from the limits and the rule
    // table.
    if (reply) ose::free_buf(&reply);
  }
}

TEST_F(AnvilPolicy, AClientsDeathDeletesItsRealmsRulesAndGivesTheirCountsBack) {
  runPolicy([&] {
    // One client's 100 rules fit under the limit, but ten rounds make 1000. If deaths gave no
    // counts back, the fourth round would run into the limit of 327.
    ASSERT_EQ(setLimit(1, 1), 0);  // 327 rules
    const ose::PROCESS module = process->pid;
    for (int restart = 0; restart < 10; ++restart) {
      ose::PROCESS client = ose::test::spawn("ip_layer", 20, [&] { client_adds(module, 9, 100); });
      // The client's function refers to variables of this test, so the test must wait for its end
      // before it goes on.
      ASSERT_TRUE(endsWithin(client, 60000));
      settle();
      ASSERT_EQ(limits(1).second, 0u) << "restart " << restart;
    }
    EXPECT_EQ(rulesHeld(), 0u);
    // A clean-up selects the static table once, whatever the number of rules: 10 calls for 1000
    // deletions.
    EXPECT_EQ(callsOf(NpddCall::cls_selectStaticTable), 10u);
    // Each clean-up restarted the timer: the deletions went out.
    ose::delay(5500);
    act([&] { EXPECT_EQ(policy().lastGoodDownloadId, policy().lastDownloadId); });
    EXPECT_GE(callsOf(NpddCall::cls_download), 1u);
    // The lowest index is free again after 1000 rules came and went.
    act([&] { EXPECT_EQ(policy().counterPool.allocFromPool(), 0u) << "every counter back"; });
    // A second client of the realm is traced, its rules still added.
    ASSERT_EQ(addRule({}, 1, 9, 1).status, 0);
    ose::PROCESS second = ose::test::spawn("second", 20, [&] { client_adds(module, 9, 1); });
    ASSERT_TRUE(endsWithin(second, 60000));
    EXPECT_EQ(ringCount("two clients adding the policies for the same realm"), 1);
    // The second process has ended, yet both rules remain: the realm's clean-up follows its first
    // client, which is the test.
    EXPECT_EQ(rulesHeld(), 2u) << "the first client lives";
  });
}

TEST_F(AnvilPolicy, AClientWhoDiesWhileItsRealmIsSuspendedLetsTheDownloadsGoOn) {
  using D = HalPolicyManageDownloadReq;
  runPolicy([&] {
    ose::delay(6000);  // the NPs' own first download
    const ose::PROCESS module = process->pid;
    ose::PROCESS client = ose::test::spawn("ip_layer", 20, [&] {
      // The client ends with its realm suspended and never resumes it. Its death has to lift the
      // suspension, or the deletions of its own rules would never reach the NPs.
      client_adds(module, 9, 3);
      ose::SIGNAL* reply = ose::test::ask(module, D::kNumber, D::kSize, D::kNumber + 1, [](ose::SIGNAL* sig) {
        ose::put32(sig, D::kRealm, 9);
        ose::put8(sig, D::kSuspend, 1);
      });
      if (reply) ose::free_buf(&reply);
    });
    ASSERT_TRUE(endsWithin(client, 60000));
    driver->calls.clear();
    // A rule of another realm waits for no suspended one.
    ASSERT_EQ(addRule().status, 0);
    ose::delay(5500);
    EXPECT_EQ(callsOf(NpddCall::cls_download), 1u) << "the deletions and the new rule went out";
    act([&] {
      // This is 0 again although no resume was ever sent.
      EXPECT_EQ(policy().m_suspendDownload, 0u);
      EXPECT_EQ(policy().lastGoodDownloadId, policy().lastDownloadId);
    });
    EXPECT_EQ(rulesHeld(), 1u);
  });
}

// ---------------------------------------------------------------------------
// Downloads

TEST_F(AnvilPolicyDownload, ABurstOfChangesCostsOneDownload) {
  runPolicy([&] {
    // Six seconds cover the 5-second timer and the answers, so the first download is out of the
    // way before calls are counted.
    ose::delay(6000);  // the NPs' own first download
    driver->calls.clear();
    for (int n = 0; n < 20; ++n) {
      ASSERT_EQ(addRule().status, 0);
      // Each change restarts the 5-second timer, and the next one comes after 4 seconds, so the
      // timer doesn't run out during the 80 seconds of the loop.
      ose::delay(4000);
    }
    EXPECT_EQ(callsOf(NpddCall::cls_download), 0u);
    // With the 4 seconds that ended the loop this makes 5.5 since the last change, just past the
    // timer.
    ose::delay(1500);
    const auto downloads = driver->callsOf(NpddCall::cls_download);
    ASSERT_EQ(downloads.size(), 1u);
    EXPECT_EQ(downloads[0].targets, kNp2 | kNp3);
    act([&] { EXPECT_EQ(policy().lastGoodDownloadId, policy().lastDownloadId); });
  });
}

TEST_F(AnvilPolicyDownload, AStreamOfChangesDownloadsAboutEvery300Seconds) {
  runPolicy([&] {
    ose::delay(6000);
    driver->calls.clear();
    std::vector<ose::OSTIME> at;
    const ose::OSTICK start = ose::get_ticks();
    // 160 changes 4 seconds apart span 640 seconds, enough for two downloads at about 300 and 600.
    // Restarting the timer alone would put them off until the stream ends.
    for (int n = 0; n < 160; ++n) {
      // The counter 0xFFFFFFFF asks for none, so the stream of rules takes nothing from the
      // counter pool.
      ASSERT_EQ(addRule({}, 1, 3, 0, 1, 0xFFFFFFFF).status, 0);
      ose::delay(4000);
      // The count is sampled once per 4-second step, so a time can be late by one step; the
      // tolerance of 10 seconds below covers that.
      if (callsOf(NpddCall::cls_download) > at.size()) at.push_back(ose::get_ticks() - start);
    }
    ASSERT_EQ(at.size(), 2u);
    EXPECT_NEAR(double(at[0]), 300000.0, 10000.0);
    EXPECT_NEAR(double(at[1] - at[0]), 300000.0, 10000.0);
  });
}

TEST_F(AnvilPolicyDownload, ASuspendedRealmHoldsDownloadsAndItsResumeNamesTheNextId) {
  using D = HalPolicyManageDownloadReq;
  using S = HalPolicyQueryStatsReq;
  runPolicy([&] {
    ose::delay(6000);
    driver->calls.clear();
    // Suspends or resumes realm 3 and returns the download ID in the reply, or 0 without a reply.
    const auto manage = [&](uint8_t suspend) {
      ose::SIGNAL* reply = request(D::kNumber, D::kSize, [&](ose::SIGNAL* sig) {
        ose::put32(sig, D::kRealm, 3);
        ose::put8(sig, D::kSuspend, suspend);
      });
      const uint32_t id = reply ? ose::get32(reply, D::kDownloadId) : 0;
      if (reply) ose::free_buf(&reply);
      return id;
    };
    manage(1);
    for (int n = 0; n < 5; ++n) ASSERT_EQ(addRule().status, 0);
    // Thirty seconds is six times the timer, so a download that was merely delayed would have
    // shown up by now.
    ose::delay(30000);
    EXPECT_EQ(callsOf(NpddCall::cls_download), 0u);
    EXPECT_GE(ringCount("Downloads are currently suspended, m_suspendDownload: 1"), 5);
    // The resume answers with the ID of the download that will carry the held changes. A client
    // can wait until the statistics report that ID as completed, as the checks below do.
    const uint32_t n = manage(0);
    ose::delay(5500);
    ASSERT_EQ(callsOf(NpddCall::cls_download), 1u);
    ose::SIGNAL* stats = request(S::kNumber, S::kSize);
    ASSERT_NE(stats, nullptr);
    EXPECT_EQ(ose::get8(stats, HalHeader::kStatus), 0);
    EXPECT_EQ(ose::get32(stats, S::kLastCompleted), n);
    EXPECT_EQ(ose::get32(stats, S::kNextDownloadId), n + 1);
    EXPECT_EQ(ose::get32(stats, S::kCounters), 5u) << "numberOfRules";
    ose::free_buf(&stats);
  });
}

TEST_F(AnvilPolicyDownload, ASilentNpIsResetAfterFiveExpiriesAndItsRemovalEndsTheWait) {
  runPolicy([&] {
    // NP 3 is silenced before the first download goes out, so the download that hangs is number 1.
    silence(kNp3);
    ose::delay(6000);
    // Each change while the download waits lets the timer expire once more.
    for (int expiry = 1; expiry < 5; ++expiry) {
      ASSERT_EQ(addRule().status, 0);
      ose::delay(5500);
    }
    EXPECT_EQ(events(kUpdateFailedEvent), 0);
    EXPECT_EQ(callsOf(NpddCall::cls_resetDownload), 0u);
    ASSERT_EQ(addRule().status, 0);
    ose::delay(5500);
    EXPECT_EQ(events(kUpdateFailedEvent), 1);
    ASSERT_EQ(callsOf(NpddCall::cls_resetDownload), 1u);
    // The reset goes to NP 3 alone, since NP 2 answered and has nothing to recover from.
    EXPECT_EQ(driver->callsOf(NpddCall::cls_resetDownload)[0].targets, kNp3);
    act([&] {
      EXPECT_EQ(policy().lastBadDownloadId, 1u);
      EXPECT_EQ(policy().m_npsAwaitingReset, kNp3);
      // The module holds new downloads while an NP owes a reset answer. Removing NP 3 takes it out
      // of that wait.
      policy().removeNp(kNp3);
    });
    driver->calls.clear();
    // No further rule is added: the changes made during the wait are still pending and go out as
    // download 2.
    ose::delay(5500);
    const auto downloads = driver->callsOf(NpddCall::cls_download);
    ASSERT_EQ(downloads.size(), 1u) << "the reset wait ended";
    EXPECT_EQ(downloads[0].targets, kNp2);
    act([&] { EXPECT_EQ(policy().lastGoodDownloadId, 2u); });
  });
}

TEST_F(AnvilPolicyDownload, AResetNoNpAnswersIsGivenUpAndTheOthersDownload) {
  runPolicy([&] {
    silence(kNp3);
    ose::delay(6000);
    // Five expiries, as in the test before, bring NP 3 to its reset, which it leaves unanswered
    // too.
    for (int expiry = 1; expiry <= 5; ++expiry) {
      ASSERT_EQ(addRule().status, 0);
      ose::delay(5500);
    }
    ASSERT_EQ(callsOf(NpddCall::cls_resetDownload), 1u);
    driver->calls.clear();
    // The reset is also given five expiries, 25 seconds; the rest lets the following download go
    // out. No changes are needed here to keep the timer running.
    ose::delay(5 * 5000 + 5500);
    EXPECT_EQ(events(kUpdateFailedEvent), 2) << "the download and its reset";
    const auto downloads = driver->callsOf(NpddCall::cls_download);
    ASSERT_EQ(downloads.size(), 1u);
    EXPECT_EQ(downloads[0].targets, kNp2) << "the silent NP left out";
    // A download counts as good only when the NPs present all have it, so NP 2's success alone
    // doesn't raise lastGoodDownloadId.
    act([&] { EXPECT_LT(policy().lastGoodDownloadId, policy().lastDownloadId) << "NP 3 runs the old rules"; });
  });
}

// The reset's answer comes after all: the NP takes the next download, which
// is the first good one since.
TEST_F(AnvilPolicyDownload, AnNpGivenUpThatAnswersItsResetAtLastTakesTheNextDownload) {
  runPolicy([&] {
    driver->answer(NpddCall::cls_download, FakeNpdd::quiet(kNp3));
    FakeNpdd::Answer late;
    // The answer takes 60 seconds, well past the 25 after which the reset is given up, so it
    // reaches a module that has already gone on without NP 3.
    driver->answer(NpddCall::cls_resetDownload, late.after(60000));
    ose::delay(6000);
    for (int expiry = 1; expiry <= 5; ++expiry) {
      ASSERT_EQ(addRule().status, 0);
      ose::delay(5500);
    }
    ASSERT_EQ(callsOf(NpddCall::cls_resetDownload), 1u);
    driver->calls.clear();
    ose::delay(5 * 5000 + 5500);
    // This download leaves NP 3 out. Its ID is kept to show that a newer one follows.
    ASSERT_EQ(driver->callsOf(NpddCall::cls_download).size(), 1u);
    const uint32_t withoutNp3 = [&] {
      uint32_t id = 0;
      act([&] { id = policy().lastDownloadId; });
      return id;
    }();
    // NP 3 answers downloads again from here on. This must be in place before its late reset
    // answer arrives, since that answer leads to the next download.
    driver->answer(NpddCall::cls_download, FakeNpdd::Answer{});
    driver->calls.clear();
    // About 30 of the reset's 60 seconds have passed, so its answer comes midway through this
    // wait, with ample time left for the timer and the download.
    ose::delay(60000);
    const auto downloads = driver->callsOf(NpddCall::cls_download);
    ASSERT_EQ(downloads.size(), 1u) << "the one after the reset's answer";
    EXPECT_EQ(downloads[0].targets, kNp2 | kNp3);
    act([&] {
      EXPECT_GT(policy().lastDownloadId, withoutNp3);
      // With both NPs on the same download, the last good ID catches up with the last one sent.
      EXPECT_EQ(policy().lastGoodDownloadId, policy().lastDownloadId);
    });
  });
}

TEST_F(AnvilPolicyDownload, AFailedDownloadCallTriesAgainOnTheTimer) {
  runPolicy([&] {
    // The call itself is refused once, so no NP ever answers. This takes a different path from a
    // download that goes out and then fails.
    driver->answerNext(NpddCall::cls_download, FakeNpdd::refuse(npdd::NP_RC_BADPARMS));
    ose::delay(6000);
    EXPECT_EQ(events(kUpdateFailedEvent), 1);
    act([&] { EXPECT_EQ(policy().lastBadDownloadId, 1u); });
    // No rule is added in between: the failure alone must restart the timer. The refused call is
    // counted as well, hence two.
    ose::delay(5500);
    EXPECT_EQ(callsOf(NpddCall::cls_download), 2u);
    // The retry runs under a new ID; number 1 stays recorded as the bad one.
    act([&] { EXPECT_EQ(policy().lastGoodDownloadId, 2u); });
  });
}

}  // namespace
}  // namespace hal::test
