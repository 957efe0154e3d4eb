// The FTP control engine (engine type 5): one context per FTP control
// connection of an FTP virtual service. It chooses a real service, opens
// the server side (server session and a stream for each side, one macro)
// and relays the dialogue line by line as the DLE cuts it: a line passes
// inside the C14 from its source stream to the other side, except the
// client's PORT command and the server's 227 reply, which are rewritten so
// that the data connection runs through the appliance and handed with a
// new FTP data context (fpd_engine.h) to the data engine. A line that
// arrives while a command is outstanding is held (one at most).
//
// Its C14 returns and the DLE's lines come through the frame with the
// context as user handle, to the handler of the context's state in
// `fpiStt` (xtte_engines.h, beside `initFpiContext`, `getFpiStateText`
// and `getFpiInfoText`).
//
// The macros' words (what the C14 model is to carry out):
// - macro 17, FtpCreSessionCreCreStream2Macro (40 bytes): word 0 Pe
//   (11-8) and RealmId (7-0), word 1 0, NsHandle, PeHandle, NpHandle,
//   SessionId, DestIpAddr, SrcIpAddr, DestPort (31-16) and SrcPort (15-0),
//   SessKey. Its return (code 63): the header's status, then words 2 to 9
//   ClientStat, ClientStreamId, ServerStat, ServerStreamId, ServersessStat,
//   ServersessSessionId, Xus0Stat, ScStat.
// - macro 29, FtpWrSendStreamMacro (28 bytes, the bytes to write behind
//   it): word 0 WsLength (15-0), word 1 0, word 2 the destination chip
//   (31-28), then TrgtSessionId, StreamId, Ssn, Nsn. Its return (code 63):
//   the header's status, then words 2 to 5 WsStat, WsLength, SsStat,
//   SsSessionId.
#pragma once

#include <cstdint>

#include "duza/fastpath/fp_print.h"
#include "duza/fastpath/fpd_engine.h"
#include "duza/fastpath/ftp_line.h"
#include "duza/fastpath/xtte_context.h"
#include "duza/system/c14vi.h"
#include "duza/system/util/duza_ostringstream.h"

namespace duza {

struct fp_GlobalData;
struct scpitable_ServiceGroupEntry;
struct scpitable_RealServiceEntry;

enum fpiState_t : uint32_t {
  FPI_FINI = 0,
  FPI_INIT = 1,
  FPI_IDLE = 2,
  FPI_WF_INITMACRO_RTN = 3,
  FPI_WF_WSMACRO_RTN = 4,
  FPI_WF_SS_RTN = 5,
  FPI_WF_CS_RTN = 6,
  FPI_WF_LASTGOR = 7,
};

// One side of the control connection.
struct ftpSession_t {
  uint32_t chip;         // 3 (TTE), or 6 (SRP) for a side that carries SSL
  uint32_t streamId;     // the stream rewritten lines are written into
  uint32_t writeOffset;  // sequence number of the next byte written there
  _ctxRegEntry regEntry;
  uint32_t policyOffset;  // the DLE program this side's parser runs
  uint32_t localIp;
  uint32_t remoteIp;
  uint16_t localPort;
  uint16_t remotePort;
  bool pipAllocated;  // a proxy address and port held for this side
  uint32_t pipPool;
};

// The rewrite buffer (one buffer of the general pool): what the line is,
// the data context made for it, where it goes, and the rewritten line
// behind the record (`line()`, NUL-terminated, `length` without the NUL).
struct ftp_dataSess_t {
  uint32_t type;  // ftp_lineType
  fpdContext_t* ctx;
  bool toServer;
  uint32_t length;

