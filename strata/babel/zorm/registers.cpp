#include "strata/babel/zorm/registers.h"

#include <vector>

#include "kit/eli/deftbl.h"
#include "strata/babel/zorm/analysis.h"
#include "strata/babel/zorm/properties.h"
#include "strata/babel/zorm/report.h"
#include "strata/babel/zorm/tree.h"

namespace zorm {
namespace {

// The children of a node in source order, the elements of a list included.
std::vector<NODEPTR> children_of(NODEPTR n) {
  int count = RuleOf(n).child_count;
  NODEPTR first = count > 0 ? TreeChild(n, 1) : nullptr;
  if (first && RuleOf(first).kind != RuleKind::source) return ListElements(n);
  std::vector<NODEPTR> children;
  for (int k = 1; k <= count; ++k) children.push_back(TreeChild(n, k));
  return children;
}

NODEPTR variable_name(NODEPTR n) {
  if (n->_prod == RULE_rule_052) return TreeChild(n, 2);
  if (n->_prod == RULE_rule_128) return TreeChild(n, 3);
  return nullptr;
}

}  // namespace

void NumberRegisters(NODEPTR policy) {
  int next = 0;
  // Blocks nest: an explicit stack, children pushed last first so that
  // they are taken in source order.
  std::vector<NODEPTR> pending{policy};
  while (!pending.empty()) {
    NODEPTR n = pending.back();
    pending.pop_back();
    if (!n) continue;
    if (NODEPTR name = variable_name(n)) {
      const NodeAttributes* a = AttributesOf(name);
      if (a) eli::Resetint(prop::Register, a->key, next++);
      continue;
    }
    std::vector<NODEPTR> children = children_of(n);
    pending.insert(pending.end(), children.rbegin(), children.rend());
  }
  evtprintf("Policy Register count = %d", next);
}

}  // namespace zorm
