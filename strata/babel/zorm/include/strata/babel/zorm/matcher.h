// The intermediate code of function bodies and its bottom-up tree-pattern
// matcher: each node is labelled when it is built with the state naming, for
// every nonterminal, the cheapest rule deriving it; the reducers then rewrite
// a labelled tree into target instructions (tree_gen.h's `Mkset` ...
// `MkCJump`).
#pragma once

#include "kit/eli/deftbl.h"
#include "strata/babel/zorm/node.h"

namespace zorm {

// Intermediate operators by code; the operator table of the analysis names
// iADD and Greater.
enum IrOperator : int {
  kNoIrOperator = 0,
  IntegerValue = 1,
  IntegerVariable,
  iADD,
  Greater,
  Lesser,
  GreaterEqual,
  LesserEqual,
  Equal,
  NotEqual,
  Label,
  CJump,
  Empty,
  Seq,
};
constexpr int kLastIrOperator = Seq;

// Nonterminals of the selection rules, from 1.
enum Nonterminal : int { IntLit = 1, IntMem, IntReg, Cond, Item, ItemSeq };
constexpr int kSelectionNonterminals = ItemSeq;
// States are 0 (no rule matches) to kLastState.
constexpr int kLastState = 15;

struct TPNode {
  int op;
  int state;
  TPNode* kids[2];
  int value;             // IntegerValue
  eli::DefTableKey key;  // IntegerVariable, Label, CJump
};
using TPNodePtr = TPNode*;

// Opens the node store (once per process; later calls keep it) and
// empties it after each compilation.
void TP_init();
void TP_finalize();

// The constructors, one per shape; each checks the operator's arity and
// labels the node.
TPNodePtr TP_leaf(int op);
TPNodePtr TP_int_leaf(int op, int value);
TPNodePtr TP_key_leaf(int op, eli::DefTableKey key);
TPNodePtr TP_unary(int op, TPNodePtr kid, eli::DefTableKey key);
TPNodePtr TP_binary(int op, TPNodePtr left, TPNodePtr right);

// Accessors; a misuse abandons the compilation through OSEpanic.
int TP_label(TPNodePtr node);                                    // labels again, returns the state
TPNodePtr* TP_kids(TPNodePtr node, int rule, TPNodePtr kids[]);  // the rule's children
TPNodePtr TP_child(TPNodePtr node, int index);                   // 0 or 1
int TP_op_label(TPNodePtr node);
int TP_state_label(TPNodePtr node);
int TP_rule(int state, int nonterminal);  // 0: the state cannot derive it
int TP_state(int op, int left_state, int right_state);

// The ItemSeq reducer: a Sequence element list of the instructions (null
// for none). A tree it cannot cover is reported and abandons the
// compilation.
NODEPTR TP_reduce_ItemSeq(TPNodePtr root);

// The names the messages print.
const char* IrOperatorName(int op);
const char* NonterminalName(int nonterminal);

}  // namespace zorm
