// The load module's heap: the allocation calls of the runtime.
//
// These are the system's malloc, calloc, realloc and free, which every
// component of a load module uses for its own memory (never the C library's:
// C++ containers and third-party libraries keep the ordinary heap). Blocks
// come from the box arena, so a block's address fits a 32-bit field of a
// signal or record, and is 16-byte aligned.
//
// Allocation makes no kernel call: processes of a module pass the processor
// only inside kernel calls, so they never interleave inside these calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

namespace loadmod {

// A block of at least `size` bytes, or null when the heap is exhausted.
// malloc(0) gives a block of its own, which free takes back.
void* malloc(size_t size);

// A block of n * size bytes, all zero; null when the heap is exhausted or
// the product does not fit in size_t.
void* calloc(size_t n, size_t size);

// Changes the size of `block` to `size` and returns the (possibly moved)
// block; its first min(old, new) bytes are kept. realloc(null, n) is
// malloc(n); realloc(block, 0) frees the block and returns null. Null when
// the heap is exhausted: the old block is then left as it was.
void* realloc(void* block, size_t size);

// Returns a block of malloc, calloc or realloc; free(null) does nothing.
void free(void* block);

// Test support: after the next `after` allocations (malloc, calloc and
// realloc to a larger size), `count` allocations fail as exhaustion, as if the
// heap were full. heap_inject_exhaustion(0) ends an injection.
void heap_inject_exhaustion(uint32_t count, uint32_t after = 0);

// A standard-library allocator on the module heap, for containers whose
// memory belongs to the module (an exhausted heap throws std::bad_alloc,
// which the component that uses the container catches).
template <class T>
struct HeapAllocator {
  using value_type = T;
  HeapAllocator() = default;
  template <class U>
  HeapAllocator(const HeapAllocator<U>&) noexcept {}
  T* allocate(size_t n) {
    if (n > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
    void* p = loadmod::malloc(n * sizeof(T));
    if (!p) throw std::bad_alloc();
    return static_cast<T*>(p);
  }
  void deallocate(T* p, size_t) noexcept { loadmod::free(p); }
  template <class U>
  bool operator==(const HeapAllocator<U>&) const noexcept {
    return true;
  }
};

}  // namespace loadmod
