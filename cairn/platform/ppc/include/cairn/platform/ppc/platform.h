// The framework's allocation hooks and platform constants.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace cairn {

// Allocation on the process's heap that never returns null: when the heap
// is exhausted the OS error handler hears a fatal error (code 0xFFFFFFFF,
// the reporting line as extra), and the process ends.
struct mem_hpa {
  static void* alloc(size_t size);
  static void* realloc(void* block, size_t size);
};

// The figure of free bytes of the system heap that the framework checks
// before it creates or changes rows: a constant 500000 on this platform.
uint32_t system_heap_mem_available(bool unused);

struct cairn_config {
  // The free space that the framework may assume on the flash store.
  static uint32_t availFileSizeOnStore() { return 0x1800000; }
  static std::string software_version;  // empty when the load module starts
};

}  // namespace cairn
