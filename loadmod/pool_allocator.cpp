// The pool allocator: the blocks of a process that allocates from its pool
// are signal buffers.

#include <cstring>
#include <new>

#include "loadmod/heap_service.h"
#include "ose/bytes.h"
#include "utils/kalloc.h"

namespace loadmod {

VaziPool* VaziPool::create() { return new (std::nothrow) VaziPool(); }

void* VaziPool::allocate(MemoryClient*, uint32_t bytes) {
  if (bytes > kMaxBlock) return nullptr;
  // The 8 extra bytes hold the signal number and a zeroed word; the caller's data starts behind
  // them.
  ose::SIGNAL* sig = utils::kalloc(bytes + 8, VAZI_POOL_BLOCK);
  if (!sig) return nullptr;
  ose::put32(sig, 4, 0);
  return reinterpret_cast<uint8_t*>(sig) + 8;
}

uint32_t VaziPool::block_size(void* data) const {
  // Steps back over those 8 bytes, so data must be the exact pointer that allocate returned.
  auto* sig = reinterpret_cast<ose::SIGNAL*>(static_cast<uint8_t*>(data) - 8);
  uint32_t number = ose::get32(sig, 0);
  // A 0 says the number before the data is not a pool block's, and free reports that as an error.
  return number == VAZI_POOL_BLOCK || number == VAZI_POOL_SECURE_BLOCK ? ose::sigsize(&sig) - 8 : 0;
}

void VaziPool::free(MemoryClient*, void* data) {
  auto* sig = reinterpret_cast<ose::SIGNAL*>(static_cast<uint8_t*>(data) - 8);
  uint32_t size = block_size(data);
  if (!size) heap_error("free: Address is not a valid memory block", data);
  // Secure blocks are overwritten while the buffer is still held, before its contents can pass to
  // another user.
  if (ose::get32(sig, 0) == VAZI_POOL_SECURE_BLOCK) std::memset(data, '*', size);
  ose::restore(sig);
  ose::free_buf(&sig);
}

}  // namespace loadmod
