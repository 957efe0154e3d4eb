// The request environment: construction, the request header both ways,
// the command access list (and what a front end without a known profile
// gets), selecting vSwitch and vRouter by name; questions and their forms.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "memory_store.h"
#include "ose/bytes.h"
#include "cairn/smdb/cairn_env.h"
#include "cairn/smdb/qrelem.h"
#include "cairn/smdb/smdb_table.h"
#include "smdb_testing.h"

namespace cairn {
namespace {

using test::in_kernel;
using test::memory_store;

TEST(CairnEnv, ANewEnvironment) {
  cairn_env internal(false, CAIRN_APP_INTERNAL);
  EXPECT_EQ(internal.profile, "");
  EXPECT_EQ(internal.effectiveProfile, "systemAdmin");
  EXPECT_EQ(internal.responseTimeout, 0xFFFFFFFFu);
  EXPECT_EQ(internal.subRealm, 0u);
  EXPECT_EQ(internal.extension, nullptr);
  EXPECT_FALSE(internal.pushing());
  cairn_env cli(true, CAIRN_APP_CLI);
  EXPECT_EQ(cli.effectiveProfile, "");  // a front end has no rights until it says who asks
  cli.set_profile("bob", "console", "local", "localhost", "systemOperator");
  EXPECT_EQ(cli.user, "bob");
  EXPECT_EQ(cli.effectiveProfile, "systemOperator");
  cli.aborted = true;
  EXPECT_TRUE(cli.isAborted());
  cli.interactive = false;
  EXPECT_FALSE(cli.isAborted());
}

TEST(CairnEnv, PushMessages) {
  cairn_env env(true, CAIRN_APP_CLI);
  env.pushmsg("text", 0, 0, true);
  EXPECT_FALSE(env.pushing());
  env.pushmsg("text", 0, 3, false);
  EXPECT_TRUE(env.pushing());
  env.donepush();
  EXPECT_FALSE(env.pushing());
  EXPECT_EQ(env.pushText, "text");
}

TEST(CairnEnv, TheHeaderFromTheEnvironment) {
  cairn_env env(true, CAIRN_APP_CLI);
  CairnHeader fresh;
  std::memset(fresh.bytes, 0xEE, sizeof fresh.bytes);
  ose::put16(fresh.bytes, CairnHeader::kFlags, CairnHeader::REGTYPE);
  cairn_env::setupCairnHeader(fresh, &env);
  EXPECT_EQ(fresh.bytes[CairnHeader::kProfile], 0);  // no profile yet: an empty name
  EXPECT_EQ(ose::get16(fresh.bytes, CairnHeader::kFlags), CairnHeader::REGTYPE | CairnHeader::INTERACTIVE);

  env.set_profile("u", "a", "m", "d", std::string(40, 'p'));
  env.externalizing = true;
  env.switch1 = true;
  env.subRealm = 0x12340305;
  CairnHeader h;
  cairn_env::setupCairnHeader(h, &env);
  EXPECT_EQ(ose::get32(h.bytes, CairnHeader::kSubRealm), 0x12340305u);
  EXPECT_EQ(ose::get16(h.bytes, CairnHeader::kFlags),
            CairnHeader::INTERACTIVE | CairnHeader::SWITCH1 | CairnHeader::EXTERNALIZING);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(h.bytes + CairnHeader::kProfile)), std::string(32, 'p'));
  EXPECT_EQ(h.bytes[62], 0);

  CairnHeader none;
  ose::put32(none.bytes, CairnHeader::kSubRealm, 7);
  ose::put16(none.bytes, CairnHeader::kFlags, 0x04);
  cairn_env::setupCairnHeader(none, nullptr);
  EXPECT_EQ(ose::get32(none.bytes, CairnHeader::kSubRealm), 0u);
  EXPECT_EQ(ose::get16(none.bytes, CairnHeader::kFlags), 0x04);
}

