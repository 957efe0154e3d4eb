// The zorm source of a service's and a group's records: the statements of
// each field, the whole text, the names of its files, and hostile
// configuration strings compiled and loaded beside the engine's model.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "strata/babel/process/babel_source.h"
#include "table_records.h"
#include "strata/babel/zorm/driver.h"
#include "strata/babel/zorm/model_interpreter.h"
#include "strata/corral/corral_lists.h"

namespace strata::babel {
namespace {

using zorm::test::read_file;

// Flattens a statement list so that one string comparison checks both content and order. The
// separator goes in once text has something in it: {"forward 7;", "query \"user\";"} gives forward
// 7; query "user"; with no space at either end.
std::string joined(const std::vector<std::string>& statements) {
  std::string text;
  for (const std::string& s : statements) text += (text.empty() ? "" : " ") + s;
  return text;
}

TEST(BabelSource, EachFieldBecomesItsStatement) {
  ReqPolicyTableStruct qp;
  qp.index = 7;
  CookiePersistenceTableStruct cookie;
  cookie.cookieName = "SID";
  cookie.cookieDomain = "example.com";
  // Copied after the name and domain are set, so the two cookies differ in their expiry alone. The
  // expected texts then differ in the verb, cookiePersist or dynamicCookiePersist, and in the
  // trailing 600.
  CookiePersistenceTableStruct dynamic = cookie;
  dynamic.expiryKind = kCookieExpiryDelta;
  dynamic.deltaSeconds = 600;
  // The persist type is what turns the cookie statements on: qp is given the same cookie below and
  // still yields just its forward.
  ReqPolicyTableStruct persisting = qp;
  persisting.persistType = kPersistSwitchCookie;
  ReqPolicyTableStruct prefixOnly = qp;
  prefixOnly.fieldPrefix = "user";
  // Taken from prefixOnly once the prefix is set, so hashing has both the prefix and the type.
  // prefixOnly keeps the default type, and its prefix alone must produce no query statement.
  ReqPolicyTableStruct hashing = prefixOnly;
  hashing.persistType = kPersistFieldHash;
  ReqTransformTableStruct qt;
  qt.customHeader = "X-Forwarded-Proto: https";
  // Starts from qt and so keeps its custom header. The expected text puts the deletion ahead of
  // that insertion although the header was set first: the order of statements does not follow the
  // order of assignment.
  ReqTransformTableStruct every = qt;
  every.deleteHeader = "Referer";
  every.insertSrcIp = 1;
  every.insertSslCipher = 1;
  ReqTransformTableStruct stored;
  // The doubled backslashes put the four characters \r\n into the record, not a carriage return
  // and a line feed. The expected statement has neither form.
  stored.customHeader = "X-Forwarded-Proto: https\\r\\n";
  RespTransformTableStruct pt;
  pt.deleteHeader = "Server";
  // Set together with a deletion so that the case can show the rewrite adds no statement: the
  // expected text is the deletion alone.
  pt.rewriteRedirect = 1;
  RespTransformTableStruct ptStored;
  ptStored.customHeader = "X-Switched: h1\\r\\n";
  RespPolicyTableStruct pp;
  pp.index = 3;
  // The statements are computed while the table is built, so the records above must have their
  // final values before this point.
  const struct {
    const char* what;
    std::vector<std::string> statements;
    const char* expected;
  } cases[] = {
      {"a request policy", BabelSource::statementsOf(qp, nullptr), "forward 7;"},
      {"no cookie persistence without the type", BabelSource::statementsOf(qp, &cookie), "forward 7;"},
      {"a static cookie, read back", BabelSource::statementsOf(persisting, &cookie),
       "forward 7; cookie \"SID\"; cookiePersist \"Set-Cookie: SID=0x\" \"; path=/; domain=example.com\";"},
      {"a cookie with a lifetime", BabelSource::statementsOf(persisting, &dynamic),
       "forward 7; cookie \"SID\"; dynamicCookiePersist \"Set-Cookie: SID=0x\" \"; path=/; domain=example.com\" "
       "600;"},
      {"a query argument hashed", BabelSource::statementsOf(hashing, nullptr), "forward 7; query \"user\";"},
      {"no hash without the type", BabelSource::statementsOf(prefixOnly, nullptr), "forward 7;"},
      {"a response policy", BabelSource::statementsOf(pp), "forward 3;"},
      {"a custom header", BabelSource::statementsOf(qt), "insertHeader \"X-Forwarded-Proto: https\";"},
      {"every request header action", BabelSource::statementsOf(every),
       "deleteHeader Referer; insertHeader \"X-Forwarded-Proto: https\"; sourceipHeader \"X-IP\"; sslcipherHeader "
       "\"X-SslClientCipher\";"},
      {"a response transform, its redirect rewrite not compiled", BabelSource::statementsOf(pt),
       "deleteHeader Server;"},
      {"a request header as stored, its escaped line end left to the engine", BabelSource::statementsOf(stored),
       "insertHeader \"X-Forwarded-Proto: https\";"},
      {"a response header as stored", BabelSource::statementsOf(ptStored), "insertHeader \"X-Switched: h1\";"},
  };
  for (const auto& c : cases) EXPECT_EQ(joined(c.statements), c.expected) << c.what;
}

TEST(BabelSource, NamesLiteralsAndListings) {
  // Each character outside the accepted set becomes one underscore, so lengths are kept: the six
  // characters ../../ become six underscores and the slash after etc a seventh. The mapping is not
  // one to one, as a.b and a/b both give a_b.zs, and an empty name still gets a stem.
  const std::pair<const char*, const char*> files[] = {
      {"web", "web.zs"},           {"../../etc/passwd", "______etc_passwd.zs"},
      {"a.b", "a_b.zs"},           {"a/b", "a_b.zs"},
      {"me@x-1_2", "me@x-1_2.zs"}, {"", "_.zs"},
      {"x y\n", "x_y_.zs"},
  };
  for (const auto& [name, file] : files) EXPECT_EQ(BabelSource::fileName(name), file) << name;
  // The five characters a"b\c become nine: a backslash before the quote, another before the
  // backslash, and the two enclosing quotes.
  EXPECT_EQ(BabelSource::literal("a\"b\\c"), "\"a\\\"b\\\\c\"");
  EXPECT_EQ(BabelSource::literal(""), "\"\"");

  // The warning comes first and a second error last, so a search that took the first line or the
  // last error would fail. The line number is read from the front of the chosen entry, 12 in 12:9,
  // and 0 is the answer for a listing without errors.
  const std::string listing = "3:1: WARNING: w\n12:9: ERROR: identifier is not defined: X\n14:1: ERROR: later\n";
  EXPECT_EQ(BabelSource::firstError(listing), "12:9: ERROR: identifier is not defined: X");
  EXPECT_EQ(BabelSource::firstErrorLine(listing), 12u);
  EXPECT_EQ(BabelSource::firstErrorLine("3:1: WARNING: w\n"), 0u);
}

// Fixes the whole text of a request program, then the way back from a line of it to the record
// that produced it. The line numbers asserted at the end count from 1 in the expected text, so a
// change to the layout moves them too.
TEST(BabelSource, AServiceSourceHasAChoicePerPolicyAndADecisionPerHeaderAction) {
  TableRecords records;
  records.rule("get", "METHOD == \"GET\"");
  records.rule("img", "URI matches \"/images/*\"");
  records.qp("byMethod", 4, "get");
  records.qp("byPath", 9, "img");
  // This policy exists but its rule does not, while "missing" in the list below has no record at
  // all. Both are left out of the select, which goes straight from forward 4 to forward 9.
  records.qp("lost", 2, "no such rule");
  // One transform with two actions gives two when blocks that repeat the predicate, the deletion
  // first. The reference stays valid while other records are added, since std::map does not move
  // its elements.
  ReqTransformTableStruct& qt = records.qt("proto", "get");
  qt.customHeader = "X: 1";
  qt.deleteHeader = "UserAgent";
  VirtServiceTableStruct vs;
  vs.index = 12;
  vs.hostName = "www.example.com";
  vs.port = 8080;
  vs.reqPolicies = {"byMethod", "missing", "lost", "byPath"};
  vs.reqTransforms = {"proto"};
  // The program refers back to the records rather than to copies of them, as the fault marked
  // through it further down shows, so the records must outlive it.
  BabelSourceProgram program = BabelSource::ofService(vs, records);
  // Each predicate stands on a line of its own. A # comment inside it therefore ends before the
  // braces that follow, and an error's line number is enough to find the rule.
  EXPECT_EQ(BabelSource::text(program),
            "include \"config.h\";\n"
            "pragma program \"vs12\";\n"
            "pragma host \"www.example.com\";\n"
            "pragma port 8080;\n"
            "function policy {\n"
            "  select {\n"
            "    case\n"
            "METHOD == \"GET\"\n"
            "    { forward 4; }\n"
            "    case\n"
            "URI matches \"/images/*\"\n"
            "    { forward 9; }\n"
            "  }\n"
            "}\n"
            "function transform {\n"
            "  decide {\n"
            "    when\n"
            "METHOD == \"GET\"\n"
            "    { deleteHeader UserAgent; }\n"
            "    when\n"
            "METHOD == \"GET\"\n"
            "    { insertHeader \"X: 1\"; }\n"
            "  }\n"
            "}\n");
  // Each rule's lines, and which record a line's error marks.
  ASSERT_EQ(program.policies.size(), 2u);
  EXPECT_EQ(BabelSource::ruleAt(program, 8)->name, "byMethod");
  EXPECT_EQ(BabelSource::ruleAt(program, 11)->name, "byPath");
  EXPECT_EQ(BabelSource::ruleAt(program, 21)->name, "proto");
  EXPECT_EQ(BabelSource::ruleAt(program, 4), nullptr);
  BabelSource::ruleAt(program, 12)->markFault();
  EXPECT_EQ(records.qps["byPath"].compileState, kCompileRejected);
  EXPECT_EQ(records.qps["byMethod"].compileState, 0);
}

// A header the engine gives its programs by name is deleted; any other
// never reaches the source (the engine would refuse the whole program for
// it): the transform is refused and marked.
TEST(BabelSource, OnlyAHeaderTheEngineNamesIsDeleted) {
  // The spelling counts: Referer and REFERER are taken but referer is not, and neither a namespace
  // prefix nor a trailing semicolon is stripped to make a name fit.
  const std::pair<const char*, bool> headers[] = {
      {"Referer", true},  {"REFERER", true},         {"Connection", true}, {"TransferEncoding", true},
      {"Upgrade", false}, {"UPGRADE", false},        {"Expect", false},    {"Cookie", false},
      {"Via", false},     {"system:Referer", false}, {"referer", false},   {"Referer;", false},
  };
  for (const auto& [header, deleted] : headers) {
    // Fresh records for each header, so that a refusal marked on one cannot affect the next.
    TableRecords records;
    records.rule("get", "METHOD == \"GET\"");
    records.qt("strip", "get").deleteHeader = header;
    RespTransformTableStruct& pt = records.pts["stripped"];
    pt.name = "stripped";
    pt.objectRule = "get";
    pt.deleteHeader = header;
    VirtServiceTableStruct vs;
    // No policies are listed, so the header's transform is the sole record the service brings in.
    vs.reqTransforms = {"strip"};
    ServiceGroupTableStruct group;
    // The null argument is the empty list to insert into; the returned head is what the group must
    // hold.
    group.ptList = insertToNameListHead("stripped", new _corralNameList, nullptr);
    // Builds a request and a response program from the same header, so one set of checks covers
    // both directions.
    for (BabelSourceProgram program : {BabelSource::ofService(vs, records), BabelSource::ofGroup(group, records)}) {
      // An assertion that stops the test, because the next check indexes the first transform.
      ASSERT_GE(program.transforms.size(), 1u) << header;
      // A refused transform stays in the program's list with its flag set instead of vanishing,
      // which lets a caller tell it from one that was not listed. What must be absent is its
      // statement in the text.
      EXPECT_EQ(program.transforms[0].refused, !deleted) << header;
      const std::string text = BabelSource::text(program);
      EXPECT_EQ(text.find("deleteHeader") != std::string::npos, deleted) << header << ": " << text;
    }
  }
}

TEST(BabelSource, AGroupSourceIsAResponseProgramWithoutHostOrPort) {
  TableRecords records;
  records.rule("moved", "RESPONSE_CODE == \"302\"");
  // Creates the entry with default values first; the lines after it fill in just the fields this
  // program needs.
  records.pps["pp1"] = {};
  records.pps["pp1"].name = "pp1";
  records.pps["pp1"].index = 5;
  records.pps["pp1"].objectRule = "moved";
  ServiceGroupTableStruct group;
  group.index = 3;
  group.ppList = insertToNameListHead("pp1", new _corralNameList, nullptr);
  BabelSourceProgram program = BabelSource::ofGroup(group, records);
  EXPECT_TRUE(program.response);
  EXPECT_EQ(BabelSource::text(program),
            "include \"config.h\";\npragma program \"sg3\";\nfunction policy {\n  select {\n    case\n"
            "RESPONSE_CODE == \"302\"\n    { forward 5; }\n  }\n}\nfunction transform {\n  decide {\n    when\nSCI\n"
            "    { stickyHeader \"\" \"\"; }\n  }\n}\n");
}

TEST(BabelSource, TheDependenciesAreTheDefinitionsThePredicateNames) {
  // hostName is defined in both namespaces and COOKIE in system alone, which is what the
  // unqualified names below are resolved against.
  const std::string config =
      "namespace user;\nnamespace system;\nheader :system:Host text \"Host\";\n"
      "field :system:hostName from Host extract 1 parse hostRe type string;\n"
      "field :user:hostName from Host extract 1 parse hostRe type string;\n"
      "split :system:COOKIE from Cookie at \";\";\nderived :user:isLocal { hostName == \"a\" } type bool;\n";
  // A bare hostName gives the user definition, while COOKIE is still found in system. The forms
  // system:hostName and :system:hostName count as one name, listed once. Headers, quoted text,
  // comments and undefined names give nothing, and isLocal is listed without the hostName its own
  // expression uses.
  const struct {
    const char* predicate;
    std::vector<std::string> variables, lists, derived;
  } cases[] = {
      {"hostName == \"x\"", {"user:hostName"}, {}, {}},
      {"system:hostName == \"x\" and :system:hostName present", {"system:hostName"}, {}, {}},
      {"COOKIE has \"a\" == \"b\" or isLocal", {}, {"system:COOKIE"}, {"user:isLocal"}},
      {"Host == \"hostName\" # isLocal", {}, {}, {}},
      {"undefined == 1", {}, {}, {}},
  };
  for (const auto& c : cases) {
    const BabelDependencies deps = BabelSource::dependencies(config, c.predicate);
    EXPECT_EQ(deps.parsedVariables, c.variables) << c.predicate;
    EXPECT_EQ(deps.parsedLists, c.lists) << c.predicate;
    EXPECT_EQ(deps.derivedVariables, c.derived) << c.predicate;
  }
}

// Hostile configuration strings, compiled as the process compiles them and
// loaded beside the model: each reaches the program as its own text, no
// command of the text runs.
class BabelSourceCompiled : public ::testing::Test {
 protected:
  // The process id and the test name keep parallel runs and the tests of this fixture out of each
  // other's files, since the compiler writes its output under fixed names.
  void SetUp() override {
    dir_ = "/tmp/i130-babel-source-" + std::to_string(::getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::filesystem::create_directories(dir_);
    // The generated sources open with an include of config.h, so it must exist before the first
    // compile. It declares the headers that the predicates of these tests use.
    std::ofstream(dir_ + "/config.h") << "header METHOD; header URI; header Cookie;\n";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Takes the arguments by value because argv points into their buffers, which must stay in place
  // and writable until the call returns. The closing null follows the C convention and is not
  // counted in the size passed on.
  uint32_t zorm(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    return zorm::zorm_main(int(args.size()), argv.data());
  }
  // Whether the predicate parses alone, as the process asks first.
  bool parsesAlone(const std::string& predicate) {
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // the compiler opens it.
    std::ofstream(dir_ + "/alone.zs") << predicate;
    zorm({"zorm", dir_ + "/alone.zs"});
    // The verdict comes from the listing and not from the compiler's return value, which is
    // dropped above. That lets a predicate with an undefined name count as parsing.
    return BabelSource::parsesAlone(read_file(dir_ + "/alone.err"));
  }
  uint32_t compile(BabelSourceProgram& program, const std::string& name) {
    // Passing the name through fileName keeps the source inside the test's directory even when the
    // name holds slashes.
    const std::string source = dir_ + "/" + BabelSource::fileName(name);
    std::ofstream(source) << BabelSource::text(program);
    // A response program is compiled with -s and a request program with -c. Under this -o value
    // the tests find the policy in 00000105.tcl and the transform in 00000106.tcl, so a second
    // compile in the same directory can replace the first one's output.
    return zorm({"zorm", program.response ? "-s" : "-c", "-o", "256", source});
  }
  std::string dir_;
};

TEST_F(BabelSourceCompiled, HostileStringsStayStrings) {
  // Tries to close its quoted text, its block and its function, then to open a function of its
  // own. The # would comment out the rest of the line, and the final backslash would escape a
  // closing quote placed right after it.
  const std::string hostile = "a\" ; } } function policy { select { case true { close; } } } #\\";
  // Holds what Tcl would act on in an unquoted word: a bracketed command, a variable and
  // unbalanced braces. It is for the second stage, when the compiled program is loaded.
  const std::string tcl = "[exec rm -rf /] $::DR(URI) {\\}";
  TableRecords records;
  records.rule("get", "METHOD == \"GET\"");
  records.qp("p", 1, "get");
  records.qt("t", "get").customHeader = "X-Evil: " + hostile + tcl;
  VirtServiceTableStruct vs;
  vs.index = 1;
  vs.name = "../" + hostile;
  vs.hostName = hostile + tcl;
  vs.reqPolicies = {"p"};
  vs.reqTransforms = {"t"};
  BabelSourceProgram program = BabelSource::ofService(vs, records);
  // A zero result means the strings did not break the grammar; a failure prints the listing, whose
  // name is the source's with .err added.
  ASSERT_EQ(compile(program, vs.name), 0u) << read_file(dir_ + "/" + BabelSource::fileName(vs.name) + ".err");
  // The name starts with ../, so a file of this name one directory up would mean that the path was
  // followed.
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/../" + BabelSource::fileName(vs.name)));

  zorm::test::ModelInterpreter model(ZORM_POLICY_MODEL);
  std::string error;
  const std::string policy = model.load(read_file(dir_ + "/00000105.tcl"), &error);
  ASSERT_EQ(error, "");
  // The program's command is named from the index; the host is the text.
  EXPECT_EQ(model.eval("info commands vs1"), "vs1");
  // The comparison is with the original characters, so an escape left in or a bracket evaluated on
  // the way would fail it.
  EXPECT_EQ(model.eval("lindex [::model::object " + policy + "] 4"), hostile + tcl);
  // The policy's index is 1, hence fpID 1 for GET. POST matches no case, which shows that the
  // select true of the hostile text did not become a choice.
  EXPECT_EQ(model.eval("decide " + policy + " {method GET uri /}"), "fpID 1");
  EXPECT_EQ(model.eval("decide " + policy + " {method POST uri /}"), "none");
  // A second interpreter, so that nothing the policy program defined, such as its vs1 command, is
  // present when the transform loads.
  zorm::test::ModelInterpreter transformModel(ZORM_POLICY_MODEL);
  const std::string transform = transformModel.load(read_file(dir_ + "/00000106.tcl"), &error);
  ASSERT_EQ(error, "");
  EXPECT_EQ(transformModel.eval("decide " + transform + " {method GET uri /}"), "hiCH EoH X-Evil: " + hostile + tcl);
}

// The persistence a request policy asks for reaches its program: the
// query argument it hashes, the cookie it reads back and the one it sets.
TEST_F(BabelSourceCompiled, PersistenceReachesThePolicyProgram) {
  // Both policies use the same rule. The test searches the compiled text instead of asking for a
  // decision, so it sees the persistence of both whichever of them a request would select.
  TableRecords records;
  records.rule("get", "METHOD == \"GET\"");
  ReqPolicyTableStruct& hashed = records.qp("hashed", 1, "get");
  hashed.persistType = kPersistFieldHash;
  hashed.fieldPrefix = "user";
  ReqPolicyTableStruct& sticky = records.qp("sticky", 2, "get");
  sticky.persistType = kPersistSwitchCookie;
  sticky.cookiePersist = "c";
  // The first access creates the profile and the second finds it again. No domain is set, so the
  // expected suffix is "; path=/" without the domain part seen in the statement tests.
  records.cookies["c"].cookieName = "SID";
  records.cookies["c"].cookiePath = "/";
  VirtServiceTableStruct vs;
  vs.index = 1;
  vs.reqPolicies = {"hashed", "sticky"};
  BabelSourceProgram program = BabelSource::ofService(vs, records);
  ASSERT_EQ(compile(program, "persist"), 0u) << read_file(dir_ + "/persist.zs.err");
  // Read before the group is compiled, because that compile uses the same directory and the same
  // -o value.
  const std::string policy = read_file(dir_ + "/00000105.tcl");
  for (const char* verb : {"query user", "cookie SID", "pSMC {Set-Cookie: SID=0x} {; path=/}"})
    EXPECT_NE(policy.find(verb), std::string::npos) << verb << " in " << policy;
  // Every group's responses carry the cookie where the engine asks for it.
  ServiceGroupTableStruct group;
  // An index and no lists: the sticky header must come from the group program itself and not from
  // a listed transform.
  group.index = 1;
  BabelSourceProgram responses = BabelSource::ofGroup(group, records);
  ASSERT_EQ(compile(responses, "group"), 0u) << read_file(dir_ + "/group.zs.err");
  // Read after the second compile, so that it holds the group's transform and not the service's.
  const std::string transform = read_file(dir_ + "/00000106.tcl");
  EXPECT_NE(transform.find("TP [SCI] [hiSH"), std::string::npos) << transform;
}

TEST_F(BabelSourceCompiled, APredicateThatDoesNotParseAloneNeverReachesTheSource) {
  // The second refused text would fit the select: put between case and its braces, it would
  // complete one choice and start another. Parsing the predicate by itself exposes that, as
  // nothing may follow the expression. The undefined name is a matter of meaning, not of syntax,
  // and so passes here.
  const std::pair<const char*, bool> predicates[] = {
      {"METHOD == \"GET\"", true},
      {"undefinedName == 1", true},  // the full compile reports it
      {"METHOD == \"GET\" { forward 9; } case true", false},
      {"true } } function transform { decide { when true { close; } } } #", false},
      {"METHOD ==", false},
      {"URI == \"a\" # { close; }", true},  // the comment ends with its line
  };
  for (const auto& [predicate, parses] : predicates) EXPECT_EQ(parsesAlone(predicate), parses) << predicate;
}

}  // namespace
}  // namespace strata::babel
