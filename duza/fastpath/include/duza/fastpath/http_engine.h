// The HTTP load-balancing engine (engine type 3): the operations on a
// connection's sessions. A client connection's context holds its client
// session (passive) and opens or reuses a server session (active) for each
// request; the sessions close on their own, with FIN or aborted, the server
// side giving its proxy port back; a request the engine cannot place gets
// its policy's sorry answer; a tunnel splices the two sessions.
//
// Every SessionCmd and SendStreamCmd goes with NoAck and no callback; a
// session's commands go to the TTE, or to the TLS engines (DuZA for the
// session command, the SRP for streams) when a TLS glue context terminates
// its TLS.
#pragma once

#include <cstdint>

#include "duza/fastpath/fp_print.h"
#include "duza/fastpath/http_context.h"
#include "duza/fastpath/scpitable.h"
#include "duza/system/c14vi.h"
#include "duza/system/util/duza_ostringstream.h"

namespace duza {

struct fp_GlobalData;

// The statistics the engine counts, by table.
struct HttpVsStat {
  static constexpr uint32_t CurrentConnections = 0, ResponsesDelivered = 1, RequestsReceived = 2,
                            ResponsesToGoneClients = 3, ClientObjectErrors = 4, Tunnels = 5, Unmatched = 6;
};
struct HttpRsStat {
  static constexpr uint32_t CurrentConnections = 0, CurrentPooled = 1, PooledCreated = 2, RequestsForwarded = 3,
                            ResponsesReceived = 4, ConnectFailures = 5, RequestsRefused = 6, ResponseErrors = 7,
                            ResponsesRedone = 8;
};
struct HttpSgStat {
  static constexpr uint32_t NoServer = 0;
};
struct HttpQpStat {
  static constexpr uint32_t Matched = 0, Sorry = 1, CookieKept = 2, Pooled = 3;
};
struct HttpPpStat {
  static constexpr uint32_t Matched = 0, Sorry = 1, CookieSet = 2;
};

// The sorry action that resets the client.
inline constexpr uint32_t kHttpSorryReset = 3;
// The selection type of a source-sticky choice, never retried.
inline constexpr uint32_t kHttpFulcrumSourceSticky = 5;

void http_initContext(_httpContext* ctx, fp_GlobalData* gd);
// After every event: a held context whose sessions are both closed goes
// back to the connection pool.
void http_postProcess(_httpContext* ctx, fp_GlobalData* gd);

// The entry when it exists and is ACTIVE; null otherwise.
scpitable_VirtualServiceEntry* http_validateVS(_httpContext* ctx, fp_GlobalData* gd, uint32_t id);
scpitable_RequestPolicyEntry* http_validateQP(_httpContext* ctx, fp_GlobalData* gd, uint32_t id);
scpitable_ResponsePolicyEntry* http_validatePP(_httpContext* ctx, fp_GlobalData* gd, uint32_t id);
scpitable_ServiceGroupEntry* http_validateSG(_httpContext* ctx, fp_GlobalData* gd, uint32_t id);
scpitable_RealServiceEntry* http_validateRS(_httpContext* ctx, fp_GlobalData* gd, uint32_t id);

// Frees the session's object the policy engine holds, if any.
void http_activeObjCleanup(_httpContext* ctx, fp_GlobalData* gd);
void http_passiveObjCleanup(_httpContext* ctx, fp_GlobalData* gd);

void http_closeActiveSession(_httpContext* ctx, fp_GlobalData* gd, bool graceful);
void http_closePassiveSession(_httpContext* ctx, fp_GlobalData* gd, bool graceful);
// Opens the server side to `rs` of `sg`: CreateSession2Cmd from the
// client's address, or from a proxy address for a client on the server's
// side of its translation mask and for every pooled connection; answered
// to httpcb_CRSES2R_OpenActiveSession.
void http_openActiveSession(_httpContext* ctx, fp_GlobalData* gd, const scpitable_RealServiceEntry* rs,
                            const scpitable_ServiceGroupEntry* sg);
// One server selection of `type` with `key`, the servers tried held out;
// the chosen server's entry, or null.
scpitable_RealServiceEntry* http_performFulcrum(_httpContext* ctx, fp_GlobalData* gd,
                                                const scpitable_ServiceGroupEntry* sg, uint32_t type, uint32_t key);
void http_performRequestSorryServices(_httpContext* ctx, fp_GlobalData* gd, const scpitable_RequestPolicyEntry* qp);
void http_performResponseSorryServices(_httpContext* ctx, fp_GlobalData* gd, const scpitable_ResponsePolicyEntry* pp);

// The splice, one direction each: client to server, server to client.
void http_tunnelActiveSession(_httpContext* ctx, fp_GlobalData* gd);
void http_tunnelPassiveSession(_httpContext* ctx, fp_GlobalData* gd);
// The end of one direction (user: the global data; user handle: the context).
void httpcb_AUTOSTRR_TunnelActiveSession(C14Vi* vi, void* gd, C14RespWrap* resp, void* ctx);
void httpcb_AUTOSTRR_TunnelPassiveSession(C14Vi* vi, void* gd, C14RespWrap* resp, void* ctx);
// The answer to CreateSession2Cmd (http_flow.cpp): the request goes to
// the new server session, or is retried.
void httpcb_CRSES2R_OpenActiveSession(C14Vi* vi, void* gd_p, C14RespWrap* resp, void* ctx_p);

// "(instance): p(opn:id), a(cls:0000)" into `buffer` (kXtteInfoTextBytes).
const char* getHttpInfoText(const xtteContext* ctx, char* buffer);
// The context's multi-line description through `print`.
void dumpHttpContextDesc(const xtteContext* ctx, fp_PrintFn print);
duzaOstringstream& operator<<(duzaOstringstream& out, const _httpContext& ctx);
duzaOstringstream& operator<<(duzaOstringstream& out, const _httpContext* ctx);
duzaOstringstream& operator<<(duzaOstringstream& out, const _httpSession* session);

}  // namespace duza
