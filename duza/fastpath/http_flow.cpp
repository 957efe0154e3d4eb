// The HTTP engine's request and response flow: a client connection from
// the policy engine's NewSessionCmd, each request read and judged, placed
// on a server (persistence, retries, sorry answers, pooled connections),
// its response read, judged and delivered, the server session kept idle,
// pooled or closed. The phase of a connection is the reply it awaits; at
// most one request of the policy engine or the C14 is outstanding per
// connection, except the two directions of a tunnel.
#include <string>

#include "duza/fastpath/fp_global_data.h"
#include "duza/fastpath/http_engine.h"
#include "duza/fastpath/xtte_faults.h"
#include "hw/api/c14_message.h"
#include "l4_commands.h"
#include "ose/arena.h"
#include "ose/bytes.h"

namespace duza {
namespace {

constexpr uint32_t kEstablished = 1;
constexpr uint32_t kFinRcv = 3;
constexpr uint32_t kDleChip = 2;
constexpr uint32_t kSrpChip = 6;
constexpr uint32_t kTteChip = 3;
// Request policy actions, response policy actions, persistence types.
constexpr uint32_t kQpaForward = 0, kQpaSorry = 1;
constexpr uint32_t kPpaReturn = 0, kPpaSorry = 1, kPpaRetry = 2;
constexpr uint32_t kStickyFieldHash = 1, kStickyFieldMatch = 2, kStickySrcAddress = 3, kStickySwitchCookie = 4;
constexpr uint32_t kFulcrumSwitchCookie = 6, kFulcrumFieldHash = 7, kFulcrumFieldMatch = 8;
// The in-line health-check failure types the flow reports.
constexpr uint32_t kShcRefused = 0, kShcNoAnswer = 1, kShcBadAnswer = 2;

// Accepts null, so callers can test ctx->active without checking it first. HTTP_SESS_OPEN is set
// once the session exists on the chip, so a server session still being created does not count as
// open.
bool is_open(const _httpSession* s) { return s != nullptr && (s->flags & HTTP_SESS_OPEN) != 0; }
// A request on a kept server session that may go again on a new one when
// that session fails before the response's first byte.
bool resendable(const _httpContext* ctx) {
  // Needs both sessions attached. HTTP_SESS_KEPT is set in delivered() when a server session
  // outlives a response, and a newly opened session starts with its flags at 0.
  return (ctx->active->flags & HTTP_SESS_KEPT) != 0 && ctx->passive->repeatable != 0;
}
uint8_t over_tls(const _httpSession* s) { return s->tlsg_p != nullptr ? 1 : 0; }
// The word sent with each command; reply_context turns it back into the context when the reply
// comes.
uint32_t word_of(const _httpContext* ctx) { return ose::arena::toWord32(ctx); }

void error_line(int line, const std::string& text) { fp::fp_errorLine("http", line, text.c_str()); }

// A client refused for want of one of the engine's buffers (an evaluation
// context, an HTTP context, a server session): counted among its virtual
// service's client read failures, which the operator's statistics show, and
// logged a line a second at most, each telling the refusals since the last:
// a flood beyond the engine's buffers must not flood the log too.
void refuse_client(fp_GlobalData* gd, uint32_t vsId, int line, const std::string& why) {
  // The first refusal is logged at once because told is still 0. If 500 more follow within the
  // second they are only counted, and the next one after it logs 501 since the last line and 502
  // in total.
  constexpr ose::OSTICK kLineMs = 1000;
  scpivs_incStat(vsId, HttpVsStat::ClientObjectErrors, gd);
  ClientRefusals& r = gd->clientRefusals;
  ++r.refused;
  const ose::OSTICK now = ose::get_ticks();
  if (r.told != 0 && now - r.toldAt < kLineMs) return;
  const std::string count = std::to_string(r.refused - r.told) + " refused since the last line, " +
                            std::to_string(r.refused) + " since the engine started";
  fp::fp_warnLine("http", line, (why + " (" + count + ")").c_str());
  r.told = r.refused;
  r.toldAt = now;
}

void close_both(_httpContext* ctx, fp_GlobalData* gd, bool graceful) {
  http_closePassiveSession(ctx, gd, graceful);
  http_closeActiveSession(ctx, gd, graceful);
}

// The context a reply of the policy engine is for; null (warned) when its
// word names no HTTP context in use.
_httpContext* reply_context(uint32_t userContext, uint32_t passThrough, fp_GlobalData*& gd) {
  // gd is an output, set before the context is checked. On a null return the callers leave at
  // once, without http_postProcess, since there is no context to finish.
  gd = ose::arena::fromWord32<fp_GlobalData>(passThrough);
  xtteContext* ctx = gd->fwdContexts.fromWord(userContext);
  if (ctx == nullptr || ctx->inUse == 0 || ctx->engineType != XTTE_HTTP) {
    fp::fp_warnLine("http", __LINE__, "Reply for no HTTP context: dropped");
    return nullptr;
  }
  // The downcast is valid only because engineType was checked above: the same table holds contexts
  // of other engines.
  return static_cast<_httpContext*>(ctx);
}

// The context a C14 return is for (its user handle); null (warned) when it
// is no HTTP context in use.
_httpContext* return_context(fp_GlobalData* gd, void* handle) {
  xtteContext* ctx = gd->fwdContexts.contextAt(handle);
  if (ctx == nullptr || ctx->inUse == 0 || ctx->engineType != XTTE_HTTP) {
    fp::fp_warnLine("http", __LINE__, "C14 return for no HTTP context: dropped");
    return nullptr;
  }
  return static_cast<_httpContext*>(ctx);
}

void free_obj(fp_GlobalData* gd, uint32_t handle, uint32_t session, uint32_t userContext) {
  MFP::FreeObjCmd cmd;
  cmd.handle = handle;
  cmd.session = session;
  // No reply function is given, so nothing in the flow waits for this command or learns its
  // outcome.
  cmd.viSendCb(&gd->mfp, nullptr, userContext);
}

// Shared by both directions: the session supplies the id, the policy offset to judge by and the
// TLS choice, so all three must be set before the first read.
void rx_obj(_httpContext* ctx, fp_GlobalData* gd, uint32_t handle, const _httpSession* s, MFP::ReplyFn reply) {
  MFP::RxObjCmd cmd;
  cmd.handle = handle;
  cmd.session = s->id();
  cmd.policyOffset = s->policyOffset;
  cmd.ssl = over_tls(s);
  cmd.viSendCb(&gd->mfp, reply, word_of(ctx));
}

void tx_obj(_httpContext* ctx, fp_GlobalData* gd, MFP::TxObjCmd& cmd, MFP::ReplyFn reply) {
  cmd.viSendCb(&gd->mfp, reply, word_of(ctx));
}

// The callbacks form a ring, hence the declarations ahead of their definitions. A request is read
// from the client, transformed and written to the server; the response is read, transformed and
// written to the client; then the next request is read. Each step sends one command and returns,
// and its callback picks the next step.
void httpcb_RXOBJR_ReadPassiveSession(MFP* mfp, uint32_t userContext, MFP::Message* reply, uint32_t passThrough);
void httpcb_RXOBJR_ReadActiveSession(MFP* mfp, uint32_t userContext, MFP::Message* reply, uint32_t passThrough);
void httpcb_TXOBJR_TransformPassiveObject(MFP* mfp, uint32_t userContext, MFP::Message* reply, uint32_t passThrough);
void httpcb_TXOBJR_TransformActiveObject(MFP* mfp, uint32_t userContext, MFP::Message* reply, uint32_t passThrough);
void httpcb_TXOBJR_WriteActiveSession(MFP* mfp, uint32_t userContext, MFP::Message* reply, uint32_t passThrough);
void httpcb_TXOBJR_WritePassiveSession(MFP* mfp, uint32_t userContext, MFP::Message* reply, uint32_t passThrough);

void http_readPassiveSession(_httpContext* ctx, fp_GlobalData* gd) {
  // A client read starts with handle 0, whereas the server read below passes the handle of the
  // request being answered.
  rx_obj(ctx, gd, 0, ctx->passive, httpcb_RXOBJR_ReadPassiveSession);
}

void http_readActiveSession(_httpContext* ctx, fp_GlobalData* gd) {
  rx_obj(ctx, gd, ctx->passive->curObj, ctx->active, httpcb_RXOBJR_ReadActiveSession);
}

// First of two passes over the request: xmit is 0, so this one rewrites the object and
// http_writeActiveSession sends it afterwards. Keep-alive towards the server is asked for whatever
// the client wanted, and a cookie is never set on a request.
void http_transformPassiveObject(_httpContext* ctx, fp_GlobalData* gd) {
  MFP::TxObjCmd cmd;
  cmd.handle = ctx->passive->curObj;
  cmd.xmit = 0;
  cmd.forceconnection = (ctx->flags & HTTP_CTX_MUX) != 0;
  cmd.forcekeepalive = 1;
  cmd.setcookie = 0;
  cmd.sslcipher = ctx->cipher;
  tx_obj(ctx, gd, cmd, httpcb_TXOBJR_TransformPassiveObject);
}

// dofree is set only when no further attempt can need the object. With a retryCount of 2, ar
// starts at 3, so the request is held through the first two attempts and released with the third,
// when ar is 1, unless that attempt runs on a kept session and is resendable.
void http_writeActiveSession(_httpContext* ctx, fp_GlobalData* gd) {
  MFP::TxObjCmd cmd;
  cmd.handle = ctx->passive->curObj;
  cmd.session = ctx->passive->id();
  cmd.tgtSession = ctx->active->id();
  cmd.xmit = 1;
  cmd.ssl = over_tls(ctx->active);
  // A kept session's server may have closed meanwhile: a request that may
  // be sent again stays held for that.
  cmd.dofree = ctx->ar == 1 && !resendable(ctx);
  cmd.waitForAck = 0;
  tx_obj(ctx, gd, cmd, httpcb_TXOBJR_WriteActiveSession);
}

// The service entry is looked up by id because it may have left the tables since the request was
// placed; the cookie's rshash is then 0. Keep-alive is forced only when both the client and the
// server agreed to it.
void http_transformActiveObject(_httpContext* ctx, fp_GlobalData* gd) {
  const bool setCookie = (ctx->flags & HTTP_CTX_SET_COOKIE) != 0;
  if (setCookie) scpipp_incStat(ctx->active->policyId, HttpPpStat::CookieSet, gd);
  const scpitable_RealServiceEntry* rs = gd->tables.getRS(ctx->rsId);
  MFP::TxObjCmd cmd;
  cmd.handle = ctx->active->curObj;
  cmd.xmit = 0;
  cmd.forceconnection = (ctx->flags & HTTP_CTX_MUX) != 0;
  cmd.forcekeepalive = ctx->passive->keepalive != 0 && ctx->active->keepalive != 0;
  cmd.setcookie = setCookie;
  cmd.rshash = rs != nullptr ? rs->smcKey : 0;
  tx_obj(ctx, gd, cmd, httpcb_TXOBJR_TransformActiveObject);
}

// The response is released as it is sent, since no path sends it a second time. Unlike the write
// to the server, this one sets waitForAck.
void http_writePassiveSession(_httpContext* ctx, fp_GlobalData* gd) {
  MFP::TxObjCmd cmd;
  cmd.handle = ctx->active->curObj;
  cmd.session = ctx->active->id();
  cmd.tgtSession = ctx->passive->id();
  cmd.xmit = 1;
  cmd.dofree = 1;
  cmd.waitForAck = 1;
  cmd.ssl = over_tls(ctx->passive);
  tx_obj(ctx, gd, cmd, httpcb_TXOBJR_WritePassiveSession);
}

// A pooled session of the connection's key made its server session.
bool take_pooled(_httpContext* ctx, fp_GlobalData* gd) {
  _httpSession* s = gd->pcm.getSession(ctx->vsId, ctx->sgId, ctx->rsId);
  if (s == nullptr) return false;
  // A pooled session was deregistered when it was given up, so it must be bound to its new context
  // and registered again before use. Its registration id is still the one set at its creation.
  s->registration.ctx = ctx;
  gd->contextRegistry.registerContext(&s->registration);
  ctx->active = s;
  return true;
}

// The server of a kept session closed or reset it while it waited (its
// keep-alive timeout) and the request got no byte of an answer: when the
// request may be sent twice, the session ends and the request goes to the
// same server on a new one, neither a server error nor a retry (the new
// session is not kept, so this happens once). False: not resent.
bool resent(_httpContext* ctx, fp_GlobalData* gd) {
  if (!resendable(ctx)) return false;
  // resendable reads ctx->active, so it has to be asked before this close.
  http_closeActiveSession(ctx, gd, false);
  const scpitable_ServiceGroupEntry* sg = http_validateSG(ctx, gd, ctx->sgId);
  const scpitable_RealServiceEntry* rs = http_validateRS(ctx, gd, ctx->rsId);
  if (sg == nullptr || rs == nullptr) {
    // The caller still gets true here: the request has been dealt with by ending the connection,
    // and a retry on top of that would work on closed sessions.
    close_both(ctx, gd, false);
  } else if ((ctx->flags & HTTP_CTX_MUX) != 0 && take_pooled(ctx, gd)) {
    http_writeActiveSession(ctx, gd);
  } else {
    http_openActiveSession(ctx, gd, rs, sg);
  }
  return true;
}

// Both sessions must be open, and the callers clean up the objects they hold first. The server
// side is joined before the client side.
void start_tunnel(_httpContext* ctx, fp_GlobalData* gd) {
  http_tunnelActiveSession(ctx, gd);
  http_tunnelPassiveSession(ctx, gd);
}

// Works from the ids in the context, not from the session, so it may follow
// http_closeActiveSession. It must come before a new server is selected, while rsId still names
// the one that failed.
void health_failure(_httpContext* ctx, fp_GlobalData* gd, uint32_t type) {
  gd->fulcrum.ilShcFailure(ctx->sgId, ctx->rsId, FailureType(type));
}

void http_attemptRetry(_httpContext* ctx, fp_GlobalData* gd);

scpitable_RealServiceEntry* http_selectRealService(_httpContext* ctx, fp_GlobalData* gd,
                                                   const scpitable_RequestPolicyEntry* qp,
                                                   const scpitable_ServiceGroupEntry* sg) {
  const _httpSession* p = ctx->passive;
  // Without a valid hash in the request, the cookie and field cases skip their lookup and fall
  // through to the group's own balancing at the end.
  const bool hashed = p->stickyHashValid != 0;
  scpitable_RealServiceEntry* rs = nullptr;
  switch (qp->persistType) {
    case kStickySwitchCookie:
      if (hashed && (rs = http_performFulcrum(ctx, gd, sg, kFulcrumSwitchCookie, p->stickyHash)) != nullptr) {
        // The client already holds a cookie that leads to this server, so the response need not
        // set one. If the lookup fails, the flag stays and the client gets a cookie for the server
        // chosen instead.
        ctx->flags &= ~HTTP_CTX_SET_COOKIE;
        scpiqp_incStat(p->policyId, HttpQpStat::CookieKept, gd);
      }
      break;
    case kStickyFieldMatch:
      if (hashed) rs = http_performFulcrum(ctx, gd, sg, kFulcrumFieldMatch, p->stickyHash);
      break;
    case kStickyFieldHash:
      if (hashed) rs = http_performFulcrum(ctx, gd, sg, kFulcrumFieldHash, p->stickyHash);
      break;
    case kStickySrcAddress:
      // The mask decides how many clients share a server. With srcAddrMask 0xFFFFFF00, 0x0A01024D
      // and 0x0A0102F0 both become 0x0A010200 and are looked up with the same key.
      rs = http_performFulcrum(ctx, gd, sg, kHttpFulcrumSourceSticky, p->remoteAddress & qp->srcAddrMask);
      break;
    default: break;
  }
  return rs != nullptr ? rs : http_performFulcrum(ctx, gd, sg, sg->fulcrumType, 0);
}

// Whether the attached server session may carry the request, by the
// request's persistence.
bool keeps_server(_httpContext* ctx, fp_GlobalData* gd, const scpitable_RequestPolicyEntry* qp) {
  const _httpSession* p = ctx->passive;
  const bool hashed = p->stickyHashValid != 0;
  switch (qp->persistType) {
    case kStickyFieldHash:
    // These two types select afresh for each request, so place_request closes the attached session
    // even if the same server is chosen again.
    case kStickySrcAddress: return false;
    case kStickyFieldMatch: return hashed && gd->fulcrum.verifyHash(ctx->sgId, p->stickyHash, ctx->rsId, RS_HASH_MATCH);
    case kStickySwitchCookie:
      // Returning false leaves HTTP_CTX_SET_COOKIE as it was, so a client moved to another server
      // can be given a new cookie.
      if (!hashed || !gd->fulcrum.verifyHash(ctx->sgId, p->stickyHash, ctx->rsId, RS_HASH_COOKIE)) return false;
      ctx->flags &= ~HTTP_CTX_SET_COOKIE;
      scpiqp_incStat(p->policyId, HttpQpStat::CookieKept, gd);
      return true;
    // The request policy may have named another group than the last request did, so even without
    // persistence the attached server is checked against ctx->sgId, with its own id standing in
    // for the hash.
    default: return gd->fulcrum.verifyHash(ctx->sgId, ctx->rsId, ctx->rsId, RS_HASH_RSID);
  }
}

// Counts an object's scan or processing error.
void count_object_error(fp_GlobalData* gd, uint32_t status) {
  if (status == C14StatCode::OBJPROCERR) {
    xtte_countFault(gd, DFA_GETOBJR_OBJPROCERR, TRIGGER_OBJ_PROC_ERR);
  } else {
    xtte_countFault(gd, DFA_GETOBJR_OBJSCANERR, TRIGGER_OBJ_SCAN_ERR);
  }
}

// Whether the request can be placed; otherwise the connection is dealt
// with by its status.
bool request_usable(_httpContext* ctx, fp_GlobalData* gd, const MFP::RxObjRtn& rtn) {
  switch (rtn.statCode) {
    case C14StatCode::OK:
      // An OK status is not enough: an empty read or a client session no longer established ends
      // the connection here, without counting an error.
      if (rtn.empty == 0 && rtn.sessStat == kEstablished) return true;
      close_both(ctx, gd, false);
      return false;
    case C14StatCode::OBJPROCERR:
    case C14StatCode::OBJSCANERR:
      count_object_error(gd, rtn.statCode);
      scpivs_incStat(ctx->vsId, HttpVsStat::ClientObjectErrors, gd);
      close_both(ctx, gd, false);
      return false;
    // Handled like an object error, but with its own fault code and no trigger.
    case C14StatCode::RCVLIMIT:
      xtte_countFault(gd, DFA_GETOBJR_RCVLIMIT, TRIGGER_NONE);
      scpivs_incStat(ctx->vsId, HttpVsStat::ClientObjectErrors, gd);
      close_both(ctx, gd, false);
      return false;
    default: xtte_unexpectedStatus(gd, "http", __LINE__, rtn.statCode); return false;
  }
}

// The request goes to its attached server, or to one selected now.
void place_request(_httpContext* ctx, fp_GlobalData* gd, const scpitable_RequestPolicyEntry* qp,
                   const scpitable_ServiceGroupEntry* sg) {
  const bool tunnel = (ctx->flags & HTTP_CTX_TUNNEL) != 0;
  // A request that cannot be retried never goes over a reused connection.
  if (is_open(ctx->active) && (!keeps_server(ctx, gd, qp) || ctx->ar == 1)) http_closeActiveSession(ctx, gd, false);
  // Asked again because the line above may have closed the session; one that is still open now
  // carries the request.
  if (is_open(ctx->active)) {
    if (tunnel) {
      // A tunnel request is not transformed or written to the server: its object is given up and
      // the two sessions are joined directly.
      http_passiveObjCleanup(ctx, gd);
      start_tunnel(ctx, gd);
    } else {
      http_transformPassiveObject(ctx, gd);
    }
    return;
  }
  const scpitable_RealServiceEntry* rs = http_selectRealService(ctx, gd, qp, sg);
  // No server could be chosen, so the policy's sorry answer is given while the request object is
  // still held.
  if (rs == nullptr) {
    http_performRequestSorryServices(ctx, gd, qp);
  } else if (tunnel) {
    http_passiveObjCleanup(ctx, gd);
    // The tunnel starts later, in http_newActiveSession, once the reply says that the session
    // exists. HTTP_CTX_TUNNEL carries the decision across that wait.
    http_openActiveSession(ctx, gd, rs, sg);
  } else {
    // The request is transformed before any connection is made; the callback then attaches or
    // opens the server session, using ctx->rsId.
    http_transformPassiveObject(ctx, gd);
  }
}

void http_processPassiveObject(_httpContext* ctx, fp_GlobalData* gd, const MFP::RxObjRtn& rtn) {
  _httpSession* p = ctx->passive;
  p->curObj = rtn.handle;
  // These flags describe one request. Left over from the last one, they could add a cookie, start
  // a tunnel or use the pool for a request that did not ask for it.
  ctx->flags &= ~(HTTP_CTX_SET_COOKIE | HTTP_CTX_TUNNEL | HTTP_CTX_MUX);
  // delivered() left the attached server session on the idle list. It comes off before anything
  // else is decided, since it is about to be either used or closed.
  if (ctx->active != nullptr) gd->hism.remIdleSession(ctx->active);
  if (!request_usable(ctx, gd, rtn)) return;
  p->keepalive = rtn.keepalive;
  p->finTerminated = rtn.finTerminated;
  // Both conditions count: a request that is idempotent but marked dont_retry is not repeatable,
  // so resent() leaves it alone.
  p->repeatable = rtn.idempotent != 0 && rtn.dont_retry == 0;
  p->stickyHashValid = rtn.stickyHashValid;
  p->stickyHash = rtn.stickyHash;
  scpivs_incStat(ctx->vsId, HttpVsStat::RequestsReceived, gd);
  p->policyId = rtn.policyId;
  // The list of servers that failed belongs to one request, so it starts empty for each.
  ctx->rsHistCount = 0;
  if (rtn.policyMatched == 0) {
    scpivs_incStat(ctx->vsId, HttpVsStat::Unmatched, gd);
    close_both(ctx, gd, false);
    return;
  }
  scpiqp_incStat(p->policyId, HttpQpStat::Matched, gd);
  const scpitable_RequestPolicyEntry* qp = http_validateQP(ctx, gd, p->policyId);
  if (qp == nullptr) {
    close_both(ctx, gd, false);
    return;
  }
  if (qp->reqPolicyAction == kQpaSorry) {
    http_performRequestSorryServices(ctx, gd, qp);
    return;
  }
  if (qp->reqPolicyAction != kQpaForward) {
    error_line(__LINE__, "Unexpected Request Policy Action Type=" + fp::fp_hex(qp->reqPolicyAction));
    return;
  }
  ctx->sgId = qp->sgId;
  const scpitable_ServiceGroupEntry* sg = http_validateSG(ctx, gd, ctx->sgId);
  if (sg == nullptr) {
    close_both(ctx, gd, false);
    return;
  }
  // ar is the number of attempts left, counting the coming one. A retryCount of 2 gives 3, and a
  // request that must not be retried gets 1, which also makes place_request drop a reused session.
  ctx->ar = rtn.dont_retry != 0 ? 1 : sg->retryCount + 1;
  // Set in advance for every switch-cookie request; finding the server through the client's own
  // cookie clears it again.
  if (qp->persistType == kStickySwitchCookie) ctx->flags |= HTTP_CTX_SET_COOKIE;
  if (rtn.tunnel != 0) {
    scpivs_incStat(ctx->vsId, HttpVsStat::Tunnels, gd);
    ctx->flags |= HTTP_CTX_TUNNEL;
  }
  // Pooling is for ordinary requests: a tunnel would occupy the shared session for good, and a
  // request flagged finTerminated or with several Connection headers also keeps to a session of
  // its own.
  if (qp->usePooledConnections != 0 && rtn.multipleConnectionHeaders == 0 && rtn.tunnel == 0 &&
      rtn.finTerminated == 0) {
    // A pooled request takes its server session from the pool after the transform, so a session
    // attached by an earlier, unpooled request is closed first.
    http_closeActiveSession(ctx, gd, false);
    scpiqp_incStat(p->policyId, HttpQpStat::Pooled, gd);
    ctx->flags |= HTTP_CTX_MUX;
  }
  place_request(ctx, gd, qp, sg);
}

void httpcb_RXOBJR_ReadPassiveSession(MFP*, uint32_t userContext, MFP::Message* reply, uint32_t passThrough) {
  fp_GlobalData* gd = nullptr;
  _httpContext* ctx = reply_context(userContext, passThrough, gd);
  if (ctx == nullptr) return;
  const auto& rtn = *static_cast<MFP::RxObjRtn*>(reply);
  if (rtn.nocontext != 0 || ctx->passive == nullptr) {
    close_both(ctx, gd, false);
  } else {
    // Set before the request is judged, because judging may already close the session and the flag
    // records that it holds an object.
    ctx->passive->flags |= HTTP_SESS_OPE_HAS_OBJ;
    http_processPassiveObject(ctx, gd, rtn);
  }
  // Every callback that found its context ends with this call, on failing paths too, and none
  // touches ctx after it.
  http_postProcess(ctx, gd);
}

// Transform statuses that end the connection; any other but OK is fatal.
bool transform_failed(_httpContext* ctx, fp_GlobalData* gd, uint32_t status, int line) {
  // True means the caller must send nothing more for this object. The listed failures have closed
  // both sides by then.
  switch (status) {
    case C14StatCode::OK: return false;
    case C14StatCode::NOBUFF:
    case C14StatCode::NOSTREAMID:
    case C14StatCode::OBJSCANERR: close_both(ctx, gd, false); return true;
    default: error_line(line, std::string("Unexpected C14StatCode=") + C14StatCode::ascii(status)); return true;
  }
}

void httpcb_TXOBJR_TransformPassiveObject(MFP*, uint32_t userContext, MFP::Message* reply, uint32_t passThrough) {
  fp_GlobalData* gd = nullptr;
  _httpContext* ctx = reply_context(userContext, passThrough, gd);
  if (ctx == nullptr) return;
  if (!transform_failed(ctx, gd, reply->statCode, __LINE__)) {
    // The tables may have changed while the transform was outstanding, so both entries are looked
    // up again by id; pointers from before the wait must not be reused.
    const scpitable_ServiceGroupEntry* sg = http_validateSG(ctx, gd, ctx->sgId);
    const scpitable_RealServiceEntry* rs = http_validateRS(ctx, gd, ctx->rsId);
    if (sg == nullptr || rs == nullptr) {
      close_both(ctx, gd, true);
    } else if (is_open(ctx->active) || ((ctx->flags & HTTP_CTX_MUX) != 0 && take_pooled(ctx, gd))) {
      http_writeActiveSession(ctx, gd);
    } else {
      http_openActiveSession(ctx, gd, rs, sg);
    }
  }
  http_postProcess(ctx, gd);
}

void httpcb_TXOBJR_WriteActiveSession(MFP*, uint32_t userContext, MFP::Message* reply, uint32_t passThrough) {
  fp_GlobalData* gd = nullptr;
  _httpContext* ctx = reply_context(userContext, passThrough, gd);
  if (ctx == nullptr) return;
  const auto& rtn = *static_cast<MFP::TxObjRtn*>(reply);
  // Stored ahead of the switch, since several branches close the session.
  ctx->passive->curSn = rtn.curSn;
  switch (rtn.statCode) {
    case C14StatCode::OK:
      // A server session in kFinRcv is still read from, so an answer it can still give is not
      // lost.
      if (rtn.tgtSessStat == kEstablished || rtn.tgtSessStat == kFinRcv) {
        scpirs_incStat(ctx->rsId, HttpRsStat::RequestsForwarded, gd);
        http_readActiveSession(ctx, gd);
      } else if (!resent(ctx, gd)) {
        scpirs_incStat(ctx->rsId, HttpRsStat::RequestsRefused, gd);
        http_closeActiveSession(ctx, gd, false);
        health_failure(ctx, gd, kShcRefused);
        http_attemptRetry(ctx, gd);
      }
      break;
    case C14StatCode::NOSTREAMID:
      // Must be set before the close, because http_closeFlags then leaves out SESC_AUTO_DEC_USE.
      // The client session is marked here as it is the source of this write; the write to the
      // client marks the server session in the same way.
      ctx->passive->flags |= HTTP_SESS_NO_AUTODEC_ON_CLOSE;
      close_both(ctx, gd, false);
      break;
    case C14StatCode::OBJSCANERR:
      // The object is the client's request, so its error is charged to the virtual service and not
      // to the server.
      scpivs_incStat(ctx->vsId, HttpVsStat::ClientObjectErrors, gd);
      close_both(ctx, gd, false);
      break;
    default: error_line(__LINE__, std::string("Unexpected C14StatCode=") + C14StatCode::ascii(rtn.statCode)); break;
  }
  http_postProcess(ctx, gd);
}

// Whether the response can be judged; otherwise the server attempt failed
// and is retried, or the connection ends, by its status.
bool response_usable(_httpContext* ctx, fp_GlobalData* gd, const MFP::RxObjRtn& rtn) {
  switch (rtn.statCode) {
    case C14StatCode::OK:
      if (rtn.empty == 0) return true;
      // Only an empty read can be resent. Once a response has arrived, even a malformed one, the
      // attempt counts and goes through http_attemptRetry.
      if (resent(ctx, gd)) return false;
      // The server closed without answering.
      scpirs_incStat(ctx->rsId, HttpRsStat::ResponseErrors, gd);
      http_closeActiveSession(ctx, gd, false);
      health_failure(ctx, gd, kShcNoAnswer);
      http_attemptRetry(ctx, gd);
      return false;
    case C14StatCode::OBJPROCERR:
    case C14StatCode::OBJSCANERR:
      count_object_error(gd, rtn.statCode);
      scpirs_incStat(ctx->rsId, HttpRsStat::ResponseErrors, gd);
      http_closeActiveSession(ctx, gd, false);
      health_failure(ctx, gd, kShcBadAnswer);
      http_attemptRetry(ctx, gd);
      return false;
    // Unlike a malformed response, one beyond the receive limit is not tried on another server:
    // both sides close.
    case C14StatCode::RCVLIMIT:
      xtte_countFault(gd, DFA_GETOBJR_RCVLIMIT, TRIGGER_NONE);
      scpirs_incStat(ctx->rsId, HttpRsStat::ResponseErrors, gd);
      close_both(ctx, gd, false);
      return false;
    default: xtte_unexpectedStatus(gd, "http", __LINE__, rtn.statCode); return false;
  }
}

// A matched response policy that retries or answers sorry: done here.
bool response_redone(_httpContext* ctx, fp_GlobalData* gd, const scpitable_ResponsePolicyEntry* pp) {
  if (pp->ppAction != kPpaRetry && pp->ppAction != kPpaSorry) return false;
  scpirs_incStat(ctx->rsId, HttpRsStat::ResponsesRedone, gd);
  if (pp->ppAction == kPpaRetry) http_closeActiveSession(ctx, gd, false);
  // Reported before the retry, so the failure is charged to the server that gave this response.
  if (pp->inlineHcFailure != 0) health_failure(ctx, gd, kShcBadAnswer);
  if (pp->ppAction == kPpaRetry) {
    http_attemptRetry(ctx, gd);
  } else {
    // The server session is left attached here; only the retry closes it beforehand.
    http_performResponseSorryServices(ctx, gd, pp);
  }
  return true;
}

void http_processActiveObject(_httpContext* ctx, fp_GlobalData* gd, const MFP::RxObjRtn& rtn) {
  _httpSession* a = ctx->active;
  // Recorded before the response is judged, so that a close or retry on the failing paths knows
  // which object the session holds.
  a->curObj = rtn.handle;
  if (!response_usable(ctx, gd, rtn)) return;
  a->keepalive = rtn.keepalive;
  a->finTerminated = rtn.finTerminated;
  scpirs_incStat(ctx->rsId, HttpRsStat::ResponsesReceived, gd);
  a->policyId = rtn.policyId;
  // Stays null when no response policy matched; the response is then delivered as with the return
  // action, and a pending cookie is kept.
  const scpitable_ResponsePolicyEntry* pp = nullptr;
  if (rtn.policyMatched != 0) {
    scpipp_incStat(a->policyId, HttpPpStat::Matched, gd);
    pp = http_validatePP(ctx, gd, a->policyId);
    if (pp == nullptr) {
      close_both(ctx, gd, false);
      return;
    }
    if (response_redone(ctx, gd, pp)) return;
    if (pp->ppAction != kPpaReturn) {
      error_line(__LINE__, "Unexpected Response Policy Action Type=" + fp::fp_hex(pp->ppAction));
      return;
    }
  }
  if (rtn.tunnel != 0) {
    scpivs_incStat(ctx->vsId, HttpVsStat::Tunnels, gd);
    // The server's answer can also turn the connection into a tunnel, not only the request.
    ctx->flags |= HTTP_CTX_TUNNEL;
  }
  if (pp != nullptr && pp->insertCookie == 0) ctx->flags &= ~HTTP_CTX_SET_COOKIE;
  if ((ctx->flags & HTTP_CTX_TUNNEL) == 0) {
    http_transformActiveObject(ctx, gd);
    return;
  }
  // Both objects are given up before the sessions are joined, and neither the transform nor the
  // write to the client is run.
  http_activeObjCleanup(ctx, gd);
  http_passiveObjCleanup(ctx, gd);
  start_tunnel(ctx, gd);
}

void httpcb_RXOBJR_ReadActiveSession(MFP*, uint32_t userContext, MFP::Message* reply, uint32_t passThrough) {
  fp_GlobalData* gd = nullptr;
  _httpContext* ctx = reply_context(userContext, passThrough, gd);
  if (ctx == nullptr) return;
  const auto& rtn = *static_cast<MFP::RxObjRtn*>(reply);
  if (rtn.nocontext != 0 || ctx->active == nullptr || ctx->passive == nullptr) {
    close_both(ctx, gd, false);
  } else {
    ctx->active->flags |= HTTP_SESS_OPE_HAS_OBJ;
    http_processActiveObject(ctx, gd, rtn);
  }
  http_postProcess(ctx, gd);
}

void httpcb_TXOBJR_TransformActiveObject(MFP*, uint32_t userContext, MFP::Message* reply, uint32_t passThrough) {
  fp_GlobalData* gd = nullptr;
  _httpContext* ctx = reply_context(userContext, passThrough, gd);
  if (ctx == nullptr) return;
  // After a failed transform nothing is sent, since both sessions may be gone by now.
  if (!transform_failed(ctx, gd, reply->statCode, __LINE__)) http_writePassiveSession(ctx, gd);
  http_postProcess(ctx, gd);
}

// The response went out: the client kept or closed, the server session
// pooled, left idle or closed, and the next request read.
void delivered(_httpContext* ctx, fp_GlobalData* gd, const MFP::TxObjRtn& rtn) {
  // Held in a local because the pooling branch clears ctx->active before it has finished with the
  // session.
  _httpSession* a = ctx->active;
  gd->fulcrum.ilShcSuccess(ctx->sgId, ctx->rsId);
  // The server did its part even if the client has gone, so the health success above does not
  // depend on this.
  const bool clientFine = rtn.tgtSessStat == kEstablished || rtn.tgtSessStat == kFinRcv;
  const bool mux = (ctx->flags & HTTP_CTX_MUX) != 0;
  if (clientFine) {
    scpivs_incStat(ctx->vsId, HttpVsStat::ResponsesDelivered, gd);
    // A response flagged finTerminated ends the client connection. Otherwise the server's wish to
    // close matters only when it is tied to this client: with a client that keeps alive and a
    // server that does not, the client stays under pooling and is closed without it.
    const bool keep = a->finTerminated == 0 && ctx->passive->keepalive != 0 && (mux || a->keepalive != 0);
    if (!keep) http_closePassiveSession(ctx, gd, true);
  } else {
    scpivs_incStat(ctx->vsId, HttpVsStat::ResponsesToGoneClients, gd);
    http_closePassiveSession(ctx, gd, false);
  }
  if (mux && a->keepalive != 0 && rtn.srcSessStat == kEstablished) {
    http_activeObjCleanup(ctx, gd);
    // The session is unbound from this connection before the pool gets it. Were ctx->active left
    // set, a later close of this client would close a session that another client may be using.
    gd->contextRegistry.deregisterContext(&a->registration);
    ctx->active = nullptr;
    // Set before the session is handed over, since it is no longer this connection's afterwards.
    // The flag lets a request on it be resent if the server has closed it meanwhile.
    a->flags |= HTTP_SESS_KEPT;
    gd->pcm.giveSession(ctx->vsId, ctx->sgId, ctx->rsId, a);
  } else if (!mux && rtn.srcSessStat == kEstablished && is_open(ctx->passive)) {
    http_activeObjCleanup(ctx, gd);
    a->flags |= HTTP_SESS_KEPT;
    gd->hism.addIdleSession(a);
  } else {
    http_closeActiveSession(ctx, gd, true);
  }
  if (is_open(ctx->passive)) {
    // The last request's object is let go before the next read, which begins the ring again. This
    // comes last, when the server session has already been settled.
    http_passiveObjCleanup(ctx, gd);
    http_readPassiveSession(ctx, gd);
  }
}

void httpcb_TXOBJR_WritePassiveSession(MFP*, uint32_t userContext, MFP::Message* reply, uint32_t passThrough) {
  fp_GlobalData* gd = nullptr;
  _httpContext* ctx = reply_context(userContext, passThrough, gd);
  if (ctx == nullptr) return;
  const auto& rtn = *static_cast<MFP::TxObjRtn*>(reply);
  ctx->active->curSn = rtn.curSn;
  switch (rtn.statCode) {
    case C14StatCode::OK: delivered(ctx, gd, rtn); break;
    // The mirror of the write to the server: the server session is the source here, so it is the
    // one marked before closing.
    case C14StatCode::NOSTREAMID:
      ctx->active->flags |= HTTP_SESS_NO_AUTODEC_ON_CLOSE;
      close_both(ctx, gd, false);
      break;
    case C14StatCode::OBJSCANERR:
      scpirs_incStat(ctx->rsId, HttpRsStat::ResponseErrors, gd);
      close_both(ctx, gd, false);
      break;
    default: error_line(__LINE__, std::string("Unexpected C14StatCode=") + C14StatCode::ascii(rtn.statCode)); break;
  }
  http_postProcess(ctx, gd);
}

void http_attemptRetry(_httpContext* ctx, fp_GlobalData* gd) {
  // Each retry gets a new or pooled session, so callers need not have closed the old one. The
  // client session must still be attached, as its policy id is read next.
  http_closeActiveSession(ctx, gd, false);
  const scpitable_RequestPolicyEntry* qp = http_validateQP(ctx, gd, ctx->passive->policyId);
  const scpitable_ServiceGroupEntry* sg = http_validateSG(ctx, gd, ctx->sgId);
  if (qp == nullptr || sg == nullptr || http_validateVS(ctx, gd, ctx->vsId) == nullptr) {
    close_both(ctx, gd, false);
    return;
  }
  // If the policy now points to another group, the request gets the sorry answer without using up
  // an attempt. Otherwise one is counted off: with a retryCount of 2, ar goes from 3 to 2 and then
  // 1, each a new attempt, and the third failure reaches 0.
  if (qp->sgId != ctx->sgId || --ctx->ar == 0) {
    http_performRequestSorryServices(ctx, gd, qp);
    return;
  }
  const bool cookie = qp->persistType == kStickySwitchCookie;
  // The earlier selection may have cleared the flag, and the retry may end on a server the client
  // has no cookie for.
  if (cookie) ctx->flags |= HTTP_CTX_SET_COOKIE;
  // A switch-cookie request tries its cookie's server once more first.
  const bool cookieRetry = cookie && ctx->ar == sg->retryCount;
  // A server about to be given a second chance is not listed as failed. With a retryCount of 2
  // that is the case when ar has just become 2, the first retry; later ones list it. Once the
  // history is full, further servers are not recorded.
  if (!cookieRetry && ctx->rsHistCount < kHttpRsHistory) ctx->rsHist[ctx->rsHistCount++] = ctx->rsId;
  const scpitable_RealServiceEntry* rs = nullptr;
  if (cookieRetry && ctx->passive->stickyHashValid != 0) {
    rs = http_performFulcrum(ctx, gd, sg, kFulcrumSwitchCookie, ctx->passive->stickyHash);
    if (rs != nullptr) scpiqp_incStat(ctx->passive->policyId, HttpQpStat::CookieKept, gd);
  } else {
    // Also reached on a cookie retry when the request carried no valid hash, since there is then
    // no server to return to.
    rs = http_performFulcrum(ctx, gd, sg, sg->fulcrumType, 0);
  }
  if (rs == nullptr) {
    http_performRequestSorryServices(ctx, gd, qp);
  } else if ((ctx->flags & HTTP_CTX_MUX) != 0 && take_pooled(ctx, gd)) {
    // The request is written without another transform: it was rewritten before the first attempt
    // and is held while attempts remain.
    http_writeActiveSession(ctx, gd);
  } else {
    http_openActiveSession(ctx, gd, rs, sg);
  }
}

void http_newActiveSession(_httpContext* ctx, fp_GlobalData* gd, uint32_t sessionId) {
  _httpSession* a = ctx->active;
  a->flags |= HTTP_SESS_OPEN;
  scpirs_incStat(ctx->rsId, HttpRsStat::CurrentConnections, gd);
  if ((ctx->flags & HTTP_CTX_MUX) != 0) {
    scpirs_incStat(ctx->rsId, HttpRsStat::CurrentPooled, gd);
    scpirs_incStat(ctx->rsId, HttpRsStat::PooledCreated, gd);
  }
  // The id and context must be in the registration before it is registered, as the registry finds
  // sessions by id.
  a->registration.id = sessionId;
  a->registration.ctx = ctx;
  gd->contextRegistry.registerContext(&a->registration);
  // Looked up before anything is sent, because over_tls and http_sendSessionCmd both choose by
  // tlsg_p.
  a->tlsg_p = gd->contextRegistry.findContext(sessionId, XTTE_TLSG);
  // A request marked as a tunnel has had its object cleaned up already, so there is nothing to
  // write.
  if ((ctx->flags & HTTP_CTX_TUNNEL) != 0) {
    start_tunnel(ctx, gd);
  } else {
    http_writeActiveSession(ctx, gd);
  }
}

// The client's session from the policy engine's announcement.
void http_newPassiveSession(_httpContext* ctx, fp_GlobalData* gd, const MFP::NewSessionCmd& cmd) {
  _httpSession* p = ctx->passive;
  p->flags |= HTTP_SESS_OPEN;
  p->registration.id = cmd.session;
  p->registration.ctx = ctx;
  gd->contextRegistry.registerContext(&p->registration);
  p->tlsg_p = gd->contextRegistry.findContext(cmd.session, XTTE_TLSG);
  ctx->vsId = cmd.vsId;
  const scpitable_VirtualServiceEntry* vs = http_validateVS(ctx, gd, ctx->vsId);
  // Checked before the connection is counted and before any read, since the policy offset needed
  // to judge a request comes from this entry. The object announced with the session is freed by
  // session id, with handle 0.
  if (vs == nullptr) {
    http_closePassiveSession(ctx, gd, false);
    free_obj(gd, 0, cmd.session, word_of(ctx));
    return;
  }
  p->policyOffset = vs->policyOffset;
  scpivs_incStat(ctx->vsId, HttpVsStat::CurrentConnections, gd);
  p->localAddress = cmd.localAddress;
  p->localPort = uint16_t(cmd.localPort);
  p->remoteAddress = cmd.remoteAddress;
  p->remotePort = uint16_t(cmd.remotePort);
  // Comes last: the addresses above are needed for source persistence and for opening the server
  // session once the request has been judged.
  http_readPassiveSession(ctx, gd);
}

}  // namespace

void http_openActiveSession(_httpContext* ctx, fp_GlobalData* gd, const scpitable_RealServiceEntry* rs,
                            const scpitable_ServiceGroupEntry* sg) {
  // Attaching a new session below would otherwise lose the buffer and port of one still attached.
  http_closeActiveSession(ctx, gd, false);
  _httpSession* a = gd->httpSessions.getSession();
  if (a == nullptr) {
    refuse_client(gd, ctx->vsId, __LINE__, "Unable to allocate new HTTP server session.");
    http_closePassiveSession(ctx, gd, false);
    return;
  }
  // With HTTP_SESS_KEPT clear, a failure on this session counts as a real attempt and is not
  // resent.
  a->flags = 0;
  a->curSn = 0;
  a->policyOffset = sg->policyOffset;
  // Attached before a port is sought, so the failure paths below find the session through the
  // context and can release it.
  ctx->active = a;
  const _httpSession* p = ctx->passive;
  const uint32_t mask = rs->catMask;
  // The server normally sees the client's own address. With catMask 0xFFFFFF00, a client at
  // 0x0A010205 and a server at 0x0A010209 match under the mask, so a proxy address is used;
  // otherwise the server could answer the client directly. A pooled session serves many clients
  // and takes a proxy address too, as does any with a catMask of 0.
  if ((ctx->flags & HTTP_CTX_MUX) == 0 && (mask & p->remoteAddress) != (mask & rs->ipAddress)) {
    a->localAddress = p->remoteAddress;
    a->localPort = p->remotePort;
  } else {
    a->pipPid = rs->proxyIpPool;
    if (!gd->pipAgent.allocPort(a->pipPid, a->localAddress, a->localPort)) {
      // No proxy port: the request policy's sorry answer; with the policy
      // gone there is none to give, and both sides close.
      const scpitable_RequestPolicyEntry* qp = gd->tables.getQP(p->policyId);
      if (qp != nullptr) {
        http_performRequestSorryServices(ctx, gd, qp);
      } else {
        close_both(ctx, gd, false);
      }
      return;
    }
    // Set only once a port has been obtained, so http_givePortBack returns none that was not
    // taken.
    a->flags |= HTTP_SESS_PIP;
  }
  a->remoteAddress = rs->ipAddress;
  a->remotePort = rs->port;
  const bool ssl = rs->sslBlock != nullptr;
  auto cmd = c14Command<CreateSession2Cmd>(kTteChip);
  cmd.setPe(ssl ? kSrpChip : kDleChip);
  cmd.setRealmId(rs->realm);
  cmd.setSubGrp(1);
  cmd.setNsHandle(l4_nsHandle(*rs));
  cmd.setPeHandle(ssl ? l4_srpPeHandle(rs->srpPeHandle, kDleChip) : rs->dlePeHandle);
  cmd.setNpHandle(rs->npHandle);
  cmd.setDestIpAddr(a->remoteAddress);
  cmd.setSrcIpAddr(a->localAddress);
  cmd.setDestPort(a->remotePort);
  cmd.setSrcPort(a->localPort);
  // Packs three ids into one word: rsId from bit 0, sgId from bit 12, vsId from bit 22. For rsId
  // 5, sgId 3 and vsId 2 that is 5 + 12288 + 8388608 = 8400901. The fields stay apart only while
  // rsId is below 4096 and sgId below 1024.
  cmd.setSessKey(ctx->rsId | ctx->sgId << 12 | ctx->vsId << 22);
  // The session is not usable until the callback runs, and the connection may end before then.
  gd->vi->cmdSendGuts(cmd.bytes, CreateSession2Cmd::kBytes, httpcb_CRSES2R_OpenActiveSession, gd, nullptr, 0, 0, ctx);
}

void httpcb_CRSES2R_OpenActiveSession(C14Vi* vi, void* gd_p, C14RespWrap* resp, void* ctx_p) {
  auto* gd = static_cast<fp_GlobalData*>(gd_p);
  // A response too short to hold a message is read as an empty one, so the length subtraction
  // cannot go below zero.
  const bool hasMsg = resp->length > C14RespWrap::kMsgOffset;
  const Message rtn(hasMsg ? resp->msg + C14RespWrap::kMsgOffset : nullptr,
                    hasMsg ? resp->length - C14RespWrap::kMsgOffset : 0);
  // Status and session id are taken out before respDestroy, as rtn was built over the response's
  // buffer.
  const uint32_t status = rtn.stat();
  const uint32_t sessionId = rtn.bits(2, 19, 0);
  vi->respDestroy(resp);
  _httpContext* ctx = return_context(gd, ctx_p);
  if (ctx == nullptr) return;
  if (ctx->active == nullptr || ctx->passive == nullptr) {
    // The connection ended while the server session was being made.
    if (status == C14StatCode::OK)
      xtte_sendSessionCmd(gd->vi, kSessionChipTte,
                          SESC_RLS_SESSION | SESC_ABORT_SESSION | SESC_AUTO_DEC_USE | SESC_DISCARD_RX_DATA, sessionId);
    // A session created too late was aborted by its id above, as no session record carries that
    // id. This close deals with a record that may still be attached when only the client has gone.
    http_closeActiveSession(ctx, gd, false);
    http_postProcess(ctx, gd);
    return;
  }
  switch (status) {
    case C14StatCode::OK: http_newActiveSession(ctx, gd, sessionId); break;
    case C14StatCode::NOSTREAMID:
    case C14StatCode::NOSESSIONID:
      if (status == C14StatCode::NOSTREAMID) {
        xtte_countFault(gd, DFA_CRSES2R_NOSTREAMID, TRIGGER_NO_STREAM_ID);
      } else {
        xtte_countFault(gd, DFA_CRSES2R_NOSESSIONID, TRIGGER_NO_SESSION_ID);
      }
      // Running out of stream or session ids is not the server's doing, and another server would
      // not help. With ar at 1 the retry counts down to 0 and gives the sorry answer.
      ctx->ar = 1;
      http_attemptRetry(ctx, gd);
      break;
    case C14StatCode::NOCONNECT:
      xtte_countFault(gd, DFA_CRSES2R_NOCONNECT, TRIGGER_NO_CONN);
      scpirs_incStat(ctx->rsId, HttpRsStat::ConnectFailures, gd);
      // Reported while ctx->rsId still names the server that did not connect; the retry may select
      // another.
      health_failure(ctx, gd, kShcNoAnswer);
      http_attemptRetry(ctx, gd);
      break;
    default: xtte_unexpectedStatus(gd, "http", __LINE__, status); break;
  }
  http_postProcess(ctx, gd);
}

void httpcb_NEWSESSIONC(MFP* /*mfp*/, void* target, MFP::Message* msg, MFP::ReplyFn /*reply*/) {
  auto* gd = static_cast<fp_GlobalData*>(target);
  const auto& cmd = *static_cast<MFP::NewSessionCmd*>(msg);
  // When the announcement already says nocontext, none is taken from the table, and the session is
  // refused like one that found the table exhausted.
  auto* ctx = cmd.nocontext != 0 ? nullptr : static_cast<_httpContext*>(gd->fwdContexts.getContext(XTTE_HTTP));
  if (ctx == nullptr) {
    refuse_client(gd, cmd.vsId, __LINE__,
                  cmd.nocontext != 0 ? "No evaluation context for the first object of session " +
                                           std::to_string(cmd.session) + ": the session is refused"
                                     : std::string("Unable to allocate new HTTP context."));
    // No session record exists yet, so the registry is asked directly for what http_sendSessionCmd
    // would read from tlsg_p.
    const bool tls = gd->contextRegistry.findContext(cmd.session, XTTE_TLSG) != nullptr;
    xtte_sendSessionCmd(gd->vi, tls ? kSessionChipDuza : kSessionChipTte,
                        SESC_RLS_SESSION | SESC_ABORT_SESSION | SESC_AUTO_DEC_USE | SESC_DISCARD_RX_DATA, cmd.session);
    free_obj(gd, 0, cmd.session, 0);
    return;
  }
  http_initContext(ctx, gd);
  // The client session lives inside its context and not in the server session pool, so each
  // connection needs at most one pool buffer for its attached server session.
  ctx->passive = &ctx->embeddedPassive;
  http_newPassiveSession(ctx, gd, cmd);
  http_postProcess(ctx, gd);
}

}  // namespace duza