TEST(CairnEnv, TheEnvironmentFromTheHeader) {
  cairn_env sender(true, CAIRN_APP_HTTP);
  sender.set_profile("u", "a", "m", "d", "vSwitchAdmin");
  sender.internalizing = true;
  sender.subRealm = 0x0201;
  CairnHeader h;
  cairn_env::setupCairnHeader(h, &sender);
  cairn_env broker(false, CAIRN_APP_INTERNAL);
  cairn_env::setupCairnEnv(h, broker);
  EXPECT_TRUE(broker.interactive);
  EXPECT_TRUE(broker.internalizing);
  EXPECT_FALSE(broker.externalizing);
  EXPECT_EQ(broker.profile, "vSwitchAdmin");
  EXPECT_EQ(broker.effectiveProfile, "vSwitchAdmin");
  EXPECT_EQ(broker.subRealm, 0x0201u);
  EXPECT_EQ(broker.user, "");  // not carried
  // An empty profile name keeps the receiver's profiles: the system's own
  // environment stays "systemAdmin".
  CairnHeader empty;
  cairn_env agent(false, CAIRN_APP_INTERNAL);
  cairn_env::setupCairnEnv(empty, agent);
  EXPECT_EQ(agent.effectiveProfile, "systemAdmin");
  EXPECT_FALSE(agent.interactive);
}

struct AccessCase {
  const char* profile;
  uint32_t subRealm;
  const char* path;
  unsigned level;
};

std::ostream& operator<<(std::ostream& os, const AccessCase& c) { return os << c.profile << ": " << c.path; }

class CommandAccess : public testing::TestWithParam<AccessCase> {};

TEST_P(CommandAccess, LevelOfACommandPath) {
  const AccessCase& c = GetParam();
  cairn_env env(true, CAIRN_APP_CLI);
  env.set_profile("u", "a", "m", "d", c.profile);
  env.subRealm = c.subRealm;
  EXPECT_EQ(env.getCommandAccessRights(c.path), c.level) << c.profile << ": " << c.path;
}

INSTANTIATE_TEST_SUITE_P(Rules, CommandAccess,
                         testing::Values(AccessCase{"systemAdmin", 0, "vSwitch loadBalance virtualService", 1},
                                         AccessCase{"systemAdmin", 0x100, "vSwitch loadBalance virtualService", 4},
                                         AccessCase{"systemAdmin", 0, "vSwitch resource debug", 1},
                                         AccessCase{"systemOperator", 0x100, "vSwitch switchServices x", 1},
                                         AccessCase{"vSwitchAdmin", 0x100, "vSwitch switchServices x", 4},
                                         AccessCase{"systemAdmin", 0, "switchServices ftp get", 4},
                                         AccessCase{"systemOperator", 0, "switchServices ftp get", 1},
                                         AccessCase{"systemOperator", 0, "switchServices reset", 1},
                                         AccessCase{"systemOperator", 0, "switchServices ping", 4},
                                         AccessCase{"vSwitchAdmin", 0x100, "vSwitch resource portBandwidth", 2},
                                         AccessCase{"vSwitchOperator", 0x100, "vSwitch resource portBandwidth", 2},
                                         AccessCase{"systemAdmin", 0x100, "vSwitch resource portBandwidth", 4},
                                         AccessCase{"vSwitchAdmin", 0x100, "vSwitch tessera import key", 4},
                                         AccessCase{"vSwitchOperator", 0x100, "vSwitch tessera import key", 1},
                                         AccessCase{"systemOperator", 0, "show anything", 2},
                                         AccessCase{"systemAdmin", 0, "show anything", 4},
                                         // Spacing and letter case do not get around a rule.
                                         AccessCase{"systemOperator", 0, "switchServices   reset", 1},
                                         AccessCase{"systemOperator", 0, " SwitchServices Reset ", 1},
                                         AccessCase{"systemOperator", 0, "switchservices FTP get", 1},
                                         // No profile, or one nobody knows: the least rights.
                                         AccessCase{"", 0, "show anything", 1},
                                         AccessCase{"guest", 0, "show anything", 1},
                                         AccessCase{"", 0, "switchServices ping", 1}));

