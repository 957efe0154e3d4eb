// The records behind the module heap: memory regions, the heaps and the
// allocator interface (which the runtime's pool allocator also implements,
// loadmod/heap_service.h), and the memory clients through which processes
// allocate.
//
// Memory comes in page-rounded regions of the module's own arena slice: in a
// box its arena, the budget the profile gives it ("module.<name>.arena"), so
// that a module short of memory refuses what it cannot hold while the others
// serve on. Each region is recorded with the card's memory-management
// service "ose_mms" once the load-module frame started the module; the
// service lists it and gives no memory of its own for it. Regions make up
// heaps: the module heap, taken
// before main runs, and one heap per process the runtime starts, which grows
// by further regions. Each process allocates through its memory client ("A"),
// which keeps the blocks it holds so that they can be returned, or left
// alive, when the process dies.
//
// A heap is a list of regions; each region holds one run of blocks:
//   region + 0   next region of the heap, the region's record, 0, 0
//   region + 16  blocks, at most kMaxBlock bytes, then the end word 0xB2000000
// A block (big-endian words) starts with tag << 24 | size (all its words):
//   free (0xFE):      header, next, previous (its free list), ..., the header's address
//   allocated (0xB2): header, next, previous (its client's list), client, data..., 0
// so the word in front of a header is 0 when the block before is allocated
// and that block's header address when it is free. The free blocks are kept
// in lists by size (VaziHeap::bins), so that an allocation finds a block in
// a few steps however many blocks are free.
//
// Every record here is in the arena, so its address fits a 32-bit word;
// signals name heaps, clients and processes by handle, never by address.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <string>

#include "ose/bytes.h"
#include "ose/ose.h"

namespace loadmod {

// Signals of the heap service, handled by the control process
// (loadmod/heap_service.h).
inline constexpr ose::SIGSELECT VAZI_HEAP_EXTEND = 0x180C;  // 24 bytes: +8 status, +16 heap handle, +20 bytes
inline constexpr ose::SIGSELECT VAZI_HEAP_EXTEND_REPLY = 0x180D;
inline constexpr ose::SIGSELECT VAZI_CLIENT_REQUEST = 0x181E;  // 4 bytes
inline constexpr ose::SIGSELECT VAZI_CLIENT_REPLY = 0x181F;
inline constexpr ose::SIGSELECT VAZI_REGION_TICK = 0x1820;     // the time-out server's
inline constexpr ose::SIGSELECT VAZI_HEAP_USER_DIED = 0x1821;  // attach, 20 bytes: +16 client handle

inline constexpr uint32_t kPage = 4096;
// The bytes all live regions of a module may take when its arena is not
// given (a module run alone); in a box, its arena (vazi_region_limit).
inline constexpr uint32_t kModuleRegionLimit = 0x4000000;
inline constexpr uint32_t kMaxBlock = 0xFFFFF0;  // a block's size fits 24 bits

class MemoryClient;

// Records that must lie in the arena: made with new (std::nothrow), which
// gives null when the arena is exhausted.
struct ArenaObject {
  static void* operator new(size_t bytes, const std::nothrow_t&) noexcept;
  static void operator delete(void* p) noexcept;
};

// One region. Records come from slots of 16 bytes, 256 to a page region.
struct MMSRegion {
  // A region of `size` bytes (rounded up to pages) named `name`, with cache
  // type 0 when `flag` is set (else 2). Null when no record can be had; the
  // record's address is 0 when no memory came.
  static MMSRegion* create(uint32_t size, const char* name, bool flag);

  // Gives the region back: at once when no OS pool in it exists (none was
  // made, or it went with its last buffer), else once the pool is gone
  // (checked every 1000 ms by the control process).
  void destroy();

  uint32_t link;     // the next region of a list (arena address)
  uint32_t pool;     // the pool made in it, 0 when none
  uint32_t address;  // 0 when the service gave none
  uint32_t size;
};

class Allocator : public ArenaObject {
 public:
  static constexpr uint32_t kHeapMagic = 0x48454150;  // "HEAP"
  static constexpr uint32_t kPoolMagic = 0x504F4F4C;  // "POOL"

  explicit Allocator(uint32_t magic) : magic(magic) {}
  virtual ~Allocator() = default;

