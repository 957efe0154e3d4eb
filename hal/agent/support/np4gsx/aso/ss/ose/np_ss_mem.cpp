// The driver's heap and "shared" memory: both from the module heap, charged
// to the calling process.

#include <cstring>

#include "hal/agent/support/np4gsx/aso/ss/ose/np_ss.h"
#include "loadmod/heap/heap.h"
#include "np_ss_internal.h"

namespace hal {
namespace {

void free_block(void* block) {
  if (block)
    loadmod::free(block);
  else
    NP_SS_EVENT(np_ss_gd(), NP_SS_EVT_INVALID_FREE, 0u);
}

}  // namespace

void* np_ss_malloc(uint32_t size, const char*) { return loadmod::malloc(size); }
void* np_ss_malloc_shared(uint32_t size, const char*) { return loadmod::malloc(size); }
void np_ss_free(void* block, const char*) { free_block(block); }
void np_ss_free_shared(void* block, const char*) { free_block(block); }

void np_ss_memclr(void* address, uint32_t length) {
  if (address) std::memset(address, 0, length);
}

}  // namespace hal
