/*
 * Cuts blocks from the top chunk of a linked list and adds a chunk when the rest is too small.
 * Blocks are not freed singly: free_to unwinds to a mark, and release unwinds to the empty one.
 */
#include "kit/eli/obstack.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace eli {
namespace {

void throw_bad_alloc(const char*) { throw std::bad_alloc(); }
AllocFailureHandler g_failure = throw_bad_alloc;

constexpr std::size_t kAlign = alignof(std::max_align_t);
constexpr std::size_t kChunkBytes = 64 * 1024;

// The mask needs a power of two: with an alignment of 16, 17 becomes 32 and 16 stays 16.
std::size_t round_up(std::size_t n) { return (n + kAlign - 1) & ~(kAlign - 1); }

}  // namespace

void SetAllocFailureHandler(AllocFailureHandler handler) { g_failure = handler ? handler : throw_bad_alloc; }

void AllocFailed(const char* what) {
  g_failure(what);
  // A handler that returns leaves nothing to go on with.
  throw std::bad_alloc();
}

struct Obstack::Chunk {
  Chunk* prev;
  std::size_t size;  // usable bytes after the header
  std::size_t used;
  unsigned char* data() { return reinterpret_cast<unsigned char*>(this) + round_up(sizeof(Chunk)); }
};

void* Obstack::alloc(std::size_t n) {
  if (n > kMaxBlock) AllocFailed("out of memory");
  // A request for zero bytes still takes one unit, so its address is its own.
  n = round_up(n == 0 ? 1 : n);
  if (!top_ || top_->size - top_->used < n) {
    std::size_t size = n > kChunkBytes ? n : kChunkBytes;
    void* raw = std::malloc(round_up(sizeof(Chunk)) + size);
    if (!raw) AllocFailed("out of memory");
    top_ = new (raw) Chunk{top_, size, 0};
  }
  void* p = top_->data() + top_->used;
  top_->used += n;
  bytes_ += n;
  std::memset(p, 0, n);
  return p;
}

char* Obstack::copy(const char* text, std::size_t length) {
  char* p = static_cast<char*>(alloc(length + 1));
  if (length) std::memcpy(p, text, length);
  p[length] = '\0';
  return p;
}

Obstack::Mark Obstack::mark() const { return Mark{top_, top_ ? top_->used : 0}; }

void Obstack::free_to(const Mark& m) {
  // Free to marks in reverse order: if the mark's chunk is already gone, nothing matches and every
  // chunk is released.
  while (top_ && top_ != m.chunk) {
    Chunk* prev = top_->prev;
    bytes_ -= top_->used;
    std::free(top_);
    top_ = prev;
  }
  if (top_) {
    // With 96 bytes used and a mark at 32, the count drops by 64.
    bytes_ -= top_->used - m.used;
    top_->used = m.used;
  }
}

void Obstack::release() { free_to(Mark{nullptr, 0}); }

}  // namespace eli
