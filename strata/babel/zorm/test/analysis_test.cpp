// Name analysis and types of zorm sources: the reports at their positions,
// the program names and pragmas, the field types and processors, addresses
// and masks, relations and the operators of function bodies.
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "compile_fixture.h"
#include "kit/eli/envmod.h"
#include "kit/eli/strings.h"
#include "strata/babel/zorm/analysis.h"
#include "strata/babel/zorm/names.h"
#include "strata/babel/zorm/properties.h"

namespace zorm::test {
namespace {

using Case = ListingCase;

class ZormNames : public CompileFixture {};
class ZormTypes : public CompileFixture {};

std::function<void()> g_probe;

// Runs check inside each following compilation, after the evaluation,
// before the driver clears it.
void after_parse(std::function<void()> check) {
  // The parser lambda captures nothing and finds the check through this global. The check stays
  // installed for later compilations until another parser is set, so the locals it refers to must
  // outlive them. It also replaces the fixture's recording parser, which leaves Compiled::rules
  // empty.
  g_probe = std::move(check);
  SetSourceParser([] {
    ParseSource();
    g_probe();
  });
}

// Gives a key only while a compilation is live, because the driver clears the root environment at
// its end; call it from a probe.
eli::DefTableKey root_key(const char* name) { return eli::KeyOf(eli::BindingInEnv(eli::RootEnv, eli::MakeName(name))); }

TEST_F(ZormNames, ReportsAtTheirPositions) {
  // A name defined more than once is reported at each of its definitions, the first included, and
  // a wrong use at each use. Lines and columns count from 1: in "use C;" the name stands in column
  // 5. The predefined names true and false pass as typed objects while string does not, and the x
  // of an inner block is unknown after the block closes.
  const Case cases[] = {
      {"header H;\nheader H;\n",
       "1:8: ERROR: Identifier is multiply defined: H\n2:8: ERROR: Identifier is multiply defined: H\n"},
      {"const C = 1;\ndefine C 2;\nheader C;\n",
       "1:7: ERROR: Identifier is multiply defined: C\n2:8: ERROR: Identifier is multiply defined: C\n"
       "3:8: ERROR: Identifier is multiply defined: C\n"},
      {"header H; parse R \"(a)\";\nfield F from H parse R type keyword keywords { k };\n"
       "field G from H parse R type keyword keywords { k };\n",
       "2:48: ERROR: Identifier is multiply defined: k\n3:48: ERROR: Identifier is multiply defined: k\n"},
      {"nosuch v;\nfunction f { v = 1;\nv; }\n",
       "2:14: ERROR: must denote a typed object: v\n3:1: ERROR: must denote a typed object: v\n"},
      {"const C = 1; parse R \"(a)\"; header H; field F from H parse R type keyword keywords { k };\n"
       "use C;\nuse R;\nuse k;\nuse string;\nuse true;\nuse false;\n",
       "2:5: ERROR: must denote a typed object: C\n3:5: ERROR: must denote a typed object: R\n"
       "4:5: ERROR: must denote a typed object: k\n5:5: ERROR: must denote a typed object: string\n"},
      {"header H; const C = 1;\nH v;\nC w;\n",
       "2:1: ERROR: must be a type identifier: H\n3:1: ERROR: must be a type identifier: C\n"},
      {"function f { if (1) { int x; }\nx = 1; }\n", "2:1: ERROR: identifier is not defined: x\n"},
      {"use Nowhere;\n", "1:5: ERROR: identifier is not defined: Nowhere\n"},
  };
  expect_listings(cases);
}

TEST_F(ZormNames, ProgramNamesAndPragmas) {
  struct Expect {
    const char* text;
    const char* program;
    const char* host;
    int port;
  };
  const Expect cases[] = {
      {"", "prg", "hostname", 80},
      {"pragma port 8080;\npragma port 81;\npragma program \"web\";\npragma host \"h1\";\n", "web", "h1", 81},
  };
  for (const Expect& e : cases) {
    std::string program, host;
    int port = 0;
    after_parse([&] {
      // Copied into a std::string here, since the driver empties the string table before compile
      // returns.
      program = eli::StringTable(eli::Getint(prop::Sym, ProgramNames.PROGRAM, 0));
      host = eli::StringTable(eli::Getint(prop::Sym, ProgramNames.HOSTNAME, 0));
      port = eli::Getint(prop::Value, ProgramNames.PORTNO, 0);
    });
    compile(e.text);
    EXPECT_EQ(program, e.program);
    EXPECT_EQ(host, e.host);
    EXPECT_EQ(port, e.port);
  }
}

TEST_F(ZormNames, MissingIncludeReportsAndTheRestIsParsed) {
  Compiled out = compile("include \"gone.zs\";\nuse Later;\n");
  EXPECT_EQ(out.listing, "1:9: ERROR: Failed to include file gone.zs\n2:5: ERROR: identifier is not defined: Later\n");
}

TEST_F(ZormNames, BareNamesResolveThroughTheNamespacesInOrder) {
  // In the first source :system:Host is declared first, but the bare Host must follow the order of
  // the namespace lines. In the second, system is not named as a namespace, so its Host cannot be
  // reached by the bare name.
  const Case cases[] = {
      {"namespace user; namespace system;\nheader :system:Host; header :user:Host;\nuse Host;\n", ""},
      {"namespace user;\nheader :system:Host;\nuse Host;\n", "3:5: ERROR: identifier is not defined: Host\n"},
  };
  expect_listings(cases);
  eli::DefTableKey used = eli::NoKey, user = eli::NoKey;
  after_parse([&] {
    used = root_key(":user:Host");
    // Stays NoKey unless the use of the bare name was counted on the :user: header, so the check
    // below also fails if the probe never ran.
    user = eli::Getint(prop::InUse, used, 0) ? used : eli::NoKey;
  });
  // A fresh compilation of the same text, because the properties of the runs above are already
  // cleared.
  compile(cases[0].text);
  EXPECT_NE(user, eli::NoKey);  // user comes first: its Host is the one in use
}

TEST_F(ZormNames, DerivedVariablesAreTypedFieldsWithoutParent) {
  // parent starts as a real key, so finding NoKey in it later proves that the probe stored it.
  eli::DefTableKey type = eli::NoKey, parent = eli::NewKey(), integer = eli::NoKey;
  after_parse([&] {
    eli::DefTableKey d = root_key("D");
    type = eli::TransDefTableKey(prop::TypeOf, eli::GetDefTableKey(prop::Type, d, eli::NoKey));
    parent = eli::GetDefTableKey(prop::Parent, d, eli::NoKey);
    integer = Predef.integerType;
  });
  Compiled out = compile("derived D { 1 + 2 } type int;\nfunction f { decide { when D == 3 { } } }\n");
  EXPECT_EQ(out.listing, "");
  EXPECT_EQ(type, integer);
  EXPECT_EQ(parent, eli::NoKey);
  ASSERT_EQ(out.result, 0U);
  // Column 28 is the D of the relation: 27 characters stand before it. The derived type int
  // governs the comparison, and the undeclared x in the body of D adds no report to this listing.
  EXPECT_EQ(compile("derived D { x } type int;\nfunction f { decide { when D == \"s\" { } } }\n").listing,
            "2:28: ERROR: Cannot use string expression with integer field: D\n");
}

TEST_F(ZormTypes, RelationsCheckTheFieldsType) {
  const std::string prelude =
      "header H; parse R \"(a)\";\nfield S from H parse R;\nfield PORT from H parse R type int;\n"
      "split L from H at \",\";\nfield A from H parse R type ipv4;\n"
      "field KS from H parse R type keywordSet keywords { k1 };\nfield KW from H parse R type keyword keywords { w1 "
      "};\n";
  auto in_policy = [&](const std::string& predicate) {
    // The prelude fills seven lines and the text before the predicate is 27 characters long, so a
    // field that opens the predicate is at 8:28.
    return prelude + "function f { decide { when " + predicate + " { } } }\n";
  };
  // The operator decides how a bare keyword is read: contains makes it a keyword set, is makes it
  // a single keyword. An undefined field draws two reports at one place, the missing name and then
  // the untyped field. The last row shows that has and length do not hold the right side to the
  // field's own type: PORT is an integer field, yet has with a string passes.
  const Case cases[] = {
      {in_policy("S == 1"), "8:28: ERROR: Cannot use integer expression with string field: S\n"},
      {in_policy("PORT == \"80\""), "8:28: ERROR: Cannot use string expression with integer field: PORT\n"},
      {in_policy("L == \"a\""), "8:28: ERROR: Cannot use string expression with list field: L\n"},
      {in_policy("PORT matches \"8.*\""), "8:28: ERROR: Cannot use string expression with integer field: PORT\n"},
      {in_policy("S matches 1.2.3.4"), "8:28: ERROR: Cannot use IPv4 address with string field: S\n"},
      {in_policy("KW contains w1"), "8:28: ERROR: Cannot use keyword-set expression with keyword field: KW\n"},
      {in_policy("KS is k1"), "8:28: ERROR: Cannot use keyword expression with keywordSet field: KS\n"},
      {in_policy("Gone == 1"),
       "8:28: ERROR: identifier is not defined: Gone\n8:28: ERROR: Cannot use integer expression with untyped field: "
       "Gone\n"},
      {in_policy("S == \"a\" and PORT == 1 and A matches 1.2.3.4 and KS contains k1 and KW is w1"), ""},
      {in_policy("PORT present and PORT has \"c\" == \"v\" and S has \"c\" == 1 and length(PORT) > 1"), ""},
  };
  expect_listings(cases);
}

TEST_F(ZormTypes, AddressesAndMasks) {
  const std::string prelude = "header H; parse R \"(a)\"; field A from H parse R type ipv4;\n";
  auto in_policy = [&](const std::string& address) {
    return prelude + "function f { decide { when A matches " + address + " { } } }\n";
  };
  // The address starts at column 38, after 27 characters and "A matches ", and the mask 8 further
  // on, at column 46. Each bad octet gets a report of its own. A prefix length is tried just
  // outside both ends of 1..32, and a dotted mask of all zeros is refused with the same words as
  // one with a gap.
  const Case cases[] = {
      {in_policy("256.1.1.1"), "2:38: ERROR: Octet 1 of IP address invalid\n"},
      {in_policy("300.300.300.300"),
       "2:38: ERROR: Octet 1 of IP address invalid\n2:38: ERROR: Octet 2 of IP address invalid\n"
       "2:38: ERROR: Octet 3 of IP address invalid\n2:38: ERROR: Octet 4 of IP address invalid\n"},
      {in_policy("1.2.3.4/255.0.255.0"), "2:46: ERROR: Netmask bits must be contiguous\n"},
      {in_policy("1.2.3.4/0.0.0.0"), "2:46: ERROR: Netmask bits must be contiguous\n"},
      {in_policy("1.2.3.4/33"), "2:46: ERROR: Netmask length must be [1..32]\n"},
      {in_policy("1.2.3.4/0"), "2:46: ERROR: Netmask length must be [1..32]\n"},
      {in_policy("1.2.3.4/255.255.255.0"), ""},
  };
  expect_listings(cases);
  // The addresses with their masks in source order, read before the driver clears them.
  static std::vector<std::pair<int, std::uint32_t>>* seen = nullptr;
  // Static, because the lambdas below capture nothing and can still name static locals; the
  // pointers lead them to the vectors of this run.
  static std::vector<NODEPTR>* addresses = nullptr;
  std::vector<std::pair<int, std::uint32_t>> found;
  std::vector<NODEPTR> nodes;
  seen = &found;
  addresses = &nodes;
  SetSourceParser([] {
    // The first visit of an address node merely collects it. Its attributes are read after
    // ParseSource returns, when the evaluation has run, and before the driver clears the tree.
    VS1MAP[RULE_rule_68] = VS1MAP[RULE_rule_69] = [](NODEPTR n) { addresses->push_back(n); };
    ParseSource();
    for (NODEPTR n : *addresses) seen->emplace_back(AttributesOf(n)->mask_length, AttributesOf(n)->address);
  });
  compile(prelude +
          "function f { decide { when A matches 10.0.0.1/255.255.255.0 or A matches 10.0.0.2 or "
          "A matches 167772163/8 { } } }\n");
  // The parser set above still uses these pointers, so no further compile may follow in this test.
  // TearDown puts the real parser back and empties VS1MAP.
  addresses = nullptr;
  seen = nullptr;
  using Masked = std::pair<int, std::uint32_t>;
  EXPECT_EQ(found, (std::vector<Masked>{{24, 0x0a000001}, {32, 0x0a000002}, {8, 0x0a000003}}));
}

TEST_F(ZormTypes, OperatorsOfFunctionBodies) {
  // Reports stand at the operator, not at its operands: in the second source 28 characters come
  // before the plus sign, so it is at 1:29. Subtraction of integers is a known operator without an
  // intermediate one and gives just the warning. Where the operand types fit no operator, the
  // warning comes first and the error follows at the same place.
  const Case cases[] = {
      {"function f { int x; x = x + 1; }\n", ""},
      {"function f { int x; x = \"s\" + 1; }\n",
       "1:29: WARNING: No intermediate representation for this operator\n"
       "1:29: ERROR: operator not defined for these operand types\n"},
      {"function f { int x; x = x > 1; x - 1; }\n",
       "1:34: WARNING: No intermediate representation for this operator\n"},
      {"function f { 1 = 2; }\n", "1:16: ERROR: Left side not an lvalue\n"},
      {"function f { int x; x < 1; }\n",
       "1:23: WARNING: No intermediate representation for this operator\n"
       "1:23: ERROR: operator not defined for these operand types\n"},
  };
  expect_listings(cases);
}

TEST_F(ZormTypes, BinaryOperatorsAreIdentifiedWithTheirIntermediateOperator) {
  static std::vector<NODEPTR>* nodes = nullptr;
  static std::vector<int>* found = nullptr;
  std::vector<NODEPTR> binaries;
  std::vector<int> irs;
  nodes = &binaries;
  found = &irs;
  SetSourceParser([] {
    VS1MAP[RULE_rule_20] = [](NODEPTR n) { nodes->push_back(n); };
    ParseSource();
    // -1 marks an operator that could not be identified at all, to tell it from one that was
    // identified but has kNoIrOperator.
    for (NODEPTR n : *nodes) found->push_back(AttributesOf(n)->op == eli::OilInvalidOp ? -1 : AttributesOf(n)->ir);
  });
  compile("function f { int x; x + 1; x = x > 1; x - 1; x + \"s\"; }\n");
  nodes = nullptr;
  found = nullptr;
  // In source order: x + 1, x > 1, x - 1 and x + "s". The assignment is not among the nodes of
  // this rule.
  EXPECT_EQ(irs, (std::vector<int>{iADD, Greater, kNoIrOperator, -1}));
}

TEST_F(ZormTypes, TheFieldTypeChoosesTheProcessor) {
  std::vector<int> rules;
  int keywords = 0;
  bool int_same_as_integer = false;
  after_parse([&] {
    for (const char* f : {"F", "G", "KW", "KS", "S"}) {
      NODEPTR p = GetNODEPTR(prop::Processor, root_key(f), nullptr);
      // -1 stands for a field without a processor, as for S, which names no type.
      rules.push_back(p ? p->_prod : -1);
      // The keyword processors hold their keywords as a list in the first child; an IntProcessor
      // is passed over. KW brings 2 and KS 3, which makes the 5 expected below.
      if (p && p->_prod != RULE_IntProcessor) keywords += ListLength(TreeChild(p, 1));
    }
    int_same_as_integer = root_key("int") == root_key("integer");
  });
  compile(
      "header H; parse R \"(a)\";\nfield F from H parse R type int;\nfield G from H parse R type integer;\n"
      "field KW from H parse R type keyword keywords { a b };\n"
      "field KS from H parse R type keywordSet keywords { c d e };\nfield S from H parse R;\n");
  EXPECT_EQ(rules, (std::vector<int>{RULE_IntProcessor, RULE_IntProcessor, RULE_KeywordProcessor,
                                     RULE_KeywordSetProcessor, -1}));
  EXPECT_EQ(keywords, 5);
  EXPECT_TRUE(int_same_as_integer);
}

}  // namespace
}  // namespace zorm::test
