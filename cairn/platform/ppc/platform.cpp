// Allocation hooks and platform constants.

#include "cairn/platform/ppc/platform.h"

#include "loadmod/heap/heap.h"
#include "ose/ose.h"

namespace cairn {

namespace {

constexpr ose::OSERRCODE kOutOfMemory = 0xFFFFFFFF;
constexpr uint32_t kSystemHeapAvailable = 500000;

// Reports the exhaustion as fatal; should a handler take it, the process ends
// all the same, naming where it ran out.
[[noreturn]] void out_of_memory(int line) {
  ose::error2(kOutOfMemory, ose::OSERRCODE(line));
  ose::assertion_failed("out of memory", __FILE__, line);
}

}  // namespace

std::string cairn_config::software_version;

void* mem_hpa::alloc(size_t size) {
  void* block = loadmod::malloc(size);
  if (!block) out_of_memory(__LINE__);
  return block;
}

void* mem_hpa::realloc(void* block, size_t size) {
  void* moved = loadmod::realloc(block, size);
  if (!moved && size) out_of_memory(__LINE__);
  return moved;
}

uint32_t system_heap_mem_available(bool) { return kSystemHeapAvailable; }

}  // namespace cairn
