// The control process's side of the module heap: growing heaps, the memory
// clients of the processes it started, their release at death, and the
// module heap's start and binding to the runtime.

#include "loadmod/heap_service.h"

#include "loadmod/amcpevt.h"
#include "loadmod/event.h"
#include "loadmod/lmdef.h"
#include "loadmod/runtime.h"
#include "ose/bytes.h"
#include "ose/kernel.h"
#include "utils/mms.h"

namespace loadmod {
namespace {

bool record_mms_pages(void* pages, uint32_t size, const char* name, ose::PROCESS owner, bool flag) {
  return utils::allocateMmsMemory(size, pages, name, owner, flag ? 0 : utils::MMS_FLAG_4) == pages;
}

void forget_mms_pages(void* pages, ose::PROCESS owner) { utils::freeMmsMemory(pages, owner); }

void raise_heap_error(const char* text, uint32_t address) { genevent(&amcpevt_heap_error_value, text, address); }

}  // namespace

void bind_heap_to_runtime() { bind_heap({record_mms_pages, forget_mms_pages, raise_heap_error}); }

void init_system_kos_heap() {
  bind_heap_to_runtime();
  if (!start_module_heap()) {
    vazi_print("DEDIDO: Cannot allocate region for DEDIDO heap - fatal\n");
    ose::assertion_failed("region", __FILE__, __LINE__);
  }
}

void vazi_handle_heap_extend(ose::SIGNAL** sig) {
  ose::PROCESS from = ose::sender(sig);
  if (ose::sigsize(sig) < 24 || !may_change_module(from)) {
    ose::free_buf(sig);
    return;
  }
  VaziHeap* heap = vazi_heap_of(ose::get32(*sig, 16));
  bool grown = heap && heap->add_region(ose::get32(*sig, 20), heap_extension_name(from).c_str());
  ose::put32(*sig, 8, grown ? 0 : 1);
  ose::put32(*sig, 0, VAZI_HEAP_EXTEND_REPLY);
  ose::send(sig, from);
}

void vazi_handle_client_request(ose::SIGNAL** sig) {
  ose::PROCESS from = ose::sender(sig);
  if (!is_module_process(from)) {
    ose::free_buf(sig);
    return;
  }
  MemoryClient* client = nullptr;
  if (ose::get_ptype(from) == VAZI_POOL_PROCESS) {
    if (VaziPool* pool = VaziPool::create()) client = MemoryClient::create(pool, from);
  } else if (auto* heap = reinterpret_cast<VaziHeap*>(ose::get_envp(ose::get_bid(from), "H"))) {
    client = MemoryClient::create(heap, from);
    if (client) {
      ose::SIGNAL* died = ose::alloc(20, VAZI_HEAP_USER_DIED);
      ose::put32(died, 16, client->handle);
      ose::attach(&died, from);
    }
  }
  if (client) ose::set_envp(from, "A", reinterpret_cast<ose::OSADDRESS>(client));
  ose::put32(*sig, 0, VAZI_CLIENT_REPLY);
  ose::send(sig, from);
}

void vazi_release_client(MemoryClient* client) {
  if (!client->return_on_release && client->holds_blocks()) {
    client->release_when_empty = true;
    return;
  }
  client->release();
  client->destroy();
}

void vazi_handle_heap_user_died(ose::SIGNAL** sig) {
  ose::PROCESS from = ose::sender(sig);
  MemoryClient* client = ose::sigsize(sig) >= 20 ? vazi_client_of(ose::get32(*sig, 16)) : nullptr;
  ose::free_buf(sig);
  if (client && client->process == from && is_death_notice(from)) vazi_release_client(client);
}

}  // namespace loadmod
