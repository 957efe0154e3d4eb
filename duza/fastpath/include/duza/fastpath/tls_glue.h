// The TLS record engine (`tlsg`, engine type 0): one context for each SSL
// session the C14's record processor (SRP) terminates. It takes the records
// the SRP hands up (handshake messages, alerts, anything unexpected), passes
// them to the handshake engine bound above it, restarts the SRP's parser as
// that engine asks, and ends the session with session commands.
#pragma once

#include <cstdint>

#include "duza/fastpath/tls_base.h"
#include "duza/fastpath/xtte_context.h"
#include "duza/system/c14vi.h"

namespace duza {

struct fp_GlobalData;

enum tlsgState_t : uint32_t {
  TLSG_FINI = 0,
  TLSG_INIT = 1,
  TLSG_IDLE = 2,
  TLSG_WF_RS_RTN = 3,
  TLSG_WF_WSMACRO_RTN = 4,
  TLSG_WF_WSSRMACRO_RTN = 5,
  TLSG_WF_ALERTFIN = 6,
  TLSG_WF_DUZA = 7,
  TLSG_WF_CTX_INSTALL = 8,
};
inline constexpr uint32_t kTlsgStates = 9;

enum tlsgContextType_t : uint32_t { TLSG_SERVER_SIDE = 0, TLSG_CLIENT_SIDE = 1 };

// Its instance number is the base's `serial`, its registry entry the
// base's, keyed by `sid`.
struct tlsgContext_t : xtteContext {
  uint32_t contextType;
  uint32_t sid;     // the C14 session
  bool registered;  // under `sid` in the context registry
  uint32_t hfnSid;  // the HIFN's session
  xtteContext* upstream;
  bool cryptoCtxInstalled;
  bool duzaBound;                   // the application side is bound: data flows
  uint32_t ctlStreamId;             // the SPP's transmit stream
  uint32_t seqNo;                   // the next sequence number in it
  bool srpParsing;                  // the SRP parses the receive direction
  uint8_t* gorBuffer;               // a handshake message being read in full
  bool validCcs, finRcvd, rstRcvd;  // of that read
  bool adec;                        // the ADEC of the application side's release
  bool sendAlertRequested;
  tlsAlert alert;
  bool errored;  // no more data is received or written
  bool enableAppTx, enableAppRx;
  uint32_t peHandle;
  uint32_t numPolls;     // looks left at the HIFN's installation
  uint8_t* hifnCtx;      // the bulk context being installed
  uint8_t* writeBack;    // the HIFN's write-back area of that installation
  uint8_t* writeBuffer;  // what a write macro sends, given back at its return
  // A GetObjectRtn that came while a write macro was outstanding, handled
  // at the macro's return.
  bool gorBlocked;
  uint32_t blockedGorBytes;
  uint8_t blockedGor[64];
};

// A SessionCmd to the SRP for the session (no acknowledge); the alert's
// bits only when `sendAlert` and `alert` is given.
void tlsg_sendSessionCmd(tlsgContext_t* ctx, fp_GlobalData* gd, bool sendFin, bool sendRst, bool finRcvd, bool rstRcvd,
                         bool sendAlert, const tlsAlert* alert, bool release, bool adec, bool abort, bool discard);
// The state to go on in: idle while a handshake engine is bound or the SRP
// parses; otherwise the session is released and the context finished.
uint32_t tlsg_evaluateIdleState(tlsgContext_t* ctx, fp_GlobalData* gd);
// Hands the bulk context in `buffer` (a general-pool buffer, this engine's
// from now on) to the HIFN for session `hfnSid`; false (the buffer given
// back) when it cannot be installed.
bool tlsg_installBulkCtx(tlsgContext_t* ctx, fp_GlobalData* gd, uint8_t* buffer, uint32_t hfnSid, uint32_t suite,
                         uint32_t proto, bool isServer);
// Reports an error of `type` (`code` an SslObjResult for the SRP's), asks
// the handshake engine to close, and answers the state to go on in.
uint32_t tls_errHandler(tlsgContext_t* ctx, fp_GlobalData* gd, const char* text, const char* function,
                        tlsgErrorType_t type, uint32_t code, const C14RespWrap* gor);

}  // namespace duza
