// The zorm syntax: every source rule from a text, both spellings of each
// pair, syntax errors at their positions with the compilation going on, the
// writer's statements, the predicate alone, includes and bad input.
#include <string>
#include <vector>

#include "compile_fixture.h"
#include "kit/eli/strings.h"
#include "kit/eli/envmod.h"
#include "strata/babel/zorm/names.h"
#include "strata/babel/zorm/properties.h"

namespace zorm::test {
namespace {

// Each test hands a source text to the fixture's compile and judges the Compiled it gets back: the
// listing of reports with their line:column positions, the set of grammar rules used, and the
// result code. Most tests are tables of texts with expected listings, walked by one loop.
// Compile's second argument selects the predicate-alone mode, and its third runs the compiler on
// the source's bare name. Two tests install their own source parser before compiling, so that they
// can look at the compiler's tables from within a run. The include test also moves the fixture's
// dir_ and the process's working directory, and puts both back at the end.
class ZormSyntax : public CompileFixture {};

// Fields of every type, for predicates and statements to refer to.
const char* const kPrelude =
    "header H text \"Host\";\n"
    "parse P2 \"(a)(b)\";\n"
    "field P from H parse P2 type int;\n"
    "field A from H parse P2 type ipv4;\n"
    "field K from H extract 2 parse P2 type keywordSet keywords { k1 k2 };\n"
    "field W from H parse P2 type keyword keywords { w1 };\n";

// Says how much source must surround a fragment before it can be parsed: nothing, the prelude's
// declarations, a function body, or the condition of a decide block.
enum class Where { parse, policy, statement, predicate };

// Wraps a fragment into a whole source text. The predicate "H present", for example, becomes the
// prelude followed by "function f { decide { when H present { } } }".
std::string in_context(Where where, const std::string& text) {
  switch (where) {
    // No prelude here, because the rows of this kind declare names such as H, A and P's neighbours
    // themselves and would otherwise meet the prelude's own declarations.
    case Where::parse: return text + "\n";
    case Where::policy: return std::string(kPrelude) + text + "\n";
    // The body declares int x first, so statement rows can use x without declaring it. The
    // fragment gets a line of its own.
    case Where::statement: return std::string(kPrelude) + "function f { int x;\n" + text + "\n}\n";
    // Predicate rows land here. As the default branch it also gives every path through the
    // function a return value.
    default: return std::string(kPrelude) + "function f { decide { when " + text + " { } } }\n";
  }
}

TEST_F(ZormSyntax, EverySourceRuleFromItsText) {
  struct Case {
    Where where;
    const char* text;
    // Names are compared as strings, so leading zeros count: rule_8 belongs to a header with a
    // type, rule_008 to the expression x < 1.
    std::vector<const char*> rules;
  };
  // A row lists the rules it is there to show, not all the rules its text uses. The row with else
  // names only rule_047, since the plain if above it already covers the common ones. A new grammar
  // rule needs its name in some row, or a row of its own.
  const Case cases[] = {
      {Where::parse,
       "const A = 5;",
       {"rule_5", "rule_027", "rule_030", "rule_024", "rule_026", "rule_023", "rule_025"}},
      {Where::parse, "define A 5;", {"rule_6", "rule_027"}},
      {Where::parse,
       "header H text \"Host\" type 3 enum 7;",
       {"rule_30", "rule_042", "rule_31", "rule_036", "rule_037", "rule_7", "rule_32", "rule_031"}},
      {Where::parse, "const T = 1; header H type T;", {"rule_8", "rule_028", "rule_038", "rule_039"}},
      {Where::parse, "header H;", {"rule_035"}},
      {Where::parse, "parse R \"(a)\" speHandle h7;", {"rule_34", "rule_040", "rule_33", "rule_032"}},
      {Where::parse,
       "header H; parse R \"(a)\"; field F from H extract 1 parse R type int keywords { k };",
       {"rule_10", "rule_043", "rule_9", "rule_041", "rule_35", "rule_126", "rule_082", "rule_24", "rule_23",
        "rule_034"}},
      {Where::parse, "header H; parse R \"(a)\"; field F from H parse R;", {"rule_044", "rule_045"}},
      {Where::parse, "header H; split L from H at \",\";", {"rule_25", "rule_033"}},
      {Where::policy, "use H;", {"rule_18", "rule_17", "rule_1"}},
      {Where::policy, "pragma program \"p\"; pragma host \"h\"; pragma port 81;", {"rule_121", "rule_122", "rule_123"}},
      {Where::policy, "pragma prefix \"a\"; pragma suffix \"b\";", {"rule_124", "rule_125"}},
      {Where::policy, "int v; int w[16];", {"rule_052", "rule_128", "rule_127", "rule_053"}},
      {Where::policy, "function g { }", {"rule_21", "rule_051", "rule_19"}},
      {Where::statement, "if (x) { }", {"rule_2", "rule_14", "rule_054"}},
      {Where::statement, "if (x) { } else { }", {"rule_047"}},
      {Where::statement, "while (x) { }", {"rule_048"}},
      {Where::statement, "until (x) { }", {"rule_049"}},
      {Where::statement, "unless (x) { }", {"rule_050"}},
      {Where::statement, "x = 1;", {"rule_22", "rule_13", "rule_020", "rule_11"}},
      {Where::statement, "x = \"s\";", {"rule_12"}},
      {Where::statement, "x + 1;", {"rule_20", "rule_26"}},
      {Where::statement, "x - 1;", {"rule_27"}},
      {Where::statement, "x > 1;", {"rule_28"}},
      {Where::statement, "x == 1;", {"rule_29"}},
      {Where::statement, "x < 1;", {"rule_008"}},
      {Where::statement, "x <= 1;", {"rule_009"}},
      {Where::statement, "x >= 1;", {"rule_012"}},
      {Where::statement, "x != 1;", {"rule_000"}},
      {Where::statement, "int(x);", {"rule_001"}},
      {Where::statement, "x * 2; x / 2; x % 2;", {"rule_005", "rule_002", "rule_003", "rule_004"}},
      {Where::statement, "x << 1; x >> 1;", {"rule_006", "rule_007"}},
      {Where::statement, "x & 1; x ** 2;", {"rule_010", "rule_011"}},
      {Where::statement, "x ^ 1; x | 1;", {"rule_014", "rule_013", "rule_016", "rule_015"}},
      {Where::statement, "x || 1; x && 1;", {"rule_017", "rule_018"}},
      {Where::statement, "x ? 1 : 2; x[1];", {"rule_019", "rule_021"}},
      {Where::statement, ";", {"rule_022"}},
      {Where::statement, "select { case true { } }", {"rule_3", "rule_4", "rule_117"}},
      {Where::statement, "decide { when true { } }", {"rule_118", "rule_120", "rule_119"}},
      {Where::statement, "tunnel; close; forward 3; redirect \"u\";", {"rule_100", "rule_101", "rule_102", "rule_103"}},
      {Where::statement, "deleteHeader H; locationHeader H;", {"rule_104", "rule_105"}},
      {Where::statement,
       "insertHeader \"a\"; sourceipHeader \"b\"; sslcipherHeader \"c\";",
       {"rule_106", "rule_107", "rule_108"}},
      {Where::statement,
       "cookiePersist \"a\" \"b\"; dynamicCookiePersist \"a\" \"b\" 9; stickyHeader \"a\" \"b\";",
       {"rule_109", "rule_110", "rule_111"}},
      {Where::statement, "dstickyHeader; endOfHeaders;", {"rule_112", "rule_113"}},
      {Where::statement, "redirectPrefix \"a\"; query \"b\"; cookie \"c\";", {"rule_114", "rule_115", "rule_116"}},
      {Where::predicate,
       "H == \"a\"",
       {"rule_82", "rule_83", "rule_95", "rule_84", "rule_86", "rule_85", "rule_72", "rule_49", "rule_063"}},
      {Where::predicate,
       "H != \"a\" or H > \"a\"",
       {"rule_50", "rule_064", "rule_51", "rule_066", "rule_96", "rule_39"}},
      {Where::predicate, "H < \"a\" || H <= \"a\"", {"rule_52", "rule_065", "rule_53", "rule_067", "rule_40"}},
      {Where::predicate,
       "H >= \"a\" and P == 1",
       {"rule_54", "rule_068", "rule_75", "rule_43", "rule_069", "rule_97", "rule_37"}},
      {Where::predicate, "P != 1 && P > 1", {"rule_44", "rule_070", "rule_45", "rule_072", "rule_38"}},
      {Where::predicate,
       "P < 1 && P <= 1 && P >= -1",
       {"rule_46", "rule_071", "rule_47", "rule_073", "rule_48", "rule_074"}},
      {Where::predicate, "H matches \"x\"", {"rule_73", "rule_055"}},
      {Where::predicate, "H ~ \"x\"", {"rule_73", "rule_056"}},
      {Where::predicate, "A matches 1.2.3.4/24", {"rule_74", "rule_68", "rule_64", "rule_63", "rule_66"}},
      {Where::predicate, "A ~ 1.2.3.4/255.0.0.0", {"rule_65"}},
      {Where::predicate, "A matches 16909060", {"rule_69", "rule_67"}},
      {Where::predicate, "K contains k1", {"rule_76", "rule_057", "rule_70", "rule_046"}},
      {Where::predicate, "K includes k1", {"rule_058"}},
      {Where::predicate, "W is w1", {"rule_77", "rule_059"}},
      {Where::predicate, "H present or H absent", {"rule_78", "rule_61", "rule_060", "rule_62", "rule_061"}},
      {Where::predicate, "H has \"c\" == \"v\"", {"rule_79", "rule_081", "rule_062", "rule_71"}},
      {Where::predicate, "H has \"c\" == 3", {"rule_80"}},
      {Where::predicate,
       "length(H) == 3 and length(H) != 3",
       {"rule_81", "rule_36", "rule_55", "rule_075", "rule_56", "rule_076"}},
      {Where::predicate, "length(H) > 3 and length(H) < 3", {"rule_57", "rule_078", "rule_58", "rule_077"}},
      {Where::predicate, "length(H) <= 3 and length(H) >= 3", {"rule_59", "rule_079", "rule_60", "rule_080"}},
      {Where::predicate, "oneport(H) or allports(H)", {"rule_93", "rule_94"}},
      {Where::predicate,
       "true or false or CD or CI or SSLI or SCI",
       {"rule_87", "rule_88", "rule_89", "rule_90", "rule_91", "rule_92"}},
      {Where::predicate, "not H present and ! H absent", {"rule_98", "rule_41", "rule_42"}},
      {Where::predicate, "(H present)", {"rule_99"}},
  };
  for (const Case& c : cases) {
    Compiled out = compile(in_context(c.where, c.text));
    // Only syntax errors fail a row. Reports of other kinds are let through, because the fragments
    // are chosen for their form and need not make a meaningful program.
    EXPECT_EQ(out.listing.find("syntax error"), std::string::npos) << c.text << "\n" << out.listing;
    // Membership is tested, not equality, so the rules used by the prelude and the wrapping
    // function do no harm.
    for (const char* r : c.rules) EXPECT_TRUE(out.rules.count(r)) << c.text << ": no " << r;
  }
}

TEST_F(ZormSyntax, SyntaxErrorsAreReportedAndTheRestIsRead) {
  Compiled out = compile(
      "header H;\n"
      "header ;\n"
      "header G;\n"
      "function f { x = ; int y; }\n"
      "function g { y = 1; }\n");
  // The whole listing is compared, so a follow-on report caused by recovery would fail the test,
  // as would a complaint about header G.
  EXPECT_EQ(out.listing,
            "2:8: ERROR: syntax error: a name expected at ;\n"
            "4:18: ERROR: syntax error at ;\n"
            "5:14: ERROR: identifier is not defined: y\n");
  // The result equals the number of errors listed above.
  EXPECT_EQ(out.result, 3U);
  EXPECT_TRUE(out.rules.count("rule_21"));
}

// The writer's statements as its fixture gives them: namespaces, headers,
// regular expressions with their handle, parsed variables and lists, and
// derived variables, then a policy over them.
TEST_F(ZormSyntax, WriterStatementsParseWithoutReport) {
  // The expression's groups decide the extract numbers: for "a.example:80" group 1 is "a.example",
  // group 2 is ":80" and group 3 is "80", so hostName takes 1 and hostPort takes 3. The derived
  // variable and the policy then use hostPort, Host and isLocal without their namespace prefix,
  // and the empty listing shows that these short names are found.
  Compiled out = compile(
      "namespace user;\n"
      "namespace system;\n"
      "header :system:Host text \"Host\";\n"
      "header :user:Cookie text \"Cookie\" enum 3;\n"
      "parse :system:hostRe \"^([^:]*)(:([0-9]+))?$\" speHandle h12;\n"
      "field :system:hostName from :system:Host extract 1 parse :system:hostRe type string;\n"
      "field :system:hostPort from :system:Host extract 3 parse :system:hostRe type int;\n"
      "split :user:cookies from :user:Cookie at \";\";\n"
      "derived :user:isLocal { hostPort == 8080 } type bool;\n"
      "function policy { decide { when Host == \"a.example\" and hostPort == 80 and isLocal present { tunnel; } } }\n");
  EXPECT_EQ(out.listing, "");
  EXPECT_EQ(out.result, 0U);
  // An empty listing alone wouldn't show which statements were recognised, so the header, parse,
  // field and split rules are checked by name.
  for (const char* r : {"rule_30", "rule_34", "rule_10", "rule_25"}) EXPECT_TRUE(out.rules.count(r)) << r;
}

TEST_F(ZormSyntax, StringLiteralsUndoOnlyTheWritersEscapes) {
  struct Case {
    const char* text;
    const char* listing;
  };
  // Mind the two levels of escaping. The second row's source holds a backslash followed by n,
  // which is an unknown escape, while the third holds a real tab and the fourth a real line break.
  // The errors are placed at column 15, the opening quote, and not at the offending character.
  const Case cases[] = {
      {"header H text \"a\\\"b\\\\c\";\n", ""},
      {"header H text \"a\\nb\";\n", "1:15: ERROR: syntax error: unknown escape in a string\n"},
      {"header H text \"a\tb\";\n",
       "1:15: ERROR: syntax error: unterminated string or control character in a string\n"},
      {"header H text \"ab\n\";\n",
       "1:15: ERROR: syntax error: unterminated string or control character in a string\n"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(compile(c.text).listing.substr(0, std::string(c.listing).size()), c.listing) << c.text;
}

TEST_F(ZormSyntax, AnEscapedStringKeepsItsCharacters) {
  // The lambda below captures nothing, so it reaches the test's local string through this static
  // pointer. The pointer is set before compile, which runs the lambda, and cleared afterwards so
  // that it doesn't outlive the string it points to.
  static std::string* text = nullptr;
  std::string kept;
  text = &kept;
  // The normal parse has to come first, since it is what binds H in the root environment. The
  // lookup then goes from the name to its key, from the key to the HeaderText property, and from
  // that number to the string, which is copied out.
  SetSourceParser([] {
    ParseSource();
    eli::DefTableKey h = eli::KeyOf(eli::BindingInEnv(eli::RootEnv, eli::MakeName("H")));
    *text = eli::StringTable(eli::Getint(prop::HeaderText, h, 0));
  });
  compile("header H text \"a\\\"b\\\\c\";\n");
  text = nullptr;
  // The source spells the text as a, backslash, quote, b, two backslashes, c. Five characters
  // remain once the escapes are undone.
  EXPECT_EQ(kept, "a\"b\\c");
}

TEST_F(ZormSyntax, APredicateAloneIsExactlyOnePredicate) {
  struct Case {
    std::string text;
    const char* listing;
  };
  // The last three rows pin the length limit: 4 + 508 is 512 characters and passes, the same text
  // with a final line break still passes, and 4 + 509 is 513 and is refused. An error at the end
  // of the source is placed one column past the last character, so "(true" gives column 6.
  const Case cases[] = {
      {"true and (false or CD)", ""},
      {"true } tunnel;", "1:6: ERROR: syntax error: the predicate ends before }\n"},
      {"true true", "1:6: ERROR: syntax error: the predicate ends before true\n"},
      {"(true", "1:6: ERROR: syntax error: ) expected at the end of the source\n"},
      {"(", "1:2: ERROR: syntax error at the end of the source\n"},
      {"", "1:1: ERROR: syntax error at the end of the source\n"},
      {"include \"x\";", "1:9: ERROR: syntax error at a string\n"},
      {"true" + std::string(508, ' '), ""},
      {"true" + std::string(508, ' ') + "\n", ""},
      {"true" + std::string(509, ' '), "1:1: ERROR: predicate longer than 512 characters\n"},
  };
  for (const Case& c : cases) {
    Compiled out = compile(c.text, true);
    EXPECT_EQ(out.listing, c.listing) << c.text;
    // A refused predicate must still end as an ordinary compilation with errors, which is a
    // different outcome from an abandoned one.
    EXPECT_NE(out.result, kCompilationAbandoned);
  }
}

TEST_F(ZormSyntax, DeepNestingIsRefusedWithAReport) {
  // Far more parentheses than the limit, so a parser that recursed without counting would risk
  // exhausting the stack.
  std::string deep = std::string(10000, '(') + "true" + std::string(10000, ')');
  Compiled out = compile("function f { decide { when " + deep + " { } } }\n");
  // The first parenthesis stands at column 28, so column 226 is the 199th one. Changing the
  // wrapping text before it moves this number.
  EXPECT_EQ(out.listing, "1:226: ERROR: syntax error: nesting deeper than 200 at (\n");
  EXPECT_EQ(out.result, 1U);
  // Alone, the same text has 20004 characters, and the length check answers before nesting is ever
  // reported.
  EXPECT_EQ(compile(deep, true).listing, "1:1: ERROR: predicate longer than 512 characters\n");
  // The accepted counterpart stays under both limits: 150 levels deep and 304 characters long.
  std::string fine = std::string(150, '(') + "true" + std::string(150, ')');
  EXPECT_EQ(compile(fine, true).listing, "");
  std::string deep_expression =
      "function f { int x; x = " + std::string(5000, '(') + "x" + std::string(5000, ')') + "; }";
  // Arithmetic expressions have to be bounded as well as predicates. Neither the position nor the
  // depth is pinned here.
  EXPECT_NE(compile(deep_expression).listing.find("nesting deeper than"), std::string::npos);
}

TEST_F(ZormSyntax, IncludesOpenOnlyFilesBesideTheSource) {
  write("defs.zs", "header H text \"Host\";\n");
  write("self.zs", "include \"self.zs\";\n");
  Compiled ok = compile("include \"defs.zs\";\nuse H;\n");
  EXPECT_EQ(ok.listing, "");
  struct Case {
    std::string text;
    std::string listing;
  };
  // Column 9 is where the quoted name begins. In the first row the text goes on after the failed
  // include, and the single expected report shows that the rest is still read.
  const Case cases[] = {
      {"include \"absent.zs\";\nheader G; use G;\n", "1:9: ERROR: Failed to include file absent.zs\n"},
      {"include \"/etc/passwd\";\n", "1:9: ERROR: Failed to include file /etc/passwd\n"},
      {"include \"../defs.zs\";\n", "1:9: ERROR: Failed to include file ../defs.zs\n"},
      {"include \"sub/../defs.zs\";\n", "1:9: ERROR: Failed to include file sub/../defs.zs\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(compile(c.text).listing, c.listing) << c.text;
  Compiled self = compile("include \"self.zs\";\n");
  // A file that includes itself must end in a refusal at some depth. The depth is left open, so
  // only the message is looked for.
  EXPECT_NE(self.listing.find("ERROR: Failed to include file self.zs"), std::string::npos);
  EXPECT_NE(self.result, kCompilationAbandoned);

  // As the box runs the compiler, in the source's directory with the
  // source's bare name: a real file one level up stays closed, by a name
  // with ".." and by its absolute name.
  const std::string outer = dir_;
  dir_ = outer + "/inner";
  std::filesystem::create_directories(dir_);
  // The temporary stream is closed at the end of the statement, so the file is complete on disk
  // before a compilation tries to open it.
  std::ofstream(outer + "/up.zs") << "header U text \"Up\";\n";
  const std::filesystem::path cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir_);
  write("defs.zs", "header H text \"Host\";\n");
  // Shows first that a plain include works in this setting; otherwise the refusals below could
  // come from the setting itself.
  ASSERT_EQ(compile("include \"defs.zs\";\nuse H;\n", false, true).listing, "");
  for (const std::string& name : {std::string("../up.zs"), outer + "/up.zs"}) {
    const std::string listing = compile("include \"" + name + "\";\nuse U;\n", false, true).listing;
    // Compares the first line only, because the use of U may add reports of its own once the
    // include is refused. With an empty listing, npos + 1 wraps to 0 and the comparison fails as
    // it should.
    EXPECT_EQ(listing.substr(0, listing.find('\n') + 1), "1:9: ERROR: Failed to include file " + name + "\n")
        << listing;
  }
  // The working directory belongs to the whole process, so it would otherwise carry over into
  // later tests.
  std::filesystem::current_path(cwd);
  dir_ = outer;
}

TEST_F(ZormSyntax, BadInputIsReportedAtAPosition) {
  struct Case {
    std::string text;
    std::string listing;
  };
  // The length 11 is given explicitly because a plain literal would end at the zero byte, which is
  // the tenth character and the one reported. For the number below the range, the position is that
  // of the digits, column 12, although the message repeats the minus sign.
  const Case cases[] = {
      {"", ""},
      {"(", "1:1: ERROR: syntax error at (\n"},
      {"header H\xc3\xa9;", "1:9: ERROR: syntax error: illegal character\n"},
      {std::string("header H;\0;", 11), "1:10: ERROR: syntax error: illegal character\n"},
      {"const A = 2147483647; const B = -2147483648;", ""},
      {"const A = 2147483648;", "1:11: ERROR: integer out of range: 2147483648\n"},
      {"const A = -2147483649;", "1:12: ERROR: integer out of range: -2147483649\n"},
      {"const A = 99999999999999999999999;", "1:11: ERROR: integer out of range: 99999999999999999999999\n"},
  };
  for (const Case& c : cases) {
    Compiled out = compile(c.text);
    EXPECT_EQ(out.listing.substr(0, c.listing.size()), c.listing) << c.text;
    EXPECT_NE(out.result, kCompilationAbandoned);
  }
}

// Random sequences of the grammar's tokens: whatever they make, the
// compilation ends normally.
TEST_F(ZormSyntax, FuzzOverTheTokensEndsEveryCompilation) {
  const char* const tokens[] = {
      "header", "field",  "split",    "parse",    "include", "const",   "define",  "namespace", "derived", "use",
      "pragma", "port",   "function", "if",       "else",    "select",  "case",    "decide",    "when",    "int",
      "x",      "H",      ":a:b",     "\"s\"",    "1",       "1.2.3.4", "/",       "{",         "}",       "(",
      ")",      ";",      "=",        "==",       "+",       "and",     "||",      "not",       "matches", "contains",
      "has",    "length", "present",  "keywords", "from",    "at",      "extract", "type",      "[",       "]"};
  // A fixed seed makes each run produce the same texts, so a failure can be repeated.
  unsigned seed = 12345;
  for (int round = 0; round < 300; ++round) {
    std::string text;
    // Forty tokens of at most nine characters plus a space make at most 400 characters, so the
    // predicate rounds stay below the 512 limit and reach the parser.
    for (int k = 0; k < 40; ++k) {
      // Unsigned arithmetic wraps by definition, which the generator relies on. The choice uses
      // the upper bits because the low bits of such a generator repeat after short cycles.
      seed = seed * 1103515245u + 12345u;
      text += tokens[(seed >> 16) % (sizeof tokens / sizeof tokens[0])];
      text += ' ';
    }
    // Every third round, 100 of the 300, is compiled as a predicate alone. Errors are expected in
    // plenty; only an abandoned compilation fails, and the text is printed with it.
    EXPECT_NE(compile(text, round % 3 == 0).result, kCompilationAbandoned) << text;
  }
}

TEST_F(ZormSyntax, IdentifiersAreClassifiedAsTheyAreRead) {
  struct Seen {
    std::string text;
    int code;
  };
  // The same static pointer arrangement as for the escaped string: set before compile, used by the
  // lambda during it, cleared after.
  static std::vector<Seen>* seen = nullptr;
  std::vector<Seen> words;
  seen = &words;
  SetSourceParser([] {
    // Classify "int" and "x" the way the scanner does after "int x;".
    ParseSource();
    for (const char* w : {"int", "x"}) {
      int code = kIdentifierCode, idn = 0;
      ClassifyIdn(w, static_cast<int>(std::string(w).size()), &code, &idn);
      seen->push_back({w, code});
    }
    // This variable is shared state that steers how a word is classified. With it set to the
    // keyword code, the same x that was a plain identifier above must come back as a keyword; it
    // is set back before the parser returns.
    currentClassification = kKeywordIdentifierCode;
    int code = 0, idn = 0;
    ClassifyIdn("x", 1, &code, &idn);
    seen->push_back({"x", code});
    currentClassification = kIdentifierCode;
  });
  compile("int x;\n");
  seen = nullptr;
  // Stops here if the parser didn't record all three words, since the lines below index into the
  // vector.
  ASSERT_EQ(words.size(), 3U);
  EXPECT_EQ(words[0].code, kTypeIdentifierCode);
  EXPECT_EQ(words[1].code, kIdentifierCode);
  EXPECT_EQ(words[2].code, kKeywordIdentifierCode);
}

}  // namespace
}  // namespace zorm::test
