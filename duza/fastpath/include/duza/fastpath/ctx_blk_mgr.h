// A pool of engine contexts of one size class: the TLS pool (types 0 to 2)
// and the forwarding pool (types 5 and 6). Contexts lie in the arena, so a
// signal may carry a context's address as a 32-bit word; `fromWord` takes
// such a word back only when it names a context of this pool.
//
// So far a fixed set of contexts taken and given back whole; the block
// managers that grow and shrink the pools come with the buffer pools.
#pragma once

#include <cstdint>

#include "duza/fastpath/xtte_context.h"

namespace duza {

class CtxBlkMgr {
 public:
  explicit CtxBlkMgr(uint32_t capacity);
  CtxBlkMgr(const CtxBlkMgr&) = delete;
  CtxBlkMgr& operator=(const CtxBlkMgr&) = delete;
  ~CtxBlkMgr();

  // A free context set up for `engineType` (in use, state 1, stamped with
  // the time base); null when the pool is empty.
  xtteContext* take(uint32_t engineType);
  // Gives `ctx` back; false (nothing changes) when it is not one of this
  // pool's contexts in use.
  bool give(xtteContext* ctx);
  // The context whose arena address is `word`; null for any other word.
  xtteContext* fromWord(uint32_t word) const;
  bool owns(const xtteContext* ctx) const;
  uint32_t inUse() const { return inUse_; }

 private:
  xtteContext* contexts_;
  uint32_t capacity_;
  uint32_t inUse_ = 0;
};

}  // namespace duza
