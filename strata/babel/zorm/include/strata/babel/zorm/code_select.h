// Code selection for the function bodies of a policy: each body's
// intermediate code, covered by the matcher, becomes one instruction
// sequence of the policy target tree.
#pragma once

#include "strata/babel/zorm/node.h"

namespace zorm {

// The policy target tree (TargetPolicy) of the Policy node: one group of one
// procedure, a Sequence per function body in source order. A body the
// matcher cannot cover is reported and abandons the compilation.
NODEPTR SelectCode(NODEPTR policy);

// Forgets the label counter of the compilation.
void ResetCodeSelection();

}  // namespace zorm
