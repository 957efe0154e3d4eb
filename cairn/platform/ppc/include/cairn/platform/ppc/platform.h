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

// The "VERSION" variable of the card's process "main" (its block's), into
// `version`; unchanged when there is none. The caller's own "VERSION" (its
// block's copy, or what an earlier call found) stands in for it.
void getSoftwareVersion(std::string& version);

struct cairn_config {
  // The free space that the framework may assume on the flash store.
  static uint32_t availFileSizeOnStore() { return 0x1800000; }
  static std::string software_version;  // empty when the load module starts
  // The configuration database's files: the current one, the one being
  // written and the previous one (chosen by the store at its start).
  static std::string cdb_filename;
  static std::string cdb_tempfilename;
  static std::string cdb_bakfilename;
};

}  // namespace cairn
