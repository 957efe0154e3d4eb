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
std::string cairn_config::cdb_filename;
std::string cairn_config::cdb_tempfilename;
std::string cairn_config::cdb_bakfilename;

// The version that runs cannot change while the module runs, and asking
// "main" costs a module two round trips through the hub (the hunt and the
// variable): the caller keeps what it found as its own "VERSION", as the
// blocks of a module's control process have it, and reads that first.
void getSoftwareVersion(std::string& version) {
  const ose::PROCESS self = ose::current_process();
  char* text = ose::get_env(self, "VERSION");
  if (!text) {
    ose::PROCESS main = 0;
    if (!ose::hunt("main", 0, &main, nullptr)) return;
    text = ose::get_env(main, "VERSION");
    if (!text) return;
    ose::set_env(self, "VERSION", text);
  }
  version = text;
  ose::free_buf(&text);
}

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
