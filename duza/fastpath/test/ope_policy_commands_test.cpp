// The policy language's commands as a program text meets them: argument
// counts and kinds, the texts of their refusals, what they build, and the
// rule that a handle given to an owner is spent.
#include <gtest/gtest.h>

#include <string>
#include <typeinfo>

#include "ope_language.h"

namespace ObjectPolicy::test {
namespace {

using OpeCommands = Language;

TEST_F(OpeCommands, WrongArgumentsAreRefusedWithTheUsage) {
  const struct {
    const char* script;
    const char* error;
  } cases[] = {
      {"iEQ", "wrong # args: should be \"iEQ value dr\""},
      {"iEQ 1 $::DR(URI_PORT) 3", "wrong # args: should be \"iEQ value dr\""},
      {"sGE", "wrong # args: should be \"sGE value dr\""},
      {"matches", "wrong # args: should be \"matches pattern [dr]\""},
      {"kC", "wrong # args: should be \"kC bitmask [dr]\""},
      {"iHAS a", "wrong # args: should be \"iHAS cookieName relation\""},
      {"present", "wrong # args: should be \"present dr\""},
      {"ipM 1", "wrong # args: should be \"ipM address bits\""},
      {"NOT", "wrong # args: should be \"NOT predicate\""},
      {"AND [T]", "wrong # args: should be \"AND predicate1 predicate2\""},
      {"CD x", "wrong # args: should be \"CD \""},
      {"SSLI 1 2", "wrong # args: should be \"SSLI \""},
      {"iEQ abc $::DR(URI_PORT)", "expected integer but got \"abc\""},
      {"contains x", "expected integer but got \"x\""},
      {"ipM 1 x", "expected integer but got \"x\""},
      {"iEQ 99999999999 $::DR(URI_PORT)", "integer value too large to represent"},
      {"kC foo", "unknown keyword"},
      {"kC {}", "invalid keyword"},
      {"ipM 167772160 33", "bits must be 0 to 32"},
      {"ipM 167772160 -1", "bits must be 0 to 32"},
      {"iEQ 1 12345678", "bad handle \"12345678\": should be \"iEQ value dr\""},
      {"present 0", "bad handle \"0\": should be \"present dr\""},
      {"NOT 0", "bad handle \"0\": should be \"NOT predicate\""},
      {"iHAS a x", "expected integer but got \"x\""},
  };
  for (const auto& c : cases) {
    const size_t before = registry_.live();
    EXPECT_EQ(run(c.script), std::string("ERROR: ") + c.error) << c.script;
    EXPECT_LE(registry_.live(), before + 1) << c.script;  // at most an operand built inline
  }
  EXPECT_TRUE(holds("T x y"));
  EXPECT_FALSE(holds("F x"));
}

TEST_F(OpeCommands, AHandleGivenToAnOwnerIsSpent) {
  const std::string p = run("set p [T]");
  EXPECT_TRUE(holds("NOT [F]"));
  const size_t live = registry_.live();
  EXPECT_EQ(run("AND $p $p"), "ERROR: bad handle \"" + p + "\": should be \"AND predicate1 predicate2\"");
  EXPECT_EQ(registry_.live(), live);  // refused whole: the operand is still there
  EXPECT_NE(predicate("NOT $p"), nullptr);
  EXPECT_EQ(run("NOT $p"), "ERROR: bad handle \"" + p + "\": should be \"NOT predicate\"");
  // A relation refused by "iHAS" for its kind is not taken.
  const std::string t = run("set t [T]");
  EXPECT_EQ(run("iHAS a $t"), "ERROR: bad handle \"" + t + "\": should be \"iHAS cookieName relation\"");
  EXPECT_NE(predicate("NOT $t"), nullptr);
  EXPECT_EQ(run("NOT $::DR(URI)"), "ERROR: bad handle \"" + run("set ::DR(URI)") + "\": should be \"NOT predicate\"");
  // The "::DR" elements are references, not owned: any number of relations
  // share them.
  EXPECT_NE(predicate("AND [present $::DR(URI)] [absent $::DR(URI)]"), nullptr);
  EXPECT_NE(predicate("present $::DR(URI)"), nullptr);
}

TEST_F(OpeCommands, AKeywordIsItsBitInTheFirstTableThatKnowsIt) {
  const struct {
    const char* keyword;
    uint32_t mask;
  } cases[] = {
      {"gzip", 2}, {"Keep-Alive", 2}, {"close", 1}, {"chunked", 1}, {"head", 4}, {"GET", 2},
      {"OPTIONS", 1}, {"UNLOCK", 1u << 14}, {"{gzip;q=1}", 2},  // up to the first character outside a token
  };
  for (const auto& c : cases) {
    auto* built = dynamic_cast<Contains*>(predicate(std::string("kC ") + c.keyword + " $::DR(TRANSFER_ENCODING)"));
    ASSERT_NE(built, nullptr) << c.keyword;
    EXPECT_EQ(built->constant, c.mask) << c.keyword;
    EXPECT_EQ(built->field, &extraction_.TRANSFER_ENCODING);
  }
}

TEST_F(OpeCommands, AStarWithAFieldAsksOnlyWhetherTheFieldIsThere) {
  parse("GET / HTTP/1.1\r\n\r\n");
  EXPECT_FALSE(holds("matches * $::DR(REFERER)"));
  EXPECT_NE(dynamic_cast<Present*>(predicate("sM * $::DR(REFERER)")), nullptr);
  EXPECT_TRUE(holds("matches ** $::DR(REFERER)"));
  EXPECT_TRUE(holds("matches *"));  // without a field: the empty placeholder
  EXPECT_TRUE(holds("matches {}"));
  EXPECT_FALSE(holds("matches ?"));
  EXPECT_TRUE(holds("matches * $::DR(URI)"));
}

TEST_F(OpeCommands, ARelationWithoutAFieldTestsItsEmptyPlaceholder) {
  EXPECT_FALSE(holds("iEQ 0"));
  EXPECT_TRUE(holds("lEQ 0"));
  EXPECT_FALSE(holds("sEQ {}"));
  auto* built = dynamic_cast<Relation<String>*>(predicate("sEQ {a b}"));
  ASSERT_NE(built, nullptr);
  EXPECT_EQ(std::string(built->constant.data, built->constant.size), "a b");
  EXPECT_EQ(built->field->start, nullptr);
}

TEST_F(OpeCommands, EveryVerbChainEndsInADoNothingVerb) {
  const struct {
    const char* script;
    const char* error;  // null: builds
  } cases[] = {
      {"fpID abc", "invalid policyID"},
      {"fpID", "wrong # args: should be \"fpID id [verb]\""},
      {"fpID 1 0 0", "wrong # args: should be \"fpID id [verb]\""},
      {"fpID 1 x", "expected integer but got \"x\""},
      {"tunnel 1 2", "wrong # args: should be \"tunnel [verb]\""},
      {"CO 5", "bad handle \"5\": should be \"CO [verb]\""},
      {"cookie", "wrong # args: should be \"cookie name [verb]\""},
      {"query", "wrong # args: should be \"query name [verb]\""},
      {"cookiePersist 0", "bad handle \"0\": should be \"cookiePersist persistPolicy [verb]\""},
      {"loc $::DR(LOCATION) x", "wrong # args: should be \"loc dr match dr [verb]\""},
      {"locP 0 x $::DR(RxData)", "bad handle \"0\": should be \"locP dr match dr [verb]\""},
      {"APR", "wrong # args: should be \"APR delineation\""},
      {"OPR 0", "bad handle \"0\": should be \"OPR delineation\""},
  };
  for (const auto& c : cases) EXPECT_EQ(run(c.script), std::string("ERROR: ") + c.error) << c.script;

  for (const char* script : {"tunnel", "tunnel 0", "CO", "fpID 3", "cookie a 0", "query a", "loc $::DR(LOCATION) x $::DR(RxData)",
                             "cookiePersist [pDSMC a b 60]"}) {
    Verb* built = verb(script);
    ASSERT_NE(built, nullptr) << script;
    ASSERT_NE(built->next, nullptr) << script;
    EXPECT_EQ(typeid(*built->next), typeid(Verb)) << script;
    EXPECT_EQ(built->next->next, nullptr) << script;
  }
  EXPECT_EQ(dynamic_cast<fpID*>(verb("fpID 65537"))->id, 1);
  EXPECT_EQ(verb("NOP 1 2 3")->next, nullptr);

  // A next verb given is taken: spent for any other owner.
  const std::string next = run("set v [fpID 9]");
  Verb* chain = verb("tunnel $v");
  ASSERT_NE(chain, nullptr);
  EXPECT_EQ(dynamic_cast<fpID*>(chain->next.get())->id, 9);
  EXPECT_EQ(run("CO $v"), "ERROR: bad handle \"" + next + "\": should be \"CO [verb]\"");
  const std::string record = run("set r [pSMC a b]");
  EXPECT_NE(verb("cookiePersist $r"), nullptr);
  EXPECT_EQ(run("cookiePersist $r"), "ERROR: bad handle \"" + record + "\": should be \"cookiePersist persistPolicy [verb]\"");
  // A predicate is no verb, and a verb no predicate.
  const std::string p = run("T");
  EXPECT_EQ(run("tunnel " + p), "ERROR: bad handle \"" + p + "\": should be \"tunnel [verb]\"");
  const std::string w = run("NOP");
  EXPECT_EQ(run("NOT " + w), "ERROR: bad handle \"" + w + "\": should be \"NOT predicate\"");
}

}  // namespace
}  // namespace ObjectPolicy::test
