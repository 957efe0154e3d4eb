#include "strata/babel/zorm/tree.h"

#include <cstring>

#include "strata/babel/zorm/report.h"

namespace zorm {

Visit VS1MAP[kRuleCount] = {};
eli::Obstack TreeSpace;
eli::Obstack::Mark _TreeBase = {nullptr, 0};

namespace {

// Every link and terminator has this layout: the element, then the next link.
struct ListLink {
  int _prod;
  NODEPTR _desc1;
  NODEPTR _desc2;
};

ListLink* as_link(NODEPTR n) { return reinterpret_cast<ListLink*>(n); }

template <class T>
T read_at(NODEPTR node, std::size_t offset) {
  T v;
  // NOLINTNEXTLINE(bugprone-sizeof-expression): a child is read as the pointer it is
  std::memcpy(&v, reinterpret_cast<const unsigned char*>(node) + offset, sizeof v);
  return v;
}

// The offset of the k-th kept terminal of a kind (key or not), or 0.
std::size_t kept_terminal(const RuleInfo& r, int k, bool key) {
  int kept = 0;
  for (const char* t = r.terminals; *t; ++t) {
    if (*t == 'v') continue;
    ++kept;
    if (kept == k) return (*t == 'k') == key ? r.terminal_offsets[kept - 1] : 0;
  }
  return 0;
}

}  // namespace

void InitTree() { _TreeBase = TreeSpace.mark(); }

void* TreeNodeAlloc(std::size_t size) { return TreeSpace.alloc(size); }

void FreeTree() {
  TreeSpace.free_to(_TreeBase);
  _TreeBase = TreeSpace.mark();
}

const RuleInfo& RuleOf(NODEPTR node) { return kRules[node->_prod]; }

int SymbolOf(NODEPTR node) { return LHSMAP[node->_prod]; }

NODEPTR TreeChild(NODEPTR node, int k) {
  const RuleInfo& r = RuleOf(node);
  if (k < 1 || k > r.child_count) return nullptr;
  return read_at<NODEPTR>(node, r.child_offsets[k - 1]);
}

int TreeTerminal(NODEPTR node, int k) {
  std::size_t offset = kept_terminal(RuleOf(node), k, false);
  return offset ? read_at<int>(node, offset) : 0;
}

eli::DefTableKey TreeKey(NODEPTR node, int k) {
  std::size_t offset = kept_terminal(RuleOf(node), k, true);
  return offset ? read_at<eli::DefTableKey>(node, offset) : eli::NoKey;
}

const eli::POSITION* TreePosition(NODEPTR node) {
  const RuleInfo& r = RuleOf(node);
  if (r.position_offset < 0) return nullptr;
  return reinterpret_cast<const eli::POSITION*>(reinterpret_cast<const unsigned char*>(node) + r.position_offset);
}

int ListLength(NODEPTR list) {
  int n = 0;
  for (NODEPTR link = TreeChild(list, 1); link && RuleOf(link).kind == RuleKind::link; link = as_link(link)->_desc2)
    ++n;
  return n;
}

std::vector<NODEPTR> ListElements(NODEPTR list) {
  std::vector<NODEPTR> elements;
  for (NODEPTR link = TreeChild(list, 1); link && RuleOf(link).kind == RuleKind::link; link = as_link(link)->_desc2)
    elements.push_back(as_link(link)->_desc1);
  return elements;
}

NODEPTR ListElement(NODEPTR list, int k) {
  int n = 0;
  for (NODEPTR link = TreeChild(list, 1); link && RuleOf(link).kind == RuleKind::link; link = as_link(link)->_desc2)
    if (++n == k) return as_link(link)->_desc1;
  return nullptr;
}

void first_visit(NODEPTR node) {
  if (Visit v = VS1MAP[node->_prod]) v(node);
}

void tree_fault(eli::POSITION* pos, const char* text) { message(DEADLY, text, 0, pos); }

NODEPTR new_link(int rule, NODEPTR element) {
  auto* link = new_node<ListLink>(rule);
  link->_desc1 = element;
  link->_desc2 = as_node(link);
  return as_node(link);
}

// A partial list is a ring through the next fields, kept backwards: its
// handle is the first element, whose next is the last, whose next is the one
// before it. Exchanging the next fields of two handles splices the rings so
// that the left elements come first.
NODEPTR splice(NODEPTR left, NODEPTR right) {
  ListLink* l = as_link(left);
  ListLink* r = as_link(right);
  NODEPTR last_of_left = l->_desc2;
  l->_desc2 = r->_desc2;
  r->_desc2 = last_of_left;
  return left;
}

NODEPTR list_close(NODEPTR partial, int terminator_rule) {
  NODEPTR chain = as_node(new_node<ListLink>(terminator_rule));
  first_visit(chain);
  if (!partial) return chain;
  NODEPTR link = as_link(partial)->_desc2;  // the last element
  for (;;) {
    NODEPTR before = as_link(link)->_desc2;
    as_link(link)->_desc2 = chain;
    first_visit(link);
    chain = link;
    if (link == partial) return chain;
    link = before;
  }
}

}  // namespace zorm
