// The frame that delivers events to the engine contexts of the connection
// engines: C14 responses from the VI, entries of the two inter-layer rings
// and signals addressed to a context. It finds the context, calls the
// handler that the context's engine and state prescribe, then moves the
// events the context queued for later on to the fast path's unblock ring
// and gives a finished context back to its pool.
//
// Every VI handler here releases the response slot once, on every path.
// Responses are read within their length: a response too short for a word
// it needs is warned and released, nothing else changes.
#pragma once

#include <cstdint>

#include "appmgr/signals/cv_signals.h"
#include "duza/fastpath/fp_global_data.h"
#include "duza/system/c14vi.h"
#include "duza/system/util/duza_ostringstream.h"
#include "ose/ose.h"

namespace duza {

// The context signals: engine type at 8, creation time at 16 (high) and 20
// (low), the context's address at 24.
inline constexpr ose::SIGSELECT kFpContextSignal = 0x904;
inline constexpr ose::SIGSELECT kFpContextSignal2 = appmgr::kCvVerifyAnswer;  // the verifier's answer
inline constexpr uint32_t kFpContextSignalBytes = 28;

// C14 command codes and statuses the frame knows.
inline constexpr uint32_t kC14SesC = 15;
inline constexpr uint32_t kC14InitParsC = 18;
inline constexpr uint32_t kC14SessE = 24;
inline constexpr uint32_t kC14SendStrR = 43;
inline constexpr uint32_t kC14WmuR = 46;
inline constexpr uint32_t kC14SesR = 47;
inline constexpr uint32_t kC14StatNoPktDesc = 5;
inline constexpr uint32_t kC14StatInvalidDfaState = 21;
inline constexpr uint32_t kC14StatRcvLimit = 23;

// Stores the engines' state-transition tables in the global data.
void fpframe_initializeSTT(fp_GlobalData* gd);

// After a handler of `ctx` ran: the context's queued events move to the
// unblock ring when the handler left the context's ring alone (its
// operations still `notedOps`) or the context finished; a finished context
// goes back to its pool.
void fpframe_PostProcess(xtteContext* ctx, fp_GlobalData* gd, uint32_t notedOps);

// The response callback the engines give with their commands (user: the
// global data; user handle: the context).
void fpframe_processViResponse(C14Vi* vi, void* gd, C14RespWrap* resp, void* ctx_p);

// Delivers one entry of the unblock or inter-layer ring.
void fpframe_processIQEvent(const iqEntry* entry, fp_GlobalData* gd);

// Dispatch handler of 0x904 and 0x3606 (the latter only from the certificate
// verifier the peers follow); 1 when the context's handler kept the signal.
int fpframe_processSignalEvent(ose::SIGNAL* sig, void* data);

// GOR callbacks of the SRP and DLE buffer managers (user: the global data).
void fpframe_sppGorHandler(C14Vi* vi, void* gd, C14RespWrap* resp, void* userHandle);
void fpframe_duzaGorHandler(C14Vi* vi, void* data, C14RespWrap* resp, void* userHandle);

// The handlers of the GOR and initial-parser tables.
void fpframe_ftpGorHandler(C14Vi* vi, void* userHandle, C14RespWrap* resp, fp_GlobalData* gd, const uint8_t* payload);
void fpframe_ftpIpcHandler(C14Vi* vi, void* userHandle, C14RespWrap* resp, fp_GlobalData* gd, const uint8_t* payload);
void opecb_GETOBJR(C14Vi* vi, void* userHandle, C14RespWrap* resp, fp_GlobalData* gd, const uint8_t* payload);
fpframe_PayloadFn fpframe_GetGorHandler(uint32_t appType);
fpframe_PayloadFn fpframe_GetIpcHandler(uint32_t appType);

// The VI's per-command callbacks (user: the global data).
void fpframe_initParserCmdDefaultHandler(C14Vi* vi, void* data, C14RespWrap* resp, void* userHandle);
void fpframe_sessionCmdHandler(C14Vi* vi, void* data, C14RespWrap* resp, void* userHandle);
void fpframe_wakeMeUpReturnDefaultHandler(C14Vi* vi, void* data, C14RespWrap* resp, void* userHandle);
void fpframe_sessionEvtDefaultHandler(C14Vi* vi, void* gd, C14RespWrap* resp, void* userHandle);
void fpframe_unknownEvtDefaultHandler(C14Vi* vi, void* data, C14RespWrap* resp, void* userHandle);

// "Message:" and the return message's words, for traces.
void fpframe_printMessage(duzaOstringstream& out, const C14RespWrap* resp);
// The slice warning with source "fpframe".
void fpframe_warn(const char* text);

// The entry's message text by class, then " [0x" source " -> 0x" destination "]".
duzaOstringstream& operator<<(duzaOstringstream& out, const iqEntry& entry);

}  // namespace duza
