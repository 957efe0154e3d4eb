#include "duza/fastpath/ope_handles.h"

#include <atomic>

namespace ObjectProcessing {
namespace {

// One count for every registry, so that a handle of one interpreter is
// never a handle of another.
std::atomic<uint32_t> g_lastHandle{0};

}  // namespace

uint32_t HandleRegistry::insert(HandleKind kind, Owned object) {
  uint32_t handle = 0;
  do {
    handle = ++g_lastHandle;
  } while (handle == 0);
  entries_.emplace(handle, Entry{kind, std::move(object)});
  return handle;
}

void* HandleRegistry::lookup(int64_t handle, HandleKind kind) const {
  if (handle <= 0 || handle > int64_t(UINT32_MAX)) return nullptr;
  const auto it = entries_.find(uint32_t(handle));
  return it != entries_.end() && it->second.kind == kind ? it->second.object.get() : nullptr;
}

void* HandleRegistry::extract(int64_t handle, HandleKind kind) {
  if (lookup(handle, kind) == nullptr) return nullptr;
  const auto it = entries_.find(uint32_t(handle));
  void* object = it->second.object.release();
  entries_.erase(it);
  return object;
}

bool HandleRegistry::release(int64_t handle) {
  if (handle <= 0 || handle > int64_t(UINT32_MAX)) return false;
  return entries_.erase(uint32_t(handle)) == 1;
}

}  // namespace ObjectProcessing
