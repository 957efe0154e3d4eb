// Contributions of definitions, their joiners, extraction lists, capture
// counts and the small output helpers.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "kit/eli/deftbl.h"
#include "kit/eli/strings.h"
#include "strata/babel/zorm/field_lists.h"
#include "strata/babel/zorm/report.h"
#include "strata/babel/zorm/tree.h"

namespace zorm {
namespace {

// Tests the lists by hand-built definitions, with no source parsed: the helpers set just the
// properties that the code under test reads, and each test then asks for the contributions and
// compares nodes, keys and counts. The tree, the lists, the reports, the output nodes and the
// definition and string tables are global, so SetUp opens a fresh tree and TearDown empties them
// all; otherwise a later test would find this one's definitions and error counts.
class ZormFieldLists : public ::testing::Test {
 protected:
  void SetUp() override { InitTree(); }
  void TearDown() override {
    FreeTree();
    extlist_finalize();
    ResetReports();
    ResetPtg();
    eli::ResetDefTable();
    eli::ResetStringTables();
  }
  // A field definition taken from parent with parse program p (none: none).
  static eli::DefTableKey field_of(eli::DefTableKey parent, eli::DefTableKey p) {
    eli::DefTableKey field = eli::NewKey();
    // The field's own list stays apart from its parent's: a later reference() to the field fills
    // the parent's list, not this one.
    ResetExtractionList(prop::Extractions, field, NewExtractionList());
    eli::ResetDefTableKey(prop::Parent, field, parent);
    eli::ResetDefTableKey(prop::ParseProgram, field, p);
    return field;
  }
  static eli::DefTableKey name_def() {
    eli::DefTableKey key = eli::NewKey();
    ResetExtractionList(prop::Extractions, key, NewExtractionList());
    return key;
  }
  static eli::DefTableKey program(int captures) {
    eli::DefTableKey p = eli::NewKey();
    // The capture count is set directly instead of being taken from a pattern, so a test picks the
    // number of slots itself: program(3) leads to a list with a slot_count of 3.
    eli::Resetint(prop::ExpCount, p, captures);
    return p;
  }
  // What a reference to the field does to its parent's list.
  static void reference(eli::DefTableKey field) {
    // A field made without a parse program passes NoKey on from here, which is the case that must
    // leave the parent's list unfixed.
    eli::DefTableKey parent = eli::GetDefTableKey(prop::Parent, field, eli::NoKey);
    ParseProgramMatches(eli::GetDefTableKey(prop::ParseProgram, field, eli::NoKey),
                        GetExtractionList(prop::Extractions, parent, nullptr));
  }
};

TEST_F(ZormFieldLists, UnusedDefinitionContributesNothing) {
  // Everything a contribution is built from is set before InUse, including a list with a parse
  // program, so the nulls below can come only from the missing InUse. Setting that one property
  // then turns all four contributions on.
  eli::DefTableKey header = name_def();
  eli::Resetint(prop::IsHeader, header, 1);
  ResetNODEPTR(prop::Processor, header, MkIntProcessor(nullptr, header));
  ResetNODEPTR(prop::ListParser, header, MkListParser(nullptr, header, header, ','));
  ParseProgramMatches(program(2), GetExtractionList(prop::Extractions, header, nullptr));
  EXPECT_EQ(OneHeader(header), nullptr);
  EXPECT_EQ(OneField(header), nullptr);
  EXPECT_EQ(OneProcessor(header), nullptr);
  EXPECT_EQ(OneParser(header), nullptr);
  EXPECT_EQ(OneField(eli::NoKey), nullptr);
  EXPECT_EQ(OneParser(eli::NoKey), nullptr);
  // Once in use, each kind is there.
  eli::Resetint(prop::InUse, header, 1);
  ASSERT_NE(OneHeader(header), nullptr);
  EXPECT_EQ(OneHeader(header)->_prod, RULE_TargetHeader);
  EXPECT_EQ(TreeKey(OneHeader(header), 1), header);
  EXPECT_EQ(TreeKey(OneField(header), 1), header);
  EXPECT_EQ(OneProcessor(header)->_prod, RULE_IntProcessor);
  EXPECT_EQ(OneParser(header)->_prod, RULE_ListParser);
  // A field is no header.
  eli::Resetint(prop::IsHeader, header, 0);
  EXPECT_EQ(OneHeader(header), nullptr);
}

TEST_F(ZormFieldLists, ListParserWinsOverTheParseProgram) {
  eli::DefTableKey parent = name_def();
  eli::Resetint(prop::InUse, parent, 1);
  ParseProgramMatches(program(1), GetExtractionList(prop::Extractions, parent, nullptr));
  EXPECT_EQ(OneParser(parent)->_prod, RULE_RegExpParser);
  // Until now the parse program alone gave a RegExpParser. Once the property is set, the very node
  // stored in it comes back, with no new one built around it.
  NODEPTR list_parser = MkListParser(nullptr, parent, eli::NewKey(), ';');
  ResetNODEPTR(prop::ListParser, parent, list_parser);
  EXPECT_EQ(OneParser(parent), list_parser);
}

TEST_F(ZormFieldLists, FirstReferenceFixesTheParentsParseProgram) {
  eli::DefTableKey parent = name_def();
  eli::Resetint(prop::InUse, parent, 1);
  EXPECT_EQ(OneParser(parent), nullptr);  // nothing taken from it with a parse program
  // The counts differ so that slot_count tells which program was kept: 3 means the later
  // reference(c), with its single capture, changed neither the program nor the slots.
  eli::DefTableKey first = program(3), second = program(1);
  eli::DefTableKey a = field_of(parent, eli::NoKey);
  reference(a);  // taken without a parse program: nothing fixed
  EXPECT_EQ(OneParser(parent), nullptr);
  eli::DefTableKey b = field_of(parent, first), c = field_of(parent, second);
  reference(b);
  reference(c);
  ExtractionList list = GetExtractionList(prop::Extractions, parent, nullptr);
  EXPECT_EQ(list->parse_program, first);
  ASSERT_EQ(list->slot_count, 3);
  NODEPTR parser = OneParser(parent);
  ASSERT_EQ(parser->_prod, RULE_RegExpParser);
  EXPECT_EQ(TreeKey(parser, 1), parent);
  EXPECT_EQ(TreeKey(parser, 2), first);
  // The length follows the captures of the program and not the fields taken from the parent: b and
  // c are two fields, yet there are three entries.
  NODEPTR fields = TreeChild(parser, 1);
  ASSERT_EQ(ListLength(fields), 3);
  // Empty slots list fresh keys, each printed as "0".
  for (int k = 1; k <= 3; ++k) EXPECT_EQ(PTGToString(FieldParserPtg(TreeKey(ListElement(fields, k), 1))), "0");
  // Each empty slot has a key of its own, so that a property set for one slot does not show up in
  // another.
  EXPECT_NE(TreeKey(ListElement(fields, 1), 1), TreeKey(ListElement(fields, 2), 1));
  EXPECT_EQ(ErrorCount[DEADLY], 0);
  // No list: nothing read or written.
  ParseProgramMatches(first, nullptr);
  // A list with no slots gives an empty Fields list.
  EXPECT_EQ(ListLength(SubFields(NewExtractionList())), 0);
}

TEST_F(ZormFieldLists, ContributionsJoinInSourceOrder) {
  eli::DefTableKey keys[3];
  NODEPTR headers = NullHeaders(), defs = NullFields(), processors = NullProcessors(), parsers = NullParsers();
  // Each round joins its contribution on the right of all four lists, so keys[0] has to come out
  // as the first element of each.
  for (eli::DefTableKey& k : keys) {
    k = name_def();
    eli::Resetint(prop::InUse, k, 1);
    eli::Resetint(prop::IsHeader, k, 1);
    ResetNODEPTR(prop::Processor, k, MkIntProcessor(nullptr, k));
    ResetNODEPTR(prop::ListParser, k, MkListParser(nullptr, k, k, ','));
    headers = JoinHeaders(headers, OneHeader(k));
    defs = JoinFields(defs, OneField(k));
    processors = JoinProcessors(processors, OneProcessor(k));
    parsers = JoinParsers(parsers, OneParser(k));
  }
  NODEPTR lists[] = {MkTargetHeaders(nullptr, headers), MkTargetFieldDefinitions(nullptr, defs),
                     MkFieldProcessors(nullptr, processors), MkFieldParsers(nullptr, parsers)};
  // List elements count from 1 and the array from 0, hence keys[k - 1]. The rule's name in the
  // message tells which of the four lists went wrong.
  for (NODEPTR list : lists) {
    ASSERT_EQ(ListLength(list), 3) << RuleOf(list).name;
    for (int k = 1; k <= 3; ++k) EXPECT_EQ(TreeKey(ListElement(list, k), 1), keys[k - 1]) << RuleOf(list).name;
  }
  EXPECT_EQ(ErrorCount[DEADLY], 0);
}

TEST_F(ZormFieldLists, CaptureCounts) {
  // Only capturing groups count, nested ones included: (?<name>x)(y(z)) has the named group, the y
  // group and the z group inside it, so 3, while (?:a) has none. A pattern that does not compile
  // counts 0 and leaves no report.
  const std::pair<std::string, int> cases[] = {
      {"(a)(b)", 2},
      {"(?:a)", 0},
      {"(", 0},
      {"a)", 0},
      {"(?<name>x)(y(z))", 3},
      {"", 0},
      {"[", 0},
      {std::string(2048, '(') + std::string(2048, ')'), 0},  // nested too deep for PCRE2
      {"(a)" + std::string(4096, 'b'), 1},
  };
  for (const auto& [pattern, count] : cases) EXPECT_EQ(SubExpCount(pattern.c_str()), count) << pattern.substr(0, 20);
  EXPECT_TRUE(Reports().empty());
}

TEST_F(ZormFieldLists, OutputHelpers) {
  eli::DefTableKey numbered = eli::NewKey();
  eli::Resetint(prop::FieldNumber, numbered, 3);
  EXPECT_EQ(PTGToString(FieldParserPtg(numbered)), "$dr(3)");
  EXPECT_EQ(PTGToString(FieldParserPtg(eli::NewKey())), "0");
  // Zero is a real field number and prints as $dr(0); only a field without a number prints as a
  // plain 0.
  eli::Resetint(prop::FieldNumber, numbered, 0);
  EXPECT_EQ(PTGToString(FieldParserPtg(numbered)), "$dr(0)");
  // Texts of many parts, nested either way, print in order.
  PTGNode left = PTGNULL, right = PTGNULL;
  // One text nests 100000 deep on its left side, the other on its right. The right one grows from
  // its end: i = 0 puts a 9 there and i = 99999 prepends a 0, so both read 0123456789 over and
  // over.
  for (int i = 0; i < 100000; ++i) {
    left = PTGConcat(left, PTGConstant(i % 10));
    right = PTGConcat(PTGConstant(9 - i % 10), right);
  }
  std::string digits;
  for (int i = 0; i < 100000; ++i) digits += static_cast<char>('0' + i % 10);
  EXPECT_TRUE(PTGToString(left) == digits);
  EXPECT_EQ(PTGToString(PTGConcat(PTGText("<"), PTGConcat(PTGNULL, PTGfieldReference(7)))), "<$dr(7)");
  EXPECT_TRUE(PTGToString(right) == digits);  // prepended from the last digit down
  char* buffer = nullptr;
  std::size_t size = 0;
  std::FILE* f = open_memstream(&buffer, &size);
  ASSERT_NE(f, nullptr);
  // Symbol 0 stands for no name and prints as a Tcl command that raises an error when run; a real
  // symbol prints as it is, leading blank included.
  PtgOutSym(f, 0);
  PtgOutSym(f, eli::MakeName(" web"));
  // Closing flushes the stream and settles buffer and size, so neither may be read before it. The
  // buffer then belongs to the test, which frees it.
  std::fclose(f);
  EXPECT_EQ(std::string(buffer, size), "[error {No symbol defined}] web");
  std::free(buffer);
  NODEPTR add = iRR_ADD(MkIntReg(nullptr, Mkset(nullptr, 1)), Mkset(nullptr, 2));
  EXPECT_EQ(add->_prod, RULE_iRR_ADD);
  EXPECT_EQ(TreeTerminal(TreeChild(add, 2), 1), 2);
}

TEST_F(ZormFieldLists, FinalizeReleasesEveryList) {
  eli::DefTableKey p = program(5);
  // No definition holds these lists, so extlist_finalize must find them through its own record of
  // what was created.
  for (int i = 0; i < 1000; ++i) ParseProgramMatches(p, NewExtractionList());
  EXPECT_EQ(NumberOfExtractionLists(), 1000);
  extlist_finalize();  // what is left is a leak the sanitizer reports
  EXPECT_EQ(NumberOfExtractionLists(), 0);
  // A call with nothing left must do no harm, since TearDown makes one more.
  extlist_finalize();
}

}  // namespace
}  // namespace zorm
