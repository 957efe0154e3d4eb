// The load module's heap: the allocation calls of the runtime.
//
// These are the system's malloc, calloc, realloc and free, which every
// component of a load module uses for its own memory (never the C library's:
// C++ containers and third-party libraries keep the ordinary heap). Blocks
// lie in the box arena, so a block's address fits a 32-bit field of a signal
// or record; without a debug record they are 16-byte aligned.
//
// Each process allocates through its memory client (loadmod/heap/memory.h) from
// its own heap (a process the runtime started) or the module heap.
//
// Finding and freeing a block makes no kernel call: processes of a module
// pass the processor only inside kernel calls, so no other process of the
// module interleaves with an allocation or a free. A kernel call is made
// only when the heap must grow (the control process does that), when the
// caller has no memory client yet (the control process gives one), and when
// another client holds the heap's lock across a kernel call of its own
// (waited for in steps of 10 ms).
//
// Call them from the module's processes (or, in a library's tests, outside
// any kernel); not from a worker thread of ose::blocking.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

namespace loadmod {

class VaziHeap;

// A block of at least `size` bytes, or null when no memory can be had. With
// the caller's variable "VAZI_MALLOC_SPIN" set, running out of memory prints
// "Process 0x%x is out of memory.  Process stopped." and a stack dump, and
// stops the caller (null once it is started again). With "VAZI_MALLOC_DEBUG"
// set (for the caller, its block or process 0x10001) the block carries a
// record of the caller's stack in front of the data. malloc(0) gives a block
// of its own, which free takes back.
void* malloc(size_t size);

// A block of n * size bytes, all zero; null when no memory can be had or the
// product does not fit in size_t.
void* calloc(size_t n, size_t size);

// A new block of `size` bytes holding the first min(old, new) bytes of
// `block`, which is freed. realloc(null, n) is malloc(n); realloc(block, 0)
// frees the block and returns null. Null when no memory can be had: the old
// block is then left as it was.
void* realloc(void* block, size_t size);

// Returns a block of malloc, calloc or realloc; free(null) does nothing.
// Freeing a block twice, or an address that is no block, raises the heap
// error (0x20016) and ends the caller through the assertion handler.
void free(void* block);

// A block without a debug record.
void* malloc_secure(size_t size);
// For a process that allocates from its pool: a block that is wiped ("*")
// when it is freed.
void* vazi_malloc_secure_pool(size_t size);

// Sets whether the caller's blocks are freed when it dies (the default), or
// kept: a process that hands its blocks to others clears it.
void vazi_set_heap_return(int flag);

// Process-wide switch of the heap's tracing (0: off); a user that wants its
// allocations traced sets it.
extern int vazi_heap_trace;

// For the heap of the caller's block: sets whether it may grow and returns
// the previous setting (0 or 1), or -1 when the block has no heap.
int vazi_set_heap_extend(int flag);

// For the heap of the caller's block: its total bytes and those not
// allocated; 1, or 0 when the block has no heap.
int vazi_heap_status(uint32_t* total, uint32_t* free_bytes);

// The heap's free-list head, used and total bytes; *reserved is 0.
void vazi_get_heap_info(const VaziHeap* heap, uint32_t* free_list, uint32_t* used, uint32_t* total, uint32_t* reserved);

// Does nothing.
void heap_shared_mode();

// Test support: after the next `after` allocations (malloc, calloc and
// realloc), `count` allocations fail as exhaustion, as if the heap were full.
// heap_inject_exhaustion(0) ends an injection.
void heap_inject_exhaustion(uint32_t count, uint32_t after = 0);
// The allocations an injection still lets pass before its failures, so
// that a test can count the allocations of an operation.
uint32_t heap_injection_passes_left();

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
