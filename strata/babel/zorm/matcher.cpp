/*
 * Chooses instructions for function bodies in two passes over operator trees. The selection rules
 * are first expanded into a finite set of states and a transition map; each node takes its state
 * from its operator and its kids' states when it is built, so kids come before parents. The
 * reducers then work from the root, asking each state which rule derives the wanted nonterminal
 * and calling that rule's tree constructor. Nodes share one store, which TP_init must open before
 * the first node and TP_finalize empties.
 */
#include "strata/babel/zorm/matcher.h"

#include <climits>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "kit/eli/strings.h"
#include "strata/babel/zorm/report.h"
#include "strata/babel/zorm/tree.h"

namespace zorm {
namespace {

constexpr int kArity[kLastIrOperator + 1] = {-1, 0, 0, 2, 2, 2, 2, 2, 2, 2, 0, 1, 0, 2};
constexpr const char* kOperatorNames[kLastIrOperator + 1] = {
    "",      "IntegerValue", "IntegerVariable", "iADD",  "Greater", "Lesser", "GreaterEqual", "LesserEqual",
    "Equal", "NotEqual",     "Label",           "CJump", "Empty",   "Seq"};
constexpr const char* kNonterminalNames[kSelectionNonterminals + 1] = {"",     "IntLit", "IntMem", "IntReg",
                                                                       "Cond", "Item",   "ItemSeq"};

// A selection rule: nonterminal <- op(kids...), or a chain rule (op 0)
// nonterminal <- kids[0]. Every rule costs 1.
struct SelectionRule {
  int nonterminal;
  int op;
  int kids[2];
};
constexpr int kSelectionRules = 19;
// A rule's index is its number, and the reducers test these numbers, so inserting or moving a rule
// means changing their cases too. Entry 0 is a filler, because rule 0 means that nothing derives
// the nonterminal. The table yields 16 states, 0 to 15, which just fits kLastState; a rule that
// adds another makes TP_rule and TP_state panic when they are given it.
constexpr SelectionRule kSelection[kSelectionRules + 1] = {
    {0, 0, {0, 0}},
    {IntLit, IntegerValue, {0, 0}},
    {IntMem, IntegerVariable, {0, 0}},
    {IntReg, iADD, {IntReg, IntReg}},
    {IntReg, iADD, {IntReg, IntLit}},
    {IntReg, iADD, {IntLit, IntReg}},
    {IntReg, 0, {IntLit, 0}},
    {IntReg, 0, {IntMem, 0}},
    {Cond, Greater, {IntReg, IntReg}},
    {Cond, Lesser, {IntReg, IntReg}},
    {Cond, GreaterEqual, {IntReg, IntReg}},
    {Cond, LesserEqual, {IntReg, IntReg}},
    {Cond, Equal, {IntReg, IntReg}},
    {Cond, NotEqual, {IntReg, IntReg}},
    {Item, 0, {IntReg, 0}},
    {Item, Label, {0, 0}},
    {Item, CJump, {Cond, 0}},
    {ItemSeq, Empty, {0, 0}},
    {ItemSeq, 0, {Item, 0}},
    {ItemSeq, Seq, {ItemSeq, ItemSeq}},
};

// What a state records per nonterminal: the rule of least cost deriving it
// (0: none) and that cost, less the least cost of the state's nonterminals
// so that the states are finitely many.
struct StateInfo {
  int rule[kSelectionNonterminals + 1] = {};
  int cost[kSelectionNonterminals + 1] = {};
  bool operator==(const StateInfo&) const = default;
};

// Applies the rules of op itself, adding up the kids' costs, then the chain rules until nothing
// gets cheaper. For IntegerValue, rule 1 gives IntLit cost 1, and chains 6, 14 and 18 give IntReg
// 2, Item 3 and ItemSeq 4; less the minimum, the state holds 0, 1, 2 and 3.
StateInfo derive(int op, const StateInfo& left, const StateInfo& right) {
  StateInfo s;
  for (int& c : s.cost) c = INT_MAX;
  const StateInfo* kids[2] = {&left, &right};
  for (int r = 1; r <= kSelectionRules; ++r) {
    const SelectionRule& rule = kSelection[r];
    if (rule.op != op) continue;
    int cost = 1;
    bool derivable = true;
    for (int k = 0; k < kArity[op]; ++k) {
      // A kid that cannot supply the wanted nonterminal has rule 0 there, and its stored cost of 0
      // must not be taken for a cheap match.
      derivable = derivable && kids[k]->rule[rule.kids[k]] != 0;
      if (derivable) cost += kids[k]->cost[rule.kids[k]];
    }
    // The first of equal rules stays: iADD of two literals takes rule 4.
    if (derivable && cost < s.cost[rule.nonterminal]) s.rule[rule.nonterminal] = r, s.cost[rule.nonterminal] = cost;
  }
  for (bool improved = true; improved;) {
    improved = false;
    for (int r = 1; r <= kSelectionRules; ++r) {
      const SelectionRule& rule = kSelection[r];
      int from = rule.kids[0];
      // The rule test must precede the addition: an underived nonterminal still costs INT_MAX
      // here, and adding 1 would overflow. The strict comparison lets the loop end, as costs only
      // fall.
      if (rule.op != 0 || s.rule[from] == 0 || s.cost[from] + 1 >= s.cost[rule.nonterminal]) continue;
      s.rule[rule.nonterminal] = r;
      s.cost[rule.nonterminal] = s.cost[from] + 1;
      improved = true;
    }
  }
  int least = INT_MAX;
  for (int nt = 1; nt <= kSelectionNonterminals; ++nt)
    if (s.rule[nt]) least = std::min(least, s.cost[nt]);
  // Underived entries drop from INT_MAX to 0, slot 0 included, so that equal states compare equal.
  // An operator no rule matches thus gives an all-zero record, which state_of finds as state 0.
  for (int nt = 0; nt <= kSelectionNonterminals; ++nt) s.cost[nt] = s.rule[nt] ? s.cost[nt] - least : 0;
  return s;
}

// The matcher's tables: every state reachable from the leaves, and the
// state of each operator over each pair of states.
struct Tables {
  std::vector<StateInfo> states{StateInfo{}};
  std::map<std::tuple<int, int, int>, int> next;

