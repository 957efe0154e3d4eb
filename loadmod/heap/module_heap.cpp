// The module heap and the callers' clients: the heap taken by the frame or on
// first use, the client each process allocates through, and what the heap
// asks of the control process and of the runtime above it.

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "heap_internal.h"
#include "loadmod/heap/memory.h"
#include "loadmod/heap/module_base.h"
#include "loadmod/signals/control_signals.h"
#include "ose/arena.h"
#include "ose/bytes.h"
#include "ose/files.h"
#include "ose/kernel.h"

namespace loadmod {

ose::PROCESS dedido_pid = 0;
ose::PROCESS vazi_pid = 0;
bool vazi_frame_started = false;
ose::PROCESS region_owner = 0;

char* vazi_getenv(const char* key) {
  ose::PROCESS self = ose::current_process();
  char* value = ose::get_env(ose::get_bid(self), key);
  if (!value && dedido_pid) value = ose::get_env(ose::get_bid(dedido_pid), key);
  return value;
}

void vazi_puts(const char* text) {
  if (ose::in_process())
    ose::write(1, text, std::strlen(text));
  else
    std::fputs(text, stderr);
}

std::string heap_extension_name(ose::PROCESS pid) { return "heap_ext@" + heap_internal::hex(pid); }

namespace heap_internal {
namespace {

constexpr uint32_t kDefaultModuleHeap = 0x10000;

HeapBinding g_binding = {};

void make_module_heap() {
  HeapState& g = state();
  g.module = VaziHeap::create();
  if (!g.module) return;
  char* text = ose::in_process() ? vazi_getenv("VAZI_HEAP_SIZE") : nullptr;
  uint32_t size = text ? uint32_t(std::strtoul(text, nullptr, 10)) : 0;
  if (text) ose::free_buf(&text);
  if (!size) size = kDefaultModuleHeap;
  g.module->add_region(size, "vazi_heap");
  g.startup = MemoryClient::create(g.module, ose::process_or_none());
}

}  // namespace

HeapState g_heap_state;

HeapState& fresh_state() {
  g_heap_state = HeapState{};
  g_heap_state.generation = ose::arena::slice_generation();
  vazi_frame_started = false;
  region_owner = 0;
  return g_heap_state;
}

void forget_heap_state() {
  g_heap_state = HeapState{};
  vazi_frame_started = false;
  region_owner = 0;
}

void ensure_module_heap() {
  if (!state().module) make_module_heap();
}

const HeapBinding& binding() { return g_binding; }

bool in_control_process() { return ose::in_process() && vazi_pid && ose::current_process() == vazi_pid; }

ose::SIGNAL* ask_control(ose::SIGNAL* request, ose::SIGSELECT reply) {
  ose::SIGNAL* notice = ose::alloc(4, VAZI_CONTROL_DIED);
  ose::OSATTREF ref = ose::attach(&notice, vazi_pid);
  ose::send(&request, vazi_pid);
  const ose::SIGSELECT selection[] = {2, reply, VAZI_CONTROL_DIED};
  ose::SIGNAL* answer = ose::receive_from(ose::OS_NO_TIMEOUT, selection, vazi_pid);
  if (ose::get32(answer, 0) == VAZI_CONTROL_DIED) {
    ose::free_buf(&answer);
    return nullptr;
  }
  ose::detach(&ref);
  return answer;
}

std::string hex(uint32_t n) {
  char digits[8];
  auto end = std::to_chars(digits, digits + sizeof digits, n, 16).ptr;
  return std::string(digits, end);
}

MemoryClient* client_of(ose::PROCESS self, bool* named) {
  ensure_module_heap();
  HeapState& g = state();
  bool ignored;
  if (!named) named = &ignored;
  *named = false;
  if (!self) return g.startup;
  auto* client = reinterpret_cast<MemoryClient*>(ose::get_envp(self, "A"));
  if (!client && !vazi_pid) return g.startup;  // the module is starting, or has no runtime
  if (!client && self == vazi_pid) {
    auto* heap = reinterpret_cast<VaziHeap*>(ose::get_envp(ose::get_bid(self), "H"));
    client = MemoryClient::create(heap ? heap : g.module, self);
    ose::set_envp(self, "A", reinterpret_cast<ose::OSADDRESS>(client));
  } else if (!client) {
    ose::SIGNAL* answer = ask_control(ose::alloc(4, VAZI_CLIENT_REQUEST), VAZI_CLIENT_REPLY);
    if (answer) ose::free_buf(&answer);
    client = reinterpret_cast<MemoryClient*>(ose::get_envp(self, "A"));
  }
  *named = client != nullptr;
  return client;
}

}  // namespace heap_internal

using namespace heap_internal;

void bind_heap(const HeapBinding& binding) { g_binding = binding; }

[[noreturn]] void heap_error(const char* text, const void* block) {
  // The address as the event shows it: an address outside the arena (no
  // block at all) by its low 32 bits.
  auto address = uint32_t(reinterpret_cast<uintptr_t>(block));
  if (ose::in_process() && g_binding.report_error) g_binding.report_error(text, address);
  ose::assertion_failed(text, __FILE__, __LINE__);
}

void forget_module_heap() {
  forget_heap_state();
  forget_region_state();
}

VaziHeap* module_heap() {
  ensure_module_heap();
  return state().module;
}

VaziHeap* vazi_heap_of(uint32_t handle) { return state().heaps.find(handle); }
MemoryClient* vazi_client_of(uint32_t handle) { return state().clients.find(handle); }

bool start_module_heap() {
  forget_module_heap();
  HeapState& g = state();
  vazi_frame_started = true;
  region_owner = ose::current_process();
  make_module_heap();
  if (!g.module || !g.module->regions) return false;
  ose::set_envp(ose::get_bid(ose::current_process()), "H", reinterpret_cast<ose::OSADDRESS>(g.module));
  ose::set_envp(ose::current_process(), "A", reinterpret_cast<ose::OSADDRESS>(g.startup));
  return true;
}

}  // namespace loadmod
