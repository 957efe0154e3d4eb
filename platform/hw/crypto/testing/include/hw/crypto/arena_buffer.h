// Arena bytes for the models' tests, all ones, freed at the end of the case.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "ose/arena.h"

namespace hw::crypto::test {

struct ArenaBuffer {
  uint8_t* p;
  explicit ArenaBuffer(size_t n) : p(static_cast<uint8_t*>(ose::arena::alloc(n))) { std::memset(p, 0xFF, n); }
  ~ArenaBuffer() { ose::arena::free(p); }
  ArenaBuffer(const ArenaBuffer&) = delete;
  ArenaBuffer& operator=(const ArenaBuffer&) = delete;
};

}  // namespace hw::crypto::test
