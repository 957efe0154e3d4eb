// The header every engine context of the connection engines starts with:
// its state in its engine's state-transition table, its engine type, when it
// was taken from its pool, its out-queue of entries that came too early (the
// ring's operations are the context's generation) and its in-use flag. The
// engines add their own state behind it. Beside it the helpers that pick the
// engine's own texts and initialisation by engine type.
#pragma once

#include <cstddef>
#include <cstdint>

#include "duza/fastpath/fp_iq.h"
#include "duza/fastpath/fp_print.h"
#include "duza/system/util/duza_ostringstream.h"

namespace duza {

enum xtte_EngineType : uint32_t {
  XTTE_TLSG = 0,
  XTTE_TLSS = 1,
  XTTE_TLSC = 2,
  XTTE_HTTP = 3,
  XTTE_L4LB = 4,
  XTTE_FPI = 5,  // FTP control
  XTTE_FPD = 6,  // FTP data
};
inline constexpr uint32_t kXtteEngineTypes = 7;

struct xtteContext;

// A context's link in the context registry, inside the context.
struct _ctxRegEntry {
  uint32_t id = 0;  // connection id
  xtteContext* ctx = nullptr;
  _ctxRegEntry* next = nullptr;
  _ctxRegEntry* prev = nullptr;
};

struct xtteContext {
  uint32_t state = 0;  // 0: finished
  uint32_t engineType = 0;
  uint64_t creationTime = 0;  // time base when taken from its pool
  iqUnblock unblockQ;
  uint32_t inUse = 0;
  uint32_t serial = 0;  // the instance number its engine drew for it
  _ctxRegEntry regEntry;
};

struct fp_GlobalData;

// The engine's own set-up of a context just taken from its pool (the TLS and
// FTP engines draw its instance number from `gd`); the HTTP and layer-4
// engines, and unknown types, set theirs up when they accept the connection.
void initXtteContext(xtteContext* ctx, fp_GlobalData* gd);

// "TLS Glue" ... "FTP-D" by engine type, else "UNKNOWN".
const char* getXtteEngineTypeText(uint32_t type);
// The state's name from the engine's own texts; "UNKNOWN" for the HTTP and
// layer-4 engines, which have no state-transition table, and unknown types.
const char* getXtteStateText(uint32_t type, uint32_t state);

// Room of the buffer getXtteInfoText writes into.
inline constexpr size_t kXtteInfoTextBytes = 256;
// The engine's one-line summary of `ctx` in `buffer` (kXtteInfoTextBytes),
// which it returns; a null buffer gives "[NULL Buf!!!]" without reading the
// context, an unknown type "[Undefined Engine Type]".
const char* getXtteInfoText(const xtteContext* ctx, char* buffer);

// Prints one engine context by its engine type through `print`: the
// engine's own multi-line description; "UNKNOWN" for an unknown type.
void dumpXtteContextDesc(const xtteContext* ctx, fp_PrintFn print);

// The balancing engines' dumps (HTTP, layer 4). Their first line:
// "instance=%08x, vsId=%u, sgId=%u, rsId=%u, ar=%u", ",rsHist[%u]=%u" for
// each of the `tried` servers in `rsHist`, a line end.
void xtte_dumpBalancing(fp_PrintFn print, uint32_t instance, uint32_t vsId, uint32_t sgId, uint32_t rsId, uint32_t ar,
                        const uint32_t* rsHist, uint32_t tried);
// What the dump shows of an open session: its id, both ends, its TLS glue.
struct xtteSessionEnds {
  uint32_t id;
  uint32_t localAddress, localPort;
  uint32_t remoteAddress, remotePort;
  const void* tlsg;
};
// One side's line, `side` "p" or "a":
// "p(0273: 10.0.0.2:80 -> 192.168.1.5:4321, tlsg=0x00000000)\n", or
// "p(closed)\n" without an open session (`ends` null).
void xtte_dumpSessionEnds(fp_PrintFn print, const char* side, const xtteSessionEnds* ends);

// The engine's short tag of the context, "http(<instance>)"; nothing for a
// type above 6.
duzaOstringstream& operator<<(duzaOstringstream& out, const xtteContext& ctx);

}  // namespace duza
