// What the fast path's frame uses of an engine context of the connection
// engines: its state in its engine's state-transition table, its engine
// type, when it was taken from its pool, its own ring of queued events and
// its in-use flag. The engines add their own state behind it.
#pragma once

#include <cstdint>

#include "duza/fastpath/fp_iq.h"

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
  uint32_t serial = 0;  // set when a GOR handler creates it
  _ctxRegEntry regEntry;
};

// Prints one engine context by its engine type, else "UNKNOWN".
void dumpXtteContextDesc(const xtteContext* ctx);

}  // namespace duza
