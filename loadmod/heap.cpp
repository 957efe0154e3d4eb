// The module heap over the arena's allocator.
//
// Each block carries a 16-byte header in front of it holding its size, so
// realloc knows how much to keep and the payload stays 16-byte aligned.

#include "loadmod/heap.h"

#include <atomic>
#include <cstring>

#include "ose/arena.h"

namespace loadmod {
namespace {

struct alignas(16) Header {
  size_t size;
};
static_assert(sizeof(Header) == 16);

// An injected exhaustion: allocations to let pass, then allocations to fail.
std::atomic<uint32_t> g_passes{0};
std::atomic<uint32_t> g_failures{0};

// Takes one from `counter` when it is not 0; whether it did.
bool take_one(std::atomic<uint32_t>& counter) {
  uint32_t n = counter.load(std::memory_order_relaxed);
  while (n && !counter.compare_exchange_weak(n, n - 1, std::memory_order_relaxed)) {
  }
  return n != 0;
}

bool injected_failure() {
  if (g_failures.load(std::memory_order_relaxed) == 0 || take_one(g_passes)) return false;
  return take_one(g_failures);
}

Header* header_of(void* block) { return static_cast<Header*>(block) - 1; }

}  // namespace

void* malloc(size_t size) {
  if (injected_failure() || size > SIZE_MAX - sizeof(Header)) return nullptr;
  auto* h = static_cast<Header*>(ose::arena::alloc(sizeof(Header) + size));
  if (!h) return nullptr;
  h->size = size;
  return h + 1;
}

void* calloc(size_t n, size_t size) {
  if (size && n > SIZE_MAX / size) return nullptr;
  void* p = malloc(n * size);
  if (p) std::memset(p, 0, n * size);
  return p;
}

void* realloc(void* block, size_t size) {
  if (!block) return malloc(size);
  if (size == 0) {
    free(block);
    return nullptr;
  }
  size_t old = header_of(block)->size;
  if (size <= old) {
    header_of(block)->size = size;
    return block;
  }
  void* grown = malloc(size);
  if (!grown) return nullptr;
  std::memcpy(grown, block, old);
  free(block);
  return grown;
}

void free(void* block) {
  if (block) ose::arena::free(header_of(block));
}

void heap_inject_exhaustion(uint32_t count, uint32_t after) {
  g_failures.store(0, std::memory_order_relaxed);
  g_passes.store(after, std::memory_order_relaxed);
  g_failures.store(count, std::memory_order_relaxed);
}

}  // namespace loadmod
