// The HTTP engine's sessions: the context's set-up and release, closing
// either side, one server selection, the sorry answers, the tunnel and the
// texts.
#include <algorithm>
#include <cstdio>
#include <string>

#include "duza/fastpath/fp_global_data.h"
#include "duza/fastpath/http_engine.h"
#include "duza/fastpath/xtte_faults.h"
#include "hw/api/c14_message.h"
#include "ose/arena.h"
#include "ose/bytes.h"

namespace duza {
namespace {

constexpr uint32_t kTteChip = 3;
constexpr uint32_t kSrpChip = 6;

// Null counts as closed, so either side of a context can be passed unchecked.
bool is_open(const _httpSession* session) { return session != nullptr && (session->flags & HTTP_SESS_OPEN) != 0; }

// A session's stream commands go to the SRP when its TLS is terminated.
uint32_t stream_chip(const _httpSession* session) { return session->tlsg_p != nullptr ? kSrpChip : kTteChip; }

template <typename Entry>
Entry* active_entry(Entry* entry) {
  return entry != nullptr && entry->state == ACTIVE ? entry : nullptr;
}

void free_object(_httpContext* ctx, fp_GlobalData* gd, _httpSession* session) {
  if (session == nullptr || (session->flags & HTTP_SESS_OPE_HAS_OBJ) == 0) return;
  // Cleared before the command goes out, so a second cleanup of the same session sends nothing and
  // the object's handle is freed once.
  session->flags &= ~HTTP_SESS_OPE_HAS_OBJ;
  MFP::FreeObjCmd cmd;
  cmd.handle = session->curObj;
  cmd.session = session->id();
  cmd.viSendCb(&gd->mfp, nullptr, ose::arena::toWord32(ctx));
}

// Sends the policy's sorry answer (its chunk of the shared stream) to the
// client, then closes both sides.
void sorry(_httpContext* ctx, fp_GlobalData* gd, uint8_t valid, const scpitable_StreamChunk& chunk,
           uint32_t actionType) {
  // Without a valid stream or a client session the answer is skipped, but both sides are still
  // closed. The answer is sent before the close, while the client's session id is still in place.
  // The context itself is not released here; that is left to http_postProcess.
  if (valid != 0 && ctx->passive != nullptr) {
    auto cmd = c14Command<SendStreamCmd>(stream_chip(ctx->passive), true);
    cmd.setPush(1);
    cmd.setTrgtSessionId(ctx->passive->id());
    cmd.setStreamId(gd->sharedStream.streamId);
    cmd.setSsn(chunk.ssn);
    cmd.setNsn(chunk.nsn);
    gd->vi->cmdSendGuts(cmd.bytes, SendStreamCmd::kBytes, nullptr, nullptr, nullptr, 0, 0, nullptr);
  }
  // The client's side closes gracefully unless the policy asks for a reset; the server's side is
  // always aborted.
  http_closePassiveSession(ctx, gd, actionType != kHttpSorryReset);
  http_closeActiveSession(ctx, gd, false);
}

// One direction of the splice: `source`'s stream to `target` until the
// session ends.
void auto_stream(_httpContext* ctx, fp_GlobalData* gd, _httpSession* source, const _httpSession* target,
                 C14RespCallback done) {
  // The command goes to the source's chip and names the target's chip separately, since TLS may be
  // terminated on one side only. With TLS on the client alone, the direction to the server runs
  // from kSrpChip to kTteChip and the way back from kTteChip to kSrpChip. Both sessions must
  // exist.
  auto cmd = c14Command<AutoStreamCmd>(stream_chip(source));
  cmd.setAckOnAsDone(1);
  cmd.setAutoMode(C14AutoCmd::ENDSESSION);
  cmd.setAutoFree(1);
  cmd.setAutoDecUse(1);
  cmd.setSrcSessionId(source->id());
  cmd.setTrgtChip(stream_chip(target));
  cmd.setTrgtSessionId(target->id());
  cmd.setSsn(source->curSn);
  cmd.setNsn(source->curSn);
  // `gd` and `ctx` return to the callback as its data and handle; tunnel_ended needs them in these
  // roles.
  gd->vi->cmdSendGuts(cmd.bytes, AutoStreamCmd::kBytes, done, gd, nullptr, 0, 0, ctx);
  // tunnel_ended clears HTTP_SESS_AS_ACTIVE when this direction finishes;
  // HTTP_SESS_NO_AUTODEC_ON_CLOSE stays set on the session.
  source->flags |= HTTP_SESS_AS_ACTIVE | HTTP_SESS_NO_AUTODEC_ON_CLOSE;
}

// The end of one splice direction: the other side closes, with FIN when
// the splice ended well. The stream's first response (AckResp0) only tells
// that it was taken: the direction ends with its completion, or with a
// first response that refused it. (Taken as the end, the acceptance closed
// the other side of every tunnel at once: a request behind "Expect:
// 100-continue" never got its answer.)
void tunnel_ended(C14Vi* vi, void* data, C14RespWrap* resp, void* handle, bool toServer) {
  auto* gd = static_cast<fp_GlobalData*>(data);
  // A response no longer than the offset yields an empty message, so the pointer never goes past
  // the data received.
  const Message rtn(resp->length > C14RespWrap::kMsgOffset ? resp->msg + C14RespWrap::kMsgOffset : nullptr,
                    resp->length > C14RespWrap::kMsgOffset ? resp->length - C14RespWrap::kMsgOffset : 0);
  // Everything needed from the response is read before respDestroy, after which `rtn` must not be
  // used.
  const uint32_t status = rtn.stat();
  const bool accepted = rtn.ackResp0() != 0 && status == C14StatCode::OK;
  vi->respDestroy(resp);
  if (accepted) return;
  // The context may have been released while the command was running, so the handle is looked up
  // and its state and engine type are checked before the cast.
  xtteContext* found = gd->fwdContexts.contextAt(handle);
  if (found == nullptr || found->inUse == 0 || found->engineType != XTTE_HTTP) {
    fp::fp_warnLine("http", __LINE__, "AUTOSTRR for no HTTP context: dropped");
    return;
  }
  auto* ctx = static_cast<_httpContext*>(found);
  // For the direction to the server the client is the source and the server the side to close; for
  // the other direction it is the reverse. The source may already be gone.
  _httpSession* source = toServer ? ctx->passive : ctx->active;
  if (source != nullptr) source->flags &= ~HTTP_SESS_AS_ACTIVE;
  const auto close_other = [&](bool graceful) {
    if (toServer) {
      http_closeActiveSession(ctx, gd, graceful);
    } else {
      http_closePassiveSession(ctx, gd, graceful);
    }
  };
  switch (status) {
    case C14StatCode::OK: close_other(true); break;
    case C14StatCode::NOPKTDESC:
      xtte_countFault(gd, DFA_AUTOSTRR_NOPKTDESC, TRIGGER_NO_PKT_DESC);
      close_other(false);
      break;
    case C14StatCode::INVALIDTRGTSESSIONSTATE:
      xtte_countFault(gd, DFA_AUTOSTRR_INVALIDTRGTSESSIONSTATE, TRIGGER_INV_TRGT_STATE);
      close_other(false);
      break;
    default: xtte_unexpectedStatus(gd, "http", __LINE__, status); break;
  }
  // Last, because it may release the context. Example: the client's stream ends well, the server
  // side closes with FIN, and the context stays since the client is still open. When the other
  // direction then ends, the client side closes and this call frees the context.
  http_postProcess(ctx, gd);
}

std::string dotted(uint32_t address) {
  // Sixteen bytes hold the longest result: four groups of three digits, three dots and the
  // terminator.
  char text[16];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", address >> 24, address >> 16 & 0xFF, address >> 8 & 0xFF,
                address & 0xFF);
  return text;
}

// Gives the address twice, in hex and dotted, so a log line can be searched for either form.
std::string endpoint(uint32_t address, uint16_t port) {
  char text[24];
  std::snprintf(text, sizeof text, "%08x:%u", address, unsigned(port));
  return std::string(text) + " (" + dotted(address) + ":" + std::to_string(port) + ")";
}

// The names bring their own trailing space: open and PIP together give "[ OPEN PIP ]", no flag
// gives "[ ]". Bits without a table entry are not shown, so a new flag needs a line in its table.
template <size_t N>
std::string flag_names(uint32_t flags, const std::pair<uint32_t, const char*> (&names)[N]) {
  std::string out = "[ ";
  for (const auto& [bit, name] : names)
    if ((flags & bit) != 0) out += name;
  return out + "]";
}

const std::pair<uint32_t, const char*> kContextFlags[] = {{HTTP_CTX_ALLOCATED, "ALLOCATED "},
                                                          {HTTP_CTX_SET_COOKIE, "SET_COOKIE "},
                                                          {HTTP_CTX_TUNNEL, "TUNNEL "},
                                                          {HTTP_CTX_MUX, "MUX "}};
const std::pair<uint32_t, const char*> kSessionFlags[] = {{HTTP_SESS_OPEN, "OPEN "},
                                                          {HTTP_SESS_OPE_HAS_OBJ, "OPE_HAS_OBJ "},
                                                          {HTTP_SESS_NO_AUTODEC_ON_CLOSE, "NO_AUTODEC_ON_CLOSE "},
                                                          {HTTP_SESS_PIP, "PIP "},
                                                          {HTTP_SESS_AS_ACTIVE, "AS_ACTIVE "}};

std::string hex8(uint32_t value) {
  char text[12];
  std::snprintf(text, sizeof text, "%08x", value);
  return text;
}

// Keeps the low 32 bits where pointers are wider; for display only.
uint32_t word_of(const void* p) { return uint32_t(reinterpret_cast<uintptr_t>(p)); }

void dump_session(const char* side, const _httpSession* s, fp_PrintFn print) {
  // A closed session is reported like a missing one, so stale addresses do not appear in the dump.
  if (!is_open(s)) return xtte_dumpSessionEnds(print, side, nullptr);
  const xtteSessionEnds ends{s->id(), s->localAddress, s->localPort, s->remoteAddress, s->remotePort, s->tlsg_p};
  xtte_dumpSessionEnds(print, side, &ends);
}

}  // namespace

