// The policy language's commands as a program text meets them: argument
// counts and kinds, the texts of their refusals, what they build, and the
// rule that a handle given to an owner is spent.
#include <gtest/gtest.h>

#include <string>
#include <typeinfo>

#include "duza/fastpath/ope_policy_programs.h"
#include "duza/fastpath/ope_program.h"
#include "ope_language.h"

namespace ObjectPolicy::test {
namespace {

using OpeCommands = Language;

// Runs short Tcl texts through the fixture's interpreter and checks both what comes back and what
// was built. A refused command gives "ERROR: " and its text, while one that builds gives the
// handle of a new object in the registry. The holds, predicate, verb and program helpers turn a
// text into a truth value or a pointer the tests can inspect. Steps of one test share the
// interpreter and the registry, so variables, named commands and leftover operands carry over and
// the order of steps matters.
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
    // Counted anew for each row, because Tcl runs an inner command before the outer one sees its
    // arguments. In "AND [T]" the T is already built when AND refuses its count, so a row may
    // leave one object behind for the next.
    const size_t before = registry_.live();
    EXPECT_EQ(run(c.script), std::string("ERROR: ") + c.error) << c.script;
    EXPECT_LE(registry_.live(), before + 1) << c.script;  // at most an operand built inline
  }
  // Surplus words after T and F are accepted, unlike those after NOT or AND, so both texts still
  // build a predicate.
  EXPECT_TRUE(holds("T x y"));
  EXPECT_FALSE(holds("F x"));
}

TEST_F(OpeCommands, AHandleGivenToAnOwnerIsSpent) {
  const std::string p = run("set p [T]");
  EXPECT_TRUE(holds("NOT [F]"));
  const size_t live = registry_.live();
  // Both operands name one object, which cannot have two owners. The refusal has to come before
  // either operand is taken, or the first would be lost with the failed command.
  EXPECT_EQ(run("AND $p $p"), "ERROR: bad handle \"" + p + "\": should be \"AND predicate1 predicate2\"");
  EXPECT_EQ(registry_.live(), live);  // refused whole: the operand is still there
  // Taking the operand now succeeds, which shows that the refused AND left it usable and not
  // merely counted.
  EXPECT_NE(predicate("NOT $p"), nullptr);
  // The same text that just worked fails the second time, since the first NOT now owns the
  // operand.
  EXPECT_EQ(run("NOT $p"), "ERROR: bad handle \"" + p + "\": should be \"NOT predicate\"");
  // A relation refused by "iHAS" for its kind is not taken.
  const std::string t = run("set t [T]");
  // The handle is live but names a predicate where a relation is wanted, and the text is the same
  // as for a handle that does not exist.
  EXPECT_EQ(run("iHAS a $t"), "ERROR: bad handle \"" + t + "\": should be \"iHAS cookieName relation\"");
  EXPECT_NE(predicate("NOT $t"), nullptr);
  // A field's handle is live too, but of another kind. Reading the variable with "set" gives the
  // number that the refusal must quote.
  EXPECT_EQ(run("NOT $::DR(URI)"), "ERROR: bad handle \"" + run("set ::DR(URI)") + "\": should be \"NOT predicate\"");
  // The "::DR" elements are references, not owned: any number of relations
  // share them.
  EXPECT_NE(predicate("AND [present $::DR(URI)] [absent $::DR(URI)]"), nullptr);
  // The field still resolves after two relations have used it, where an owned operand would be
  // spent by now.
  EXPECT_NE(predicate("present $::DR(URI)"), nullptr);
}

