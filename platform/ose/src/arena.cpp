// The box arena and this module's allocator on its slice.
//
// Pages come from a map of free ranges (first fit, merged on free). Small
// blocks (up to 2 KiB) come from per-class free lists carved from 64 KiB
// chunks; larger ones take whole pages. Every block carries a 16-byte header
// in front of it that says how to free it.

#include "ose/arena.h"

#include <sys/mman.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#if defined(APPLIANCE_SANITIZE)
#include <sanitizer/asan_interface.h>
#include <sanitizer/lsan_interface.h>
#endif

namespace ose::arena {
namespace {

constexpr size_t kChunk = 64 * 1024;
constexpr size_t kSmallClasses = 8;           // 16 .. 2048 bytes of payload
constexpr uint32_t kBlockMagic = 0x41524E41;  // "ARNA"

struct BlockHeader {
  uint32_t magic;
  uint32_t cls;    // small class, or kSmallClasses for a page run
  uint64_t bytes;  // a page run: its size in bytes
};
static_assert(sizeof(BlockHeader) == 16);

struct FreeBlock {
  FreeBlock* next;
};

struct State {
  std::mutex mutex;
  size_t mapped = 0;
  uintptr_t slice_base = 0;
  size_t slice_size = 0;
  std::vector<std::pair<uintptr_t, size_t>> owned;  // the slice and the ranges added to it
  std::map<uintptr_t, size_t> free_ranges;          // start -> bytes
  FreeBlock* small_free[kSmallClasses] = {};
  size_t free_bytes = 0;
};

State& state() {
  static State s;
  return s;
}

size_t round_pages(size_t bytes) { return (bytes + kPage - 1) & ~(kPage - 1); }

size_t class_bytes(uint32_t cls) { return size_t{16} << cls; }

[[noreturn]] void die(const char* what, const void* p) {
  std::fprintf(stderr, "arena: %s: %p\n", what, p);
  std::abort();
}

void* take_pages(State& s, size_t bytes) {
  for (auto it = s.free_ranges.begin(); it != s.free_ranges.end(); ++it) {
    if (it->second < bytes) continue;
    uintptr_t start = it->first;
    size_t left = it->second - bytes;
    s.free_ranges.erase(it);
    if (left) s.free_ranges.emplace(start + bytes, left);
    s.free_bytes -= bytes;
    return reinterpret_cast<void*>(start);
  }
  return nullptr;
}

// Returns a page run to the free ranges, merged with its neighbours. The
// caller accounts the bytes.
void give_pages(State& s, uintptr_t start, size_t bytes) {
  auto next = s.free_ranges.lower_bound(start);
  if (next != s.free_ranges.end() && next->first == start + bytes) {
    bytes += next->second;
    next = s.free_ranges.erase(next);
  }
  if (next != s.free_ranges.begin()) {
    auto prev = std::prev(next);
    if (prev->first + prev->second == start) {
      prev->second += bytes;
      return;
    }
  }
  s.free_ranges.emplace(start, bytes);
}

bool refill_class(State& s, uint32_t cls) {
  void* chunk = take_pages(s, kChunk);
  if (!chunk) return false;
  size_t stride = sizeof(BlockHeader) + class_bytes(cls);
  auto* p = static_cast<uint8_t*>(chunk);
  for (size_t off = 0; off + stride <= kChunk; off += stride) {
    auto* b = reinterpret_cast<FreeBlock*>(p + off);
    b->next = s.small_free[cls];
    s.small_free[cls] = b;
  }
  return true;
}

#if defined(APPLIANCE_SANITIZE)
// No user-space address of a 48-bit address space lies at or above this:
// a word there is data, never a pointer to the C++ heap.
constexpr uintptr_t kUserSpaceEnd = uintptr_t{1} << 48;

// Each object of the C++ heap that a word of [from, to) points into, within
// one page, is kept from the leak check. The words are read through the
// kernel: a stack's guard page refuses, and what the sanitizer poisoned
// (signal buffers, dead frames) reads as it is. Only words that can be
// user-space addresses are looked up: most of an engine model's memory is
// data above them, and its lookups made the appliance's end last seconds
// on a busy machine.
void keep_referred_from_page(uintptr_t from, uintptr_t to) {
  uintptr_t words[kPage / sizeof(uintptr_t)];
  const size_t bytes = (to - from) & ~(sizeof(uintptr_t) - 1);
  iovec local{words, bytes}, remote{reinterpret_cast<void*>(from), bytes};
  if (process_vm_readv(getpid(), &local, 1, &remote, 1, 0) != ssize_t(bytes)) return;
  for (size_t i = 0; i < bytes / sizeof(uintptr_t); ++i)
    if (words[i] > g_end && words[i] < kUserSpaceEnd) __lsan_ignore_object(reinterpret_cast<const void*>(words[i]));
}

// The same for each page of [from, to) (page-aligned) that was ever
// written. Pages never written stay unread, so that a box module does not
// fill its slice of the shared memory.
void keep_referred_from_written(uintptr_t from, uintptr_t to) {
  std::vector<unsigned char> resident((to - from) / kPage);
  if (resident.empty() || mincore(reinterpret_cast<void*>(from), to - from, resident.data()) != 0) return;
  for (size_t page = 0; page < resident.size(); ++page)
    if (resident[page] & 1) keep_referred_from_page(from + page * kPage, from + (page + 1) * kPage);
}
#endif

}  // namespace

uintptr_t g_end = kBase;

void map(size_t size, int fd) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  if (s.mapped) {
    if (s.mapped != size) die("the arena is mapped already with another size", reinterpret_cast<void*>(kBase));
    return;
  }
  if (size > kMaxSize || size % kPage) die("bad arena size", reinterpret_cast<void*>(size));
  int flags = MAP_SHARED | MAP_FIXED_NOREPLACE | MAP_NORESERVE | (fd < 0 ? MAP_ANONYMOUS : 0);
  void* p = mmap(reinterpret_cast<void*>(kBase), size, PROT_READ | PROT_WRITE, flags, fd, 0);
  if (p != reinterpret_cast<void*>(kBase)) {
    std::fprintf(stderr, "arena: cannot map %zu bytes at 0x%lx: %s\n", size, static_cast<unsigned long>(kBase),
                 std::strerror(p == MAP_FAILED ? errno : EEXIST));
    std::exit(2);
  }
  s.mapped = size;
  g_end = kBase + size;
}

