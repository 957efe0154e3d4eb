// The control process's side of the module heap (loadmod/heap/memory.h): the
// heap service, which grows heaps and gives processes their memory clients,
// the pool allocator of the processes that allocate from their pool, and the
// module heap's start in the load-module frame.
#pragma once

#include <cstdint>

#include "loadmod/heap/memory.h"
#include "ose/ose.h"

namespace loadmod {

// Allocates OS signal buffers from the caller's pool: number 0x1808 (0x1809
// for a secure block, wiped when freed), the owner word, then the data.
class VaziPool final : public Allocator {
 public:
  static VaziPool* create();
  void* allocate(MemoryClient* client, uint32_t bytes) override;
  void free(MemoryClient* client, void* data) override;
  uint32_t block_size(void* data) const override;

 private:
  VaziPool() : Allocator(kPoolMagic) {}
};

// Run by the load-module frame before main: binds the module heap to the
// runtime (regions from "ose_mms", heap errors raised as events) and takes
// it (a region of VAZI_HEAP_SIZE bytes, 0x10000 without it), giving the
// starting process and its block the heap ("H") and a client ("A"). Without
// its region the module cannot run: the assertion handler ends it.
void init_system_kos_heap();

// Binds the module heap to the runtime, as init_system_kos_heap does; for a
// module that starts afresh (loadmod::reset_module_state).
void bind_heap_to_runtime();

// A dead process's client: released (its blocks freed) and deleted, or,
// when it kept its blocks and holds some, left to go with its last block.
void vazi_release_client(MemoryClient* client);

// Control process: 0x180C, 0x181E and 0x1821 (0x1820 is the regions',
// loadmod/heap/memory.h). Each takes the signal (*sig is null afterwards)
// and checks its sender; 0x1821 is taken only as the kernel's return for a
// dead heap user.
void vazi_handle_heap_extend(ose::SIGNAL** sig);
void vazi_handle_client_request(ose::SIGNAL** sig);
void vazi_handle_heap_user_died(ose::SIGNAL** sig);

}  // namespace loadmod
