// The syntax-tree node of the zorm compiler: every node begins with its rule
// number; what follows is the layout of its rule (tree_gen.h), described for
// walks by the rule table.
#pragma once

#include <cstddef>

#include "kit/eli/deftbl.h"
#include "kit/eli/position.h"

namespace zorm {

struct NODE {
  int _prod;
};
using NODEPTR = NODE*;

enum class RuleKind { source, link, terminator };

// One rule of the tree grammar: its left side, its children by symbol and
// where they lie, its terminals by kind ('i' identifier, 's' string,
// 'n' integer, 'c' character, 'k' key, 'v' taken and not kept) and where the
// kept ones lie, and where its position lies (-1: it keeps none).
struct RuleInfo {
  const char* name;
  int lhs;
  RuleKind kind;
  std::size_t size;
  int child_count;
  const int* child_symbols;
  const std::size_t* child_offsets;
  const char* terminals;
  const std::size_t* terminal_offsets;
  long position_offset;
};

// A chain source of a coercion: a node of source becomes one of wanted
// through a node of rule.
struct CoercionInfo {
  int wanted;
  int source;
  int rule;
};

}  // namespace zorm