// Pointers are overwritten, not closed: sessions of an earlier use must be gone already. The
// serial number is taken once for both fields; with the counter at 7, instance and serial become 7
// and the counter 8.
void http_initContext(_httpContext* ctx, fp_GlobalData* gd) {
  ctx->active = nullptr;
  ctx->passive = nullptr;
  ctx->embeddedPassive = _httpSession{};
  ctx->flags = HTTP_CTX_ALLOCATED;
  ctx->vsId = ctx->sgId = ctx->rsId = 0;
  ctx->ar = 0;
  ctx->rsHist[0] = ctx->rsHist[1] = 0;
  ctx->rsHistCount = 0;
  ctx->instance = ctx->serial = gd->nextCtxSerial++;
  ctx->cipher = kHttpNoCipher;
}

// Releases the context once neither side is open. Clearing HTTP_CTX_ALLOCATED first makes a
// repeated call do nothing. The close functions do not call this, so whoever closes the last side
// must, and must not use the context afterwards.
void http_postProcess(_httpContext* ctx, fp_GlobalData* gd) {
  if ((ctx->flags & HTTP_CTX_ALLOCATED) == 0 || is_open(ctx->active) || is_open(ctx->passive)) return;
  ctx->flags &= ~HTTP_CTX_ALLOCATED;
  gd->fwdContexts.freeContext(ctx);
}

