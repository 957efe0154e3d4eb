// The heaps: blocks in regions, found in free lists by size, split from the
// top and merged with free neighbours; growth by further regions.

#include <algorithm>
#include <iterator>
#include <new>

#include "heap_internal.h"
#include "loadmod/heap/memory.h"
#include "loadmod/heap/module_base.h"
#include "ose/arena.h"
#include "ose/bytes.h"
#include "ose/kernel.h"

namespace loadmod {

using namespace heap_internal;

namespace {

constexpr uint32_t kFreeTag = 0xFE, kUsedTag = 0xB2;
constexpr uint32_t kEndWord = 0xB2000000;
constexpr uint32_t kRegionHead = 16;    // next region, record, 0, 0
constexpr uint32_t kSmallestRest = 33;  // a smaller remainder is not split off
constexpr ose::OSTIME kLockPoll = 10;
constexpr uint32_t kGrowthMin = 16384, kGrowthMax = 0x80000;

// The steps of an allocation and a free, inlined into them: each call they
// save is a fair part of the whole.
#define HEAP_INLINE inline __attribute__((always_inline))

uint32_t tag_of(const uint8_t* block) { return ose::get32(block, 0) >> 24; }
uint32_t size_of(const uint8_t* block) { return ose::get32(block, 0) & 0xFFFFFF; }
void set_header(uint8_t* block, uint32_t tag, uint32_t size) { ose::put32(block, 0, tag << 24 | size); }

void make_free(uint8_t* block, uint32_t size) {
  set_header(block, kFreeTag, size);
  ose::put32(block + size - 4, 0, word(block));
}

void make_used(uint8_t* block, uint32_t size) {
  set_header(block, kUsedTag, size);
  ose::put32(block + size - 4, 0, 0);
}

// Grows `heap` for an allocation of `bytes`; whether it grew.
bool grow(VaziHeap* heap, uint32_t bytes) {
  uint32_t size = heap->growth_size(bytes);
  bool direct = !vazi_frame_started && !vazi_pid;  // no load-module frame: a library's test
  if (direct || in_control_process())
    return heap->add_region(size, heap_extension_name(ose::process_or_none()).c_str());
  if (!vazi_pid) {
    vazi_puts(
        ("DEDIDO " + hex(ose::current_process()) + ": Cannot extend VAZI heap during load module startup.\n").c_str());
    return false;
  }
  ose::SIGNAL* request = ose::alloc(24, VAZI_HEAP_EXTEND);
  ose::put32(request, 8, 1);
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
  handle = state().heaps.add(this);
}

VaziHeap* VaziHeap::create(bool extendable) { return new (std::nothrow) VaziHeap(extendable); }

VaziHeap::~VaziHeap() {
  state().heaps.remove(handle);
  while (regions) {
    uint8_t* region = at(regions);
    regions = ose::get32(region, 0);
    ose::fromWord32<MMSRegion>(ose::get32(region, 4))->destroy();
  }
}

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
  ose::put32(region, 12, 0);
  // A block's size must fit its header: a region rounded up beyond the
  // largest block leaves its last bytes unused.
  uint32_t block_bytes = std::min(record->size - 2 * kRegionHead, kMaxBlock);
  uint8_t* block = region + kRegionHead;
  make_free(block, block_bytes);
  ose::put32(block + block_bytes, 0, kEndWord);
  insert_free(block);
  total += block_bytes;
  regions = record->address;
  return true;
}

void VaziHeap::wait_for(MemoryClient* client) {
  while (holder && holder != client && ose::in_process()) ose::delay(kLockPoll);
}

// ---------------------------------------------------------------------------
// Free lists

uint32_t VaziHeap::free_list_head() const {
  for (uint32_t w = 0; w < std::size(filled); ++w)
    if (filled[w]) return bins[w * 64 + uint32_t(__builtin_ctzll(filled[w]))];
  return word(bins);
}

HEAP_INLINE void VaziHeap::link_free(uint8_t* block, uint32_t bin) {
  uint32_t next = bins[bin];
  ose::put32(block, 4, next);
  ose::put32(block, 8, 0);
  if (next) ose::put32(at(next), 8, word(block));
  bins[bin] = word(block);
  filled[bin / 64] |= uint64_t{1} << (bin % 64);
}

HEAP_INLINE void VaziHeap::unlink_free(uint8_t* block, uint32_t bin) {
  uint32_t next = ose::get32(block, 4);
  uint32_t prev = ose::get32(block, 8);
  if (prev)
    ose::put32(at(prev), 4, next);
  else
    bins[bin] = next;
  if (next) ose::put32(at(next), 8, prev);
  if (!bins[bin]) filled[bin / 64] &= ~(uint64_t{1} << (bin % 64));
}

void VaziHeap::insert_free(uint8_t* block) { link_free(block, bin_of(size_of(block))); }
void VaziHeap::remove_free(uint8_t* block) { unlink_free(block, bin_of(size_of(block))); }

// A free block takes `size` bytes from now on: into the list of that size
// when it is another than its own. Splits and merges mostly keep a large
// block in its bin: two sizes of one span agree in their leading bit and
// the three after it.
HEAP_INLINE void VaziHeap::resize_free(uint8_t* block, uint32_t size) {
  uint32_t old_size = size_of(block);
  uint32_t units = (old_size | size) >> 4;
  bool same_span = units >= kExactBins && ((old_size ^ size) >> 4 >> (28 - __builtin_clz(units))) == 0;
  if (same_span) {
    make_free(block, size);
    return;
  }
  unlink_free(block, bin_of(old_size));
  make_free(block, size);
  link_free(block, bin_of(size));
}

// A free block of at least `need` bytes, or null. Every block of a bin
// above need's own fits; so does every block of an exact bin. In need's own
// bin of a span, its first block is tried.
HEAP_INLINE uint8_t* VaziHeap::fitting(uint32_t need) const {
  uint32_t own = bin_of(need);
  if (own >= kExactBins && bins[own] && size_of(at(bins[own])) >= need) return at(bins[own]);
  uint32_t from = own >= kExactBins ? own + 1 : own;
  uint32_t w = from / 64;
  if (w == std::size(filled)) return nullptr;
  uint64_t bits = filled[w] & (~uint64_t{0} << (from % 64));
  while (!bits) {
    if (++w == std::size(filled)) return nullptr;
    bits = filled[w];
  }
  return at(bins[w * 64 + uint32_t(__builtin_ctzll(bits))]);
}

HEAP_INLINE void* VaziHeap::take(uint32_t need) {
  uint8_t* b = fitting(need);
  if (!b) return nullptr;
  uint32_t size = size_of(b);
  uint32_t rest = (size - need) & ~15u;
  if (rest < kSmallestRest) {
    remove_free(b);
    make_used(b, size);
    used += size;
    return b;
  }
  resize_free(b, rest);
  uint8_t* block = b + rest;
  make_used(block, size - rest);
  used += size - rest;
  return block;
}

void* VaziHeap::allocate(MemoryClient* client, uint32_t bytes) {
  uint64_t need = (uint64_t(bytes) + 39) & ~uint64_t{15};
  if (need > kMaxBlock) return nullptr;
  lock(client);
  sanity_check();
  auto* block = static_cast<uint8_t*>(take(uint32_t(need)));
  unlock(client);
  if (!block && extendable && grow(this, bytes)) {  // its result, found or not, is final
    lock(client);
    block = static_cast<uint8_t*>(take(uint32_t(need)));
    unlock(client);
  }
  return block ? block + kBlockHead : nullptr;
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
  used -= size;
  uint8_t* next = block + size;
  if (tag_of(next) == kFreeTag) {
    remove_free(next);
    size += size_of(next);
  }
  uint32_t before = ose::get32(block - 4, 0);
  if (before) {
    set_header(block, kFreeTag, 0);
    uint8_t* merged = at(before);
    resize_free(merged, size_of(merged) + size);
  } else {
    make_free(block, size);
    insert_free(block);
  }
  unlock(client);
}

}  // namespace loadmod
