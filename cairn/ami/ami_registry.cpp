// The sessions by handle.

#include "cairn/ami/ami_registry.h"

#include <unordered_map>

#include "ose/ose.h"

namespace cairn::ami_registry {

namespace {

struct published {
  ami* session;
  ose::PROCESS owner;
};

std::unordered_map<uint32_t, published>& sessions() {
  static std::unordered_map<uint32_t, published> table;
  return table;
}

uint32_t last_handle = 0;

}  // namespace

uint32_t add(ami& session) {
  const uint32_t handle = ++last_handle;
  sessions()[handle] = published{&session, ose::current_process()};
  return handle;
}

void remove(uint32_t handle) { sessions().erase(handle); }

ami* lookup(uint32_t handle) {
  auto at = sessions().find(handle);
  if (at == sessions().end() || at->second.owner != ose::current_process()) return nullptr;
  return at->second.session;
}

ami* fromVariable(const char* name) {
  const ose::OSADDRESS value = ose::get_envp(ose::current_process(), name);
  return value == 0 || value > UINT32_MAX ? nullptr : lookup(uint32_t(value));
}

}  // namespace cairn::ami_registry
