// The layer-4 load-balancing engine (engine type 4): for every client
// connection the TTE accepts on a layer-4 virtual service it chooses a real
// service, opens the server connection (retrying another server when it is
// refused) and lets the C14 splice the two in both directions until each
// side ends. Its contexts take their C14 returns through callbacks of their
// own, with the context as user handle.
#pragma once

#include <cstdint>

#include "duza/fastpath/xtte_context.h"
#include "duza/system/c14vi.h"
#include "duza/system/util/duza_ostringstream.h"

namespace duza {

struct fp_GlobalData;

inline constexpr uint32_t kL4SessionOpen = 0x1;
inline constexpr uint32_t kL4SessionPip = 0x2;              // the local port is a proxy pool's
inline constexpr uint32_t kL4SessionAsActive = 0x10000000;  // an auto-stream reads from it

struct _l4Session {
  uint32_t flags;
  _ctxRegEntry registration;
  xtteContext* tlsg_p;  // its TLS glue context, if any
  uint32_t autodec;     // closing must drop the stream's use count
  uint32_t localAddress;
  uint16_t localPort;
  uint32_t remoteAddress;
  uint32_t remotePort;
  uint32_t pipPid;
};

inline constexpr uint32_t kL4RetryHistory = 2;  // a group retries at most twice

struct _l4fulcrumContext : xtteContext {
  uint32_t selectionFlags;  // bit 0: the last selection chose a server
  uint32_t vsId;
  uint32_t sgId;
  uint32_t rsId;
  uint32_t ar;  // attempts remaining
  uint32_t rsHist[kL4RetryHistory];
  uint32_t rsHistCount;
  _l4Session* active;   // the server side
  _l4Session* passive;  // the client side
  _l4Session activeSession;
  _l4Session passiveSession;
  uint32_t instance;
};

// The accept handler of layer-4 services (types 1 and 2).
void l4fulcrumcb_INITPARSC_OpenPassiveSession(C14Vi* vi, void* userHandle, C14RespWrap* resp, fp_GlobalData* gd,
                                              const uint8_t* payload);
void l4fulcrumcb_CRSES2R_OpenActiveSession(C14Vi* vi, void* user, C14RespWrap* resp, void* userHandle);
void l4fulcrumcb_AUTOSTRR_WriteActiveSession(C14Vi* vi, void* user, C14RespWrap* resp, void* userHandle);
void l4fulcrumcb_AUTOSTRR_WritePassiveSession(C14Vi* vi, void* user, C14RespWrap* resp, void* userHandle);

// "(<instance>): p(opn:<id>), a(cls:0000)" in `buffer` (kXtteInfoTextBytes).
const char* getL4fulcrumInfoText(const xtteContext* ctx, char* buffer);
// The context's multi-line description through `print`: the balancing
// line, then the client ("p") and the server ("a") session.
void dumpL4fulcrumContextDesc(const xtteContext* ctx, fp_PrintFn print);
// "l4fulcrum(<instance>)         ".
duzaOstringstream& operator<<(duzaOstringstream& out, const _l4fulcrumContext& ctx);

}  // namespace duza
