// The registers of a policy's variables, for the code of its function bodies.
#pragma once

#include "strata/babel/zorm/node.h"

namespace zorm {

// Gives every variable definition of the policy (the Policy node), at
// policy level or in any block, the next register from 0 in source order,
// as its Register, and raises "Policy Register count = %d".
void NumberRegisters(NODEPTR policy);

}  // namespace zorm