// This and the four lookups below answer null both for an unknown id and for an entry that is not
// ACTIVE, so callers need only one test. The context argument is not used.
scpitable_VirtualServiceEntry* http_validateVS(_httpContext*, fp_GlobalData* gd, uint32_t id) {
  return active_entry(gd->tables.getVS(id));
}
scpitable_RequestPolicyEntry* http_validateQP(_httpContext*, fp_GlobalData* gd, uint32_t id) {
  return active_entry(gd->tables.getQP(id));
}
scpitable_ResponsePolicyEntry* http_validatePP(_httpContext*, fp_GlobalData* gd, uint32_t id) {
  return active_entry(gd->tables.getPP(id));
}
scpitable_ServiceGroupEntry* http_validateSG(_httpContext*, fp_GlobalData* gd, uint32_t id) {
  return active_entry(gd->tables.getSG(id));
}
scpitable_RealServiceEntry* http_validateRS(_httpContext*, fp_GlobalData* gd, uint32_t id) {
  return active_entry(gd->tables.getRS(id));
}

void http_activeObjCleanup(_httpContext* ctx, fp_GlobalData* gd) { free_object(ctx, gd, ctx->active); }
void http_passiveObjCleanup(_httpContext* ctx, fp_GlobalData* gd) { free_object(ctx, gd, ctx->passive); }

