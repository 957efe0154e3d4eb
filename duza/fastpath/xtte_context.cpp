// The engine contexts' helpers by engine type: the engines' own set-up,
// texts and printouts, picked from one row per type.
#include "duza/fastpath/xtte_context.h"

#include <cstdio>

#include "duza/fastpath/fpd_engine.h"
#include "duza/fastpath/fpi_engine.h"
#include "duza/fastpath/xtte_engines.h"

namespace duza {
namespace {

// Routes each per-engine call through one table row per engine type, so callers need no switch of
// their own. The table lookups go through engine_of, which gives null for a type outside the
// table, and each function then falls back in its own way: it does nothing, returns a fixed text
// or prints UNKNOWN. A row may leave init and stateText null because both are tested before the
// call, but infoText and dump are called untested, so each row must supply them. The balancing and
// session-ends printers work from their arguments alone.
struct EngineTexts {
  const char* typeText;
  void (*init)(xtteContext* ctx, fp_GlobalData* gd);  // null: set up at accept
  const char* (*stateText)(uint32_t state);           // null: no table
  const char* (*infoText)(const xtteContext* ctx, char* buffer);
  void (*dump)(const xtteContext* ctx, fp_PrintFn print);
};

// Indexed by engine type, so the row order must match the type numbers and the tags in
// xtte_engineTag: row 3 is HTTP here and "http" there.
const EngineTexts kEngines[kXtteEngineTypes] = {
    {"TLS Glue", initTlsgContext, getTlsgStateText, getTlsgInfoText, dumpTlsgContextDesc},
    {"TLS Server", initTlssContext, getTlssStateText, getTlssInfoText, dumpTlssContextDesc},
    {"TLS Client", initTlscContext, getTlscStateText, getTlscInfoText, dumpTlscContextDesc},
    {"HTTP", nullptr, nullptr, getHttpInfoText, dumpHttpContextDesc},
    {"L4FULCRUM", nullptr, nullptr, getL4fulcrumInfoText, dumpL4fulcrumContextDesc},
    {"FTP-I", initFpiContext, getFpiStateText, getFpiInfoText, dumpFpiContextDesc},
    {"FTP-D", initFpdContext, getFpdStateText, getFpdInfoText, dumpFpdContextDesc},
};

const EngineTexts* engine_of(uint32_t type) { return type < kXtteEngineTypes ? &kEngines[type] : nullptr; }

}  // namespace

void initXtteContext(xtteContext* ctx, fp_GlobalData* gd) {
  const EngineTexts* engine = engine_of(ctx->engineType);
  if (engine != nullptr && engine->init != nullptr) engine->init(ctx, gd);
}

const char* getXtteEngineTypeText(uint32_t type) {
  const EngineTexts* engine = engine_of(type);
  return engine != nullptr ? engine->typeText : "UNKNOWN";
}

const char* getXtteStateText(uint32_t type, uint32_t state) {
  const EngineTexts* engine = engine_of(type);
  return engine != nullptr && engine->stateText != nullptr ? engine->stateText(state) : "UNKNOWN";
}

// Callers must use the returned pointer, not the buffer: both bracketed fallbacks are literals,
// and the buffer stays unwritten on those paths.
const char* getXtteInfoText(const xtteContext* ctx, char* buffer) {
  if (buffer == nullptr) return "[NULL Buf!!!]";
  const EngineTexts* engine = engine_of(ctx->engineType);
  if (engine == nullptr) return "[Undefined Engine Type]";
  return engine->infoText(ctx, buffer);
}

void dumpXtteContextDesc(const xtteContext* ctx, fp_PrintFn print) {
  const EngineTexts* engine = engine_of(ctx->engineType);
  if (engine == nullptr) {
    print("UNKNOWN\n");
    return;
  }
  engine->dump(ctx, print);
}

// rsHist must hold at least `tried` entries and is not read when `tried` is 0. With {5, 9} and 2
// the line ends ",rsHist[0]=5,rsHist[1]=9".
void xtte_dumpBalancing(fp_PrintFn print, uint32_t instance, uint32_t vsId, uint32_t sgId, uint32_t rsId, uint32_t ar,
                        const uint32_t* rsHist, uint32_t tried) {
  print("instance=%08x, vsId=%u, sgId=%u, rsId=%u, ar=%u", unsigned(instance), unsigned(vsId), unsigned(sgId),
        unsigned(rsId), unsigned(ar));
  for (uint32_t i = 0; i < tried; ++i) print(",rsHist[%u]=%u", unsigned(i), unsigned(rsHist[i]));
  print("\n");
}

void xtte_dumpSessionEnds(fp_PrintFn print, const char* side, const xtteSessionEnds* ends) {
  if (ends == nullptr) {
    print("%s(closed)\n", side);
    return;
  }
  const uint32_t l = ends->localAddress;
  const uint32_t r = ends->remoteAddress;
  // The top byte is the first octet, so 0xC0A80102 prints as 192.168.1.2. The tlsg pointer is cut
  // to its low 32 bits to fit %08x.
  print("%s(%04u: %u.%u.%u.%u:%u -> %u.%u.%u.%u:%u, tlsg=0x%08x)\n", side, unsigned(ends->id), l >> 24, l >> 16 & 0xFF,
        l >> 8 & 0xFF, l & 0xFF, unsigned(ends->localPort), r >> 24, r >> 16 & 0xFF, r >> 8 & 0xFF, r & 0xFF,
        unsigned(ends->remotePort), unsigned(reinterpret_cast<uintptr_t>(ends->tlsg)));
}

duzaOstringstream& operator<<(duzaOstringstream& out, const xtteContext& ctx) {
  // Without this test an unknown type would still print its serial, behind the empty tag that
  // xtte_engineTag returns.
  if (ctx.engineType >= kXtteEngineTypes) return out;
  char instance[12];
  // Eight hex digits and the terminator take 9 of the 12 bytes; serial 0x1a2b on type 1 comes out
  // as "tlss(00001a2b)".
  std::snprintf(instance, sizeof instance, "%08x", unsigned(ctx.serial));
  return out << xtte_engineTag(ctx.engineType) << "(" << instance << ")";
}

}  // namespace duza