  int state_of(const StateInfo& s) {
    for (std::size_t k = 0; k < states.size(); ++k)
      if (states[k] == s) return static_cast<int>(k);
    states.push_back(s);
    return static_cast<int>(states.size() - 1);
  }
  void add(int op, int left, int right) { next[{op, left, right}] = state_of(derive(op, states[left], states[right])); }
  Tables() {
    for (int op = 1; op <= kLastIrOperator; ++op)
      if (kArity[op] == 0) add(op, 0, 0);
    // Runs until a pass finds no new state. known is fixed for the pass, so a state found during
    // it is first combined in the next. State 0 takes part as well, which gives operators over
    // unmatched kids their entries.
    for (std::size_t known = 0; known != states.size();) {
      known = states.size();
      for (int op = 1; op <= kLastIrOperator; ++op)
        for (int l = 0; l < static_cast<int>(known); ++l) {
          if (kArity[op] == 1) add(op, l, 0);
          if (kArity[op] == 2)
            for (int r = 0; r < static_cast<int>(known); ++r) add(op, l, r);
        }
    }
  }
};

const Tables& tables() {
  static const Tables t;
  return t;
}

// A deque, because emplace_back leaves pointers to earlier elements valid and nodes point to each
// other. Once TP_finalize clears it, no TPNodePtr may be used.
std::unique_ptr<std::deque<TPNode>> g_store;
int g_build_errors = 0;

// A Report keeps only the pointer to its text, so a composed message goes into the string table
// instead of being passed as a temporary.
const char* kept(const std::string& text) {
  return eli::StringTable(eli::stostr(text.data(), static_cast<int>(text.size())));
}

// "op(kid,kid)" as the messages print a node.
std::string shape(TPNodePtr n) {
  std::string text = IrOperatorName(n->op);
  text += "(";
  for (int k = 0; k < 2 && n->kids[k]; ++k) text += (k ? "," : "") + std::string(IrOperatorName(n->kids[k]->op));
  return text + ")";
}

void report_unmatched(TPNodePtr n) { message(ERROR, kept("No rule matches \"" + shape(n) + "\""), 0, nullptr); }

bool kids_labelled(TPNodePtr n) {
  for (TPNodePtr kid : n->kids)
    if (kid && kid->state == 0) return false;
  return true;
}

// Unmatched kids are noticed only when they get a parent, so an unmatched root is left to
// rule_for. For Seq(iADD(Label, IntegerValue), Empty), building the Seq reports the iADD; another
// Seq on top counts the inner Seq as an error but prints nothing, since its own kid had already
// failed. A node of wrong arity is returned unlabelled, with state 0, so its parent counts it too.
TPNodePtr build(int op, int arity, TPNodePtr left, TPNodePtr right) {
  if (!g_store) OSEpanic("the tree-parser store is not open");
  TPNode& n = g_store->emplace_back(TPNode{op, 0, {left, right}, 0, eli::NoKey});
  for (TPNodePtr kid : n.kids) {
    if (!kid || kid->state != 0) continue;
    ++g_build_errors;
    // Only the lowest unmatched node of a tree is worth a report.
    if (kids_labelled(kid)) report_unmatched(kid);
  }
  if (op >= 1 && op <= kLastIrOperator && kArity[op] != arity) {
    message(DEADLY, kept(std::string(kOperatorNames[op]) + " used with arity " + std::to_string(arity)), 0, nullptr);
    return &n;
  }
  TP_label(&n);
  return &n;
}

// The rule the node's state names for nt, its children gathered; a node the
// state cannot derive as nt ends the compilation.
int rule_for(TPNodePtr n, int nt, TPNodePtr kids[2]) {
  int rule = TP_rule(TP_state_label(n), nt);
  if (rule == 0) {
    if (g_build_errors > 0)
      message(DEADLY, "Can't parse a tree with errors", 0, nullptr);
    else if (n->state == 0)
      report_unmatched(n);
    message(DEADLY, kept("No \"" + shape(n) + "\" rule builds " + kNonterminalNames[nt]), 0, nullptr);
  }
  // message returns, so rule 0 reaches this call as well; TP_kids panics on it, and that is what
  // abandons the compilation.
  TP_kids(n, rule, kids);
  return rule;
}

void invalid_reduction() { message(DEADLY, "Invalid reduction", 0, nullptr); }

int reduce_IntLit(TPNodePtr n) {
  TPNodePtr kids[2] = {};
  if (rule_for(n, IntLit, kids) != 1) invalid_reduction();
  return n->value;
}

eli::DefTableKey reduce_IntMem(TPNodePtr n) {
  TPNodePtr kids[2] = {};
  if (rule_for(n, IntMem, kids) != 2) invalid_reduction();
  return n->key;
}

// Rules 6 and 7 are chains: kids[0] is n itself, reduced again as IntLit or IntMem. Rule 5 has its
// literal on the left and swaps the kids, as MkiRI_ADD takes the register operand first: 5 + x
// becomes iRI_ADD(ld_int x, 5), while 2 + 3 takes rule 4 and becomes iRI_ADD(set 2, 3).
NODEPTR reduce_IntReg(TPNodePtr n) {
  TPNodePtr kids[2] = {};
  switch (rule_for(n, IntReg, kids)) {
    case 3: return MkiRR_ADD(nullptr, reduce_IntReg(kids[0]), reduce_IntReg(kids[1]));
    case 4: return MkiRI_ADD(nullptr, reduce_IntReg(kids[0]), reduce_IntLit(kids[1]));
    case 5: return MkiRI_ADD(nullptr, reduce_IntReg(kids[1]), reduce_IntLit(kids[0]));
    case 6: return Mkset(nullptr, reduce_IntLit(kids[0]));
    case 7: return Mkld_int(nullptr, reduce_IntMem(kids[0]));
    default: invalid_reduction(); return nullptr;
  }
}

NODEPTR reduce_Cond(TPNodePtr n) {
  TPNodePtr kids[2] = {};
  int rule = rule_for(n, Cond, kids);
  if (rule < 8 || rule > 13) {
    invalid_reduction();
    return nullptr;
  }
  return Mkble(nullptr, reduce_IntReg(kids[0]), reduce_IntReg(kids[1]));
}

NODEPTR reduce_Item(TPNodePtr n) {
  TPNodePtr kids[2] = {};
  switch (rule_for(n, Item, kids)) {
    case 14: return MkIgnore(nullptr, reduce_IntReg(kids[0]));
    case 15: return MkLabel(nullptr, n->key);
    case 16: return MkCJump(nullptr, reduce_Cond(kids[0]), n->key);
    default: invalid_reduction(); return nullptr;
  }
}

}  // namespace

const char* IrOperatorName(int op) { return op >= 1 && op <= kLastIrOperator ? kOperatorNames[op] : "?"; }
const char* NonterminalName(int nt) { return nt >= 1 && nt <= kSelectionNonterminals ? kNonterminalNames[nt] : "?"; }

void TP_init() {
  tables();
  if (!g_store) g_store = std::make_unique<std::deque<TPNode>>();
}

void TP_finalize() {
  if (g_store) g_store->clear();
  g_build_errors = 0;
}

TPNodePtr TP_leaf(int op) { return build(op, 0, nullptr, nullptr); }

TPNodePtr TP_int_leaf(int op, int value) {
  TPNodePtr n = build(op, 0, nullptr, nullptr);
  n->value = value;
  return n;
}

TPNodePtr TP_key_leaf(int op, eli::DefTableKey key) {
  TPNodePtr n = build(op, 0, nullptr, nullptr);
  n->key = key;
  return n;
}

TPNodePtr TP_unary(int op, TPNodePtr kid, eli::DefTableKey key) {
  TPNodePtr n = build(op, 1, kid, nullptr);
  n->key = key;
  return n;
}

TPNodePtr TP_binary(int op, TPNodePtr left, TPNodePtr right) { return build(op, 2, left, right); }

// Reads the states stored in the kids and does not descend, so they must be labelled already; an
// absent kid counts as state 0.
int TP_label(TPNodePtr node) {
  if (!node) OSEpanic("NULL pointer passed to TP_label\n");
  if (node->op < 1 || node->op > kLastIrOperator) OSEpanic("Bad op %d in TP_label\n", node->op);
  int left = node->kids[0] ? node->kids[0]->state : 0;
  int right = node->kids[1] ? node->kids[1]->state : 0;
  node->state = TP_state(node->op, left, right);
  return node->state;
}

// Fills one entry for a chain rule, else one per kid of the rule's operator; the remaining entries
// keep what the caller put there.
TPNodePtr* TP_kids(TPNodePtr node, int rule, TPNodePtr kids[]) {
  if (!node) OSEpanic("NULL node pointer passed to TP_kids\n");
  if (!kids) OSEpanic("NULL kids pointer passed to TP_kids\n");
  if (rule < 1 || rule > kSelectionRules) OSEpanic("Unknown Rule %d in TP_kids;\n", rule);
  if (kSelection[rule].op == 0) {
    kids[0] = node;  // a chain rule derives the node itself
    return kids;
  }
  for (int k = 0; k < kArity[kSelection[rule].op]; ++k) kids[k] = node->kids[k];
  return kids;
}

TPNodePtr TP_child(TPNodePtr node, int index) {
  if (!node) OSEpanic("NULL pointer passed to TP_child\n");
  if (index < 0 || index > 1) OSEpanic("Bad index %d in TP_child;\n", index);
  return node->kids[index];
}

int TP_op_label(TPNodePtr node) {
  if (!node) OSEpanic("NULL pointer passed to TP_op_label\n");
  return node->op;
}

int TP_state_label(TPNodePtr node) {
  if (!node) OSEpanic("NULL pointer passed to TP_state_label\n");
  return node->state;
}

int TP_rule(int state, int nonterminal) {
  if (state < 0 || state > kLastState || state >= static_cast<int>(tables().states.size()))
    OSEpanic("Bad state %d passed to TP_rule\n", state);
  if (nonterminal < 1 || nonterminal > kSelectionNonterminals)
    OSEpanic("Unknown nonterminal %d in TP_rule;\n", nonterminal);
  return tables().states[state].rule[nonterminal];
}

int TP_state(int op, int left_state, int right_state) {
  for (int s : {left_state, right_state})
    if (s < 0 || s > kLastState) OSEpanic("Bad state %d passed to TP_state\n", s);
  if (op < 1 || op > kLastIrOperator) OSEpanic("Unknown op %d in TP_state\n", op);
  // Unused sides are zeroed to match the table's keys, which hold leaves under (op, 0, 0) and
  // unary operators under (op, left, 0).
  if (kArity[op] < 2) right_state = 0;
  if (kArity[op] < 1) left_state = 0;
  auto found = tables().next.find({op, left_state, right_state});
  return found == tables().next.end() ? 0 : found->second;
}

NODEPTR TP_reduce_ItemSeq(TPNodePtr root) {
  // Statement sequences nest one Seq per statement: walked without recursion.
  NODEPTR sequence = nullptr;
  std::vector<TPNodePtr> pending{root};
  while (!pending.empty()) {
    TPNodePtr n = pending.back();
    pending.pop_back();
    TPNodePtr kids[2] = {};
    switch (rule_for(n, ItemSeq, kids)) {
      case 17: break;
      case 18: sequence = Mk2Sequence(nullptr, sequence, reduce_Item(kids[0])); break;
      case 19:
        // The right kid is pushed first so that the left is popped first and the instructions keep
        // their order. Seq(Seq(a, b), Empty) pushes Empty and then the inner Seq, which pushes b
        // and then a; a and b are appended in turn, and Empty adds nothing.
        pending.push_back(kids[1]);
        pending.push_back(kids[0]);
        break;
      default: invalid_reduction();
    }
  }
  return sequence;
}

}  // namespace zorm
