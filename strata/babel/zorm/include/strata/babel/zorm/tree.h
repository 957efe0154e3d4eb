// The syntax tree of one compilation: node storage, the first visits that
// constructors run, the list machinery the generated builders share, and
// reading a node through its rule's description.
#pragma once

#include <vector>

#include "kit/eli/obstack.h"
#include "strata/babel/zorm/node.h"
#include "strata/babel/zorm/tree_gen.h"

namespace zorm {

// The first visit of each rule, run on a node as soon as it is complete;
// none for most rules. The evaluator fills the table.
using Visit = void (*)(NODEPTR node);
extern Visit VS1MAP[kRuleCount];

// All nodes of a compilation, and where they began.
extern eli::Obstack TreeSpace;
extern eli::Obstack::Mark _TreeBase;

void InitTree();
void* TreeNodeAlloc(std::size_t size);
// Releases every node since _TreeBase and records a new start.
void FreeTree();

// Reading a node through its rule: children and terminals count from 1.
const RuleInfo& RuleOf(NODEPTR node);
int SymbolOf(NODEPTR node);
NODEPTR TreeChild(NODEPTR node, int k);
int TreeTerminal(NODEPTR node, int k);  // a kept terminal other than a key
eli::DefTableKey TreeKey(NODEPTR node, int k);
const eli::POSITION* TreePosition(NODEPTR node);  // null for a rule that keeps none
// The elements of a closed list, first to last (node: the list rule's node).
int ListLength(NODEPTR list);
NODEPTR ListElement(NODEPTR list, int k);
// All of them at once: one walk, for lists of many elements.
std::vector<NODEPTR> ListElements(NODEPTR list);

// --- For the generated constructors

template <class T>
T* new_node(int rule) {
  auto* n = static_cast<T*>(TreeNodeAlloc(sizeof(T)));
  n->_prod = rule;
  return n;
}
template <class T>
NODEPTR as_node(T* n) {
  return reinterpret_cast<NODEPTR>(n);  // every layout begins with _prod
}
void first_visit(NODEPTR node);
// A node of the wrong kind handed to a constructor or list builder.
void tree_fault(eli::POSITION* pos, const char* text);
// A one-element ring around element.
NODEPTR new_link(int rule, NODEPTR element);
NODEPTR splice(NODEPTR left, NODEPTR right);
// left then right; a side that is no partial list is wrapped first; a side
// that cannot be wrapped (reported by wrap) drops out of the join.
template <class Wrap>
NODEPTR list_join(int list_symbol, NODEPTR left, NODEPTR right, Wrap wrap) {
  auto partial = [&](NODEPTR n) {
    if (n && SymbolOf(n) != list_symbol) n = wrap(n);
    return n && SymbolOf(n) == list_symbol ? n : nullptr;
  };
  NODEPTR l = partial(left);
  NODEPTR r = partial(right);
  if (!l || !r) return l ? l : r ? r : left;
  return splice(l, r);
}
// Opens the ring of partial (none: empty) into a chain ending at a new
// terminator of terminator_rule, visiting the links last to first; result
// the first link, or the terminator of an empty list.
NODEPTR list_close(NODEPTR partial, int terminator_rule);

}  // namespace zorm
