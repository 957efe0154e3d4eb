// The stack of a session's contexts.

#include "cairn/ami/context.h"

#include <algorithm>

#include "cairn/smdb/smdb_iterator.h"
#include "cairn/smdb/smdb_row.h"
#include "cairn/smdb/smdb_table.h"
#include "cairn/util/token.h"

namespace cairn {

namespace {

// The row of a generic context, or null.
smdb_iterator* row_of(const context& c) { return c.getCtxType() == context::GENERIC ? c.iterator() : nullptr; }

}  // namespace

bool SessionContextsVector::haveVSwitchContext() const { return !empty() && cmp_nocase(front()->name, "vSwitch") == 0; }

bool SessionContextsVector::haveVRouterContext() const {
  return size() >= 2 && (*this)[0]->name == "vSwitch" && (*this)[1]->name == "vRouter";
}

bool SessionContextsVector::haveThisContext(const std::string& name) const {
  return std::any_of(begin(), end(), [&](const refp<context>& c) { return cmp_nocase(c->name, name) == 0; });
}

std::string SessionContextsVector::getCommandPathOfLastContext() const { return empty() ? "" : back()->getPath(); }

bool SessionContextsVector::keyComesFromContext(const char* displayName, int depth) const {
  const size_t n = depth < 0 ? size() : std::min(size(), size_t(depth));
  for (size_t i = 0; i < n; ++i) {
    smdb_iterator* it = row_of(*(*this)[i]);
    if (!it) continue;
    const smdb_table& table = it->table();
    for (unsigned fx = 0; fx < table.nKeys(); ++fx)
      if (std::string(table.getFieldDisplayName(fx)) == displayName) return true;
  }
  return false;
}

unsigned SessionContextsVector::copyKeysFromContext(smdb_iterator& it, bool asQueries) const {
  unsigned copied = 0;
  for (const refp<context>& c : *this)
    if (smdb_iterator* row = row_of(*c)) copied += it.copySameNamedKeyFields(row->row(), asQueries);
  return copied;
}

void SessionContextsVector::getContextCommandString(std::string& out, bool full) const {
  std::string previous;  // the path the next context's path goes on from
  size_t i = 0;
  if (!full && !empty() && front()->getPath() == "vSwitch") {
    previous = "vSwitch ";
    i = 1;
  }
  for (; i < size(); ++i) {
    const context& c = *(*this)[i];
    const std::string path = c.getPath();
    out += path.compare(0, previous.size(), previous) == 0 ? path.substr(previous.size()) : path;
    previous = path;
    smdb_iterator* it = row_of(c);
    if (!it) continue;
    const smdb_table& table = it->table();
    for (unsigned fx = 0; fx < table.nKeys(); ++fx)
      if (!keyComesFromContext(table.getFieldDisplayName(fx), int(i))) out += " " + it->row().toString(fx);
  }
}

}  // namespace cairn