// The mask depends on the keyword alone. Each row names the TRANSFER_ENCODING field, yet GET still
// gives 2 and UNLOCK gives 1 << 14, or 16384. Equal masks from different tables, such as 2 for
// gzip, Keep-Alive and GET, therefore mean nothing without the field they are tested against. The
// braces around "gzip;q=1" keep Tcl from ending the command at the semicolon.
TEST_F(OpeCommands, AKeywordIsItsBitInTheFirstTableThatKnowsIt) {
  const struct {
    const char* keyword;
    uint32_t mask;
  } cases[] = {
      {"gzip", 2}, {"Keep-Alive", 2}, {"close", 1},         {"chunked", 1},    {"head", 4},
      {"GET", 2},  {"OPTIONS", 1},    {"UNLOCK", 1u << 14}, {"{gzip;q=1}", 2},  // up to the first character outside a
                                                                                // token
  };
  for (const auto& c : cases) {
    auto* built = dynamic_cast<Contains*>(predicate(std::string("kC ") + c.keyword + " $::DR(TRANSFER_ENCODING)"));
    ASSERT_NE(built, nullptr) << c.keyword;
    EXPECT_EQ(built->constant, c.mask) << c.keyword;
    // The relation points at the extraction's own entry and not at a copy, so a later parse is
    // seen by relations built before it.
    EXPECT_EQ(built->field, &extraction_.TRANSFER_ENCODING);
  }
}

// The request has no Referer, so the pattern and the presence test can be told apart: a lone star
// fails on the missing field, while two stars are a real pattern that matches its empty text.
TEST_F(OpeCommands, AStarWithAFieldAsksOnlyWhetherTheFieldIsThere) {
  parse("GET / HTTP/1.1\r\n\r\n");
  EXPECT_FALSE(holds("matches * $::DR(REFERER)"));
  // The lone star is replaced while building: the object made is a Present, not a pattern
  // relation.
  EXPECT_NE(dynamic_cast<Present*>(predicate("sM * $::DR(REFERER)")), nullptr);
  EXPECT_TRUE(holds("matches ** $::DR(REFERER)"));
  EXPECT_TRUE(holds("matches *"));  // without a field: the empty placeholder
  EXPECT_TRUE(holds("matches {}"));
  // A question mark needs one character, and the placeholder has none.
  EXPECT_FALSE(holds("matches ?"));
  EXPECT_TRUE(holds("matches * $::DR(URI)"));
}

// Without a field the relation reads a placeholder with no text. Its length is 0, so "lEQ 0"
// holds, but it equals neither the number 0 nor the empty string: "iEQ 0" and "sEQ {}" both fail.
TEST_F(OpeCommands, ARelationWithoutAFieldTestsItsEmptyPlaceholder) {
  EXPECT_FALSE(holds("iEQ 0"));
  EXPECT_TRUE(holds("lEQ 0"));
  EXPECT_FALSE(holds("sEQ {}"));
  auto* built = dynamic_cast<Relation<String>*>(predicate("sEQ {a b}"));
  ASSERT_NE(built, nullptr);
  // Compared by data and size, so the inner space must have survived as part of one Tcl word.
  EXPECT_EQ(std::string(built->constant.data, built->constant.size), "a b");
  EXPECT_EQ(built->field->start, nullptr);
}

// A verb built without a next one, or with 0 in its place, still gets a successor, a plain Verb.
// Code that walks a chain therefore finds an object after each of these verbs and a null only
// after the last.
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

  // These cover both spellings of "no next verb", the argument left out and an explicit 0, and
  // verbs with and without arguments of their own.
  for (const char* script : {"tunnel", "tunnel 0", "CO", "fpID 3", "cookie a 0", "query a",
                             "loc $::DR(LOCATION) x $::DR(RxData)", "cookiePersist [pDSMC a b 60]"}) {
    Verb* built = verb(script);
    ASSERT_NE(built, nullptr) << script;
    ASSERT_NE(built->next, nullptr) << script;
    const Verb& last = *built->next;
    // typeid on a reference gives the dynamic type, so this asks for Verb itself. A dynamic_cast
    // to Verb would accept a derived verb as well.
    EXPECT_EQ(typeid(last), typeid(Verb)) << script;
    EXPECT_EQ(built->next->next, nullptr) << script;
  }
  // The id is kept in 16 bits: 65537 is 65536 + 1, so 1 remains and no refusal is given.
  EXPECT_EQ(dynamic_cast<fpID*>(verb("fpID 65537"))->id, 1);
  // NOP takes surplus words without complaint and ends its own chain, with no successor added.
  EXPECT_EQ(verb("NOP 1 2 3")->next, nullptr);

  // A next verb given is taken: spent for any other owner.
  const std::string next = run("set v [fpID 9]");
  Verb* chain = verb("tunnel $v");
  ASSERT_NE(chain, nullptr);
  // The given verb is linked directly after tunnel, with nothing put between them.
  EXPECT_EQ(dynamic_cast<fpID*>(chain->next.get())->id, 9);
  EXPECT_EQ(run("CO $v"), "ERROR: bad handle \"" + next + "\": should be \"CO [verb]\"");
  // Persistence records follow the same ownership rule as verbs: the first cookiePersist takes the
  // record and the second is refused.
  const std::string record = run("set r [pSMC a b]");
  EXPECT_NE(verb("cookiePersist $r"), nullptr);
  EXPECT_EQ(run("cookiePersist $r"),
            "ERROR: bad handle \"" + record + "\": should be \"cookiePersist persistPolicy [verb]\"");
  // A predicate is no verb, and a verb no predicate.
  const std::string p = run("T");
  EXPECT_EQ(run("tunnel " + p), "ERROR: bad handle \"" + p + "\": should be \"tunnel [verb]\"");
  const std::string w = run("NOP");
  EXPECT_EQ(run("NOT " + w), "ERROR: bad handle \"" + w + "\": should be \"NOT predicate\"");
}

