// The allocation calls: malloc, calloc, realloc and free of the module, with
// their debug records, running out of memory, and injected exhaustion.

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "heap_internal.h"
#include "loadmod/heap/heap.h"
#include "loadmod/heap/memory.h"
#include "loadmod/heap/module_base.h"
#include "ose/arena.h"
#include "ose/bytes.h"
#include "ose/kernel.h"

namespace loadmod {

using namespace heap_internal;

namespace {

constexpr uint32_t kDebugRecord = 204;
constexpr uint32_t kDebugStackWords = 48;
constexpr uint32_t kDumpStackWords = 50;

// An injected exhaustion: allocations to let pass, then allocations to fail.
std::atomic<uint32_t> g_passes{0};
std::atomic<uint32_t> g_failures{0};

bool take_one(std::atomic<uint32_t>& counter) {
  uint32_t n = counter.load(std::memory_order_relaxed);
  while (n && !counter.compare_exchange_weak(n, n - 1, std::memory_order_relaxed)) {
  }
  return n != 0;
}

bool injected_failure() {
  if (g_failures.load(std::memory_order_relaxed) == 0 || take_one(g_passes)) return false;
  return take_one(g_failures);
}

// Copies `n` words of the stack from the caller's frame on. The words are
// the caller's, beyond any object of this function, so the address
// sanitizer must not judge them.
__attribute__((no_sanitize_address, noinline)) void stack_words(uint32_t* out, uint32_t n) {
  auto* frame = static_cast<const volatile uint32_t*>(__builtin_frame_address(0));
  for (uint32_t i = 0; i < n; ++i) out[i] = frame[i];
}

// The caller: 0 outside any process.
ose::PROCESS caller() { return ose::process_or_none(); }

bool variable_set(ose::PROCESS pid, const char* name) {
  char* text = ose::get_env(pid, name);
  if (!text) return false;
  bool set = std::strtoul(text, nullptr, 0) != 0;
  ose::free_buf(&text);
  return set;
}

constexpr const char* kDebugSwitch = "VAZI_MALLOC_DEBUG";

// The caller's own value is read with its block's behind it, so the block is
// asked as well: a caller's "0" must not hide its block's "1".
bool malloc_debug(ose::PROCESS self) {
  return variable_set(self, kDebugSwitch) || variable_set(ose::get_bid(self), kDebugSwitch) ||
         variable_set(0x10001, kDebugSwitch);
}

// What malloc needs to know of a caller in a process: read from its
// variables when they changed since, or when it was not asked yet.
CallerCache::Entry read_caller(ose::PROCESS self) {
  CallerCache& cache = state().callers;
  bool named;
  MemoryClient* client = client_of(self, &named);  // may wait for the control process
  CallerCache::Entry read{client, self, malloc_debug(self), !named && client && !vazi_pid};
  if (!named && !read.stand_in) return read;
  if (!cache.current()) {
    if (!cache.clients_changes) cache.clients_changes = ose::var_changes("A");
    if (!cache.debug_changes) cache.debug_changes = ose::var_changes(kDebugSwitch);
    if (!cache.clients_changes || !cache.debug_changes) return read;  // the kernel counts no more names
    std::fill(std::begin(cache.entries), std::end(cache.entries), CallerCache::Entry{});
    cache.clients_seen = *cache.clients_changes;
    cache.debug_seen = *cache.debug_changes;
  }
  cache.entries[self % std::size(cache.entries)] = read;
  return read;
}

inline CallerCache::Entry caller_entry(ose::PROCESS self) {
  CallerCache& cache = state().callers;
  const CallerCache::Entry& entry = cache.entries[self % std::size(cache.entries)];
  if (__builtin_expect(entry.pid == self && cache.current() && !(entry.stand_in && vazi_pid), 1)) return entry;
  return read_caller(self);
}

// With "VAZI_MALLOC_SPIN" set, the caller says it ran out of memory, dumps
// its stack and stops.
void out_of_memory(ose::PROCESS self) {
  if (!self || !variable_set(self, "VAZI_MALLOC_SPIN")) return;
  uint32_t stack[kDumpStackWords];
  stack_words(stack, kDumpStackWords);
  const std::string pid = "0x" + hex(self);
  vazi_puts(("Process " + pid + " is out of memory.  Process stopped.\n").c_str());
  vazi_puts(("Stack start, pid = " + pid).c_str());
  for (uint32_t i = 0; i < kDumpStackWords; ++i)
    vazi_puts(((i % 16 == 0 ? "\n0x" : "0x") + hex(stack[i]) + ", ").c_str());
  vazi_puts(("\nStack end, pid = " + pid + "\n").c_str());
  ose::stop(self);
}

// Fills the debug record at the start of a block; the caller's data follows.
__attribute__((noinline)) uint8_t* with_debug_record(uint8_t* block) {
  std::memcpy(block, "STCK", 4);
  ose::put32(block, 4, 0x180A);
  uint32_t stack[kDebugStackWords];
  stack_words(stack, kDebugStackWords);
  for (uint32_t i = 0; i < kDebugStackWords; ++i) ose::put32(block, 8 + 4 * i, stack[i]);
  ose::put32(block, kDebugRecord - 4, kDebugRecord | 1);
  return block + kDebugRecord;
}

void* allocate_with(ose::PROCESS self, MemoryClient* client, size_t size, bool debug) {
  if (!client || injected_failure() || size > kMaxBlock) return nullptr;
  auto* block = static_cast<uint8_t*>(client->allocate(uint32_t(size) + (debug ? kDebugRecord : 0)));
  if (!block) {
    out_of_memory(self);
    return nullptr;
  }
  return debug ? with_debug_record(block) : block;
}

// The block's real start: in front of a debug record, the word before the
// caller's data has bit 0 set and says how far back the block starts.
uint8_t* real_start(void* data, uint32_t* record) {
  auto* b = static_cast<uint8_t*>(data);
  *record = 0;
  if (!ose::arena::contains(b - 4, 4)) return b;
  uint32_t w = ose::get32(b - 4, 0);
  if (w & 1) *record = w & ~3u;
  return b - *record;
}

}  // namespace

MemoryClient* vazi_get_client() { return client_of(caller()); }

void* malloc(size_t size) {
  ose::PROCESS self = caller();
  if (!self) return allocate_with(0, client_of(0), size, false);
  CallerCache::Entry entry = caller_entry(self);
  return allocate_with(self, entry.client, size, entry.debug);
}

void* malloc_secure(size_t size) {
  ose::PROCESS self = caller();
  return allocate_with(self, self ? caller_entry(self).client : client_of(0), size, false);
}

void* vazi_malloc_secure_pool(size_t size) {
  auto* data = static_cast<uint8_t*>(malloc(size));
  MemoryClient* client = data ? MemoryClient::owner_of(data) : nullptr;
  if (client && client->allocator->magic == Allocator::kPoolMagic) ose::put32(data - 8, 0, VAZI_POOL_SECURE_BLOCK);
  return data;
}

void* calloc(size_t n, size_t size) {
  if (size && n > SIZE_MAX / size) return nullptr;
  void* p = malloc(n * size);
  if (p) std::memset(p, 0, n * size);
  return p;
}

void* realloc(void* block, size_t size) {
  if (!block) return malloc(size);
  if (size == 0) {
    free(block);
    return nullptr;
  }
  uint32_t record;
  uint8_t* start = real_start(block, &record);
  MemoryClient* client = MemoryClient::owner_of(start);
  uint32_t block_bytes = client ? client->allocator->block_size(start) : 0;
  if (!block_bytes) heap_error("realloc: Address is not a valid memory block", block);
  uint32_t header = client->allocator->magic == Allocator::kHeapMagic ? kBlockHead : 0;
  size_t old = block_bytes - header - record;
  void* grown = malloc(size);
  if (!grown) return nullptr;
  std::memcpy(grown, block, std::min(old, size));
  free(block);
  return grown;
}

void free(void* block) {
  if (!block) return;
  uint32_t record;
  uint8_t* start = real_start(block, &record);
  MemoryClient* client = MemoryClient::owner_of(start);
  if (!client) heap_error("free: Address is not a valid memory block", block);
  client->free(start);
  if (client->release_when_empty && !client->holds_blocks() && client->bytes == 0) {
    client->release();
    client->destroy();
  }
}

void heap_inject_exhaustion(uint32_t count, uint32_t after) {
  g_failures.store(0, std::memory_order_relaxed);
  g_passes.store(after, std::memory_order_relaxed);
  g_failures.store(count, std::memory_order_relaxed);
}

uint32_t heap_injection_passes_left() { return g_passes.load(std::memory_order_relaxed); }

void heap_shared_mode() {}

int vazi_heap_trace = 0;

void vazi_set_heap_return(int flag) {
  if (MemoryClient* client = vazi_get_client()) client->return_on_release = flag != 0;
}

int vazi_set_heap_extend(int flag) {
  auto* heap = reinterpret_cast<VaziHeap*>(ose::get_envp(ose::get_bid(ose::current_process()), "H"));
  if (!heap) return -1;
  int previous = heap->extendable ? 1 : 0;
  heap->extendable = flag != 0;
  return previous;
}

int vazi_heap_status(uint32_t* total, uint32_t* free_bytes) {
  auto* heap = reinterpret_cast<VaziHeap*>(ose::get_envp(ose::get_bid(ose::current_process()), "H"));
  if (!heap) return 0;
  *total = heap->total;
  *free_bytes = heap->total - heap->used;
  return 1;
}

void vazi_get_heap_info(const VaziHeap* heap, uint32_t* free_list, uint32_t* used, uint32_t* total,
                        uint32_t* reserved) {
  *free_list = heap->free_list_head();
  *used = heap->used;
  *total = heap->total;
  *reserved = 0;
}

}  // namespace loadmod
