// The engine contexts' block managers: "tls_ctx_blk" (types 0 to 2) and
// "fwd_ctx_blk" (types 3 to 6), one context a buffer. Their blocks come
// from the memory service, so a signal may carry a context's address as a
// 32-bit word; `fromWord` takes such a word back only when it names a
// context of one of this manager's blocks.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "duza/fastpath/block_mgr.h"
#include "duza/fastpath/http_context.h"
#include "duza/fastpath/l4fulcrum.h"
#include "duza/fastpath/fpd_engine.h"
#include "duza/fastpath/fpi_engine.h"
#include "duza/fastpath/tls_client.h"
#include "duza/fastpath/tls_glue.h"
#include "duza/fastpath/tls_server.h"
#include "duza/fastpath/xtte_context.h"

namespace duza {

struct fp_GlobalData;

class CtxBlkMgr : public BlockMgr {
 public:
  // Every engine's context fits one buffer.
  static constexpr size_t kContextBytes = std::max(
      {sizeof(xtteContext), sizeof(_httpContext), sizeof(_l4fulcrumContext), sizeof(fpdContext_t), sizeof(fpiContext_t),
       sizeof(tlsgContext_t), sizeof(tlsxContext_t), sizeof(tlssContext_t), sizeof(tlscContext_t)});
  // Contexts in regions of their own: not global, cacheable, no VI.
  void init(fp_GlobalData* globalData, uint32_t bufs, const char* text);
  // A free context set up for `engineType` (in use, state 1, stamped with
  // the time base, then by its engine: initXtteContext); null when the
  // manager has none to give.
  xtteContext* getContext(uint32_t engineType);
  // Gives `ctx` back; false (nothing changes) when it is not one of this
  // manager's contexts in use.
  bool freeContext(xtteContext* ctx);
  // The context whose address is `word`; null for any other word.
  xtteContext* fromWord(uint32_t word) const;
  // `address` as a context of this manager's blocks (in use or not); null
  // for any other address, which is never read.
  xtteContext* contextAt(void* address) const;
  uint32_t inUse() const { return bufsInUse; }

  fp_GlobalData* gd = nullptr;
};

}  // namespace duza
