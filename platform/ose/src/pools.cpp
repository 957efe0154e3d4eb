// Signal pools: size classes carved from the pool's memory, and the
// inspection of buffers that debugging and corruption checks walk.

#include <algorithm>
#include <cstring>

#include "kernel_impl.h"
#include "ose/arena.h"
#include "ose/bytes.h"

namespace ose::detail {
Pool* Kernel::create_pool(const char* name, void* base, size_t size, const OSBUFSIZE* sigsizes, unsigned n,
                          const OSADDRESS* stacks, unsigned nstacks) {
  auto* p = new Pool;
  p->name = name ? name : "";
  // Buffers start 16-byte aligned, so the caller's bytes are too.
  auto start = (reinterpret_cast<uintptr_t>(base) + 15) & ~uintptr_t{15};
  p->base = reinterpret_cast<uint8_t*>(start);
  p->size = size - std::min(size, size_t(start - reinterpret_cast<uintptr_t>(base)));
  std::vector<OSBUFSIZE> classes(sigsizes, sigsizes + std::min(n, 8u));
  std::sort(classes.begin(), classes.end());
  for (OSBUFSIZE c : classes) p->classes[p->nclasses++] = std::max<OSBUFSIZE>(c, 4);
  p->stacksizes.assign(stacks, stacks + std::min(nstacks, 8u));
  p->slot = uint16_t(pool_slots_.size());
  pool_slots_.push_back(p);
  p->id = new_id(Kind::pool, p);
  return p;
}

// A block stops using the pool; a pool that no block uses goes away once its
// last buffer is back.
void Kernel::release_pool_user(Pool* pool) {
  if (--pool->blocks || pool == system_pool_) return;
  pool->dying = true;
  if (!pool->in_use) destroy_pool(pool);
}

void Kernel::destroy_pool(Pool* pool) {
  retire_id(pool->id);
  pool_slots_[pool->slot] = nullptr;
  unpoison_pool_memory(pool->base, pool->carved);
  if (pool->owns_memory) arena::free_pages(pool->base, pool->size);
  delete pool;
}

Pool* Kernel::pool_holding(const void* address) const {
  auto* a = static_cast<const uint8_t*>(address);
  for (Pool* p : pool_slots_)
    if (p && a >= p->base && a < p->base + p->carved) return p;
  return nullptr;
}

// Status of the buffer at `buffer` as get_sig_info reports it.
int Kernel::sig_info(OS_sig_info* info, Pool* pool, OSADDRESS buffer) {
  *info = OS_sig_info{};
  if (buffer == 0) {
    info->next = pool->carved ? reinterpret_cast<OSADDRESS>(signal_of(reinterpret_cast<SigHeader*>(pool->base))) : 0;
    return OS_SIG_WILD_OUTSIDE;
  }
  auto* h = reinterpret_cast<SigHeader*>(buffer - sizeof(SigHeader));
  auto* at = reinterpret_cast<uint8_t*>(h);
  if (at < pool->base || at >= pool->base + pool->carved)
    return pool_holding(at) ? OS_SIG_WILD_IN_POOL : OS_SIG_WILD_OUTSIDE;

  // Walk the buffers to see whether the address is one's: a wild address
  // falls between buffers, a faulty header stops the walk on itself. Walks
  // go forward, so the walk resumes from the last buffer it found.
  size_t target = size_t(at - pool->base);
  size_t off = pool->walk_hint <= target ? pool->walk_hint : 0;
  while (off < target) {
    auto* w = reinterpret_cast<SigHeader*>(pool->base + off);
    if ((w->magic != kSigLive && w->magic != kSigFree) || w->cls >= pool->nclasses) return OS_SIG_WILD_IN_POOL;
    off += buffer_stride(pool->classes[w->cls]);
  }
  if (off != target) return OS_SIG_WILD_IN_POOL;
  pool->walk_hint = off;
  bool sane = (h->magic == kSigLive || h->magic == kSigFree) && h->cls < pool->nclasses &&
              h->capacity == pool->classes[h->cls] && h->pool == pool->slot && h->size <= h->capacity;
  if (!sane) return OS_SIG_BAD_ADMIN;

  size_t next = off + buffer_stride(h->capacity);
  info->next =
      next < pool->carved ? reinterpret_cast<OSADDRESS>(signal_of(reinterpret_cast<SigHeader*>(pool->base + next))) : 0;
  info->sig_no = peek32(h, 0);
  info->owner = h->owner;
  info->sender = h->sender;
  info->addressee = h->addressee;
  info->sig_size = h->size;
  if (h->magic == kSigLive && end_mark_of(h) != kEndMark) return OS_SIG_BAD_ENDMARK;
  return OS_SIG_VALID;
}

}  // namespace ose::detail

// ---------------------------------------------------------------------------

namespace ose {

using detail::kernel;

PROCESS create_pool(const char* name, void* base, OSADDRESS size, const OSBUFSIZE* sigsizes, unsigned nsigsizes,
                    const OSADDRESS* stacksizes, unsigned nstacksizes) {
  auto& k = kernel("create_pool");
  if (!arena::contains(base, size) || nsigsizes == 0) {
    k.report_error(true, OSE_EBAD_PROCESS, OSERRCODE(size));
    return 0;
  }
  return k.create_pool(name, base, size, sigsizes, nsigsizes, stacksizes, nstacksizes)->id;
}

PROCESS get_sig_poolid(PROCESS pid) {
  auto& k = kernel("get_sig_poolid");
  if (detail::Process* p = k.process(pid)) return p->block->pool->id;
  if (detail::Block* b = k.block(pid)) return b->pool->id;
  return 0;
}

bool pool_exists(PROCESS pool) { return kernel("pool_exists").pool(pool) != nullptr; }

std::optional<PoolInfo> get_poolcb(PROCESS pool) {
  detail::Pool* p = kernel("get_poolcb").pool(pool);
  if (!p) return std::nullopt;
  PoolInfo info;
  info.pool = p->id;
  info.name = p->name;
  info.base = reinterpret_cast<OSADDRESS>(p->base);
  info.size = p->size;
  info.sigsizes.assign(p->classes, p->classes + p->nclasses);
  info.stacksizes = p->stacksizes;
  info.used = p->carved;
  info.buffers_in_use = p->in_use;
  return info;
}

// Declared for the tests in ose/test_kernel.h.
void pool_inject_exhaustion_after(PROCESS pool, uint32_t after, uint32_t count) {
  if (detail::Pool* p = kernel("pool_inject_exhaustion").pool(pool)) {
    p->inject = count;
    p->inject_after = count ? after : 0;
  }
}

void pool_inject_exhaustion(PROCESS pool, uint32_t count) { pool_inject_exhaustion_after(pool, 0, count); }

int get_sig_info(OS_sig_info* info, PROCESS pool, OSADDRESS buffer) {
  auto& k = kernel("get_sig_info");
  detail::Pool* p = k.pool(pool);
  if (!p) {
    *info = OS_sig_info{};
    return OS_SIG_WILD_OUTSIDE;
  }
  return k.sig_info(info, p, buffer);
}

}  // namespace ose