  // A block for `client` (its data address), or null.
  virtual void* allocate(MemoryClient* client, uint32_t bytes) = 0;
  virtual void free(MemoryClient* client, void* data) = 0;
  // The size of an allocated block (its data at `data`), 0 when `data` is
  // not one of this allocator's live blocks.
  virtual uint32_t block_size(void* data) const = 0;
  virtual void sanity_check() {}
  virtual void lock(MemoryClient*) {}
  virtual void unlock(MemoryClient*) {}

  void register_client() { ++clients; }
  // Unlocks for the client and counts it out; deletes the allocator when it
  // has no client left and is to delete itself.
  void deregister_client(MemoryClient* client);
  // Marks the allocator to delete itself, and does so when it has no client.
  void shutdown();

  uint32_t magic;
  uint32_t clients = 0;
  bool self_delete = false;
};

// A heap error, for a block an allocator does not know: the runtime's event
// (0x20016, with `text` and the block's address), then the assertion handler
// ends the caller.
[[noreturn]] void heap_error(const char* text, const void* block);

class VaziHeap final : public Allocator {
 public:
  // A heap without regions; `extendable` lets it grow when it is full.
  static VaziHeap* create(bool extendable = true);
  ~VaziHeap() override;  // frees its regions

  void* allocate(MemoryClient* client, uint32_t bytes) override;
  void free(MemoryClient* client, void* data) override;
  uint32_t block_size(void* data) const override {
    uint32_t header = ose::get32(static_cast<const uint8_t*>(data) - 16, 0);
    return header >> 24 == 0xB2 ? header & 0xFFFFFF : 0;  // an allocated block's size
  }
  // Waits in steps of 10 ms while another client holds the heap.
  void lock(MemoryClient* client) override {
    if (__builtin_expect(holder && holder != client, 0)) wait_for(client);
    holder = client;
  }
  void unlock(MemoryClient* client) override {
    if (client == holder) holder = nullptr;
  }

  // Takes a region of `bytes` and adds its blocks; false when no memory came.
  bool add_region(uint32_t bytes, const char* name);
  // The size by which the heap grows for an allocation of `bytes`.
  uint32_t growth_size(uint32_t bytes) const;

  // The free lists: bin b holds the free blocks of b 16-byte units below
  // kExactBins units, and above that each power of two of units splits into
  // kBinsPerPower bins of equal spans. A bin is a list through its blocks'
  // link words (+4 next, +8 previous, 0 at its ends), the latest freed
  // first; bit b of `filled` is set exactly when bin b holds a block.
  static constexpr uint32_t kExactBins = 64;
  static constexpr uint32_t kBinsPerPower = 8;
  static constexpr uint32_t kBins = kExactBins + (20 - 6) * kBinsPerPower;  // sizes below 2^24
  // The bin of a free block of `size` bytes.
  static uint32_t bin_of(uint32_t size) {
    uint32_t units = size >> 4;
    if (units < kExactBins) return units;
    uint32_t power = 31 - uint32_t(__builtin_clz(units));  // at least 6
    return kExactBins + (power - 6) * kBinsPerPower + ((units >> (power - 3)) & (kBinsPerPower - 1));
  }

  // The first block of the free lists (of their smallest sizes), the
  // address of `bins` when no block is free: what heap_info reports.
  uint32_t free_list_head() const;

  uint32_t handle;       // how signals name the heap
  uint32_t regions = 0;  // newest first (arena address of the region)
  bool extendable;
  uint32_t used = 0;   // bytes in allocated blocks, headers included
  uint32_t total = 0;  // bytes in all blocks
  MemoryClient* holder = nullptr;
  uint32_t bins[kBins] = {};  // arena address of each bin's first block, 0 when empty
  uint64_t filled[(kBins + 63) / 64] = {};

 private:
  explicit VaziHeap(bool extendable);
  void wait_for(MemoryClient* client);
  void* take(uint32_t need);
  uint8_t* fitting(uint32_t need) const;
  void link_free(uint8_t* block, uint32_t bin);
  void unlink_free(uint8_t* block, uint32_t bin);
  void insert_free(uint8_t* block);
  void remove_free(uint8_t* block);
  void resize_free(uint8_t* block, uint32_t size);
};

// The buffers of the pool allocator (loadmod/heap_service.h), OS signal
// buffers from the caller's pool: number 0x1808 (0x1809 for a secure block,
// wiped when freed), the owner word, then the data.
inline constexpr ose::SIGSELECT VAZI_POOL_BLOCK = 0x1808;
inline constexpr ose::SIGSELECT VAZI_POOL_SECURE_BLOCK = 0x1809;

class MemoryClient : public ArenaObject {
 public:
  static constexpr uint32_t kMagic = 0x4D434C49;  // "MCLI"

