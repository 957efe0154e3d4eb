// The parse configuration of a compilation: the fields, lists and headers
// the policy uses, with their parsers and processors, numbered for the
// parse program.
#pragma once

#include "strata/babel/zorm/node.h"

namespace zorm {

// Builds the configuration tree from the parse statements (the Parse node)
// after the policy has been evaluated, numbers headers, fields and
// keywords, and raises "Header count = %d", "Field count = %d" and one
// "Keyword count = %d" per keyword processor. The root, null for none.
NODEPTR BuildParseConfiguration(NODEPTR parse);

}  // namespace zorm
