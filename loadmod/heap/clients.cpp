// The memory clients: each process's account of the blocks it holds.

#include <new>

#include "heap_internal.h"
#include "loadmod/heap/memory.h"
#include "ose/arena.h"
#include "ose/bytes.h"

namespace loadmod {

using namespace heap_internal;

MemoryClient::MemoryClient(Allocator* a, ose::PROCESS owner) : self(word(this)), allocator(a), process(owner) {
  list_init(blocks);
  handle = state().clients.add(this);
  allocator->register_client();
}

MemoryClient* MemoryClient::create(Allocator* allocator, ose::PROCESS owner) {
  return new (std::nothrow) MemoryClient(allocator, owner);
}

void MemoryClient::destroy() {
  state().clients.remove(handle);
  magic = self = 0;
  allocator->deregister_client(this);
  delete this;
}

bool MemoryClient::holds_blocks() const { return ose::get32(blocks, 4) != word(blocks); }

void* MemoryClient::allocate(uint32_t n) {
  VaziHeap* h = heap();
  auto* data = static_cast<uint8_t*>(h ? h->allocate(this, n) : allocator->allocate(this, n));
  if (!data) return nullptr;
  ose::put32(data - 4, 0, word(this));
  bytes += h ? h->block_size(data) : allocator->block_size(data);
  if (h) list_append(blocks, data - kBlockHead);
  return data;
}

void MemoryClient::free(void* data) {
  VaziHeap* h = heap();
  uint32_t size = h ? h->block_size(data) : allocator->block_size(data);
  if (size) {
    bytes -= size;
    if (h) list_remove(static_cast<uint8_t*>(data) - kBlockHead);
  }
  if (h)
    h->free(this, data);
  else
    allocator->free(this, data);
}

// The blocks go back without their objects' destruction (their process
// ended, or was killed, holding them): what they refer to on the C++ heap
// is kept from the leak check.
void MemoryClient::release() {
  allocator->unlock(this);
  if (!return_on_release) return;
  while (holds_blocks()) {
    uint8_t* data = list_next(blocks) + kBlockHead;
    ose::arena::keep_what_is_referred_from(data, data + allocator->block_size(data));
    free(data);
  }
}

MemoryClient* MemoryClient::owner_of(void* data) {
  auto* b = static_cast<uint8_t*>(data);
  if (!ose::arena::contains(b - kBlockHead, kBlockHead)) return nullptr;
  uint32_t owner = ose::get32(b - 4, 0);
  if (!owner || !ose::arena::contains(reinterpret_cast<void*>(uintptr_t{owner}), sizeof(MemoryClient))) return nullptr;
  auto* client = ose::fromWord32<MemoryClient>(owner);
  return client->magic == kMagic && client->self == owner ? client : nullptr;
}

}  // namespace loadmod