TEST(CairnEnv, TheSystemsOwnEnvironmentsKeepTheirRights) {
  cairn_env internal(false, CAIRN_APP_INTERNAL);
  EXPECT_EQ(internal.getCommandAccessRights("show anything"), 4u);
  EXPECT_TRUE(internal.profileMayHaveRights());
  cairn_env cli(true, CAIRN_APP_CLI);
  EXPECT_FALSE(cli.profileMayHaveRights());
  cairn_env::userProfileKnown = [](const std::string& p) { return p == "guest"; };
  cli.set_profile("u", "a", "m", "d", "guest");
  EXPECT_TRUE(cli.profileMayHaveRights());
  EXPECT_EQ(cli.getCommandAccessRights("show anything"), 4u);
  EXPECT_EQ(cli.getCommandAccessRights("switchServices reset"), 1u);
  cairn_env::userProfileKnown = nullptr;
}

// The vSwitch and vRouter tables, as the broker serves them.
constexpr uint32_t kKey = FIELD_CREATABLE | FIELD_REQUIRED;
const field_properties number_fields[] = {
    {kKey, "name", nullptr, "", &test::text_type, nullptr, nullptr},
    {FIELD_CREATABLE, "number", nullptr, "", &test::unsigned_type, nullptr, nullptr},
};
table_properties subscriber_record{
    {1, 1, 0, 0}, 0, 0, 0, "subscriberConfig", "", number_fields, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
smdb_table subscriber_table(subscriber_record);
table_properties realm_record{{1, 1, 0, 0},
                              uint32_t(Virtualization::vSwitch) << TABLE_LEVEL_SHIFT,
                              0,
                              0,
                              "realmConfig",
                              "",
                              number_fields,
                              nullptr,
                              nullptr,
                              nullptr,
                              nullptr,
                              nullptr,
                              nullptr};
smdb_table realm_table(realm_record);

TEST(CairnEnv, SelectingVSwitchAndVRouterByName) {
  in_kernel([] {
    memory_store vswitches(subscriber_table), vrouters(realm_table);
    vswitches.put({"shop", "3"});
    vrouters.put({"front", "5"});
    cairn_env env(true, CAIRN_APP_CLI);
    env.subRealm = 0xAB000000;
    EXPECT_TRUE(env.set_subscriberRealm("shop", "front"));
    EXPECT_EQ(env.subRealm, 0xAB000305u);
    EXPECT_EQ(env.vRouterName, "front");
    EXPECT_TRUE(env.set_subscriberRealm("shop", ""));
    EXPECT_EQ(env.subRealm, 0xAB000300u);
    EXPECT_EQ(env.vRouterName, "");
    EXPECT_FALSE(env.set_subscriberRealm("shop", "back"));
    EXPECT_FALSE(env.set_subscriberRealm("mall", ""));
    EXPECT_EQ(env.subRealm, 0xAB000300u);  // unchanged
    EXPECT_EQ(env.vSwitchName, "shop");
  });
}

TEST(CairnEnv, SelectingWithoutTheTablesFails) {
  in_kernel([] {
    cairn_env env(true, CAIRN_APP_CLI);
    EXPECT_FALSE(env.set_subscriberRealm("shop", ""));  // no store: no iterator
  });
}

// --- Questions

TEST(Qrelem, IdentityByTextPrefixOrByMessage) {
  const qrelem stored("Delete all rows now", 0, 10, 0, 0, 0);
  EXPECT_TRUE(stored == qrelem("Delete all things", 0, 0, 0, 0, 0));
  EXPECT_FALSE(stored == qrelem("Delete al", 0, 0, 0, 0, 0));
  const qrelem byMessage("one", 0, 3, 3, 0, 40);
  EXPECT_TRUE(byMessage == qrelem("two", 0, 3, 3, 0, 40));
  EXPECT_FALSE(qrelem("one", 0, 3, 3, 0, 0) == qrelem("two", 0, 3, 3, 0, 0));
}

TEST(Qrelem, ConfirmationsAreConfirmedByAnyAnswer) {
  refp<qrelem> c = qrelem::newconfirm("Sure?", 0, 0);
  EXPECT_EQ(c->flags(), qrelem::ECHO | qrelem::YESNO | qrelem::CONFIRM);
  EXPECT_EQ(c->cmpLength(), 5);
  EXPECT_FALSE(c->isconfirmed());
  c->answer = "n";
  EXPECT_TRUE(c->isconfirmed());
  EXPECT_TRUE(c->answered());
  qrelem free_text("Name?", 0, 5, 0, 0, 0);
  free_text.answer = "x";
  EXPECT_FALSE(free_text.isconfirmed());
}

TEST(Qrelem, TheByteFormIsCompactForItsOwnTable) {
  in_kernel([] {
    qrelem q("Question text", qrelem::YESNO, 13, 3, 0, 40);
    q.answer = "yes";
    q.rejection = "why";
    EXPECT_EQ(q.toBytes(40).length, 8u + 3 + 3);
    const smdb_bytes full = q.toBytes(41);
    EXPECT_EQ(full.length, 8u + 4 + 4 + 14);
    refp<qrelem> back = qrelem::fromBytes(full);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->text, "Question text");
    EXPECT_EQ(back->answer, "yes");
    EXPECT_EQ(back->rejection, "why");
    EXPECT_EQ(std::memcmp(back->header, q.header, 8), 0);
    const unsigned char ten[10] = {};
    EXPECT_FALSE(qrelem::fromBytes(smdb_bytes(ten, 10, false)));
    const unsigned char unterminated[12] = {0, 0, 0, 1, 0, 0, 0, 0, 'a', 0, 'b', 'c'};
    EXPECT_FALSE(qrelem::fromBytes(smdb_bytes(unterminated, 12, false)));
  });
}