// QP makes a Tcl command named after the program. Called alone it gives the program's handle, and
// called with a name and a value it changes one setting of that program.
TEST_F(OpeCommands, TheRequestProgramsObjectCommand) {
  const std::string handle = run("set rp [OPP [T] [fpID 1] 0]; QP vs1 $rp");
  EXPECT_EQ(printed(), "Creating QP command: vs1\n");
  auto* built = dynamic_cast<ForwardingProgram*>(program("vs1"));
  ASSERT_NE(built, nullptr);
  EXPECT_EQ(run("vs1"), handle);
  EXPECT_EQ(built->receiveLimit, 16384u);
  EXPECT_EQ(built->port, 80u);
  // Host and port texts stay null until they are set, even though the numeric port already has its
  // default of 80.
  EXPECT_EQ(built->locationHost(), nullptr);
  EXPECT_EQ(built->locationPort(), nullptr);

  // Emptied so that the next comparison sees the settings' lines without the creation line.
  printed().clear();
  // Each setting answers with the handle too, so a program text may end in one and still have its
  // program as the result.
  EXPECT_EQ(run("vs1 port 8080"), handle);
  EXPECT_EQ(run("vs1 host www.example.com"), handle);
  EXPECT_EQ(run("vs1 rcvLimit 9000"), handle);
  EXPECT_EQ(run("vs1 stickyPrefix {SRV=}"), handle);
  EXPECT_EQ(run("vs1 stickySuffix {; path=/}"), handle);
  EXPECT_EQ(printed(),
            "Setting port to 8080\nSetting host to www.example.com\nSetting rcvLimit to 9000\n"
            "Setting stickyPrefix to SRV=\nSetting stickySuffix to ; path=/\n");
  EXPECT_EQ(built->port, 8080u);
  // One port command sets two forms, the number 8080 and its text, and both must change together.
  EXPECT_STREQ(built->locationPort(), "8080");
  EXPECT_STREQ(built->locationHost(), "www.example.com");
  EXPECT_EQ(built->receiveLimit, 9000u);
  EXPECT_EQ(built->stickyPrefix, "SRV=");
  EXPECT_EQ(built->stickySuffix, "; path=/");

  const struct {
    const char* script;
    const char* error;
  } cases[] = {
      {"vs1 color red", "Unknown command for requestPolicy"},
      {"vs1 Host x", "Unknown command for requestPolicy"},  // names match exactly
      {"vs1 host", "wrong # args: should be \"vs1 command value\""},
      {"vs1 host a b", "wrong # args: should be \"vs1 command value\""},
      {"vs1 port x", "expected integer but got \"x\""},
      {"vs1 rcvLimit 1.5", "expected integer but got \"1.5\""},
      // A line end in the host would split the Location header it goes into.
      {"vs1 host \"a\r\nSet-Cookie: x=1\"", "host must not hold a line end"},
      {"vs1 host \"a\nb\"", "host must not hold a line end"},
      {"vs1 host \"a\\0b\"", "host must not hold a line end"},
      {"QP", "wrong # args: should be \"QP name policy\""},
      {"QP vs2 [T]",
       "bad handle \""
       "%"
       "\": should be \"QP name policy\""},
      {"QP set 0", "QP: \"set\" is another command"},
      {"QP iEQ 0", "QP: \"iEQ\" is another command"},
      {"RQP x 0", "expected integer but got \"x\""},
      {"RQP 1", "wrong # args: should be \"RQP receiveLimit policy\""},
      {"RSP", "wrong # args: should be \"RSP policy\""},
      {"RSP [fpID 1]",
       "bad handle \""
       "%"
       "\": should be \"RSP policy\""},
      {"OPP [T] [T] 0",
       "bad handle \""
       "%"
       "\": should be \"OPP predicate verb policy\""},
      {"OPP [T] [NOP] 5", "bad handle \"5\": should be \"OPP predicate verb policy\""},
  };
  for (const auto& c : cases) {
    std::string expected = c.error;
    // Run before the expected text is complete, because the number of an object built inside the
    // row is not known beforehand.
    const std::string result = run(c.script);
    // "%": the handle an inline command built just before.
    const size_t mark = expected.find('%');
    // The text between the first two quotes of the result replaces the mark. For these rows the
    // wording is checked, while the number is taken as it comes.
    if (mark != std::string::npos) {
      const size_t quote = result.find('"');
      expected.replace(mark, 1, result.substr(quote + 1, result.find('"', quote + 1) - quote - 1));
    }
    EXPECT_EQ(result, "ERROR: " + expected) << c.script;
  }
  EXPECT_STREQ(built->locationHost(), "www.example.com");  // refused texts change nothing
  EXPECT_EQ(built->port, 8080u);
  EXPECT_EQ(run("set x 1"), "1");  // Tcl's own commands are still there

  // A later "QP" of the name replaces the command.
  const std::string second = run("QP vs1 0");
  // The name now leads to a new program with its own handle; 0 gives that program no rules.
  EXPECT_NE(second, handle);
  EXPECT_EQ(run("vs1"), second);
  // A program gone with its slot is not followed.
  registry_.release(std::stoll(second));
  // The command outlives its program, so it has to look the handle up on each call and report a
  // missing one.
  EXPECT_EQ(run("vs1 port 1"), "ERROR: requestPolicy is gone");
}

