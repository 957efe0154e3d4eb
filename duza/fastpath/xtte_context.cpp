// The printout of an engine context. Stand-in until the connection engines
// print their own state behind the frame's fields.
#include "duza/fastpath/xtte_context.h"

#include "utils/dbg.h"

namespace duza {

void dumpXtteContextDesc(const xtteContext* ctx) {
  static const char* const kNames[kXtteEngineTypes] = {"TLSG", "TLSS", "TLSC", "HTTP", "L4LB", "FPI", "FPD"};
  if (ctx->engineType >= kXtteEngineTypes) {
    utils::dbgprintf("UNKNOWN\n");
    return;
  }
  utils::dbgprintf("%s ctx_p=%p state=%u serial=%u inUse=%u\n", kNames[ctx->engineType], static_cast<const void*>(ctx),
                   unsigned(ctx->state), unsigned(ctx->serial), unsigned(ctx->inUse));
}

}  // namespace duza
