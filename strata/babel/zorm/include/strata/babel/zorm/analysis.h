// Name analysis and typing of one compilation: the first visit of the root
// (the whole evaluation, once the parser has built the tree) and of the
// include (the file opened while parsing goes on).
#pragma once

#include <cstdint>

#include "kit/eli/deftbl.h"
#include "kit/eli/envmod.h"
#include "kit/eli/oil.h"
#include "strata/babel/zorm/matcher.h"
#include "strata/babel/zorm/node.h"

namespace zorm {

// Installs the first visits of the root and of the include in VS1MAP.
void InstallEvaluator();

// The keys the program output reads, bound at the end of the analysis.
struct ProgramNameKeys {
  eli::DefTableKey PROGRAM, HOSTNAME, PORTNO, PREFIX, SUFFIX, rcvLimit, policy, transform;
};
extern ProgramNameKeys ProgramNames;

// What the analysis found on a node: the key of a name or field, the
// resolved type of a field or expression, an expression's flags, the
// operator of a binary expression, an address or mask.
struct NodeAttributes {
  eli::DefTableKey key = eli::NoKey;
  eli::DefTableKey type = eli::NoKey;
  bool lvalue = false;
  bool is_const = false;
  int value = 0;
  eli::tOilOp op = eli::OilInvalidOp;
  eli::DefTableKey op_name = eli::NoKey;
  int ir = kNoIrOperator;
  std::uint32_t address = 0;
  int mask_length = 0;
};
// Null for a node the analysis kept nothing on.
const NodeAttributes* AttributesOf(NODEPTR node);

// The environment of a Block (rule_19); NoEnv for any other node.
eli::Environment ScopeOf(NODEPTR block);

// Forgets everything of the compilation.
void ResetAnalysis();

}  // namespace zorm