// Loads whole texts as an installer would and checks the type behind the handle: a last RSP gives
// a ResponseProgram, a last setting on a QP command gives that command's ForwardingProgram.
TEST_F(OpeCommands, AProgramTextsResultIsItsProgram) {
  uint32_t handle = 0;
  const char* error = ObjectProcessing::loadProgram(
      interp_, registry_, HandleKind::PolicyProgram,
      "set rp 0\nset rp [OPP [AND [sHAS SID [matches a*]] [kC GET $::DR(METHOD)]] [cookie SID] $rp]\nRSP $rp", &handle);
  EXPECT_EQ(error, nullptr) << error;
  EXPECT_NE(dynamic_cast<ResponseProgram*>(registry_.find<Program>(handle, HandleKind::PolicyProgram)), nullptr);

  error = ObjectProcessing::loadProgram(
      interp_, registry_, HandleKind::PolicyProgram,
      "set rp [OPP [T] [NOP] 0]\nQP vs9 $rp\nvs9 host h\nvs9 port 81\nvs9 rcvLimit 100", &handle);
  EXPECT_EQ(error, nullptr) << error;
  auto* request = dynamic_cast<ForwardingProgram*>(registry_.find<Program>(handle, HandleKind::PolicyProgram));
  ASSERT_NE(request, nullptr);
  // The value set by the last command of the text is already in the program that the handle names.
  EXPECT_EQ(request->receiveLimit, 100u);
  EXPECT_STREQ(request->locationHost(), "h");
}

}  // namespace
}  // namespace ObjectPolicy::test
