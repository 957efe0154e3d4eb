// The handles that the compile requests carry in place of addresses. The
// compiler runs in the module of the virtual-services layer and reads that
// layer's records in place; a 32-bit signal field cannot hold an address of
// the C++ heap, so the layer enters each record it sends here and the
// compiler resolves the handle. One table per module, used only by the
// module's processes, which never run at the same time.
#pragma once

#include <cstdint>
#include <optional>

namespace strata::babel {

// What a handle stands for: the layer object itself, or one of its records.
enum class BabelObject : uint8_t { kLayer = 1, kVirtualService = 2, kServiceGroup = 3 };

struct BabelHandleTarget {
  BabelObject kind;
  void* object;
};

// A new handle for `object`, never 0 and never given out before.
uint32_t babel_issueHandle(BabelObject kind, void* object);
// What `handle` stands for; none for 0, a released or an unknown handle.
std::optional<BabelHandleTarget> babel_resolveHandle(uint32_t handle);
// The handle stands for nothing any more; an unknown one is ignored.
void babel_releaseHandle(uint32_t handle);

}  // namespace strata::babel