std::atomic<uint32_t> g_slice_generation{0};

void use_slice(uintptr_t base, size_t size) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  if (!contains(reinterpret_cast<void*>(base), size) || base % kPage || size % kPage)
    die("slice outside the arena", reinterpret_cast<void*>(base));
  // Give the pages back to the system and lift any guard left behind.
  mprotect(reinterpret_cast<void*>(base), size, PROT_READ | PROT_WRITE);
  madvise(reinterpret_cast<void*>(base), size, MADV_REMOVE);
#if defined(APPLIANCE_SANITIZE)
  __asan_unpoison_memory_region(reinterpret_cast<void*>(base), size);
#endif
  s.slice_base = base;
  s.slice_size = size;
  s.owned.assign(1, {base, size});
  s.free_ranges.clear();
  s.free_ranges.emplace(base, size);
  for (auto& head : s.small_free) head = nullptr;
  s.free_bytes = size;
  g_slice_generation.fetch_add(1, std::memory_order_relaxed);
}

void* alloc_pages(size_t bytes) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  return take_pages(s, round_pages(bytes));
}

void free_pages(void* p, size_t bytes) {
  if (!p) return;
  State& s = state();
  std::lock_guard lock(s.mutex);
  bytes = round_pages(bytes);
  s.free_bytes += bytes;
  give_pages(s, reinterpret_cast<uintptr_t>(p), bytes);
}

void* alloc(size_t bytes) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  for (uint32_t cls = 0; cls < kSmallClasses; ++cls) {
    if (bytes > class_bytes(cls)) continue;
    if (!s.small_free[cls] && !refill_class(s, cls)) return nullptr;
    FreeBlock* b = s.small_free[cls];
    s.small_free[cls] = b->next;
    auto* h = reinterpret_cast<BlockHeader*>(b);
    *h = {kBlockMagic, cls, class_bytes(cls)};
    return h + 1;
  }
  size_t run = round_pages(bytes + sizeof(BlockHeader));
  auto* h = static_cast<BlockHeader*>(take_pages(s, run));
  if (!h) return nullptr;
  *h = {kBlockMagic, kSmallClasses, run};
  return h + 1;
}

void free(void* p) {
  if (!p) return;
  State& s = state();
  std::lock_guard lock(s.mutex);
  auto* h = static_cast<BlockHeader*>(p) - 1;
  if (!contains(h, sizeof *h) || h->magic != kBlockMagic) die("free of a block not from the arena", p);
  h->magic = 0;
  if (h->cls < kSmallClasses) {
    auto* b = reinterpret_cast<FreeBlock*>(h);
    b->next = s.small_free[h->cls];
    s.small_free[h->cls] = b;
    return;
  }
  s.free_bytes += h->bytes;
  give_pages(s, reinterpret_cast<uintptr_t>(h), h->bytes);
}

void add_range(void* base, size_t bytes) {
  if (!contains(base, bytes) || reinterpret_cast<uintptr_t>(base) % kPage || bytes % kPage)
    die("range outside the arena", base);
  State& s = state();
  std::lock_guard lock(s.mutex);
  s.owned.emplace_back(reinterpret_cast<uintptr_t>(base), bytes);
  s.free_bytes += bytes;
  give_pages(s, reinterpret_cast<uintptr_t>(base), bytes);
}

size_t available() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  return s.free_bytes;
}

void keep_what_the_slice_refers_to() {
#if defined(APPLIANCE_SANITIZE)
  State& s = state();
  std::lock_guard lock(s.mutex);
  for (const auto& [base, bytes] : s.owned) {
    uintptr_t at = base;
    const uintptr_t end = base + bytes;
    auto it = s.free_ranges.upper_bound(base);
    if (it != s.free_ranges.begin()) {  // a free range from before the owned one may reach into it
      auto before = std::prev(it);
      at = std::max(at, std::min(end, before->first + before->second));
    }
    for (; it != s.free_ranges.end() && it->first < end; ++it) {
      if (it->first > at) keep_referred_from_written(at, it->first);
      at = std::max(at, std::min(end, it->first + it->second));
    }
    if (at < end) keep_referred_from_written(at, end);
  }
#endif
}

void keep_what_is_referred_from(const void* from, const void* to) {
#if defined(APPLIANCE_SANITIZE)
  const uintptr_t end = reinterpret_cast<uintptr_t>(to);
  for (uintptr_t at = (reinterpret_cast<uintptr_t>(from) + 7) & ~uintptr_t{7}; at < end;) {
    const uintptr_t page_end = std::min(end, (at & ~(kPage - 1)) + kPage);
    keep_referred_from_page(at, page_end);
    at = page_end;
  }
#else
  (void)from;
  (void)to;
#endif
}

void outside_arena(const char* what, const void* p) { die(what, p); }

}  // namespace ose::arena
