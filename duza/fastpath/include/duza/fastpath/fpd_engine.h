// The FTP data engine (engine type 6): one context per FTP data connection
// the control engine announces. It opens the one connection the appliance
// opens itself (to the client in active mode, to the server in passive
// mode, once the client has reached its passive port), lets the C14 splice
// the two sessions in both directions and releases both when the transfer
// ends. Its C14 returns come through the frame, with the context as user
// handle.
#pragma once

#include <cstdint>

#include "duza/fastpath/fp_print.h"
#include "duza/fastpath/xtte_context.h"
#include "duza/system/c14vi.h"
#include "duza/system/util/duza_ostringstream.h"

namespace duza {

struct fp_GlobalData;
struct scpitable_VirtualServiceEntry;
struct scpitable_RealServiceEntry;

enum fpdState_t : uint32_t {
  FPD_FINI = 0,
  FPD_INIT = 1,
  FPD_WF_CS_RTN = 2,
  FPD_WF_AS_RTN = 3,
};

// The control engine's messages to a data context (no body).
enum ftpMsg_t : uint32_t {
  CREATE_ACTIVE_CONN = 1024,
  START_PASSIVE_TIMER = 1025,
  // To the control context that handed a data context off: that data
  // connection has ended (body[0] the control context's instance, body[1]
  // the data context's).
  DATA_CONN_ENDED = 1026,
};
duzaOstringstream& operator<<(duzaOstringstream& out, const ftpMsg_t& msg);

// One side of a data connection.
struct ftpdSession_t {
  uint32_t chip;  // 3 (TTE), or 6 (SRP) for an SSL side
  _ctxRegEntry regEntry;
  uint32_t policyOffset;
  uint32_t localIp;
  uint32_t remoteIp;
  uint16_t localPort;
  uint16_t remotePort;
  uint32_t pipPool;
  bool pipAllocated;  // client: a passive port held; server: a proxy address and port held
  uint32_t npHandle;
  uint32_t realm;
};

// Which side the engine opens itself.
enum fpdActiveSide_t : uint32_t {
  FPD_SIDE_NONE = 0,
  FPD_SIDE_CLIENT = 1,  // active mode, "PORT"
  FPD_SIDE_SERVER = 2,  // passive mode, "PASV"
};

struct fpdContext_t : xtteContext {
  bool connected;  // the client's passive data connection has arrived
  bool timerRunning;
  ftpdSession_t client;
  ftpdSession_t server;
  fpdActiveSide_t activeSide;
  uint32_t instance;
  uint32_t dataVsId;
  uint32_t sgId;
  uint32_t rsId;
  uint8_t pendingAutoStreams;
  // The control context that handed this one off, told when it ends (null
  // once told, or when the control context gave it up), and its instance.
  xtteContext* control;
  uint32_t controlInstance;
};

// How long a passive port waits for its client.
inline constexpr uint32_t kFpdPassiveTimeoutUsec = 10'000'000;

// The engine's table `fpdStt`, `initFpdContext`, `getFpdStateText` and
// `getFpdInfoText` are declared with the other engines' in xtte_engines.h.

void fpd_openActiveSession(fpdContext_t* c, fp_GlobalData* gd, ftpdSession_t& side, uint32_t chip, uint32_t peHandle,
                           uint32_t nsHandle);
void fpd_writeSessions(fpdContext_t* c, fp_GlobalData* gd);
void fpd_close(fpdContext_t* c, fp_GlobalData* gd, uint32_t sessionId, bool graceful);
void fpd_abort(fpdContext_t* c, fp_GlobalData* gd);
// What every end shares: the timer cancelled, the passive port (while the
// data service exists) and the proxy port given back, the owned sides
// deregistered, the control context told (DATA_CONN_ENDED), the context
// finished.
void fpd_release(fpdContext_t* c, fp_GlobalData* gd);
// Whether `ctx` is a data context still waiting on its passive port for
// the control connection's client at `clientIp`: another host, or a second
// connection, is not its client.
bool fpd_awaitsClient(const xtteContext& ctx, uint32_t clientIp);
void fpd_fillPeHandle(uint32_t chip, uint32_t srpPeHandle, uint32_t dlePeHandle, uint32_t& pe, uint32_t& peHandle);
bool fpd_validateVS(const scpitable_VirtualServiceEntry* entry);
bool fpd_validateRS(const scpitable_RealServiceEntry* entry);
void fpd_incStat(const fpdContext_t* c, fp_GlobalData* gd, bool failed);
void fpd_incConnect(const fpdContext_t* c, fp_GlobalData* gd);

// Three lines: the mode and sessions, then each side's addresses (the
// engine's form of dumpXtteContextDesc).
void dumpFpdContextDesc(const xtteContext* ctx, fp_PrintFn print);
// "fpd(<instance>) [<client>,<server>]  PASV ".
duzaOstringstream& operator<<(duzaOstringstream& out, const fpdContext_t& c);

}  // namespace duza