  char* line() { return reinterpret_cast<char*>(this + 1); }
};
// "[PORT,1len=25] ctx=0x...".
duzaOstringstream& operator<<(duzaOstringstream& out, const ftp_dataSess_t& s);

inline constexpr uint32_t kFpiGorWords = GetObjectRtn::kWords;  // a GetObjectRtn's message
inline constexpr uint32_t kFpiExclusions = 2;

struct fpiContext_t : xtteContext {
  ftpSession_t client;
  ftpSession_t server;
  uint32_t instance;
  uint32_t dataVsId;
  uint32_t vsId;
  uint32_t sgId;
  uint32_t rsId;
  uint32_t npHandle;
  uint32_t realm;
  uint32_t exclusions[kFpiExclusions];  // handed to the selection (none so far)
  uint32_t exclusionCount;
  bool gorPending;  // a line is held
  uint32_t heldGor[kFpiGorWords];
  uint8_t* heldObject;  // a buffer of the general pool
  ftp_dataSess_t* rewriteBuf;
  uint32_t nextState;  // where a pass-through's return leads
  // The connection counted in the virtual service's statistic 0: only a
  // counted one is counted down.
  bool vsCounted;
  // A held line could not be kept: the connection fails once the
  // outstanding command has returned.
  bool failPending;
  // The data connection of the last PORT or 227 while it stands (its
  // context's instance; 0: none), and whether the server has begun a
  // transfer over it (a preliminary 1xx reply has passed).
  uint32_t dataInstance;
  bool transferring;
  // The server's reply that ends that transfer, held until the data
  // connection has closed: a client waiting to accept an active data
  // connection takes a reply before it as a failure, and a server that
  // sends the data itself sends the reply only after its close.
  bool replyDeferred;
  uint32_t deferredGor[kFpiGorWords];
  uint8_t* deferredObject;  // a buffer of the general pool
};

// The handlers of the state table take (VI, response, context, data);
// these are the engine's steps between them.

// The virtual service `vsId` of `c`: the client side's policy offset and
// the data service from it, its first group in `sgId` and `sg`; false when
// the service or the group is missing.
bool fpi_findServices(fpiContext_t* c, fp_GlobalData* gd, uint32_t vsId, uint32_t& sgId,
                      const scpitable_ServiceGroupEntry*& sg);
// Selects the real service into `rsId`; false when none was chosen (-2 and
// -3 count statistic 0 of the group).
bool fpi_performFulcrum(fpiContext_t* c, fp_GlobalData* gd, const scpitable_ServiceGroupEntry* sg, uint32_t type,
                        uint32_t key);
// Sends macro 17 for the server side; false when it could not be sent.
bool fpi_createServerSession(fpiContext_t* c, fp_GlobalData* gd, const scpitable_RealServiceEntry& rs);
// Lets the DLE deliver the next line of `side`.
void fpi_sendRestartParserCmd(fpiContext_t* c, fp_GlobalData* gd, const ftpSession_t& side);
// Handles one line: `gor` the return's message words, `object` the buffer
// it lies in (`room` bytes), given back to the DLE when `giveBack`.
void fpi_idleGorHandler(const uint32_t* gor, fpiContext_t* c, fp_GlobalData* gd, uint8_t* object, uint32_t room,
                        bool giveBack);
// A PORT command or 227 reply in `line`: a data context made ready and the
// rewritten line in a new rewrite buffer; false (nothing held) when it
// cannot be served.
bool fpi_handlePortCommand(fpiContext_t* c, fp_GlobalData* gd, const char* line, const ftp_ctldata_t& ctldata,
                           bool toServer);
bool fpi_handle227(fpiContext_t* c, fp_GlobalData* gd, const char* line, const ftp_ctldata_t& ctldata, bool toServer);
// The C14 actions.
// The listening session for the server's active data connection; false
// when it could not be sent.
bool fpi_sendCreateSess2Cmd(fpiContext_t* c, fp_GlobalData* gd);
void fpi_sendWriteSendMacro(fpiContext_t* c, fp_GlobalData* gd, uint32_t length, bool toServer, const char* text);
void fpi_sendStreamCmd(fpiContext_t* c, fp_GlobalData* gd, const uint32_t* gor);
// The 421 reply to the client, ABOR to the server (each side that exists).
void fpi_sendError(fpiContext_t* c, fp_GlobalData* gd);
void fpi_closeSession(fpiContext_t* c, fp_GlobalData* gd, bool graceful);
void fpi_abort(fpiContext_t* c, fp_GlobalData* gd);
// A line that arrived while a command is outstanding, held or dropped;
// the held line replayed.
void fpi_blockedGorHandler(const C14RespWrap* resp, fpiContext_t* c, fp_GlobalData* gd);
void fpi_processBlockedGor(fpiContext_t* c, fp_GlobalData* gd);
void fpi_finalize(fpiContext_t* c, fp_GlobalData* gd);
// The data context of the rewrite buffer given up (its ports back, its
// sessions deregistered, back to the pool), then the rewrite buffer.
void fpi_finalize_data(fpiContext_t* c, fp_GlobalData* gd);

// Whether a virtual service of application type `type` carries SSL (its
// sessions are the SRP's).
bool ftp_sslAppType(uint32_t type);
// An object nobody here takes (a line of a control connection for which
// no context could be had, an object of a service not configured): its
// buffer back to the DLE and, unless it is the end of one, its session
// aborted and released.
void fpi_dropUnowned(const C14RespWrap* resp, fp_GlobalData* gd);

// Three lines: the sessions, then each side's addresses and stream (the
// engine's form of dumpXtteContextDesc).
void dumpFpiContextDesc(const xtteContext* ctx, fp_PrintFn print);
// "fpi(<instance>) [<client>,<server>] ".
duzaOstringstream& operator<<(duzaOstringstream& out, const fpiContext_t& c);

}  // namespace duza
