// The module's table of compile handles.

#include "strata/babel/babel_handles.h"

#include <map>

namespace strata::babel {

namespace {

struct HandleTable {
  std::map<uint32_t, BabelHandleTarget> targets;
  // Handles are not reused: an answer to a request of an object long gone
  // must not find its successor.
  uint32_t last = 0;
};

HandleTable& table() {
  static HandleTable handles;
  return handles;
}

}  // namespace

uint32_t babel_issueHandle(BabelObject kind, void* object) {
  HandleTable& t = table();
  do ++t.last;
  while (t.last == 0 || t.targets.count(t.last));
  t.targets[t.last] = {kind, object};
  return t.last;
}

std::optional<BabelHandleTarget> babel_resolveHandle(uint32_t handle) {
  const auto& targets = table().targets;
  const auto found = targets.find(handle);
  if (found == targets.end()) return std::nullopt;
  return found->second;
}

void babel_releaseHandle(uint32_t handle) { table().targets.erase(handle); }

}  // namespace strata::babel
