// The scanner and parser of zorm sources: the concrete syntax of the README,
// one tree constructor per reduction. A source compiled with neither "-c" nor
// "-s" is an object rule's predicate alone (the lint): exactly one Predicate,
// no include, at most kMaxPredicateLength characters.
#pragma once

#include <string>
#include <vector>

#include "kit/eli/position.h"

namespace zorm {

inline constexpr int kMaxPredicateLength = 512;
// Nesting beyond this (parentheses, blocks, expressions) is refused with a
// report: an operator's text must not exhaust the compiler's stack.
inline constexpr int kMaxNesting = 200;
// Includes open at once beyond the source itself; an include of itself ends here.
inline constexpr int kMaxIncludeDepth = 16;

// Reads the current input and builds the tree of the compilation; the
// root's construction runs the evaluation. The driver's parser.
void ParseSource();
// Reads the current input to its end with the scanner alone, building
// nothing; the number of tokens read. What a compilation costs beyond its
// scan is measured against it.
int ScanSource();

// Statements that build no rule and are kept beside the tree for name
// resolution and dependency lists.
struct NamespaceStatement {
  int name;  // identifier
  eli::POSITION pos;
};
struct DerivedStatement {
  int name;                // identifier
  std::string expression;  // the text between the braces, kept unevaluated
  int type;                // identifier of the declared type
  eli::POSITION pos;
};
const std::vector<NamespaceStatement>& Namespaces();
const std::vector<DerivedStatement>& DerivedStatements();
// Forgets them, as at the end of a compilation.
void ResetSourceStatements();

// Whether an include may open a file: false while a predicate is read alone.
bool IncludesAllowed();

}  // namespace zorm