// Closes and frees the server side. The list entry and the port are given up even for a session
// that is not open; the counters, the command and the registration concern open ones only. A
// second call finds `active` null and returns.
void http_closeActiveSession(_httpContext* ctx, fp_GlobalData* gd, bool graceful) {
  _httpSession* s = ctx->active;
  if (s == nullptr) return;
  gd->hism.remIdleSession(s);
  http_givePortBack(gd, s);
  if (is_open(s)) {
    http_activeObjCleanup(ctx, gd);
    // The counters are charged to ctx->rsId, so it must still name this session's server.
    // http_performFulcrum overwrites it, so an old session has to be closed before a new
    // selection.
    scpirs_decStat(ctx->rsId, HttpRsStat::CurrentConnections, gd);
    // A multiplexed connection is counted as pooled even while a context uses it, so both figures
    // go down.
    if ((ctx->flags & HTTP_CTX_MUX) != 0) scpirs_decStat(ctx->rsId, HttpRsStat::CurrentPooled, gd);
    http_sendSessionCmd(gd, s, http_closeFlags(s, graceful));
    s->flags &= ~HTTP_SESS_OPEN;
    gd->contextRegistry.deregisterContext(&s->registration);
  }
  gd->httpSessions.freeSession(s);
  ctx->active = nullptr;
}

// The object is freed even when the session is no longer open. Unlike the server side, the session
// is not handed to freeSession; the context has room for a client session of its own in
// embeddedPassive.
void http_closePassiveSession(_httpContext* ctx, fp_GlobalData* gd, bool graceful) {
  http_passiveObjCleanup(ctx, gd);
  _httpSession* s = ctx->passive;
  if (!is_open(s)) return;
  scpivs_decStat(ctx->vsId, HttpVsStat::CurrentConnections, gd);
  http_sendSessionCmd(gd, s, http_closeFlags(s, graceful));
  s->flags &= ~HTTP_SESS_OPEN;
  gd->contextRegistry.deregisterContext(&s->registration);
  ctx->passive = nullptr;
}

// Selects a server from ctx->sgId, which must be set beforehand, and passes along the servers
// recorded in rsHist. Null means that none was chosen or that the id has no table entry. The entry
// is not tested for ACTIVE here; http_validateRS does that.
scpitable_RealServiceEntry* http_performFulcrum(_httpContext* ctx, fp_GlobalData* gd,
                                                const scpitable_ServiceGroupEntry* /*sg*/, uint32_t type,
                                                uint32_t key) {
  if (type == kHttpFulcrumSourceSticky) ctx->ar = 1;
  const int32_t chosen = gd->fulcrum.executeLb(osmFulcrumType_t(type), ctx->sgId, key, ctx->rsHistCount, ctx->rsHist);
  // Stored even on failure: -2 becomes 0xFFFFFFFE, so ctx->rsId is a usable id only when the
  // result is not negative.
  ctx->rsId = uint32_t(chosen);
  // Only these two results count as "no server" for the group; other negative ones also return
  // null but leave the counter alone.
  if (chosen == -2 || chosen == -3) {
    scpisg_incStat(ctx->sgId, HttpSgStat::NoServer, gd);
    return nullptr;
  }
  if (chosen < 0) return nullptr;
  return gd->tables.getRS(uint32_t(chosen));
}

void http_performRequestSorryServices(_httpContext* ctx, fp_GlobalData* gd, const scpitable_RequestPolicyEntry* qp) {
  xtte_captureOn(gd, TRIGGER_SORRY);
  // Counted before sorry(), which closes the client side and clears ctx->passive. The figure goes
  // to the policy recorded in the session, while the answer comes from `qp`.
  if (ctx->passive != nullptr) scpiqp_incStat(ctx->passive->policyId, HttpQpStat::Sorry, gd);
  sorry(ctx, gd, qp->sorryStreamValid, qp->sorryStream, qp->sorryActionType);
}

void http_performResponseSorryServices(_httpContext* ctx, fp_GlobalData* gd, const scpitable_ResponsePolicyEntry* pp) {
  xtte_captureOn(gd, TRIGGER_SORRY);
  // policyId has to be read now, because sorry() frees the server's session. The answer still goes
  // to the client.
  if (ctx->active != nullptr) scpipp_incStat(ctx->active->policyId, HttpPpStat::Sorry, gd);
  sorry(ctx, gd, pp->sorryStreamValid, pp->sorryStream, pp->sorryActionType);
}

// Starts the direction from client to server; http_tunnelPassiveSession starts the way back. Each
// ends by its own callback, and both sessions must be present.
void http_tunnelActiveSession(_httpContext* ctx, fp_GlobalData* gd) {
  auto_stream(ctx, gd, ctx->passive, ctx->active, httpcb_AUTOSTRR_TunnelActiveSession);
  // Reported when the splice is started, without waiting for its outcome.
  gd->fulcrum.ilShcSuccess(ctx->sgId, ctx->rsId);
}

