/*
 * Turns the parse statements into the target tree of headers, fields, field parsers and field
 * processors, and numbers its entries. BuildParseConfiguration collects the definitions in source
 * order, joins one entry per definition onto each list and builds the root. The numbering passes
 * come last because they walk the finished lists, and they leave their results as properties on
 * the definition keys.
 */
#include "strata/babel/zorm/parse_config.h"

#include <set>
#include <vector>

#include "kit/eli/deftbl.h"
#include "strata/babel/zorm/analysis.h"
#include "strata/babel/zorm/field_lists.h"
#include "strata/babel/zorm/properties.h"
#include "strata/babel/zorm/report.h"
#include "strata/babel/zorm/tree.h"

namespace zorm {
namespace {

// A null node gives -1, so callers can test a missing child without a check of their own.
int rule(NODEPTR n) { return n ? n->_prod : -1; }

// The definitions of the parse statements, in source order. The statement
// list nests to the left, one level per statement: walked without recursion.
std::vector<NODEPTR> definitions(NODEPTR parse) {
  std::vector<NODEPTR> found;
  // Child 1 is the list so far and child 2 its newest statement, so the walk meets the last
  // statement first and the result has to be reversed.
  for (NODEPTR g2 = TreeChild(parse, 1); rule(g2) == RULE_rule_026; g2 = TreeChild(g2, 1))
    found.push_back(TreeChild(TreeChild(TreeChild(g2, 2), 1), 1));
  return {found.rbegin(), found.rend()};
}

eli::DefTableKey defined_key(NODEPTR definition) {
  const NodeAttributes* a = AttributesOf(TreeChild(definition, 1));
  return a ? a->key : eli::NoKey;
}

// Every explicit header number, used or not, is taken; a header without
// one would get the lowest number free.
void number_headers(NODEPTR headers, const std::vector<NODEPTR>& defs) {
  // With 0 and 2 given explicitly, two listed headers without a number would get 1 and 3. The
  // explicit numbers are gathered first so that a header earlier in the list cannot be given a
  // number that a later one claims.
  std::set<int> numbers;
  for (NODEPTR d : defs) {
    int n = rule(d) == RULE_rule_30 ? eli::Getint(prop::HeaderEnum, defined_key(d), -1) : -1;
    if (n >= 0) numbers.insert(n);
  }
  for (NODEPTR element : ListElements(headers)) {
    eli::DefTableKey header = TreeKey(element, 1);
    int n = eli::Getint(prop::HeaderEnum, header, -1);
    if (n < 0)
      for (n = 0; numbers.count(n);) ++n;
    numbers.insert(n);
    eli::Resetint(prop::HeaderNumber, header, n);
  }
  evtprintf("Header count = %d", static_cast<int>(numbers.size()));
}

void number_fields(NODEPTR fields) {
  std::vector<NODEPTR> elements = ListElements(fields);
  for (std::size_t k = 0; k < elements.size(); ++k)
    eli::Resetint(prop::FieldNumber, TreeKey(elements[k], 1), static_cast<int>(k));
  evtprintf("Field count = %d", static_cast<int>(elements.size()));
}

// Numbers restart at 0 for each processor, so a keyword's number has meaning only within its own
// field. Processors of other kinds are passed over.
void number_keywords(NODEPTR processors) {
  for (NODEPTR processor : ListElements(processors)) {
    int r = rule(processor);
    if (r != RULE_KeywordProcessor && r != RULE_KeywordSetProcessor) continue;
    NODEPTR keywords = TreeChild(processor, 1);
    std::vector<NODEPTR> words = ListElements(keywords);
    for (std::size_t w = 0; w < words.size(); ++w)
      eli::Resetint(prop::KeywordNumber, TreeKey(words[w], 1), static_cast<int>(w));
    evtprintf("Keyword count = %d", static_cast<int>(words.size()));
  }
}

}  // namespace

NODEPTR BuildParseConfiguration(NODEPTR parse) {
  std::vector<NODEPTR> defs = definitions(parse);
  // The header offers are taken before any field reference is counted, so
  // the header list gathers none.
  NODEPTR headers = NullHeaders();
  NODEPTR fields = NullFields();
  NODEPTR parsers = NullParsers();
  NODEPTR processors = NullProcessors();
  for (NODEPTR d : defs) {
    int r = rule(d);
    // Only these three kinds of definition add entries; constants and parse programs are skipped.
    if (r != RULE_rule_10 && r != RULE_rule_25 && r != RULE_rule_30) continue;
    eli::DefTableKey key = defined_key(d);
    fields = JoinFields(fields, OneField(key));
    processors = JoinProcessors(processors, OneProcessor(key));
    parsers = JoinParsers(parsers, OneParser(key));
  }
  NODEPTR root = MkTargetParse(nullptr, MkTargetHeaders(nullptr, headers), MkTargetFieldDefinitions(nullptr, fields),
                               MkTargetParsePrograms(nullptr, nullptr), MkFieldParsers(nullptr, parsers),
                               MkFieldProcessors(nullptr, processors));
  // The child indexes follow the argument order of MkTargetParse above: 1 is the headers, 2 the
  // fields and 5 the processors. Reordering those arguments means changing these calls.
  number_headers(TreeChild(root, 1), defs);
  number_fields(TreeChild(root, 2));
  number_keywords(TreeChild(root, 5));
  return root;
}

}  // namespace zorm
