// Memory regions: their records, where their memory comes from, and their
// release once the pool in them is gone.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>

#include "heap_internal.h"
#include "loadmod/heap/memory.h"
#include "loadmod/heap/module_base.h"
#include "ose/arena.h"
#include "ose/bytes.h"
#include "ose/kernel.h"

namespace loadmod {
namespace {

constexpr uint32_t kSlotsPerPage = kPage / sizeof(MMSRegion);
static_assert(sizeof(MMSRegion) == 16);
constexpr ose::OSTIME kReleaseTick = 1000;

struct LiveRegion {
  uint32_t size;
  bool recorded;  // "ose_mms" holds a record of it
};

struct RegionState {
  uint32_t generation = ~0u;  // of the arena slice the records lie in
  uint32_t free_slots = 0;    // free record slots, linked by their link word
  uint32_t slot_pages = 0;    // the counter of "VAZI:MMSRegion-%d"
  uint32_t pending = 0;       // regions waiting for their pool to go
  uint32_t pending_count = 0;
  uint32_t bytes = 0;  // of all live regions
  // The live regions by address.
  std::map<uint32_t, LiveRegion> live;
};
RegionState g_state;

// The module's region state, forgotten when it lies in an earlier arena
// slice (a kernel run before this one).
RegionState& state() {
  if (g_state.generation != ose::arena::slice_generation()) {
    g_state = RegionState{};
    g_state.generation = ose::arena::slice_generation();
  }
  return g_state;
}

MMSRegion* at(uint32_t word) { return ose::fromWord32<MMSRegion>(word); }

// Pages of the module's own arena slice, recorded with "ose_mms" (through
// the runtime) once the load-module frame runs and the card has the service;
// null when the slice has none left or the service refused the record.
// `*recorded` tells whether the service holds a record of them.
void* take_pages(uint32_t size, const char* name, bool flag, bool* recorded) {
  *recorded = false;
  void* pages = ose::arena::alloc_pages(size);
  if (!pages) return nullptr;
  const HeapBinding& runtime = heap_internal::binding();
  ose::PROCESS mms = 0;
  if (!vazi_frame_started || !runtime.record_pages || !ose::in_process() || !ose::hunt("ose_mms", 0, &mms, nullptr))
    return pages;
  *recorded = runtime.record_pages(pages, size, name, region_owner, flag);
  if (*recorded) return pages;
  ose::arena::free_pages(pages, size);
  return nullptr;
}

void give_pages(uint32_t address, uint32_t size, bool recorded) {
  if (recorded) heap_internal::binding().forget_pages(ose::fromWord32(address), region_owner);
  ose::arena::free_pages(ose::fromWord32(address), size);
}

// A free record slot; null when no page for slots can be had.
MMSRegion* take_slot() {
  RegionState& g = state();
  if (!g.free_slots) {
    std::string name = "VAZI:MMSRegion-" + std::to_string(int32_t(++g.slot_pages));
    bool recorded;
    auto* page = static_cast<MMSRegion*>(take_pages(kPage, name.c_str(), true, &recorded));
    if (!page) {
      vazi_puts("VAZI_MMS: Cannot allocate memory for MMSRegions\n");
      return nullptr;
    }
    for (uint32_t i = 0; i < kSlotsPerPage; ++i) {
      page[i].link = g.free_slots;
      g.free_slots = ose::toWord32(&page[i]);
    }
  }
  MMSRegion* slot = at(g.free_slots);
  g.free_slots = slot->link;
  return slot;
}

void give_slot(MMSRegion* r) {
  RegionState& g = state();
  r->link = g.free_slots;
  g.free_slots = ose::toWord32(r);
}

void free_memory(MMSRegion* r) {
  RegionState& g = state();
  if (r->address) {
    auto it = g.live.find(r->address);
    give_pages(r->address, r->size, it != g.live.end() && it->second.recorded);
    if (it != g.live.end()) g.live.erase(it);
    g.bytes -= r->size;
  }
  give_slot(r);
}

void request_tick() {
  ose::SIGNAL* tick = ose::alloc(4, VAZI_REGION_TICK);
  ose::request_tmo(kReleaseTick, &tick);
}

}  // namespace

void heap_internal::forget_region_state() { g_state = RegionState{}; }

MMSRegion* MMSRegion::create(uint32_t size, const char* name, bool flag) {
  RegionState& g = state();
  MMSRegion* r = take_slot();
  if (!r) return nullptr;
  r->link = 0;
  r->pool = 0;
  r->size = (size + kPage - 1) & ~(kPage - 1);
  r->address = 0;
  if (r->size && r->size <= vazi_region_limit() - std::min(g.bytes, vazi_region_limit())) {
    bool recorded = false;
    if (void* memory = take_pages(r->size, name, flag, &recorded)) {
      r->address = ose::toWord32(memory);
      g.live[r->address] = {r->size, recorded};
      g.bytes += r->size;
    }
  }
  return r;
}

void MMSRegion::destroy() {
  RegionState& g = state();
  // A pool whose block is gone and whose buffers are all back no longer
  // exists: its region waits for nothing (a process started again at once
  // may need the room).
  if (!pool || !ose::in_process() || !ose::pool_exists(pool)) {
    free_memory(this);
    return;
  }
  bool first = g.pending == 0;
  link = g.pending;
  g.pending = ose::toWord32(this);
  ++g.pending_count;
  if (first) request_tick();
}

uint32_t vazi_handle_region_tick(ose::SIGNAL** sig) {
  RegionState& g = state();
  bool own = ose::sender(sig) == ose::current_process();
  ose::free_buf(sig);
  if (!own) return 0;
  uint32_t freed = 0;
  uint32_t* link = &g.pending;
  while (*link) {
    MMSRegion* r = at(*link);
    if (ose::pool_exists(r->pool)) {
      link = &r->link;
      continue;
    }
    *link = r->link;
    --g.pending_count;
    free_memory(r);
    ++freed;
  }
  if (g.pending) request_tick();
  return freed;
}

uint32_t vazi_pending_regions() { return state().pending_count; }
uint32_t vazi_region_bytes() { return state().bytes; }

uint32_t vazi_region_limit() {
  const size_t arena = ose::arena_budget();
  return arena ? uint32_t(std::min<size_t>(arena, UINT32_MAX & ~(kPage - 1))) : kModuleRegionLimit;
}

bool vazi_region_holds(const void* p, size_t n) {
  RegionState& g = state();
  if (!ose::arena::contains(p, n)) return false;
  uint32_t a = ose::toWord32(p);
  auto it = g.live.upper_bound(a);
  if (it == g.live.begin()) return false;
  --it;
  return a - it->first <= it->second.size && n <= it->second.size - (a - it->first);
}

}  // namespace loadmod