TEST(Qrelem, TheTextFormUsesKToPForHighNibbles) {
  qrelem q("\xAB", 0, 1, 0, 0, 0);
  std::string s;
  EXPECT_TRUE(q.toString(s));
  EXPECT_EQ(s,
            "0000000100000000"
            "0000"
            "0000"
            "0002KL");
  std::vector<char> buffer(s.begin(), s.end());
  refp<qrelem> back;
  EXPECT_EQ(qrelem::fromString(buffer.data(), buffer.size(), back), s.size());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->text, "\xAB");
  EXPECT_EQ(back->cmpLength(), 1);
}

// Each header octet as two lower-case hexadecimal digits and each text's
// length in digits as four, leading zeroes kept; a length past four digits
// keeps its low ones.
TEST(Qrelem, TheTextFormsNumbersAreLowerCaseHexWithLeadingZeroes) {
  struct Case {
    std::string text;
    uint8_t flags, questionMsg, rejectionMsg;
    uint16_t cmpLength, tableId;
    const char *header, *textLength;
  } cases[] = {
      {"a", 0x01, 0x02, 0x03, 0x0004, 0x0005, "0100000402030005", "0002"},
      {std::string(0xAB, 'x'), 0xCD, 0xEF, 0xA0, 0xBEEF, 0xFACE, "cd00beefefa0face", "0156"},
      {std::string(40000, 'y'), 0xFF, 0x10, 0x0F, 0xFFFF, 0x8001, "ff00ffff100f8001", "3880"},
  };
  for (const Case& c : cases) {
    qrelem q(c.text, c.flags, c.cmpLength, c.questionMsg, c.rejectionMsg, c.tableId);
    q.answer = "no";
    std::string expected = std::string(c.header) + "0004";
    qrelem::appendAsHex(expected, "no");
    expected += std::string("0000") + c.textLength;
    qrelem::appendAsHex(expected, c.text);
    std::string s;
    EXPECT_TRUE(q.toString(s));
    EXPECT_EQ(s, expected) << c.header;
  }
}

