// What the parts of the module heap share among themselves.
#pragma once

#include <cstdint>
#include <string>

#include "loadmod/heap/handle_table.h"
#include "loadmod/heap/memory.h"
#include "ose/arena.h"
#include "ose/bytes.h"
#include "ose/ose.h"

namespace loadmod::heap_internal {

inline constexpr uint32_t kBlockHead = 16;  // header, two links, owner

// What malloc learnt of its callers: each one's client and whether its
// blocks carry a debug record, kept while the variables they come from ("A"
// and "VAZI_MALLOC_DEBUG" of any process, block or fixed set) stay as they
// were. By caller id modulo the entries.
struct CallerCache {
  struct Entry {  // 16 bytes: returned in registers
    MemoryClient* client = nullptr;
    ose::PROCESS pid = 0;
    bool debug = false;
    bool stand_in = false;  // the starting process's client, while the module has no control process
  };
  const uint32_t* clients_changes = nullptr;  // ose::var_changes of "A"
  const uint32_t* debug_changes = nullptr;    // and of "VAZI_MALLOC_DEBUG"
  uint32_t clients_seen = 0;
  uint32_t debug_seen = 0;
  Entry entries[16];

  bool current() const {
    return clients_changes && debug_changes && *clients_changes == clients_seen && *debug_changes == debug_seen;
  }
};

// The module's heaps and clients by handle, the module heap and the starting
// process's client on it.
struct HeapState {
  uint32_t generation = ~0u;  // of the arena slice the records below lie in
  VaziHeap* module = nullptr;
  MemoryClient* startup = nullptr;  // the starting process's client
  HandleTable<VaziHeap> heaps;
  HandleTable<MemoryClient> clients;
  CallerCache callers;
};

// The module's heap state, forgotten when it lies in an earlier arena slice
// (a kernel run before this one).
extern HeapState g_heap_state;
HeapState& fresh_state();
inline HeapState& state() {
  if (__builtin_expect(g_heap_state.generation != ose::arena::slice_generation(), 0)) return fresh_state();
  return g_heap_state;
}
void forget_heap_state();
void forget_region_state();

// The module heap, made (with its first region and the starting process's
// client) when there is none yet.
void ensure_module_heap();

// The client of `self` (0: outside any process); *named says whether it is
// the one the caller's variable "A" names (and not the starting process's,
// which serves a module that has no runtime yet).
MemoryClient* client_of(ose::PROCESS self, bool* named = nullptr);

// What the runtime lent the heap (bind_heap); its members are null until then.
const HeapBinding& binding();

// The control process's answer to `request` (sent to it), or null when it
// died first.
ose::SIGNAL* ask_control(ose::SIGNAL* request, ose::SIGSELECT reply);
bool in_control_process();

// `n` in hexadecimal digits, as the heap's messages and region names show
// numbers.
std::string hex(uint32_t n);

// Words and nodes: an address in the arena as a big-endian word. A word read
// from a heap's memory is checked on its way back to an address; the heap's
// own records and blocks lie in the arena, so their addresses are not.
inline uint8_t* at(uint32_t word) { return ose::fromWord32<uint8_t>(word); }
inline uint32_t word(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

// Circular doubly linked lists of nodes with their links at +4 (next) and +8.
inline void list_init(uint8_t* head) {
  ose::put32(head, 4, word(head));
  ose::put32(head, 8, word(head));
}
inline void list_append(uint8_t* head, uint8_t* node) {
  uint8_t* tail = at(ose::get32(head, 8));
  ose::put32(node, 4, word(head));
  ose::put32(node, 8, word(tail));
  ose::put32(tail, 4, word(node));
  ose::put32(head, 8, word(node));
}
inline void list_remove(uint8_t* node) {
  uint8_t* next = at(ose::get32(node, 4));
  uint8_t* prev = at(ose::get32(node, 8));
  ose::put32(prev, 4, word(next));
  ose::put32(next, 8, word(prev));
}
inline uint8_t* list_next(const uint8_t* node) { return at(ose::get32(node, 4)); }

}  // namespace loadmod::heap_internal
