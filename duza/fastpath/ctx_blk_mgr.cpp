// The engine-context pools.
#include "duza/fastpath/ctx_blk_mgr.h"

#include <new>

#include "ose/arena.h"
#include "utils/platinfo.h"

namespace duza {

CtxBlkMgr::CtxBlkMgr(uint32_t capacity)
    : contexts_(static_cast<xtteContext*>(ose::arena::alloc_pages(capacity * sizeof(xtteContext)))),
      capacity_(contexts_ != nullptr ? capacity : 0) {
  for (uint32_t i = 0; i < capacity_; ++i) new (&contexts_[i]) xtteContext();
}

CtxBlkMgr::~CtxBlkMgr() {
  if (contexts_ != nullptr) ose::arena::free_pages(contexts_, capacity_ * sizeof(xtteContext));
}

xtteContext* CtxBlkMgr::take(uint32_t engineType) {
  for (uint32_t i = 0; i < capacity_; ++i) {
    xtteContext& c = contexts_[i];
    if (c.inUse != 0) continue;
    c = xtteContext();
    c.state = 1;
    c.engineType = engineType;
    c.creationTime = utils::gettbr();
    c.inUse = 1;
    c.regEntry.ctx = &c;
    ++inUse_;
    return &c;
  }
  return nullptr;
}

bool CtxBlkMgr::owns(const xtteContext* ctx) const {
  return capacity_ != 0 && ctx >= contexts_ && ctx < contexts_ + capacity_;
}

bool CtxBlkMgr::give(xtteContext* ctx) {
  if (!owns(ctx) || ctx->inUse == 0) return false;
  ctx->inUse = 0;
  --inUse_;
  return true;
}

xtteContext* CtxBlkMgr::fromWord(uint32_t word) const {
  if (capacity_ == 0) return nullptr;
  const uintptr_t base = reinterpret_cast<uintptr_t>(contexts_);
  const uintptr_t at = word;
  if (at < base || at >= base + capacity_ * sizeof(xtteContext)) return nullptr;
  if ((at - base) % sizeof(xtteContext) != 0) return nullptr;
  return &contexts_[(at - base) / sizeof(xtteContext)];
}

}  // namespace duza
