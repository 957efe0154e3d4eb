// The syntax tree: constructors, coercions, lists and their faults.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "kit/eli/deftbl.h"
#include "strata/babel/zorm/report.h"
#include "strata/babel/zorm/tree.h"

namespace zorm {
namespace {

// The tree store, the reports, the definition table and VS1MAP are shared by the whole process.
// The fixture sets up the tree and clears the rest afterwards, so that counts such as
// ErrorCount[DEADLY] start from zero in each test.
class ZormTree : public ::testing::Test {
 protected:
  void SetUp() override { InitTree(); }
  void TearDown() override {
    FreeTree();
    ResetReports();
    eli::ResetDefTable();
    // Handlers left in the map would run on the trees of later tests, and those set by
    // ClosingVisitsTheLinksLastElementFirst write into vectors that are gone once that test
    // returns.
    std::fill(std::begin(VS1MAP), std::end(VS1MAP), nullptr);
  }
  // Names the rules of the elements in list order, which shows what coercion made of them.
  // Elements count from 1, so the loop includes the length itself.
  static std::vector<std::string> rules_of(NODEPTR list) {
    std::vector<std::string> names;
    for (int k = 1; k <= ListLength(list); ++k) names.push_back(RuleOf(ListElement(list, k)).name);
    return names;
  }
  // Collects the first key terminal of each element; distinct keys let a test tell otherwise equal
  // fields apart and so see their order.
  static std::vector<eli::DefTableKey> keys_of(NODEPTR list) {
    std::vector<eli::DefTableKey> keys;
    for (int k = 1; k <= ListLength(list); ++k) keys.push_back(TreeKey(ListElement(list, k), 1));
    return keys;
  }
};

// Builds the same kind of list from partial lists joined in different shapes, then closes it.
// However the joins are nested, the elements must come out from left to right.
TEST_F(ZormTree, ListsKeepTheOrderOfJoining) {
  eli::DefTableKey a = eli::NewKey(), b = eli::NewKey(), c = eli::NewKey(), d = eli::NewKey();
  auto field = [](eli::DefTableKey k) { return MkTargetField(nullptr, k); };
  struct Case {
    const char* what;
    NODEPTR partial;
    std::vector<eli::DefTableKey> expected;
  };
  NODEPTR ab = Mk2TargetFields(nullptr, field(a), field(b));
  NODEPTR cd = Mk2TargetFields(nullptr, field(c), field(d));
  Case cases[] = {
      {"none", nullptr, {}},
      {"one element", field(a), {a}},
      {"none then one", Mk2TargetFields(nullptr, nullptr, field(b)), {b}},
      {"one then none", Mk2TargetFields(nullptr, field(a), nullptr), {a}},
      {"a then b", Mk2TargetFields(nullptr, field(a), field(b)), {a, b}},
      {"(a, b) then c", Mk2TargetFields(nullptr, Mk2TargetFields(nullptr, field(a), field(b)), field(c)), {a, b, c}},
      {"a then (b, c)", Mk2TargetFields(nullptr, field(a), Mk2TargetFields(nullptr, field(b), field(c))), {a, b, c}},
      {"(a, b) then (c, d)", Mk2TargetFields(nullptr, ab, cd), {a, b, c, d}},
  };
  for (const Case& c : cases) {
    // The closing constructor takes a null, a lone element or a joined partial list, and must give
    // a TargetFields node for all three.
    NODEPTR list = MkTargetFields(nullptr, c.partial);
    EXPECT_EQ(RuleOf(list).name, std::string("TargetFields")) << c.what;
    EXPECT_EQ(keys_of(list), c.expected) << c.what;
  }
  EXPECT_EQ(ErrorCount[DEADLY], 0);
}

TEST_F(ZormTree, JoiningNoneGivesTheListItself) {
  NODEPTR list = Mk2FieldParsers(nullptr, MkIntProcessor(nullptr, eli::NoKey), nullptr);
  EXPECT_EQ(ErrorCount[DEADLY], 1);  // a processor is no parser
  NODEPTR parsers = Mk2FieldParsers(nullptr, MkListParser(nullptr, eli::NoKey, eli::NoKey, ','), nullptr);
  // With null on either side the very same pointer comes back, so joining nothing adds no link.
  EXPECT_EQ(Mk2FieldParsers(nullptr, nullptr, parsers), parsers);
  EXPECT_EQ(Mk2FieldParsers(nullptr, parsers, nullptr), parsers);
  (void)list;
}

TEST_F(ZormTree, EmptyListIsJustTheTerminator) {
  NODEPTR list = MkFieldParsers(nullptr, nullptr);
  ASSERT_EQ(SymbolOf(list), SYM_Parsers);
  // Even an empty list has a child: the terminator link, which ListLength does not count. Code
  // that walks a list can thus stop at the terminator rule and need not test for null.
  NODEPTR chain = TreeChild(list, 1);
  ASSERT_NE(chain, nullptr);
  EXPECT_EQ(chain->_prod, RULE_LST_0FieldParsers);
  EXPECT_EQ(SymbolOf(chain), SYM_LST_Parsers);
  EXPECT_EQ(ListLength(list), 0);
}

// A constructor that wants one symbol and gets another climbs the chain rules between them, making
// one node for each step.
TEST_F(ZormTree, ChainRulesBuildEveryIntermediateNode) {
  NODEPTR field = Mkrule_17(nullptr, Mkrule_043(nullptr, 7));
  NODEPTR relation = Mkrule_78(nullptr, field, Mkrule_61(nullptr, Mkrule_060(nullptr)));
  NODEPTR predicate = MkPredicate(nullptr, relation);
  std::vector<std::string> chain;
  NODEPTR n = predicate;
  // Walks down the first children from the predicate to the relation it was made from, so the
  // names are listed from the outermost inwards.
  for (; n != relation; n = TreeChild(n, 1)) chain.push_back(RuleOf(n).name);
  EXPECT_EQ(chain, (std::vector<std::string>{"rule_82", "rule_83", "rule_95", "rule_84", "rule_86", "rule_85"}));
  // A node of the wanted symbol is taken as it is; one of no chain source is not.
  EXPECT_EQ(MkPredicate(nullptr, predicate), predicate);
  // Where no chain leads to the wanted symbol, the coercion gives null and reports nothing, as the
  // zero count at the end shows. The reports come from constructors that find such a null in place
  // of a child.
  EXPECT_EQ(MkPredicate(nullptr, field), nullptr);
  EXPECT_EQ(MkPredicate(nullptr, nullptr), nullptr);
  // A field name used where a field is wanted, and an IntReg as a condition.
  NODEPTR use = Mkrule_043(nullptr, 9);
  EXPECT_EQ(Mkfield(nullptr, use)->_prod, RULE_rule_17);
  EXPECT_EQ(MkField(nullptr, use), nullptr);  // a target field is another symbol
  EXPECT_EQ(MkCond(nullptr, Mkset(nullptr, 1))->_prod, RULE_zero);
  // A header type given as a constant name goes through the constant expression.
  NODEPTR type = MkHeaderType(nullptr, Mkrule_028(nullptr, 3));
  EXPECT_EQ(type->_prod, RULE_rule_037);
  EXPECT_EQ(TreeChild(type, 1)->_prod, RULE_rule_8);
  EXPECT_EQ(ErrorCount[DEADLY], 0);
}

TEST_F(ZormTree, ListElementsAreCoercedToTheirSymbol) {
  // A bare `set` is no instruction, so it is wrapped in an Ignore node, while the Label is taken
  // as it is. The value 4 is therefore found one level lower: element 1, its child, then terminal
  // 1.
  NODEPTR seq = MkSequence(nullptr, Mk2Sequence(nullptr, Mkset(nullptr, 4), MkLabel(nullptr, eli::NoKey)));
  EXPECT_EQ(rules_of(seq), (std::vector<std::string>{"Ignore", "Label"}));
  EXPECT_EQ(TreeTerminal(TreeChild(ListElement(seq, 1), 1), 1), 4);
  NODEPTR block = Mkrule_19(nullptr, Mk2rule_19(nullptr, Mkrule_4(nullptr, nullptr), Mkrule_100(nullptr)));
  EXPECT_EQ(rules_of(block), (std::vector<std::string>{"rule_3", "rule_100"}));
  // A single Group handed straight to the closing constructor is coerced as well, without passing
  // through a join.
  NODEPTR prog = MkPolicyProg(nullptr, MkGroup(nullptr, nullptr));
  EXPECT_EQ(rules_of(prog), (std::vector<std::string>{"Proc"}));
  // The link rules are named after the element symbol and the list rule.
  EXPECT_EQ(RuleOf(TreeChild(seq, 1)).name, std::string("LST_InstructionSequence"));
  EXPECT_EQ(RuleOf(TreeChild(block, 1)).name, std::string("LST_Statementrule_19"));
}

TEST_F(ZormTree, PositionsAreKeptWhereTheRuleKeepsOne) {
  eli::POSITION at{12, 34};
  NODEPTR with = Mkrule_043(&at, 1);
  NODEPTR without = Mkrule_043(nullptr, 1);
  ASSERT_NE(TreePosition(with), nullptr);
  EXPECT_EQ(TreePosition(with)->line, 12);
  EXPECT_EQ(TreePosition(with)->col, 34);
  EXPECT_EQ(TreePosition(without)->line, 0);
  EXPECT_EQ(TreePosition(without)->col, 0);
  EXPECT_EQ(TreePosition(Mkrule_11(&at, 5)), nullptr);  // an integer literal keeps none
  NODEPTR keywords = Mkrule_24(&at, nullptr);           // the one list rule that keeps one
  EXPECT_EQ(TreePosition(keywords)->line, 12);
}

// Passes 77 to constructors whose last terminal is not kept, and checks both that it can not be
// read back and that the node has no space for it.
TEST_F(ZormTree, NotKeptTerminalsLeaveNoValue) {
  NODEPTR reg = Mkset(nullptr, 1);
  NODEPTR cases[] = {
      Mkrule_12(nullptr, 77),      MkJump(nullptr, 77),         Mkld_bool(nullptr, 77),
      Mkst_bool(nullptr, reg, 77), Mkst_int(nullptr, reg, 77),  MkiRI_AND(nullptr, reg, 77),
      MkiRI_OR(nullptr, reg, 77),  MkiRI_XOR(nullptr, reg, 77), MkTargetParseProgram(nullptr, 77),
  };
  for (NODEPTR node : cases) {
    const RuleInfo& r = RuleOf(node);
    std::string terms = r.terminals;
    ASSERT_FALSE(terms.empty()) << r.name;
    // The string has one letter per terminal, and a final v marks the one that is dropped.
    EXPECT_EQ(terms.back(), 'v') << r.name;
    for (int k = 1; k <= 3; ++k) EXPECT_NE(TreeTerminal(node, k), 77) << r.name;
    // Nothing but the rule number and the children: no room for the value.
    // NOLINTNEXTLINE(bugprone-sizeof-expression): a node holds its children's pointers
    std::size_t bare = r.child_count ? sizeof(NODEPTR) * (r.child_count + 1) : sizeof(int);
    // With one child and 8-byte pointers the size is 16: the child's pointer, and one more unit
    // that holds the rule number with its padding. Without children it is just the int.
    EXPECT_EQ(r.size, bare) << r.name;
    EXPECT_EQ(r.kind, RuleKind::source);
  }
  // A kept one for contrast.
  EXPECT_EQ(TreeTerminal(MkiRI_ADD(nullptr, reg, 77), 1), 77);
}

TEST_F(ZormTree, WrongChildrenAndElementsAreReportedDeadly) {
  eli::POSITION at{3, 4};
  NODEPTR parser = MkRegExpParser(&at, eli::NoKey, eli::NoKey, Mkset(nullptr, 1));
  EXPECT_EQ(TreeChild(parser, 1), nullptr);
  NODEPTR policy = Mkrule_1(nullptr, Mkset(nullptr, 2));
  EXPECT_EQ(ListLength(policy), 0);  // the refused element does not enter the list
  // Adds one report, not two: the set is refused, while the second element is a proper one.
  // Together with the two calls before and the null child after, that makes the four expected.
  Mk2rule_1(nullptr, Mkset(nullptr, 3), Mkrule_18(nullptr, Mkrule_17(nullptr, Mkrule_043(nullptr, 1))));
  MkRegExpParser(nullptr, eli::NoKey, eli::NoKey, nullptr);
  // Stops the test on a wrong count, as the checks below index the reports directly.
  ASSERT_EQ(Reports().size(), 4U);
  EXPECT_EQ(ErrorCount[DEADLY], 4);
  // Sorted by position: the three without one first, in the order made.
  EXPECT_STREQ(Reports()[0].text, "a rule_1 list element node can not be generated ");
  EXPECT_STREQ(Reports()[1].text, "a rule_1 list element node can not be generated ");
  EXPECT_STREQ(Reports()[2].text, "RULE RegExpParser: root of subtree no. 1 can not be made a Fields node ");
  EXPECT_STREQ(Reports()[3].text, "RULE RegExpParser: root of subtree no. 1 can not be made a Fields node ");
  EXPECT_EQ(Reports()[3].pos.line, 3);
  EXPECT_EQ(Reports()[3].severity, DEADLY);
}

TEST_F(ZormTree, RootTakesNoComputedSubtrees) {
  NODEPTR parse = Mkrule_023(nullptr, Mkrule_025(nullptr));
  NODEPTR policy = Mkrule_1(nullptr, nullptr);
  // Children 3 and 4 may be null without a report, unlike the first child of RegExpParser. When a
  // subtree is given, as in the last check, it is stored as it is.
  NODEPTR root = Mkrule_15(nullptr, parse, policy, nullptr, nullptr);
  EXPECT_EQ(TreeChild(root, 3), nullptr);
  EXPECT_EQ(TreeChild(root, 4), nullptr);
  EXPECT_EQ(ErrorCount[DEADLY], 0);
  NODEPTR target = MkTargetPolicy(nullptr, MkPolicyProg(nullptr, nullptr));
  EXPECT_EQ(TreeChild(Mkrule_15(nullptr, parse, policy, nullptr, target), 4), target);
}

// VS1MAP handlers receive nothing but the node, so the place to record into has to be reachable
// from outside the function.
std::vector<std::string>* g_visits = nullptr;
void record_visit(NODEPTR n) { g_visits->push_back(RuleOf(n).name); }

TEST_F(ZormTree, ClosingVisitsTheLinksLastElementFirst) {
  std::vector<std::string> visits;
  g_visits = &visits;
  std::vector<NODEPTR> visited_links;
  // Static, because a lambda that captures nothing may still use it, and a lambda with captures
  // would not convert to a plain function pointer.
  static std::vector<NODEPTR>* links = nullptr;
  links = &visited_links;
  VS1MAP[RULE_LST_FieldTargetFields] = [](NODEPTR n) { links->push_back(TreeChild(n, 1)); };
  VS1MAP[RULE_LST_0TargetFields] = record_visit;
  VS1MAP[RULE_TargetFields] = record_visit;
  NODEPTR a = MkTargetField(nullptr, eli::NewKey());
  NODEPTR b = MkTargetField(nullptr, eli::NewKey());
  NODEPTR c = MkTargetField(nullptr, eli::NewKey());
  // No separate walk is started: the handlers run while the list is being closed, so they must be
  // in the map before this call.
  MkTargetFields(nullptr, Mk2TargetFields(nullptr, Mk2TargetFields(nullptr, a, b), c));
  // The chain is built from the terminator backwards, so c is linked first and a last. The
  // terminator itself comes before the list node, which is finished at the end.
  EXPECT_EQ(visited_links, (std::vector<NODEPTR>{c, b, a}));
  EXPECT_EQ(visits, (std::vector<std::string>{"LST_0TargetFields", "TargetFields"}));
}

TEST_F(ZormTree, GeneratedTableHoldsTheWholeGrammar) {
  EXPECT_EQ(kNonterminalCount, 121);
  EXPECT_EQ(kSourceRuleCount, 258);
  std::set<std::string> names;
  int lists = 0;
  for (int i = 0; i < kRuleCount; ++i) {
    EXPECT_TRUE(names.insert(kRules[i].name).second) << kRules[i].name;
    EXPECT_EQ(LHSMAP[i], kRules[i].lhs);
    // Source rules fill the indices below kSourceRuleCount, so an index alone tells them from the
    // rules added for lists.
    if (i < kSourceRuleCount) {
      EXPECT_EQ(kRules[i].kind, RuleKind::source);
    }
    lists += kRules[i].kind == RuleKind::terminator;
  }
  EXPECT_EQ(lists, 15);
  // Each of the 15 list rules with a terminator brings one symbol for its links, on top of the 121
  // nonterminals.
  EXPECT_EQ(kSymbolCount, 121 + 15);
  std::set<std::pair<int, int>> sources;
  for (int i = 0; i < kCoercionCount; ++i) {
    const CoercionInfo& c = kCoercions[i];
    // At most one rule for a pair of wanted and given symbol, so that a coercion has no choice to
    // make.
    EXPECT_TRUE(sources.insert({c.wanted, c.source}).second);
    EXPECT_EQ(kRules[c.rule].lhs, c.wanted);
    // A coercion wraps one node in another, so its rule must have exactly one child and yield the
    // wanted symbol.
    EXPECT_EQ(kRules[c.rule].child_count, 1);
  }
  EXPECT_EQ(kCoercionCount, 66);
  // A few rows read back against the grammar.
  EXPECT_STREQ(kRules[RULE_rule_72].terminals, "s");
  EXPECT_EQ(kRules[RULE_rule_72].child_symbols[0], SYM_field);
  EXPECT_EQ(kRules[RULE_rule_72].child_symbols[1], SYM_StrOp);
  EXPECT_GE(kRules[RULE_rule_72].position_offset, 0);
  EXPECT_STREQ(kRules[RULE_RegExpParser].terminals, "kk");
  EXPECT_EQ(kRules[RULE_RegExpParser].child_symbols[0], SYM_Fields);
  EXPECT_STREQ(kRules[RULE_rule_110].terminals, "ssn");
  EXPECT_STREQ(kSymbolNames[SYM_LST_Policy], "LST_Policy");
}

TEST_F(ZormTree, LargeTreesAreBuiltAndReleased) {
  NODEPTR partial = nullptr;
  // The first round joins null with a node; the later ones append to a growing list. A join that
  // walked the list from its start would need about 5 billion steps in all for 100000 elements.
  for (int i = 0; i < 100000; ++i) partial = Mk2Sequence(nullptr, partial, Mkset(nullptr, i));
  NODEPTR seq = MkSequence(nullptr, partial);
  EXPECT_EQ(ListLength(seq), 100000);
  // Elements count from 1 and the values from 0, so the last element holds 99999, again below its
  // Ignore node.
  EXPECT_EQ(TreeTerminal(TreeChild(ListElement(seq, 100000), 1), 1), 99999);
  EXPECT_GT(TreeSpace.bytes(), 0U);
  // TearDown frees the tree once more, so FreeTree has to accept an empty store.
  FreeTree();
  EXPECT_EQ(TreeSpace.bytes(), 0U);
}

}  // namespace
}  // namespace zorm