void http_tunnelPassiveSession(_httpContext* ctx, fp_GlobalData* gd) {
  auto_stream(ctx, gd, ctx->active, ctx->passive, httpcb_AUTOSTRR_TunnelPassiveSession);
}

// `true` marks the direction to the server, matching the source and target that
// http_tunnelActiveSession passes.
void httpcb_AUTOSTRR_TunnelActiveSession(C14Vi* vi, void* gd, C14RespWrap* resp, void* ctx) {
  tunnel_ended(vi, gd, resp, ctx, true);
}

void httpcb_AUTOSTRR_TunnelPassiveSession(C14Vi* vi, void* gd, C14RespWrap* resp, void* ctx) {
  tunnel_ended(vi, gd, resp, ctx, false);
}

// `buffer` must hold kXtteInfoTextBytes; longer text is cut. Instance 42 with client session 17
// open and no server gives "(0000002a): p(opn:0017), a(cls:0000)".
const char* getHttpInfoText(const xtteContext* ctx, char* buffer) {
  const auto* http = static_cast<const _httpContext*>(ctx);
  const auto side = [](const _httpSession* s) { return is_open(s) ? s->id() : 0u; };
  std::snprintf(buffer, kXtteInfoTextBytes, "(%08x): p(%s:%04u), a(%s:%04u)", unsigned(http->instance),
                is_open(http->passive) ? "opn" : "cls", unsigned(side(http->passive)),
                is_open(http->active) ? "opn" : "cls", unsigned(side(http->active)));
  return buffer;
}

void dumpHttpContextDesc(const xtteContext* c, fp_PrintFn print) {
  const auto* ctx = static_cast<const _httpContext*>(c);
  // The history count is capped at the array's size, so the dump cannot read past rsHist.
  xtte_dumpBalancing(print, ctx->instance, ctx->vsId, ctx->sgId, ctx->rsId, ctx->ar, ctx->rsHist,
                     std::min(ctx->rsHistCount, kHttpRsHistory));
  dump_session("p", ctx->passive, print);
  dump_session("a", ctx->active, print);
}

// The reference form prints only a short line prefix, the pointer form below the full state: `<<
// *ctx` and `<< ctx` give different output.
duzaOstringstream& operator<<(duzaOstringstream& out, const _httpContext& ctx) {
  return out << ("http(" + hex8(ctx.instance) + ")          ").c_str();
}

// `ctx` must not be null, whereas its two sessions may be: their own operator prints "sess{NULL}".
duzaOstringstream& operator<<(duzaOstringstream& out, const _httpContext* ctx) {
  const std::string text = "http(" + hex8(ctx->instance) + "," + flag_names(ctx->flags, kContextFlags) +
                           ",vsId=" + std::to_string(ctx->vsId) + ",sgId=" + std::to_string(ctx->sgId) +
                           ",rsId=" + std::to_string(ctx->rsId) + ",ar=" + std::to_string(ctx->ar) +
                           ",cipher=" + std::to_string(ctx->cipher) + ",passive=";
  return out << text.c_str() << ctx->passive << ",active=" << ctx->active;
}

duzaOstringstream& operator<<(duzaOstringstream& out, const _httpSession* s) {
  if (s == nullptr) return out << "sess{NULL}";
  // The longest text is 29 characters: the 9 of the label, 8 hex digits, and up to 10 decimal
  // digits in parentheses.
  char sn[40];
  std::snprintf(sn, sizeof sn, ",curSn=0x%08x(%u)", unsigned(s->curSn), unsigned(s->curSn));
  const std::string text = "sess{" + std::to_string(s->id()) + ",local=" + endpoint(s->localAddress, s->localPort) +
                           ",remote=" + endpoint(s->remoteAddress, s->remotePort) + "," +
                           flag_names(s->flags, kSessionFlags) + ",curObj<handle=0x" + hex8(s->curObj) +
                           ",policyId=" + std::to_string(s->policyId) + ",keepalive=" + std::to_string(s->keepalive) +
                           ",finTerminated=" + std::to_string(s->finTerminated) +
                           ",stickyHashValid=" + std::to_string(s->stickyHashValid) + ",stickyHash=0x" +
                           hex8(s->stickyHash) + ">" + sn + ",policyOffset=" + std::to_string(s->policyOffset) +
                           ",tlsg_p=0x" + hex8(word_of(s->tlsg_p)) + ",pipPid=" + std::to_string(s->pipPid) + "}";
  return out << text.c_str();
}

}  // namespace duza
