// What the fast path's frame calls of the connection engines and the object
// policy engine: the engines' state-transition tables and the entry points
// of their sessions.
//
// Stand-ins so far: the tables have one state that ignores every event,
// and the entry points count their calls (in xtte_standinCalls) and
// release the response slot as the real ones will. The engines replace
// them.
#pragma once

#include <cstdint>

#include "duza/fastpath/xtte_context.h"
#include "duza/system/c14vi.h"
#include "ose/ose.h"

namespace duza {

struct fp_GlobalData;

// The handlers of one state: a VI response, a queue entry, a signal (given
// the address of the signal pointer; 1 when the handler kept the signal).
using xtteViRespFn = void (*)(C14Vi* vi, C14RespWrap* resp, xtteContext* ctx, fp_GlobalData* gd);
using xtteIqFn = void (*)(const iqEntry* entry, xtteContext* ctx, fp_GlobalData* gd);
using xtteSigFn = int (*)(ose::SIGNAL** sig, xtteContext* ctx, fp_GlobalData* gd);

struct xtteSttRow {
  xtteViRespFn viResp;
  xtteIqFn iqEvent;
  xtteSigFn sigEvent;
};

struct xtteStt {
  const xtteSttRow* rows;
  uint32_t states;
};

extern const xtteStt tlsgStt;
extern const xtteStt tlssStt;
extern const xtteStt tlscStt;
extern const xtteStt fpiStt;
extern const xtteStt fpdStt;

// The handlers of a VI response with its command payload (the response's bytes).
using fpframe_PayloadFn = void (*)(C14Vi* vi, void* userHandle, C14RespWrap* resp, fp_GlobalData* gd,
                                   const uint8_t* payload);

void l4fulcrumcb_INITPARSC_OpenPassiveSession(C14Vi* vi, void* userHandle, C14RespWrap* resp, fp_GlobalData* gd,
                                              const uint8_t* payload);
void srvfloodcb_INITPARSC_OpenPassiveSession(C14Vi* vi, void* userHandle, C14RespWrap* resp, fp_GlobalData* gd,
                                             const uint8_t* payload);

// The FTP port manager of a virtual service: the FTP-data context waiting
// for a data connection on `port`; none so far.
struct FtpPortMgr {
  static xtteContext* find(uint32_t vsId, uint16_t port);
};

class OPE {
 public:
  // Evaluates an object (GETOBJR) of an HTTP service.
  void GetObject(C14RespWrap* resp);
};

// The connection manager of the engines.
class PCM {
 public:
  // Once per periodic tick.
  void maintenance();
};

struct xtte_StandinCalls {
  uint32_t pcmMaintenance = 0;
  uint32_t l4OpenPassive = 0;
  uint32_t srvfloodOpenPassive = 0;
  uint32_t opeGetObject = 0;
};
extern xtte_StandinCalls xtte_standinCalls;

}  // namespace duza
