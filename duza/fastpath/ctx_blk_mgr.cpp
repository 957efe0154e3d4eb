// The engine contexts' block managers.
#include "duza/fastpath/ctx_blk_mgr.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <type_traits>

#include "duza/fastpath/http_context.h"

#include "utils/platinfo.h"

namespace duza {

// A context is laid over a buffer again at every take and simply left at
// its release.
static_assert(std::is_trivially_destructible_v<xtteContext>);
static_assert(std::is_trivially_destructible_v<_httpContext>);
static_assert(std::is_trivially_destructible_v<_l4fulcrumContext>);

void CtxBlkMgr::init(fp_GlobalData* globalData, uint32_t bufs, const char* text) {
  gd = globalData;
  initialize(uint32_t(kContextBytes), bufs, text, false, true, nullptr);
}

xtteContext* CtxBlkMgr::getContext(uint32_t engineType) {
  void* buffer = allocBuf();
  if (buffer == nullptr) return nullptr;
  // Zeroed whole: an engine's own part reads as empty until its set-up.
  std::memset(buffer, 0, bufSize);
  auto* c = new (buffer) xtteContext();
  c->state = 1;
  c->engineType = engineType;
  c->creationTime = utils::gettbr();
  c->inUse = 1;
  c->regEntry.ctx = c;
  initXtteContext(c, gd);
  return c;
}

bool CtxBlkMgr::freeContext(xtteContext* ctx) {
  if (ctx == nullptr || !ownsBuffer(ctx) || ctx->inUse == 0) return false;
  ctx->inUse = 0;
  ctx->creationTime = 0;
  freeBuf(ctx);
  return true;
}

xtteContext* CtxBlkMgr::fromWord(uint32_t word) const { return contextAt(reinterpret_cast<void*>(uintptr_t{word})); }

xtteContext* CtxBlkMgr::contextAt(void* address) const {
  return ownsBuffer(address) ? static_cast<xtteContext*>(address) : nullptr;
}

}  // namespace duza