  // A client of `allocator` for process `owner`, registered with it.
  static MemoryClient* create(Allocator* allocator, ose::PROCESS owner);
  // Deregisters from the allocator and deletes the client.
  void destroy();

  void* allocate(uint32_t n);
  void free(void* data);
  // Its allocator when that is a heap (called directly: most are), or null.
  VaziHeap* heap() const {
    return allocator->magic == Allocator::kHeapMagic ? static_cast<VaziHeap*>(allocator) : nullptr;
  }
  // Unlocks the allocator for it and, with return on release, frees every
  // block it still holds.
  void release();
  bool holds_blocks() const;

  // The client that owns the heap block or pool buffer whose data is at
  // `data`, or null when `data` is no live block.
  static MemoryClient* owner_of(void* data);

  uint32_t magic = kMagic;
  uint32_t self;    // its own address: with the magic, what an owner word must point at
  uint32_t handle;  // how the death signal 0x1821 names it
  Allocator* allocator;
  ose::PROCESS process;
  uint8_t blocks[12];  // head node of its blocks: +4 next, +8 previous
  uint32_t bytes = 0;
  bool return_on_release = true;
  bool release_when_empty = false;

 private:
  MemoryClient(Allocator* allocator, ose::PROCESS owner);
};

// The module heap.
VaziHeap* module_heap();

// The caller's memory client, made when it has none (by the control process
// itself, or asked of it with 0x181E); null when none can be had.
MemoryClient* vazi_get_client();

// The heap or client of a handle, null for none.
VaziHeap* vazi_heap_of(uint32_t handle);
MemoryClient* vazi_client_of(uint32_t handle);

// The name of a region by which a heap grows at the request of `pid`:
// "heap_ext@<pid in hexadecimal>".
std::string heap_extension_name(ose::PROCESS pid);

// Control process: 0x1820, taken only from the control process's own
// time-out. Takes the signal (*sig is null afterwards). Returns how many
// waiting regions it freed (room that a refused start may now have).
uint32_t vazi_handle_region_tick(ose::SIGNAL** sig);

// The regions waiting for their pool to go, the bytes of all live regions,
// and the bytes they may take: the module's arena when a box gave it one,
// else kModuleRegionLimit. A region that would take the module above its
// limit gets no memory.
uint32_t vazi_pending_regions();
uint32_t vazi_region_bytes();
uint32_t vazi_region_limit();

// Whether [p, p + n) lies inside one live region of the module.
bool vazi_region_holds(const void* p, size_t n);

// ---------------------------------------------------------------------------
// The module heap in a load-module frame

// What the runtime, which lies above the heap, lends it. Until it is bound,
// regions are recorded nowhere and a heap error only ends the caller.
struct HeapBinding {
  // Records the `size` bytes at `pages` (of the module's own slice) as a
  // region of a module started by its frame with the card's memory service
  // "ose_mms": named `name`, owned by `owner`, cache type 0 when `flag` is
  // set (else 2). False when the service refused it or did not answer: the
  // region is not to be used.
  bool (*record_pages)(void* pages, uint32_t size, const char* name, ose::PROCESS owner, bool flag);
  // Takes such a record back (the pages stay the module's).
  void (*forget_pages)(void* pages, ose::PROCESS owner);
  // Raises the heap error event with its text and the address of the block.
  void (*report_error)(const char* text, uint32_t address);
};
void bind_heap(const HeapBinding& binding);

// Whether the frame started the module heap (start_module_heap), and the
// process it did so in, the module's main: its regions are recorded with
// "mms_cleanup" under that process, so that their records go when the module
// dies. Otherwise the module heap and its regions are set up on first use.
extern bool vazi_frame_started;
extern ose::PROCESS region_owner;

// For the load-module frame, before main: takes the module heap (a region of
// VAZI_HEAP_SIZE bytes, 0x10000 without it) and gives the starting process
// and its block the heap ("H") and a client ("A"). False, nothing given,
// when the region cannot be had.
bool start_module_heap();

// Forgets the module heap and its regions, as in a load module that has just
// started (loadmod::reset_module_state).
void forget_module_heap();

}  // namespace loadmod