TEST(Qrelem, ABrokenTextFormDecodesNothing) {
  for (std::string broken : {std::string("00000001000000zz00000000"), std::string("0000000100000000000"),
                             std::string("00000001000000000000"
                                         "0000"
                                         "0010KL")}) {
    refp<qrelem> keep = new qrelem("kept", 0, 4, 0, 0, 0);
    refp<qrelem> out = keep;
    EXPECT_EQ(qrelem::fromString(broken.data(), broken.size(), out), 0u) << broken;
    EXPECT_EQ(out.get(), keep.get());
  }
}

TEST(CairnEnv, QuestionsOfARequest) {
  cairn_env env(true, CAIRN_APP_CLI);
  std::string answer;
  EXPECT_FALSE(env.ask("Name?", answer, false, true, 0, 0, 0));
  EXPECT_FALSE(env.confirm("Sure?", 0, 0));
  EXPECT_FALSE(env.confirm("Sure?", 0, 0));  // listed once
  ASSERT_EQ(env.questions().size(), 2u);
  refp<qrelem> q;
  ASSERT_TRUE(env.getunanswered(q));
  EXPECT_EQ(q->text, "Name?");
  q->answer = "bob";  // an answer counts for getanswered without the flag
  refp<qrelem> a;
  ASSERT_TRUE(env.getanswered(a));
  EXPECT_EQ(a.get(), q.get());
  EXPECT_FALSE(env.getanswered(a));
  EXPECT_TRUE(env.ask("Name?", answer, false, true, 0, 0, 0));
  EXPECT_EQ(answer, "bob");
  EXPECT_TRUE(q->answered());
  ASSERT_TRUE(env.getunanswered(q));
  EXPECT_EQ(q->text, "Sure?");
  EXPECT_TRUE(env.find("Sure?", 0, 0));
  EXPECT_TRUE(env.reject("Name?", "taken", 0, 0));
  EXPECT_FALSE(env.reject("Other?", "taken", 0, 0));

  std::string text;
  EXPECT_TRUE(env.toStringQuestions(text));
  cairn_env other(true, CAIRN_APP_HTTP);
  std::vector<char> buffer(text.begin(), text.end());
  ASSERT_TRUE(other.fromStringQuestions(buffer.data(), buffer.size()));
  ASSERT_EQ(other.questions().size(), 2u);
  EXPECT_EQ(other.questions().front()->rejection, "taken");
  refp<qrelem> walk;
  ASSERT_TRUE(other.nextquestion(walk));
  EXPECT_EQ(walk->text, "Name?");
  ASSERT_TRUE(other.nextquestion(walk));
  EXPECT_EQ(walk->text, "Sure?");
  EXPECT_FALSE(other.nextquestion(walk));

  EXPECT_TRUE(env.unask("Sure?", 0, 0, 0));
  EXPECT_FALSE(env.unask("Sure?", 0, 0, 0));
  refp<qrelem> replacement = new qrelem("Name?", 0, 5, 0, 0, 0);
  env.addquestion(replacement);
  ASSERT_EQ(env.questions().size(), 1u);
  EXPECT_EQ(env.questions().front().get(), replacement.get());
  refp<qrelem> found;
  EXPECT_TRUE(env.findq(qrelem("Name?", 0, 5, 0, 0, 0), found));
}

TEST(CairnEnv, WithoutAPersonNothingIsAsked) {
  cairn_env batch(false, CAIRN_APP_CLI);
  std::string answer;
  EXPECT_TRUE(batch.confirm("Sure?", 0, 0));
  EXPECT_FALSE(batch.ask("Name?", answer, false, false, 0, 0, 0));
  EXPECT_TRUE(batch.questions().empty());
}

}  // namespace
}  // namespace cairn
