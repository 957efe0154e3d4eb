// The object rules and cookie-persistence profiles through the broker, with
// the policy compiler's stand-in in the test's kernel: a predicate through
// the lint, a rule replayed while no compiler runs, the rule editor's check,
// a cookie's expiry and domain, and the duplicate cookies of one service.

#include <gtest/gtest.h>

#include <ostream>

#include "agent_fixture.h"
#include "l4_fixture.h"
#include "strata/babel/babel_signals.h"
#include "strata/babel/fake_babel.h"
#include "strata/corral/corral_objrules.h"
#include "strata/corral/corral_policies.h"

namespace strata::test {
namespace {

using OR = ObjectRulesBaseTable;
using CP = CookiePersistenceBaseTable;
using QP = RequestPolicyTableBaseTable;
using babel::test::FakeBabel;
using babel::test::FakeLint;

// The tag, 256 plus the field's index, has to precede the value.
void put_text(cairn_SignalBuffer& b, unsigned fx, const std::string& value) {
  b.putTag(256 + fx);
  toSignal(value, b);
}

class CorralObjectRules : public CorralL4Services {
 protected:
  // Each call addresses the same row, index 1 with the name "rule", so a create and the modifies
  // after it work on one record. In these tests 0 means accepted and 35 refused; the message
  // number tells the reasons apart.
  uint32_t rule(ose::SIGSELECT op, const std::string& predicate, uint32_t* message = nullptr) {
    return ask(
        op, "ObjectRules", kTestVSwitch,
        [&](cairn_SignalBuffer& b) {
          key(b, OR::name_fx, 1, "rule");
          put_text(b, OR::predicate_fx, predicate);
        },
        message);
  }
  // An empty function, which a nullptr argument becomes, sends the key alone and leaves every
  // other field of the profile at its default.
  uint32_t profile(ose::SIGSELECT op, const char* name, uint32_t index,
                   const std::function<void(cairn_SignalBuffer&)>& fields, uint32_t* message = nullptr) {
    return ask(
        op, "CookiePersistence", kTestVSwitch,
        [&](cairn_SignalBuffer& b) {
          key(b, CP::name_fx, index, name);
          if (fields) fields(b);
        },
        message);
  }
  // Looked up anew at each call, so null means that the table holds no such row at that moment.
  static const ObjectRuleTableStruct* record(CorralProcess& process) {
    return process.corral->objectRules->entities.findEntity(uint16_t(1));
  }
  static const CookiePersistenceTableStruct* cookie(CorralProcess& process, uint16_t index) {
    return process.corral->cookieProfiles->entities.findEntity(index);
  }
};

TEST_F(CorralObjectRules, APredicateGoesThroughTheLint) {
  start([&](CorralProcess& process) {
    provision();
    FakeBabel babel(kTestVSwitch);
    // The answers are keyed by the exact predicate text: whether it passes, the error text and the
    // variables it depends on. A text without an entry passes, as the 512 characters further down
    // do.
    babel.lints["bad"] = {false, "syntax error at 1", {}, ""};
    babel.lints["http.url == $v"] = {true, "", {{"v"}, {}, {"d"}}, ""};
    babel.start();
    uint32_t message = 0;
    // The limit is 512 characters. One more is refused with message 6 before the compiler is
    // involved, while a predicate the compiler rejects gives message 3.
    EXPECT_EQ(rule(cairn::CAIRN_CREATE, std::string(513, 'p'), &message), 35u);
    EXPECT_EQ(message, 6u);
    EXPECT_EQ(babel.count(babel::kBabelLint), 0) << "too long to ask the compiler";

    EXPECT_EQ(rule(cairn::CAIRN_CREATE, "bad", &message), 35u);
    EXPECT_EQ(message, 3u);
    EXPECT_EQ(failuresOf(corral_evt_or_config_failed),
              (std::vector<std::string>{"predicate too long", "predicate error"}));
    EXPECT_EQ(record(process), nullptr);

    // A create works for the same row because neither refused create has left a record behind.
    ASSERT_EQ(rule(cairn::CAIRN_CREATE, "http.url == $v"), 0u);
    ASSERT_NE(record(process), nullptr);
    EXPECT_EQ(record(process)->deps.parsedVariables, (std::vector<std::string>{"v"}));
    EXPECT_EQ(record(process)->deps.derivedVariables, (std::vector<std::string>{"d"}));
    EXPECT_TRUE(record(process)->pendingDeps.parsedVariables.empty()) << "committed";
    EXPECT_TRUE(process.corral->objectRuleExists("rule"));
    // The same predicate again is not asked about.
    const int asked = babel.count(babel::kBabelLint);
    EXPECT_EQ(rule(cairn::CAIRN_MODIFY, "http.url == $v"), 0u);
    EXPECT_EQ(babel.count(babel::kBabelLint), asked);
    EXPECT_EQ(rule(cairn::CAIRN_MODIFY, std::string(512, 'p')), 0u);
    EXPECT_EQ(record(process)->predicate, std::string(512, 'p'));

    // Without a compiler nothing is accepted.
    babel.kill();
    // A missing compiler gives the same message 3 as a rejected predicate, and the refused modify
    // leaves the stored predicate as it was.
    EXPECT_EQ(rule(cairn::CAIRN_MODIFY, "http.host == $w", &message), 35u);
    EXPECT_EQ(message, 3u);
    EXPECT_EQ(record(process)->predicate, std::string(512, 'p'));
  });
}

TEST_F(CorralObjectRules, ARuleReplayedWithoutTheCompilerIsLintedWhenItAppears) {
  start([&](CorralProcess& process) {
    provision();
    {
      // The first compiler lives in this block only and is killed at its end, so the second
      // process starts and replays with none running.
      FakeBabel babel(kTestVSwitch);
      babel.lints["http.url == $v"] = {true, "", {{"v"}, {}, {}}, ""};
      babel.start();
      ASSERT_EQ(rule(cairn::CAIRN_CREATE, "http.url == $v"), 0u);
      babel.kill();
    }
    send_new(TestCorral::kQuit, process.pid);
    // The first process has to be gone before a second one is started for the same virtual switch.
    ASSERT_TRUE(await([&] { return process.corral == nullptr; }));
    CorralProcess again(kTestVSwitch);
    // The record is looked up only once cairnInitComplete is set; before that the replay may not
    // have reached it.
    ASSERT_TRUE(await([&] { return again.corral->cairnInitComplete != 0; }));
    ASSERT_NE(record(again), nullptr) << "kept, not refused";
    EXPECT_EQ(record(again)->predicate, "http.url == $v");
    EXPECT_TRUE(record(again)->unlinted);
    // The table holds the rule, yet objectRuleExists denies it while unlinted is set, so a lookup
    // in the table alone does not tell whether a rule may be used.
    EXPECT_FALSE(again.corral->objectRuleExists("rule")) << "not in use before its lint";

    FakeBabel babel(kTestVSwitch);
    babel.lints["http.url == $v"] = {true, "", {{"v"}, {}, {}}, ""};
    babel.start();
    // Nobody writes the rule again here. The flag clears because the layer itself asks the
    // compiler that has just appeared.
    ASSERT_TRUE(await([&] { return !record(again)->unlinted; }, 2000));
    EXPECT_EQ(record(again)->deps.parsedVariables, (std::vector<std::string>{"v"}));
    EXPECT_TRUE(again.corral->objectRuleExists("rule"));
    babel.kill();
  });
}

TEST_F(CorralObjectRules, TheRuleEditorsCheckKeepsNothing) {
  start([&](CorralProcess& process) {
    provision();
    FakeBabel babel(kTestVSwitch);
    babel.lints["bad"] = {false, "no such field", {}, ""};
    babel.start();
    // The request carries the rule's text alone, without a key.
    const auto test = [&](const std::string& text, uint32_t* message) {
      return ask(
          cairn::CAIRN_CREATE, "www_vsw_testRule", kTestVSwitch,
          [&](cairn_SignalBuffer& b) { put_text(b, www_vsw_testRuleBaseTable::ruleText_fx, text); }, message);
    };
    uint32_t message = 0;
    // The message numbers are this table's own: 3 for a text that is too long and 2 for a failed
    // lint, where ObjectRules gives 6 and 3.
    EXPECT_EQ(test(std::string(513, 'p'), &message), 35u);
    EXPECT_EQ(message, 3u);
    EXPECT_EQ(test("bad", &message), 35u);
    EXPECT_EQ(message, 2u);
    EXPECT_EQ(test("good", &message), 0u);
    // Two lints for three texts, since the one of 513 characters was refused before the compiler
    // was asked.
    EXPECT_EQ(babel.count(babel::kBabelLint), 2);
    EXPECT_EQ(process.corral->objectRules->entities.records().size(), 0u);
    babel.kill();
  });
}

// One field of a new cookie profile.
struct CookieCase {
  const char* what;
  unsigned field;
  std::string value;
  uint32_t result;
  uint32_t message;
  // The kind and the seconds are compared only for an accepted profile. Their defaults also
  // describe a profile that sets no expiry, so the accepted domain cases can leave them out.
  uint8_t kind = kCookieExpiryAbsolute;
  uint32_t seconds = 0;
};
// GoogleTest finds this by argument-dependent lookup and prints the case's text instead of its raw
// bytes, so it has to stay in the namespace of CookieCase.
void PrintTo(const CookieCase& c, std::ostream* out) { *out << c.what; }

class CorralCookieFields : public CorralObjectRules, public testing::WithParamInterface<CookieCase> {};

TEST_P(CorralCookieFields, ACookiesExpiryAndDomain) {
  const CookieCase& c = GetParam();
  start([&](CorralProcess& process) {
    provision();
    uint32_t message = 0;
    EXPECT_EQ(
        profile(
            cairn::CAIRN_CREATE, "cp", 1, [&](cairn_SignalBuffer& b) { put_text(b, c.field, c.value); }, &message),
        c.result);
    EXPECT_EQ(message, c.message);
    const CookiePersistenceTableStruct* stored = cookie(process, 1);
    // The record must exist exactly when the create was accepted, so a refused field must not
    // leave a half-filled profile behind.
    ASSERT_EQ(stored != nullptr, c.result == 0);
    if (!stored) return;
    EXPECT_EQ(stored->expiryKind, c.kind);
    EXPECT_EQ(stored->deltaSeconds, c.seconds);
  });
}

// The text is 29 characters long; the case that appends "xx" makes it 31.
const std::string kExpires = "Mon, 07-Nov-2005 08:49:37 GMT";

// A relative expiry is a plain number of seconds, or a number, one blank and a unit: "2 days" is 2
// * 86400 = 172800. The unit may start with a capital, but the month and the zone of an absolute
// time must match in case. An expiry that cannot be read gives message 2, while a text that is too
// long or a bad domain gives 0. A leading dot does not decide about a domain: ".local" passes and
// ".com" does not.
INSTANTIATE_TEST_SUITE_P(
    Cases, CorralCookieFields,
    testing::Values(CookieCase{"an absolute time", CP::cookieExpires_fx, kExpires, 0, 0},
                    CookieCase{"the zone in lower case", CP::cookieExpires_fx, "Mon, 07-Nov-2005 08:49:37 gmt", 35, 2},
                    CookieCase{"the month in lower case", CP::cookieExpires_fx, "Mon, 07-nov-2005 08:49:37 GMT", 35, 2},
                    CookieCase{"day 32", CP::cookieExpires_fx, "Mon, 32-Nov-2005 08:49:37 GMT", 35, 2},
                    CookieCase{"year 3001", CP::cookieExpires_fx, "Mon, 07-Nov-3001 08:49:37 GMT", 35, 2},
                    CookieCase{"3600", CP::cookieExpires_fx, "3600", 0, 0, kCookieExpiryDelta, 3600},
                    CookieCase{"1 Hour", CP::cookieExpires_fx, "1 Hour", 0, 0, kCookieExpiryDelta, 3600},
                    CookieCase{"2 days", CP::cookieExpires_fx, "2 days", 0, 0, kCookieExpiryDelta, 172800},
                    CookieCase{"10 weeks", CP::cookieExpires_fx, "10 weeks", 35, 2},
                    CookieCase{"1h", CP::cookieExpires_fx, "1h", 35, 2},
                    CookieCase{"10 and a blank", CP::cookieExpires_fx, "10 ", 35, 2},
                    CookieCase{"31 characters", CP::cookieExpires_fx, kExpires + "xx", 35, 0},
                    CookieCase{"the domain a.b", CP::cookieDomain_fx, "a.b", 0, 0},
                    CookieCase{"the domain .local", CP::cookieDomain_fx, ".local", 0, 0},
                    CookieCase{"the domain localhost", CP::cookieDomain_fx, "localhost", 35, 0},
                    CookieCase{"the domain .com", CP::cookieDomain_fx, ".com", 35, 0},
                    CookieCase{"the domain example.", CP::cookieDomain_fx, "example.", 35, 0},
                    CookieCase{"a name of 513", CP::cookieName_fx, std::string(513, 'n'), 35, 0}),
    [](const testing::TestParamInfo<CookieCase>& info) { return "Case" + std::to_string(info.index); });

TEST_F(CorralObjectRules, SecureWarnsOnceWhenItIsSwitchedOn) {
  start([&](CorralProcess& process) {
    provision();
    // The modify succeeds whatever the value, so the message is a warning and not a refusal; the
    // lambda returns it for comparison.
    const auto secure = [&](bool on) {
      uint32_t message = 0;
      EXPECT_EQ(profile(
                    cairn::CAIRN_MODIFY, "cp", 1,
                    [&](cairn_SignalBuffer& b) {
                      b.putTag(256 + CP::secure_fx);
                      toSignal(on, b);
                    },
                    &message),
                0u);
      return message;
    };
    ASSERT_EQ(profile(cairn::CAIRN_CREATE, "cp", 1, nullptr), 0u);
    // Only the step from off to on gives message 4. Setting it again while it is on, or switching
    // it off, gives 0.
    EXPECT_EQ(secure(true), 4u);
    EXPECT_EQ(secure(true), 0u);
    EXPECT_EQ(secure(false), 0u);
    EXPECT_EQ(cookie(process, 1)->secure, 0);
  });
}

TEST_F(CorralObjectRules, JoinedNameAndPathClashInOneService) {
  start([&](CorralProcess& process) {
    ready(process);
    const auto cookieNames = [](const char* cookieName, const char* path) {
      // The pointers are captured by value and point to string literals, so the function can still
      // run after cookieNames has returned.
      return [=](cairn_SignalBuffer& b) {
        put_text(b, CP::cookieName_fx, cookieName);
        put_text(b, CP::cookiePath_fx, path);
      };
    };
    // The two profiles differ in both fields, but name followed by path is "ab/c" for each: "ab" +
    // "/c" and "ab/" + "c". Both are accepted here, because no service uses them together yet.
    ASSERT_EQ(profile(cairn::CAIRN_CREATE, "p1", 1, cookieNames("ab", "/c")), 0u);
    ASSERT_EQ(profile(cairn::CAIRN_CREATE, "p2", 2, cookieNames("ab/", "c")), 0u);
    ServiceRow http{"h1", 1, 5, kVip, 80};
    http.group.clear();
    // The service lists both policies before they exist. Each joins it by name when it is created,
    // and that is when its cookie is compared with those of its neighbours.
    http.more = [](cairn_SignalBuffer& b) { names(b, VS::requestPolicyList_fx, {"qp1", "qp2"}); };
    ASSERT_EQ(service(http), 0u);
    const auto policy = [&](const char* name, uint32_t index, const char* cookieProfile, uint32_t* message) {
      return ask(
          cairn::CAIRN_CREATE, "RequestPolicyTable", kTestVSwitch,
          [&](cairn_SignalBuffer& b) {
            key(b, QP::name_fx, index, name);
            b.putTag(256 + QP::action_fx);
            toSignal(uint32_t(kQpForward), b);
            // The index is 1 for every profile; the name decides which one is meant.
            key(b, QP::cookiePersist_fx, 1, cookieProfile);
          },
          message);
    };
    uint32_t message = 0;
    ASSERT_EQ(policy("qp1", 1, "p1", &message), 0u);
    // The service already has "ab/c" through qp1 and p1, so p2 would bring it in a second time.
    EXPECT_EQ(policy("qp2", 2, "p2", &message), 35u);
    EXPECT_EQ(message, 8u);
    EXPECT_TRUE(hasLine("Found duplicate CookiePath+Name ab/c"));
    // The profile whose name would clash with the policy's neighbour's.
    ASSERT_EQ(profile(cairn::CAIRN_CREATE, "p3", 3, cookieNames("x", "/")), 0u);
    // The refused create left no qp2, so index 2 is free for it. With p3 its joined text is "x/",
    // which clashes with nothing.
    ASSERT_EQ(policy("qp2", 2, "p3", &message), 0u);
    // Now the clash arises from the profile's side. It gives result 36 instead of 35, and the
    // profile keeps its old name "x".
    EXPECT_EQ(profile(cairn::CAIRN_MODIFY, "p3", 3, cookieNames("ab/", "c"), &message), 36u);
    EXPECT_EQ(message, 3u);
    EXPECT_EQ(cookie(process, 3)->cookieName, "x");
  });
}

}  // namespace
}  // namespace strata::test
