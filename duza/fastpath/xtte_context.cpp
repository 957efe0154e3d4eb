// The engine contexts' helpers by engine type: the engines' own set-up,
// texts and printouts, picked from one row per type.
#include "duza/fastpath/xtte_context.h"

#include <cstdio>

#include "duza/fastpath/fpd_engine.h"
#include "duza/fastpath/fpi_engine.h"
#include "duza/fastpath/xtte_engines.h"

namespace duza {
namespace {

struct EngineTexts {
  const char* typeText;
  void (*init)(xtteContext* ctx, fp_GlobalData* gd);  // null: set up at accept
  const char* (*stateText)(uint32_t state);           // null: no table
  const char* (*infoText)(const xtteContext* ctx, char* buffer);
  void (*dump)(const xtteContext* ctx, fp_PrintFn print);  // null: the one-line form
};

const EngineTexts kEngines[kXtteEngineTypes] = {
    {"TLS Glue", initTlsgContext, getTlsgStateText, getTlsgInfoText, nullptr},
    {"TLS Server", initTlssContext, getTlssStateText, getTlssInfoText, nullptr},
    {"TLS Client", initTlscContext, getTlscStateText, getTlscInfoText, nullptr},
    {"HTTP", nullptr, nullptr, getHttpInfoText, nullptr},
    {"L4FULCRUM", nullptr, nullptr, getL4fulcrumInfoText, nullptr},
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
  if (engine->dump != nullptr) {
    engine->dump(ctx, print);
    return;
  }
  char info[kXtteInfoTextBytes];
  print("%s ctx_p=%p %s inUse=%u\n", engine->typeText, static_cast<const void*>(ctx), engine->infoText(ctx, info),
        unsigned(ctx->inUse));
}

duzaOstringstream& operator<<(duzaOstringstream& out, const xtteContext& ctx) {
  if (ctx.engineType >= kXtteEngineTypes) return out;
  char instance[12];
  std::snprintf(instance, sizeof instance, "%08x", unsigned(ctx.serial));
  return out << xtte_engineTag(ctx.engineType) << "(" << instance << ")";
}

}  // namespace duza
