// The heaps, the pool allocator, the memory clients and the allocation calls.

#include "loadmod/heap.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "internal.h"
#include "loadmod/amcpevt.h"
#include "loadmod/lmdef.h"
#include "loadmod/memory.h"
#include "loadmod/runtime.h"
#include "module_state.h"
#include "ose/arena.h"
#include "ose/bytes.h"
#include "ose/kernel.h"
#include "utils/fmt.h"
#include "utils/kalloc.h"

namespace loadmod {

// Serves malloc, calloc, realloc and free through a memory client that keeps account of its
// process's blocks. An allocation finds the caller's client, takes a block from the client's heap
// or pool, and stores the client's address in the word before the data; free follows that word
// back. A heap carves blocks out of regions and, when full and extendable, adds a region itself or
// asks the control process to. The control process also makes clients for other processes and
// releases them when a heap user dies. Shared state is reached through state(), which starts
// afresh in a new arena slice.
bool vazi_frame_started = false;
ose::PROCESS region_owner = 0;

namespace {

constexpr uint32_t kFreeTag = 0xFE, kUsedTag = 0xB2;
constexpr uint32_t kEndWord = 0xB2000000;
constexpr uint32_t kRegionHead = 16;    // next region, record, 0, 0
// The links at +4 and +8 serve two lists in turn: the heap's free list while the block is free,
// its client's list while it is in use. A block must leave one before it enters the other.
constexpr uint32_t kBlockHead = 16;     // header, two links, owner
constexpr uint32_t kSmallestRest = 33;  // a smaller remainder is not split off
constexpr uint32_t kDefaultModuleHeap = 0x10000;
// "STCK" (4), a word (4), 48 stack words (192) and the closing length word (4) make 204 bytes.
// Changing kDebugStackWords means changing this too.
constexpr uint32_t kDebugRecord = 204;
constexpr uint32_t kDebugStackWords = 48;
constexpr uint32_t kDumpStackWords = 50;
constexpr ose::OSTIME kLockPoll = 10;
constexpr uint32_t kGrowthMin = 16384, kGrowthMax = 0x80000;

struct HeapState {
  uint32_t generation = ~0u;  // of the arena slice the records below lie in
  VaziHeap* module = nullptr;
  MemoryClient* startup = nullptr;  // the starting process's client
  HandleTable<VaziHeap> heaps;
  HandleTable<MemoryClient> clients;
};
HeapState g_state;

// The module's heap state, forgotten when it lies in an earlier arena slice
// (a kernel run before this one).
HeapState& state() {
  // The old pointers lead into memory of an earlier slice, so they are dropped without being
  // followed. The two globals are reset as well, which means they must be set after the first
  // state() call of a new slice.
  if (g_state.generation != ose::arena::slice_generation()) {
    g_state = HeapState{};
    g_state.generation = ose::arena::slice_generation();
    vazi_frame_started = false;
    region_owner = 0;
  }
  return g_state;
}

// An injected exhaustion: allocations to let pass, then allocations to fail.
std::atomic<uint32_t> g_passes{0};
std::atomic<uint32_t> g_failures{0};

bool take_one(std::atomic<uint32_t>& counter) {
  uint32_t n = counter.load(std::memory_order_relaxed);
  // A failed exchange reloads `n`, so the loop ends either with one unit taken and `n` still at
  // its old, nonzero value, or with the counter found at 0.
  while (n && !counter.compare_exchange_weak(n, n - 1, std::memory_order_relaxed)) {
  }
  return n != 0;
}

bool injected_failure() {
  // Passes are used up only while failures are pending. With 3 passes and 2 failures set, the next
  // three calls succeed, the two after them fail, and later ones succeed again.
  if (g_failures.load(std::memory_order_relaxed) == 0 || take_one(g_passes)) return false;
  return take_one(g_failures);
}

// Words and nodes: an address in the arena as a big-endian word.
uint8_t* at(uint32_t word) { return ose::fromWord32<uint8_t>(word); }
uint32_t word(const void* p) { return ose::toWord32(p); }

uint32_t tag_of(const uint8_t* block) { return ose::get32(block, 0) >> 24; }
uint32_t size_of(const uint8_t* block) { return ose::get32(block, 0) & 0xFFFFFF; }
// The tag fills the top byte and the size the lower 24 bits, so a used block of 128 bytes reads
// 0xB2000080. A size above 0xFFFFFF would spill into the tag.
void set_header(uint8_t* block, uint32_t tag, uint32_t size) { ose::put32(block, 0, tag << 24 | size); }
uint8_t* last_word(uint8_t* block) { return block + size_of(block) - 4; }

// Circular doubly linked lists of nodes with their links at +4 (next) and +8.
void list_init(uint8_t* head) {
  ose::put32(head, 4, word(head));
  ose::put32(head, 8, word(head));
}
void list_append(uint8_t* head, uint8_t* node) {
  uint8_t* tail = at(ose::get32(head, 8));
  ose::put32(node, 4, word(head));
  ose::put32(node, 8, word(tail));
  ose::put32(tail, 4, word(node));
  ose::put32(head, 8, word(node));
}
void list_remove(uint8_t* node) {
  uint8_t* next = at(ose::get32(node, 4));
  uint8_t* prev = at(ose::get32(node, 8));
  ose::put32(prev, 4, word(next));
  ose::put32(next, 8, word(prev));
}
uint8_t* list_next(const uint8_t* node) { return at(ose::get32(node, 4)); }

// The last word of a free block points back to its start. free reads it from the block behind to
// find and join this one without searching the list.
void make_free(uint8_t* block, uint32_t size) {
  set_header(block, kFreeTag, size);
  ose::put32(last_word(block), 0, word(block));
}

// The 0 in the last word tells the block behind that its neighbour is in use. It lies inside the
// block, so allocate must reserve room for it beyond the caller's bytes.
void make_used(uint8_t* block, uint32_t size) {
  set_header(block, kUsedTag, size);
  ose::put32(last_word(block), 0, 0);
}

// A heap error: the runtime's event, then the assertion handler.
[[noreturn]] void heap_error(const char* text, const void* block) {
  // The address as the event shows it: an address outside the arena (no
  // block at all) by its low 32 bits.
  auto address = uint32_t(reinterpret_cast<uintptr_t>(block));
  if (ose::in_process()) genevent(&amcpevt_heap_error_value, text, address);
  ose::assertion_failed(text, __FILE__, __LINE__);
}

// Copies `n` words of the stack from the caller's frame on. The words are
// the caller's, beyond any object of this function, so the address
// sanitizer must not judge them.
__attribute__((no_sanitize_address, noinline)) void stack_words(uint32_t* out, uint32_t n) {
  auto* frame = static_cast<const volatile uint32_t*>(__builtin_frame_address(0));
  for (uint32_t i = 0; i < n; ++i) out[i] = frame[i];
}

// Makes the module heap and the starting process's client on it.
void make_module_heap(uint32_t size);

void ensure_module_heap() {
  if (!state().module) make_module_heap(0);
}

bool in_control_process() { return ose::in_process() && vazi_pid && ose::current_process() == vazi_pid; }

// The control process's answer to `request` (sent to it), or null when it
// died first.
ose::SIGNAL* ask_control(ose::SIGNAL* request, ose::SIGSELECT reply) {
  ose::SIGNAL* notice = ose::alloc(4, VAZI_CONTROL_DIED);
  // The notice is attached before the request goes out, so the death of the control process ends
  // the wait, which has no timeout. Once the notice has arrived it is used up and only needs
  // freeing; after a normal answer it has to be detached.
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

// Grows `heap` for an allocation of `bytes`; whether it grew.
bool grow(VaziHeap* heap, uint32_t bytes) {
  uint32_t size = heap->growth_size(bytes);
  bool direct = !vazi_frame_started && !vazi_pid;  // no load-module frame: a library's test
  // The control process adds the region itself, since a request to itself would leave it waiting
  // for its own answer.
  if (direct || in_control_process()) {
    char name[32];
    utils::snprintf(name, sizeof name, "heap_ext@%x", ose::in_process() ? ose::current_process() : 0);
    return heap->add_region(size, name);
  }
  if (!vazi_pid) {
    vazi_print("DEDIDO %x: Cannot extend VAZI heap during load module startup.\n", ose::current_process());
    return false;
  }
  ose::SIGNAL* request = ose::alloc(24, VAZI_HEAP_EXTEND);
  ose::put32(request, 8, 1);
  // The handler reads the heap's handle at 16 and the size at 20, and drops a signal shorter than
  // 24 bytes. In the answer, 0 at offset 8 means that the heap grew.
  ose::put32(request, 16, heap->handle);
  ose::put32(request, 20, size);
  ose::SIGNAL* answer = ask_control(request, VAZI_HEAP_EXTEND_REPLY);
  bool grown = answer && ose::get32(answer, 8) == 0;
  if (answer) ose::free_buf(&answer);
  return grown;
}

}  // namespace

// ---------------------------------------------------------------------------
// Allocator

void* ArenaObject::operator new(size_t bytes, const std::nothrow_t&) noexcept { return ose::arena::alloc(bytes); }
void ArenaObject::operator delete(void* p) noexcept { ose::arena::free(p); }

// The client may still hold the lock, so it is released first; unlock ignores a client that is not
// the holder. After shutdown, the last client to leave deletes the allocator, so the caller must
// not touch it afterwards.
void Allocator::deregister_client(MemoryClient* client) {
  unlock(client);
  if (clients) --clients;
  if (clients == 0 && self_delete) delete this;
}

void Allocator::shutdown() {
  self_delete = true;
  if (clients == 0) delete this;
}

// ---------------------------------------------------------------------------
// VaziHeap

VaziHeap::VaziHeap(bool extendable_) : Allocator(kHeapMagic), extendable(extendable_) {
  list_init(free_list);
  handle = state().heaps.add(this);
}

VaziHeap* VaziHeap::create(bool extendable) { return new (std::nothrow) VaziHeap(extendable); }

VaziHeap::~VaziHeap() {
  state().heaps.remove(handle);
  while (regions) {
    uint8_t* region = at(regions);
    // The link and the record's address lie inside the region, so both are read before destroy
    // gives it up.
    regions = ose::get32(region, 0);
    ose::fromWord32<MMSRegion>(ose::get32(region, 4))->destroy();
  }
}

// Asks for half the present total, rounded up to a page and held between 16 KiB and 512 KiB, but
// at least the request plus a page. A heap with a total of 2 MiB would take 1 MiB and is held to
// 512 KiB. The upper limit is the largest size add_region accepts.
uint32_t VaziHeap::growth_size(uint32_t bytes) const {
  uint32_t size = (total / 2 + kPage - 1) & ~(kPage - 1);
  size = std::min(std::max(size, kGrowthMin), kGrowthMax);
  uint64_t least = uint64_t(bytes) + kPage;
  return uint32_t(std::min<uint64_t>(std::max<uint64_t>(size, least), kMaxBlock + 2 * kRegionHead));
}

bool VaziHeap::add_region(uint32_t bytes, const char* name) {
  if (bytes > kMaxBlock + 2 * kRegionHead) return false;
  MMSRegion* record = MMSRegion::create(bytes, name, true);
  if (!record) return false;
  if (!record->address) {
    record->destroy();
    return false;
  }
  uint8_t* region = at(record->address);
  ose::put32(region, 0, regions);
  ose::put32(region, 4, word(record));
  ose::put32(region, 8, 0);
  // This word sits just before the first block, where free looks for a free neighbour's address.
  // The 0 stops joining at the front of the region.
  ose::put32(region, 12, 0);
  // With a record size of 0x10000, the block starts at offset 0x10 and is 0xFFE0 bytes long, and
  // the end word lies at 0xFFF0.
  uint32_t block_bytes = record->size - 2 * kRegionHead;
  uint8_t* block = region + kRegionHead;
  make_free(block, block_bytes);
  // The end word looks like a used block of size 0, so free does not join beyond the region.
  ose::put32(block + block_bytes, 0, kEndWord);
  list_append(free_list, block);
  total += block_bytes;
  regions = record->address;
  return true;
}

// A client that already holds the lock passes straight through. Outside a process there is nothing
// to delay, so the lock is taken over without waiting.
void VaziHeap::lock(MemoryClient* client) {
  while (holder && holder != client && ose::in_process()) ose::delay(kLockPoll);
  holder = client;
}

void VaziHeap::unlock(MemoryClient* client) {
  if (client == holder) holder = nullptr;
}

// First fit. A larger block is split from its end: the front part stays free and keeps its place
// in the list, so no links change. With 256 bytes free and 128 needed, the caller gets the block
// at +128; with 160 free, the rest of 32 is too small to split off and the whole block is handed
// out.
void* VaziHeap::take(uint32_t need) {
  for (uint8_t* b = list_next(free_list); b != free_list; b = list_next(b)) {
    uint32_t size = size_of(b);
    if (size < need) continue;
    uint32_t rest = (size - need) & ~15u;
    if (rest < kSmallestRest) {
      list_remove(b);
      make_used(b, size);
      used += size;
      return b;
    }
    make_free(b, rest);
    uint8_t* block = b + rest;
    make_used(block, size - rest);
    used += size - rest;
    return block;
  }
  return nullptr;
}

void* VaziHeap::allocate(MemoryClient* client, uint32_t bytes) {
  // Adds room for the 16-byte head and the closing word and rounds to a multiple of 16: 100 bytes
  // give 139, rounded down to 128, which leaves 112 behind the head. The sum is made in 64 bits so
  // that a huge request cannot wrap to a small one.
  uint64_t need = (uint64_t(bytes) + 39) & ~uint64_t{15};
  if (need > kMaxBlock) return nullptr;
  for (int attempt = 0; attempt < 2; ++attempt) {
    lock(client);
    sanity_check();
    uint8_t* block = static_cast<uint8_t*>(take(uint32_t(need)));
    unlock(client);
    if (block) return block + kBlockHead;
    // The lock is already released here, since growing may wait for another process. One growth is
    // tried; if the second search fails too, the caller gets null.
    if (attempt || !extendable || !grow(this, bytes)) return nullptr;
  }
  return nullptr;
}

// The size includes the 16-byte head, unlike the pool's, which counts the data alone; realloc
// allows for the difference. 0 means that no used block starts here.
uint32_t VaziHeap::block_size(void* data) const {
  auto* block = static_cast<uint8_t*>(data) - kBlockHead;
  return tag_of(block) == kUsedTag ? size_of(block) : 0;
}

void VaziHeap::free(MemoryClient* client, void* data) {
  if (!data) return;
  lock(client);
  uint8_t* block = static_cast<uint8_t*>(data) - kBlockHead;
  uint32_t tag = tag_of(block);
  if (tag != kUsedTag) {
    unlock(client);
    heap_error(tag == kFreeTag ? "free: Attempting to free memory twice" : "free: Address is not a valid memory block",
               data);
  }
  uint32_t size = size_of(block);
  // Only this block's own size is taken off; the neighbours joined below were already free and not
  // counted in `used`.
  used -= size;
  uint8_t* next = block + size;
  if (tag_of(next) == kFreeTag) {
    list_remove(next);
    size += size_of(next);
  }
  // Nonzero means that the block in front is free, and gives its start. That block is already in
  // the free list, so it just grows; otherwise this block enters the list itself.
  uint32_t before = ose::get32(block - 4, 0);
  if (before) {
    // The head ends up inside the joined block. Marking it free lets a second free of the same
    // address be reported as such, as long as the memory has not been reused.
    set_header(block, kFreeTag, 0);
    block = at(before);
    size += size_of(block);
  } else {
    list_append(free_list, block);
  }
  make_free(block, size);
  unlock(client);
}

// ---------------------------------------------------------------------------
// VaziPool

VaziPool* VaziPool::create() { return new (std::nothrow) VaziPool(); }

// The data starts 8 bytes into a signal: the signal number comes first, then the word in which the
// client stores its address. That puts the owner at data - 4, as in a heap block.
void* VaziPool::allocate(MemoryClient*, uint32_t bytes) {
  if (bytes > kMaxBlock) return nullptr;
  ose::SIGNAL* sig = utils::kalloc(bytes + 8, VAZI_POOL_BLOCK);
  if (!sig) return nullptr;
  ose::put32(sig, 4, 0);
  return reinterpret_cast<uint8_t*>(sig) + 8;
}

uint32_t VaziPool::block_size(void* data) const {
  auto* sig = reinterpret_cast<ose::SIGNAL*>(static_cast<uint8_t*>(data) - 8);
  uint32_t number = ose::get32(sig, 0);
  return number == VAZI_POOL_BLOCK || number == VAZI_POOL_SECURE_BLOCK ? ose::sigsize(&sig) - 8 : 0;
}

void VaziPool::free(MemoryClient*, void* data) {
  auto* sig = reinterpret_cast<ose::SIGNAL*>(static_cast<uint8_t*>(data) - 8);
  uint32_t size = block_size(data);
  if (!size) heap_error("free: Address is not a valid memory block", data);
  // The signal number marks blocks to be overwritten before they go back; vazi_malloc_secure_pool
  // sets it.
  if (ose::get32(sig, 0) == VAZI_POOL_SECURE_BLOCK) std::memset(data, '*', size);
  ose::restore(sig);
  ose::free_buf(&sig);
}

// ---------------------------------------------------------------------------
// MemoryClient

MemoryClient::MemoryClient(Allocator* a, ose::PROCESS owner) : allocator(a), process(owner) {
  list_init(blocks);
  handle = state().clients.add(this);
  allocator->register_client();
}

MemoryClient* MemoryClient::create(Allocator* allocator, ose::PROCESS owner) {
  return new (std::nothrow) MemoryClient(allocator, owner);
}

// The handle and the magic go first, so owner_of no longer accepts this client. Blocks still in
// its list are not freed here; callers release it or make sure that it is empty beforehand.
void MemoryClient::destroy() {
  state().clients.remove(handle);
  magic = 0;
  allocator->deregister_client(this);
  delete this;
}

bool MemoryClient::holds_blocks() const { return ose::get32(blocks, 4) != word(blocks); }

void* MemoryClient::allocate(uint32_t n) {
  auto* data = static_cast<uint8_t*>(allocator->allocate(this, n));
  if (!data) return nullptr;
  ose::put32(data - 4, 0, word(this));
  bytes += allocator->block_size(data);
  if (allocator->magic == Allocator::kHeapMagic) list_append(blocks, data - kBlockHead);
  return data;
}

void MemoryClient::free(void* data) {
  uint32_t size = allocator->block_size(data);
  if (size) {
    bytes -= size;
    // The block has to leave the client's list before the allocator reuses its links for the free
    // list. A block of size 0 is left out of the accounts and passed on for the allocator to
    // judge.
    if (allocator->magic == Allocator::kHeapMagic) list_remove(static_cast<uint8_t*>(data) - kBlockHead);
  }
  allocator->free(this, data);
}

void MemoryClient::release() {
  allocator->unlock(this);
  if (!return_on_release) return;
  while (holds_blocks()) free(list_next(blocks) + kBlockHead);
}

// Checks each step before following it: the head must lie in the arena, the owner word must point
// into the arena, and the client found there must carry the magic and be the one its handle leads
// to. Otherwise the answer is null.
MemoryClient* MemoryClient::owner_of(void* data) {
  auto* b = static_cast<uint8_t*>(data);
  if (!ose::arena::contains(b - kBlockHead, kBlockHead)) return nullptr;
  uint32_t owner = ose::get32(b - 4, 0);
  if (!owner || !ose::arena::contains(reinterpret_cast<void*>(uintptr_t{owner}), sizeof(MemoryClient))) return nullptr;
  auto* client = ose::fromWord32<MemoryClient>(owner);
  return client->magic == kMagic && state().clients.find(client->handle) == client ? client : nullptr;
}

// ---------------------------------------------------------------------------
// The module heap and the caller's client

namespace {

// A size of 0 means the decimal value of VAZI_HEAP_SIZE, or 64 KiB if that is unset, zero or not a
// number. If the region cannot be had, the heap still exists with `regions` at 0, which
// init_system_kos_heap checks.
void make_module_heap(uint32_t size) {
  HeapState& g = state();
  g.module = VaziHeap::create();
  if (!g.module) return;
  if (!size) {
    char* text = ose::in_process() ? vazi_getenv("VAZI_HEAP_SIZE") : nullptr;
    size = text ? uint32_t(std::strtoul(text, nullptr, 10)) : 0;
    if (text) ose::free_buf(&text);
    if (!size) size = kDefaultModuleHeap;
  }
  g.module->add_region(size, "vazi_heap");
  g.startup = MemoryClient::create(g.module, ose::in_process() ? ose::current_process() : 0);
}

}  // namespace

void forget_heap_state() {
  g_state = HeapState{};
  vazi_frame_started = false;
  region_owner = 0;
}

VaziHeap* module_heap() {
  ensure_module_heap();
  return state().module;
}

VaziHeap* vazi_heap_of(uint32_t handle) { return state().heaps.find(handle); }
MemoryClient* vazi_client_of(uint32_t handle) { return state().clients.find(handle); }

void init_system_kos_heap() {
  forget_heap_state();
  forget_region_state();
  // state() must come before the two assignments below: after forget_heap_state, its first call
  // resets both globals and would undo them.
  HeapState& g = state();
  vazi_frame_started = true;
  region_owner = ose::current_process();
  make_module_heap(0);
  if (!g.module || !g.module->regions) {
    vazi_print("DEDIDO: Cannot allocate region for DEDIDO heap - fatal\n");
    ose::assertion_failed("region", __FILE__, __LINE__);
  }
  ose::set_envp(ose::get_bid(ose::current_process()), "H", reinterpret_cast<ose::OSADDRESS>(g.module));
  ose::set_envp(ose::current_process(), "A", reinterpret_cast<ose::OSADDRESS>(g.startup));
}

void heap_shared_mode() {}

namespace {

// The client of `self` (0: outside any process).
MemoryClient* client_of(ose::PROCESS self) {
  ensure_module_heap();
  HeapState& g = state();
  if (!self) return g.startup;
  if (auto* client = reinterpret_cast<MemoryClient*>(ose::get_envp(self, "A"))) return client;
  if (!vazi_pid) return g.startup;  // the module is starting, or has no runtime
  if (self == vazi_pid) {
    auto* heap = reinterpret_cast<VaziHeap*>(ose::get_envp(ose::get_bid(self), "H"));
    MemoryClient* client = MemoryClient::create(heap ? heap : g.module, self);
    ose::set_envp(self, "A", reinterpret_cast<ose::OSADDRESS>(client));
    return client;
  }
  ose::SIGNAL* answer = ask_control(ose::alloc(4, VAZI_CLIENT_REQUEST), VAZI_CLIENT_REPLY);
  if (answer) ose::free_buf(&answer);
  // The reply carries no pointer. The control process has stored the client under "A" before
  // answering, so a missing entry means that none could be made.
  return reinterpret_cast<MemoryClient*>(ose::get_envp(self, "A"));
}

// The caller: 0 outside any process.
ose::PROCESS caller() { return ose::in_process() ? ose::current_process() : 0; }

}  // namespace

MemoryClient* vazi_get_client() { return client_of(caller()); }

// ---------------------------------------------------------------------------
// The allocation calls

namespace {

bool variable_set(ose::PROCESS pid, const char* name) {
  char* text = ose::get_env(pid, name);
  if (!text) return false;
  // Base 0 accepts decimal, octal and hexadecimal text; "0" or a word such as "yes" counts as not
  // set.
  bool set = std::strtoul(text, nullptr, 0) != 0;
  ose::free_buf(&text);
  return set;
}

// The caller's own value is read with its block's behind it, so the block is
// asked as well: a caller's "0" must not hide its block's "1".
bool malloc_debug(ose::PROCESS self) {
  constexpr const char* kSwitch = "VAZI_MALLOC_DEBUG";
  return self &&
         (variable_set(self, kSwitch) || variable_set(ose::get_bid(self), kSwitch) || variable_set(0x10001, kSwitch));
}

// With "VAZI_MALLOC_SPIN" set, the caller says it ran out of memory, dumps
// its stack and stops.
void out_of_memory(ose::PROCESS self) {
  if (!self || !variable_set(self, "VAZI_MALLOC_SPIN")) return;
  uint32_t stack[kDumpStackWords];
  stack_words(stack, kDumpStackWords);
  vazi_print("Process 0x%x is out of memory.  Process stopped.\n", self);
  vazi_print("Stack start, pid = 0x%x", self);
  for (uint32_t i = 0; i < kDumpStackWords; ++i) vazi_print("%s0x%x, ", i % 16 == 0 ? "\n" : "", stack[i]);
  vazi_print("\nStack end, pid = 0x%x\n", self);
  ose::stop(self);
}

void* allocate_with(ose::PROCESS self, size_t size, bool debug) {
  MemoryClient* client = client_of(self);
  // The injected failure is counted before the size is checked, so an oversized request uses one
  // up too. The size limit also has to hold before the size is narrowed to 32 bits.
  if (!client || injected_failure() || size > kMaxBlock) return nullptr;
  auto* block = static_cast<uint8_t*>(client->allocate(uint32_t(size) + (debug ? kDebugRecord : 0)));
  if (!block) {
    out_of_memory(self);
    return nullptr;
  }
  if (!debug) return block;
  std::memcpy(block, "STCK", 4);
  ose::put32(block, 4, 0x180A);
  uint32_t stack[kDebugStackWords];
  stack_words(stack, kDebugStackWords);
  for (uint32_t i = 0; i < kDebugStackWords; ++i) ose::put32(block, 8 + 4 * i, stack[i]);
  // Stores 205, the record's length with bit 0 set. real_start clears the low bits and steps back
  // 204 bytes; without a record, the word there is the client's address, whose bit 0 is clear.
  ose::put32(block, kDebugRecord - 4, kDebugRecord | 1);
  return block + kDebugRecord;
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

void* malloc(size_t size) {
  ose::PROCESS self = caller();
  return allocate_with(self, size, malloc_debug(self));
}

void* malloc_secure(size_t size) { return allocate_with(caller(), size, false); }

void* vazi_malloc_secure_pool(size_t size) {
  auto* data = static_cast<uint8_t*>(malloc(size));
  MemoryClient* client = data ? MemoryClient::owner_of(data) : nullptr;
  if (client && client->allocator->magic == Allocator::kPoolMagic) ose::put32(data - 8, 0, VAZI_POOL_SECURE_BLOCK);
  return data;
}

// Dividing first catches a product that would wrap round and yield a block smaller than the caller
// expects.
void* calloc(size_t n, size_t size) {
  if (size && n > SIZE_MAX / size) return nullptr;
  void* p = malloc(n * size);
  if (p) std::memset(p, 0, n * size);
  return p;
}

// Moves the data even when shrinking, so both blocks exist for a while. If the new one cannot be
// had, the old one stays valid and remains the caller's.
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
  // What was usable, padding included: a heap block for 100 bytes is 128 long, so `old` is 112.
  // With a debug record the block is 336 long, and 336 - 16 - 204 gives 116.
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
  // Ends a client that vazi_release_client had to keep because blocks were still in use: the last
  // free destroys it.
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

// Returns 0 and leaves both outputs untouched if the caller's block has no heap. The free amount
// is a sum over all regions, block heads included, so one allocation of that size may still fail.
int vazi_heap_status(uint32_t* total, uint32_t* free_bytes) {
  auto* heap = reinterpret_cast<VaziHeap*>(ose::get_envp(ose::get_bid(ose::current_process()), "H"));
  if (!heap) return 0;
  *total = heap->total;
  *free_bytes = heap->total - heap->used;
  return 1;
}

void vazi_get_heap_info(const VaziHeap* heap, uint32_t* free_list, uint32_t* used, uint32_t* total,
                        uint32_t* reserved) {
  *free_list = ose::get32(heap->free_list, 4);
  *used = heap->used;
  *total = heap->total;
  *reserved = 0;
}

// ---------------------------------------------------------------------------
// The control process's side

void vazi_handle_heap_extend(ose::SIGNAL** sig) {
  ose::PROCESS from = ose::sender(sig);
  if (ose::sigsize(sig) < 24 || !may_change_module(from)) {
    ose::free_buf(sig);
    return;
  }
  VaziHeap* heap = vazi_heap_of(ose::get32(*sig, 16));
  char name[32];
  utils::snprintf(name, sizeof name, "heap_ext@%x", from);
  bool grown = heap && heap->add_region(ose::get32(*sig, 20), name);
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
      // The notice carries the handle instead of the client's address, because the client may be
      // gone by the time the process dies.
      ose::SIGNAL* died = ose::alloc(20, VAZI_HEAP_USER_DIED);
      ose::put32(died, 16, client->handle);
      ose::attach(&died, from);
    }
  }
  if (client) ose::set_envp(from, "A", reinterpret_cast<ose::OSADDRESS>(client));
  ose::put32(*sig, 0, VAZI_CLIENT_REPLY);
  // The reply goes out even when no client could be made, so that the requester stops waiting.
  ose::send(sig, from);
}

// Blocks may outlive the process that allocated them. Unless they are to be returned on release,
// the client stays as their owner until the last one is freed.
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
  // The handle alone is not enough: the client must also belong to the sender, and the sender's
  // death must be confirmed, before its memory is released.
  if (client && client->process == from && is_death_notice(from)) vazi_release_client(client);
}

}  // namespace loadmod
