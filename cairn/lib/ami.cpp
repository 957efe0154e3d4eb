// The interpreter's session as the parser sees it.

#include "cairn/lib/ami.h"

namespace cairn {

std::vector<smdb_iterator*> ami_base::rowContexts() const {
  std::vector<smdb_iterator*> rows;
  for (const refp<ami_context>& c : openContexts())
    if (c->kind() == ami_context::row && c->iterator()) rows.push_back(c->iterator());
  return rows;
}

}  // namespace cairn
