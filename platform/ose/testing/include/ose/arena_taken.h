// Test support: a kernel's arena slice taken up to a reserve, for tests of
// a module out of memory at a chosen point.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

#include "ose/arena.h"

namespace ose::test {

// The kernel's arena slice (where the OS heap takes every process's stack
// and error handler's stack, and regions their pages) taken up to
// `reserve` bytes in one piece, and given back at the end: a module out of
// memory at a chosen point.
class ArenaTaken {
 public:
  explicit ArenaTaken(size_t reserve) {
    void* kept = reserve ? arena::alloc_pages(reserve) : nullptr;
    for (size_t size = size_t(1) << 30; size >= arena::kPage; size /= 2)
      while (void* pages = arena::alloc_pages(size)) taken_.emplace_back(pages, size);
    if (kept) arena::free_pages(kept, reserve);
  }
  ~ArenaTaken() {
    for (auto [pages, size] : taken_) arena::free_pages(pages, size);
  }
  ArenaTaken(const ArenaTaken&) = delete;
  ArenaTaken& operator=(const ArenaTaken&) = delete;

 private:
  std::vector<std::pair<void*, size_t>> taken_;
};

}  // namespace ose::test
