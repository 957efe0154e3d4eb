// The Tcl texts of the checked policy: of fields, relations, conditions,
// actions, blocks, selections and decision sets.
#pragma once

#include "strata/babel/zorm/node.h"
#include "strata/babel/zorm/ptg.h"

namespace zorm {

// The text of a node of those kinds; PTGNULL for any other.
PTGNode TextOf(NODEPTR node);

// Stores each function's body text as the ProgramText of its key.
void EvaluateProgramTexts(NODEPTR policy);

}  // namespace zorm
