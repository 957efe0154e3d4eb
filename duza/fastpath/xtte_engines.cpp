// The stand-in of the TLS client handshake: every event is ignored; its
// context set-up only draws the instance number.
#include "duza/fastpath/xtte_engines.h"

#include <cstdio>
#include <string>

#include "duza/fastpath/fp_global_data.h"

namespace duza {
namespace {

const xtteSttRow kIgnoreAll[] = {{nullptr, nullptr, nullptr}};

}  // namespace

const xtteStt tlscStt = {kIgnoreAll, 1};

namespace {

void draw_instance(xtteContext* ctx, fp_GlobalData* gd) {
  if (gd != nullptr) ctx->serial = gd->nextCtxSerial++;
}

const char* no_state_names(uint32_t /*state*/) { return "(engine not built yet)"; }

const char* tagged_summary(const xtteContext* ctx, char* buffer) {
  std::snprintf(buffer, kXtteInfoTextBytes, "%s(%08x) state=%u", xtte_engineTag(ctx->engineType), unsigned(ctx->serial),
                unsigned(ctx->state));
  return buffer;
}

}  // namespace

void initTlscContext(xtteContext* ctx, fp_GlobalData* gd) { draw_instance(ctx, gd); }
const char* getTlscStateText(uint32_t state) { return no_state_names(state); }
const char* getTlscInfoText(const xtteContext* ctx, char* buffer) { return tagged_summary(ctx, buffer); }

const char* xtte_engineTag(uint32_t type) {
  static const char* const kTags[kXtteEngineTypes] = {"tlsg", "tlss", "tlsc", "http", "l4fulcrum", "fpi", "fpd"};
  return type < kXtteEngineTypes ? kTags[type] : "";
}

}  // namespace duza
