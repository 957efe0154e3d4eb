/*
 * Turns the body of each function in a policy into an instruction sequence. SelectCode walks the
 * items, block_code and expression_code build a matcher tree from a body, and TP_reduce_ItemSeq
 * reduces that tree to the node put in the group. The analysis must have run first, because keys,
 * values and operators are read from its attributes.
 */
#include "strata/babel/zorm/code_select.h"

#include <string>

#include "kit/eli/deftbl.h"
#include "kit/eli/envmod.h"
#include "kit/eli/strings.h"
#include "strata/babel/zorm/analysis.h"
#include "strata/babel/zorm/matcher.h"
#include "strata/babel/zorm/properties.h"
#include "strata/babel/zorm/tree.h"

namespace zorm {
namespace {

int g_next_label = 0;

int rule(NODEPTR n) { return n ? n->_prod : -1; }

// A node without attributes reads the shared defaults, where ir is kNoIrOperator, so an expression
// of rule_20 then becomes Empty.
const NodeAttributes& attributes(NODEPTR n) {
  static const NodeAttributes none;
  const NodeAttributes* a = AttributesOf(n);
  return a ? *a : none;
}

// "_L" and the next number that names nothing in the block's environment.
eli::DefTableKey new_label(eli::Environment env) {
  // ScopeOf gives NoEnv for a node that is not a Block, and the label is then bound in the root
  // environment. With _L0 already bound, the loop settles on _L1 and leaves the counter at 2.
  if (env == eli::NoEnv) env = eli::RootEnv;
  int idn = 0;
  do idn = eli::MakeName(("_L" + std::to_string(g_next_label++)).c_str());
  while (eli::BindingInEnv(env, idn) != eli::NoBinding);
  eli::DefTableKey key = eli::KeyOf(eli::BindIdn(env, idn));
  eli::Resetint(prop::Sym, key, idn);
  return key;
}

// An operator without an intermediate form was warned about by the
// analysis; it selects nothing.
TPNodePtr expression_code(NODEPTR e) {
  const NodeAttributes& a = attributes(e);
  switch (rule(e)) {
    case RULE_rule_11: return TP_int_leaf(IntegerValue, a.value);
    case RULE_rule_14: return TP_key_leaf(IntegerVariable, a.key);
    case RULE_rule_20:
      if (a.ir != kNoIrOperator)
        return TP_binary(a.ir, expression_code(TreeChild(e, 1)), expression_code(TreeChild(e, 3)));
      return TP_leaf(Empty);
    default: return TP_leaf(Empty);
  }
}

// The if statement places no jump: its condition, its block, then its label.
TPNodePtr block_code(NODEPTR block) {
  TPNodePtr code = TP_leaf(Empty);
  for (NODEPTR statement : ListElements(block)) {
    if (rule(statement) == RULE_rule_22) {
      code = TP_binary(Seq, code, expression_code(TreeChild(statement, 1)));
    } else if (rule(statement) == RULE_rule_2) {
      // The label is made before the nested block is visited, so an outer if gets _L0 and the if
      // inside it _L1.
      TPNodePtr label = TP_key_leaf(Label, new_label(ScopeOf(block)));
      TPNodePtr body = TP_binary(Seq, expression_code(TreeChild(statement, 1)), block_code(TreeChild(statement, 2)));
      code = TP_binary(Seq, code, TP_binary(Seq, body, label));
    }
  }
  return code;
}

}  // namespace

NODEPTR SelectCode(NODEPTR policy) {
  NODEPTR group = nullptr;
  for (NODEPTR item : ListElements(policy)) {
    if (rule(item) != RULE_rule_21) continue;
    NODEPTR sequence = MkSequence(nullptr, TP_reduce_ItemSeq(block_code(TreeChild(item, 2))));
    group = Mk2Group(nullptr, group, sequence);
  }
  return MkTargetPolicy(nullptr, MkPolicyProg(nullptr, MkProc(nullptr, MkGroup(nullptr, group))));
}

void ResetCodeSelection() { g_next_label = 0; }

}  // namespace zorm
