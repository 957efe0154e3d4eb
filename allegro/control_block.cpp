// The server control block.

#include <new>

#include "allegro/as_task.h"
#include "allegro/server_control_block.h"
#include "loadmod/heap/heap.h"
#include "ose/ose.h"

namespace allegro {

ServerControlBlock* AllegroTaskInitKestraneMemory() {
  void* memory = loadmod::malloc(sizeof(ServerControlBlock));
  if (!memory) return nullptr;
  auto* block = new (memory) ServerControlBlock();
  ose::set_envp(ose::current_process(), kKtcsDataVariable, ose::OSADDRESS(block));
  return block;
}

void AllegroTaskDeInitKestraneMemory(ServerControlBlock* block) {
  if (!block) return;
  if (ktcsDataPtr() == block) ose::set_envp(ose::current_process(), kKtcsDataVariable, 0);
  block->~ServerControlBlock();
  loadmod::free(block);
}

ServerControlBlock* ktcsDataPtr() { return reinterpret_cast<ServerControlBlock*>(AsWwwVariable(kKtcsDataVariable)); }

}  // namespace allegro
