// The box arena: one shared mapping at a fixed address below 2 GiB.
//
// Every process of the box maps it at the same address, so a 32-bit field
// that holds an address (a signal that carries a buffer, a region handed to
// another module) holds an arena address, valid in every module. Signals,
// signal pools, fiber stacks, memory regions and the hardware models come
// from it. Each module allocates from its own slice; C++ containers and
// third-party libraries use the ordinary heap.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace ose::arena {

// Where the arena lies: above the first 16 MiB (where a program linked at a
// fixed address would load) and below AddressSanitizer's shadow
// (0x7FFF8000). Linux places the box's position-independent programs, their
// heaps and mappings far above 4 GiB, so the range is free in every process
// of the box; a box of a hundred vSwitches takes about 1.8 GiB of it. The
// link-time addresses that the modules' configuration texts give their
// descriptors (0x10000000 on) fall inside: they are keys of a registry,
// never dereferenced.
inline constexpr uintptr_t kBase = 0x01000000;
inline constexpr size_t kMaxSize = 0x7FF00000 - kBase;
inline constexpr size_t kPage = 4096;

// Maps the arena of `size` bytes at kBase. With fd < 0 the mapping is
// anonymous (a standalone kernel); otherwise it maps the box's shared memory
// object. The mapping stays for the life of the Linux process; a second call
// with the same size keeps it. Fails with a one-line message on stderr and
// exit status 2 when the address range is taken.
void map(size_t size, int fd = -1);

// The end of the mapped arena (kBase until it is mapped).
extern uintptr_t g_end;

// Whether [p, p + n) lies inside the mapped arena.
inline bool contains(const void* p, size_t n = 1) {
  auto a = reinterpret_cast<uintptr_t>(p);
  return a >= kBase && a <= g_end && n <= g_end - a;
}

// Gives this module the slice [base, base + size) of the arena to allocate
// from, forgetting every earlier allocation. The slice must lie in the arena.
void use_slice(uintptr_t base, size_t size);

// How many times use_slice ran: what a module kept of the arena under an
// earlier number (a kernel run before this one) is no longer its own.
// Inline: the module heap asks on every allocation.
extern std::atomic<uint32_t> g_slice_generation;
inline uint32_t slice_generation() { return g_slice_generation.load(std::memory_order_relaxed); }

// Pages: `alloc_pages` returns `bytes` rounded up to whole pages, page-aligned,
// or nullptr when the slice is exhausted. `free_pages` takes the same size.
void* alloc_pages(size_t bytes);
void free_pages(void* p, size_t bytes);

// Small and large blocks of the module's arena heap, 16-byte aligned;
// nullptr when the slice is exhausted. `free` of nullptr does nothing.
void* alloc(size_t bytes);
void free(void* p);

// Adds [base, base + bytes) of the arena (page-aligned, outside the slice
// and owned by no one else) to what this module allocates from.
void add_range(void* base, size_t bytes);

// Bytes of the slice not handed out.
size_t available();

// In sanitizer builds: each object of the C++ heap that a word of
// [from, to) points into is kept from the leak check (the stack of a killed
// process, which runs none of its code: what it held is never freed, by
// design; a pointer a module drops on purpose). Elsewhere nothing.
void keep_what_is_referred_from(const void* from, const void* to);

// At a kernel's end, in sanitizer builds: what the module's memory of the
// arena (its slice's handed-out pages) refers to on the C++
// heap (from its arena heaps, from the stacks of the processes alive at the
// end) is kept from the leak check, as what a thread's stack refers to at a
// program's end is. Elsewhere nothing.
void keep_what_the_slice_refers_to();

// The 32-bit form of an arena address, and back. Null is 0. Both abort with
// a message when the address is outside the arena: a pointer to anything
// else never goes into a 32-bit field. Inline: the heaps and signals
// convert on every link they follow.
[[noreturn]] void outside_arena(const char* what, const void* p);

inline uint32_t toWord32(const void* p) {
  if (!p) return 0;
  if (__builtin_expect(!contains(p), 0)) outside_arena("toWord32 of an address outside the arena", p);
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
}

inline void* fromWord32(uint32_t w) {
  if (!w) return nullptr;
  void* p = reinterpret_cast<void*>(static_cast<uintptr_t>(w));
  if (__builtin_expect(!contains(p), 0)) outside_arena("fromWord32 of a word outside the arena", p);
  return p;
}

template <class T>
T* fromWord32(uint32_t w) {
  return static_cast<T*>(fromWord32(w));
}

}  // namespace ose::arena

namespace ose {
using arena::fromWord32;
using arena::toWord32;
}  // namespace ose
