// The layer-4 load-balancing engine.
#include "duza/fastpath/l4fulcrum.h"

#include <algorithm>
#include <cstdio>

#include "duza/fastpath/fp_global_data.h"
#include "duza/fastpath/fp_output.h"
#include "duza/system/util/util_line.h"
#include "hw/api/c14_message.h"
#include "l4_commands.h"

namespace duza {
namespace {

constexpr uint32_t kVsIdMask = 0xFFF;
constexpr uint32_t kSelected = 0x1;
constexpr uint32_t kSourceSticky = 5;  // FULCRUM_TYPE_SS
constexpr uint32_t kCurrentConnections = 0;
constexpr uint32_t kNoConnects = 5;
// Header bit that, together with status OK, marks the first of an AutoStreamCmd's two returns (see
// direction_ended).
constexpr uint32_t kAckResp0 = 1u << 15;

// An unknown id counts the same as an inactive service. Callers dereference getVS() without a null
// check once this has returned true.
bool l4fulcrum_validateVS(fp_GlobalData* gd, uint32_t vsId) {
  const scpitable_VirtualServiceEntry* vs = gd->tables.getVS(vsId);
  return vs != nullptr && vs->state == ACTIVE;
}

bool l4fulcrum_validateSG(fp_GlobalData* gd, uint32_t sgId) {
  const scpitable_ServiceGroupEntry* sg = gd->tables.getSG(sgId);
  return sg != nullptr && sg->state == ACTIVE;
}

// The chip that streams a session's data: the SRP when a TLS glue context exists, else the TTE.
// Closing uses another pair, since close_session sends a glued session's command to DuZA.
uint32_t chip_of(const _l4Session& s) { return s.tlsg_p != nullptr ? kL4ChipSrp : kL4ChipTte; }

// Resets what an earlier use may have left in the context. The entries of rsHist stay as they are,
// because a zero rsHistCount already marks them unused. The `active` and `passive` pointers must
// be set here, as the other functions reach the sessions through them.
void l4fulcrum_initContext(_l4fulcrumContext* c, fp_GlobalData* gd) {
  c->instance = gd->nextCtxSerial++;
  c->serial = c->instance;
  c->selectionFlags = 0;
  c->vsId = c->sgId = c->rsId = c->ar = c->rsHistCount = 0;
  c->activeSession = _l4Session{};
  c->passiveSession = _l4Session{};
  c->active = &c->activeSession;
  c->passive = &c->passiveSession;
}

// The session `id` joins the context: open, registered, with its glue.
void take_session(_l4fulcrumContext* c, fp_GlobalData* gd, _l4Session& s, uint32_t id) {
  s.flags |= kL4SessionOpen;
  // Until a stream takes the session over, its SessionCmd has to carry SESC_AUTO_DEC_USE;
  // send_auto_stream clears this again.
  s.autodec = 1;
  s.registration.id = id & kL4SessionMask;
  s.registration.ctx = c;
  gd->contextRegistry.registerContext(&s.registration);
  // Looked up with the masked id, the form in which sessions are registered. Null means no TLS
  // glue, and that alone decides later which chip the commands go to.
  s.tlsg_p = gd->contextRegistry.findContext(s.registration.id, XTTE_TLSG);
}

void l4fulcrum_newPassiveSession(_l4fulcrumContext* c, fp_GlobalData* gd, const l4_Accepted& a) {
  _l4Session& p = *c->passive;
  take_session(c, gd, p, a.sessionId);
  p.remoteAddress = a.destIp;
  p.remotePort = a.ports >> 16;
  p.localAddress = a.srcIp;
  p.localPort = uint16_t(a.ports);
  // vsId must be known before the statistic goes up, because close_session takes the same counter
  // down through c->vsId.
  c->vsId = a.peHandle & kVsIdMask;
  scpivs_incStat(c->vsId, kCurrentConnections, gd);
}

// Ends one side: its proxy port back, then, while open, its statistic
// down and the SessionCmd that releases it.
void close_session(_l4fulcrumContext* c, fp_GlobalData* gd, _l4Session& s, bool graceful) {
  const bool server = &s == c->active;
  // The proxy port goes back before the open check: a port is allocated ahead of the connection
  // attempt, so a server session that never opened can still hold one. Clearing the flag keeps a
  // second close from freeing it twice.
  if (server && (s.flags & kL4SessionPip) != 0) {
    gd->pipAgent.freePort(s.pipPid, s.localAddress, s.localPort);
    s.flags &= ~kL4SessionPip;
  }
  // Makes closing repeatable: a side that never opened or is already closed neither changes a
  // statistic nor sends a command.
  if ((s.flags & kL4SessionOpen) == 0) return;
  if (server) {
    scpirs_decStat(c->rsId, kCurrentConnections, gd);
  } else {
    scpivs_decStat(c->vsId, kCurrentConnections, gd);
  }
  // A graceful close before any stream was started gives 0x30600 (release, FIN, auto-dec,
  // discard). Once streams run, autodec is 0: a side whose own stream is still active gets 0x600,
  // since its received data is still being forwarded, and one whose stream has ended gets 0x20600.
  const uint32_t flags = SESC_RLS_SESSION | (graceful ? SESC_SEND_FIN : SESC_ABORT_SESSION) |
                         (s.autodec != 0 ? uint32_t{SESC_AUTO_DEC_USE} : 0u) |
                         ((s.flags & kL4SessionAsActive) == 0 ? uint32_t{SESC_DISCARD_RX_DATA} : 0u);
  xtte_sendSessionCmd(gd->vi, s.tlsg_p != nullptr ? kL4ChipDuza : kL4ChipTte, flags, s.registration.id);
  s.flags &= ~kL4SessionOpen;
  gd->contextRegistry.deregisterContext(&s.registration);
}

void l4fulcrum_closeActiveSession(_l4fulcrumContext* c, fp_GlobalData* gd, bool graceful) {
  close_session(c, gd, *c->active, graceful);
}
void l4fulcrum_closePassiveSession(_l4fulcrumContext* c, fp_GlobalData* gd, bool graceful) {
  close_session(c, gd, *c->passive, graceful);
}

// Frees the context once neither side is open, so `c` must not be used after this call. While the
// server connection is still being created, the open passive side alone keeps the context alive
// for the callback.
void l4fulcrum_postProcess(_l4fulcrumContext* c, fp_GlobalData* gd) {
  if (((c->activeSession.flags | c->passiveSession.flags) & kL4SessionOpen) == 0) gd->fwdContexts.freeContext(c);
}

// Asks for a server and leaves the answer in rsId and kSelected. A result of -1 selects nobody and
// counts nothing, other negative results also raise the group's statistic 0, and in both cases
// rsId keeps its former value.
void l4fulcrum_performFulcrum(_l4fulcrumContext* c, fp_GlobalData* gd, uint32_t type, uint32_t key) {
  c->selectionFlags &= ~kSelected;
  if (type == kSourceSticky) c->ar = 1;  // a sticky choice is not retried
  const int32_t rsId = gd->fulcrum.executeLb(type, c->sgId, key, c->rsHistCount, c->rsHist);
  if (rsId == -1) return;
  if (rsId < 0) {
    scpisg_incStat(c->sgId, 0, gd);
    return;
  }
  c->rsId = uint32_t(rsId);
  c->selectionFlags |= kSelected;
}

// Starts the server connection; the result arrives in l4fulcrumcb_CRSES2R_OpenActiveSession. Each
// failure here closes the passive side but leaves the context allocated, so the callbacks call
// l4fulcrum_postProcess afterwards.
void l4fulcrum_openActiveSession(_l4fulcrumContext* c, fp_GlobalData* gd) {
  const scpitable_RealServiceEntry* rs = gd->tables.getRS(c->rsId);
  if (rs == nullptr) {
    l4fulcrum_closePassiveSession(c, gd, false);
    return;
  }
  _l4Session& a = *c->active;
  const _l4Session& p = *c->passive;
  // With catMask 0xFFFFFF00, a client whose address differs from the server's only in the last
  // byte matches and gets a proxy address. A catMask of 0 matches every client, since both sides
  // become 0.
  if ((rs->catMask & p.remoteAddress) == (rs->catMask & rs->ipAddress)) {
    // A client inside the server's own network would get the server's
    // answers directly: it is translated to a proxy address.
    a.pipPid = rs->proxyIpPool;
    // On failure kL4SessionPip is still unset, so no later close tries to return a port. The
    // client is closed with FIN here, not aborted.
    if (!gd->pipAgent.allocPort(a.pipPid, a.localAddress, a.localPort)) {
      l4fulcrum_closePassiveSession(c, gd, true);
      return;
    }
    a.flags |= kL4SessionPip;
  } else {
    // Outside that network the client's own address and port become the source of the server
    // connection.
    a.localAddress = p.remoteAddress;
    a.localPort = uint16_t(p.remotePort);
  }
  a.remoteAddress = rs->ipAddress;
  a.remotePort = rs->port;
  const l4_ServerSession server{a.localAddress, a.localPort, c->rsId, c->sgId, c->vsId};
  // When the command was not sent, closing the active side only returns a proxy port, if one was
  // taken: the session is not open yet, so there is no statistic to lower and nothing to release.
  if (l4_sendCreateSession2(gd->vi, *rs, server, l4fulcrumcb_CRSES2R_OpenActiveSession, gd, c) != 0) {
    l4fulcrum_closeActiveSession(c, gd, false);
    l4fulcrum_closePassiveSession(c, gd, false);
  }
}

// Selects with the service's persistence or the group's method; false
// when nobody was chosen.
bool select_server(_l4fulcrumContext* c, fp_GlobalData* gd) {
  // Neither pointer is checked, so both the virtual service and the group must have been validated
  // just before.
  const scpitable_VirtualServiceEntry* vs = gd->tables.getVS(c->vsId);
  const scpitable_ServiceGroupEntry* sg = gd->tables.getSG(c->sgId);
  if (vs->l4SrcPersist != 0) {
    // Clients that agree in the bits of l4SrcMask share one key: with 0xFFFFFF00 the last address
    // byte makes no difference.
    l4fulcrum_performFulcrum(c, gd, kSourceSticky, c->passive->remoteAddress & vs->l4SrcMask);
  } else {
    l4fulcrum_performFulcrum(c, gd, sg->fulcrumType, 0);
  }
  return (c->selectionFlags & kSelected) != 0;
}

void send_auto_stream(fp_GlobalData* gd, _l4fulcrumContext* c, _l4Session& from, const _l4Session& to,
                      C14RespCallback callback) {
  // Both fields steer a later close_session: while the stream runs the session's data must not be
  // discarded, and the use count is left to the stream, whose command sets AutoDecUse itself.
  from.flags |= kL4SessionAsActive;
  from.autodec = 0;
  auto cmd = c14Command<AutoStreamCmd>(chip_of(from));
  cmd.setAckOnAsDone(1);
  cmd.setAutoMode(C14AutoCmd::ENDSESSION);
  cmd.setAutoFree(1);
  cmd.setAutoDecUse(1);
  cmd.setSrcSessionId(from.registration.id);
  cmd.setTrgtChip(chip_of(to));
  cmd.setTrgtSessionId(to.registration.id);
  gd->vi->cmdSendGuts(cmd.bytes, AutoStreamCmd::kBytes, callback, gd, nullptr, 0, 0, c);
}

// Splices the connection with one stream per direction. Each has its own callback, and the end of
// a stream closes the side it was writing to, so both must end before the context is freed in the
// normal course.
void l4fulcrum_writeSessions(_l4fulcrumContext* c, fp_GlobalData* gd) {
  send_auto_stream(gd, c, *c->passive, *c->active, l4fulcrumcb_AUTOSTRR_WriteActiveSession);
  send_auto_stream(gd, c, *c->active, *c->passive, l4fulcrumcb_AUTOSTRR_WritePassiveSession);
}

// The session is taken first because the streams need its registered id and its glue pointer. The
// statistic raised here is the one close_session lowers while the session is open.
void l4fulcrum_newActiveSession(_l4fulcrumContext* c, fp_GlobalData* gd, uint32_t sessionId) {
  take_session(c, gd, *c->active, sessionId);
  scpirs_incStat(c->rsId, kCurrentConnections, gd);
  l4fulcrum_writeSessions(c, gd);
}

// Tries another server after a refused connection, or gives the client up. With a retryCount of 2,
// `ar` starts at 3: the first refusal leaves 2 and the second leaves 1, each with a new attempt,
// and the third leaves 0 and stops. If the service or group has become inactive, `ar` is left
// alone and no retry is made.
void l4fulcrum_attemptRetry(_l4fulcrumContext* c, fp_GlobalData* gd) {
  const bool active = l4fulcrum_validateVS(gd, c->vsId) && l4fulcrum_validateSG(gd, c->sgId);
  if (active && c->ar > 0) --c->ar;
  if (active && c->ar != 0) {
    // The server that just failed is recorded before the new selection, which is given the
    // history. Once kL4RetryHistory entries are stored, further failures are not recorded.
    if (c->rsHistCount < kL4RetryHistory) c->rsHist[c->rsHistCount++] = c->rsId;
    // A retry uses the group's own method even when the service has source persistence.
    l4fulcrum_performFulcrum(c, gd, gd->tables.getSG(c->sgId)->fulcrumType, 0);
    if ((c->selectionFlags & kSelected) != 0) {
      // This call closes the passive side itself when it fails, so the code below must not run
      // after it.
      l4fulcrum_openActiveSession(c, gd);
      return;
    }
  }
  if (c->ar == 0) xtte_captureOn(gd, TRIGGER_SORRY);
  l4fulcrum_closePassiveSession(c, gd, false);
}

// The context a callback's user handle names: a layer-4 context in use,
// else null (warned, the response released).
_l4fulcrumContext* context_of(C14Vi* vi, fp_GlobalData* gd, void* userHandle) {
  xtteContext* ctx = gd->fwdContexts.contextAt(userHandle);
  if (ctx == nullptr || ctx->inUse == 0 || ctx->engineType != XTTE_L4LB) {
    fp::fp_warnLine("l4fulcrum", __LINE__, "Return for no layer-4 context: dropped");
    vi->respRelease();
    return nullptr;
  }
  return static_cast<_l4fulcrumContext*>(ctx);
}

void unexpected(_l4fulcrumContext* c, uint32_t status, const char* text) {
  FP_ERROR(oOut << *c << ": " << text << C14StatCode::ascii(status));
}

// One direction of the splice ended: its source no longer read, its
// target closed (with FIN when the direction ended well).
void direction_ended(C14Vi* vi, void* user, C14RespWrap* resp, void* userHandle, bool clientToServer) {
  fp_GlobalData* gd = static_cast<fp_GlobalData*>(user);
  _l4fulcrumContext* c = context_of(vi, gd, userHandle);
  if (c == nullptr) return;
  uint32_t header = 0;
  resp->word(C14RespWrap::kMsgOffset, header);
  // Copied out because it is still needed after the response has been released.
  const uint32_t status = resp->status();
  // Only a first return with status OK is skipped. With another status it is handled below as the
  // end of the direction.
  if ((header & kAckResp0) != 0 && status == C14StatCode::OK) {
    vi->respRelease();  // taken: the end comes in a second return
    return;
  }
  _l4Session& source = clientToServer ? *c->passive : *c->active;
  _l4Session& target = clientToServer ? *c->active : *c->passive;
  // The source's stream is over, so when that side is closed later its remaining received data may
  // be discarded.
  source.flags &= ~kL4SessionAsActive;
  switch (status) {
    // Only the target is closed; the source stays open until the opposite stream ends and closes
    // it in turn. That second end is what lets l4fulcrum_postProcess free the context.
    case C14StatCode::OK: close_session(c, gd, target, true); break;
    case C14StatCode::NOPKTDESC:
      xtte_countFault(gd, DFA_AUTOSTRR_NOPKTDESC, TRIGGER_NO_PKT_DESC);
      close_session(c, gd, target, false);
      break;
    case C14StatCode::INVALIDTRGTSESSIONSTATE:
      xtte_countFault(gd, DFA_AUTOSTRR_INVALIDTRGTSESSIONSTATE, TRIGGER_INV_TRGT_STATE);
      close_session(c, gd, target, false);
      break;
    default:
      xtte_countFault(gd, DFA_OTHER, TRIGGER_DFA_OTHER);
      vi->respRelease();
      unexpected(c, status, "Unexpected C14StatCode=");
      return;
  }
  vi->respRelease();
  l4fulcrum_postProcess(c, gd);
}

}  // namespace

void l4fulcrumcb_INITPARSC_OpenPassiveSession(C14Vi* vi, void* /*userHandle*/, C14RespWrap* resp, fp_GlobalData* gd,
                                              const uint8_t* /*payload*/) {
  l4_Accepted a;
  if (!l4_readAccepted(resp, a)) {
    fp::fp_warnLine("l4fulcrum", __LINE__, "InitParserCmd too short: dropped");
    vi->respRelease();
    return;
  }
  xtteContext* ctx = gd->fwdContexts.getContext(XTTE_L4LB);
  if (ctx == nullptr) {
    fp::fp_warnLine("l4fulcrum", __LINE__, "Unable to allocate new L4FULCRUM context.");
    // The accepted connection has nobody else to end it.
    const uint32_t session = a.sessionId & kL4SessionMask;
    // Without a context there is no tlsg_p to consult, so the registry is asked directly which
    // chip must release the session.
    const bool glue = gd->contextRegistry.findContext(session, XTTE_TLSG) != nullptr;
    xtte_sendSessionCmd(vi, glue ? kL4ChipDuza : kL4ChipTte,
                        SESC_RLS_SESSION | SESC_ABORT_SESSION | SESC_DISCARD_RX_DATA | SESC_AUTO_DEC_USE, session);
    vi->respRelease();
    return;
  }
  auto* c = static_cast<_l4fulcrumContext*>(ctx);
  l4fulcrum_initContext(c, gd);
  // The session is taken before anything is validated, so every refusal below can go through
  // l4fulcrum_closePassiveSession, which lowers the statistic again and releases the connection.
  l4fulcrum_newPassiveSession(c, gd, a);
  bool placed = false;
  if (l4fulcrum_validateVS(gd, c->vsId)) {
    c->sgId = gd->tables.getVS(c->vsId)->firstSgId;
    if (l4fulcrum_validateSG(gd, c->sgId)) {
      c->rsHistCount = 0;
      // One more than the retries, because l4fulcrum_attemptRetry decrements before it tests: a
      // retryCount of 0 allows the first attempt only. A persistent selection overwrites this with
      // 1.
      c->ar = gd->tables.getSG(c->sgId)->retryCount + 1;
      placed = select_server(c, gd);
    }
  }
  if (placed) {
    l4fulcrum_openActiveSession(c, gd);
  } else {
    l4fulcrum_closePassiveSession(c, gd, false);
  }
  vi->respRelease();
  // Must come last, since a failed selection or opening may have closed the only open side, and
  // then the context is freed here.
  l4fulcrum_postProcess(c, gd);
}

void l4fulcrumcb_CRSES2R_OpenActiveSession(C14Vi* vi, void* user, C14RespWrap* resp, void* userHandle) {
  fp_GlobalData* gd = static_cast<fp_GlobalData*>(user);
  _l4fulcrumContext* c = context_of(vi, gd, userHandle);
  if (c == nullptr) return;
  const uint32_t status = resp->status();
  uint32_t session = 0;
  switch (status) {
    case C14StatCode::OK:
      resp->word(C14RespWrap::kMsgOffset + 8, session);
      l4fulcrum_newActiveSession(c, gd, session);
      gd->fulcrum.ilShcSuccess(c->sgId, c->rsId);
      break;
    // Both shortages end the connection without a retry. The active side is not open yet, so
    // closing it merely returns a proxy port.
    case C14StatCode::NOSTREAMID:
    case C14StatCode::NOSESSIONID:
      if (status == C14StatCode::NOSTREAMID) {
        xtte_countFault(gd, DFA_CRSES2R_NOSTREAMID, TRIGGER_NO_STREAM_ID);
      } else {
        xtte_countFault(gd, DFA_CRSES2R_NOSESSIONID, TRIGGER_NO_SESSION_ID);
      }
      l4fulcrum_closeActiveSession(c, gd, false);
      l4fulcrum_closePassiveSession(c, gd, false);
      break;
    case C14StatCode::NOCONNECT:
      xtte_countFault(gd, DFA_CRSES2R_NOCONNECT, TRIGGER_NO_CONN);
      scpirs_incStat(c->rsId, kNoConnects, gd);
      gd->fulcrum.ilShcFailure(c->sgId, c->rsId, FailureType(1));
      // The failed attempt's proxy port must go back first: the retry overwrites pipPid and the
      // local address, by which the port is returned.
      l4fulcrum_closeActiveSession(c, gd, false);
      l4fulcrum_attemptRetry(c, gd);
      break;
    default:
      xtte_countFault(gd, DFA_OTHER, TRIGGER_DFA_OTHER);
      vi->respRelease();
      unexpected(c, status, "Unexected C14StatCode=");
      return;
  }
  vi->respRelease();
  l4fulcrum_postProcess(c, gd);
}

void l4fulcrumcb_AUTOSTRR_WriteActiveSession(C14Vi* vi, void* user, C14RespWrap* resp, void* userHandle) {
  direction_ended(vi, user, resp, userHandle, true);
}

void l4fulcrumcb_AUTOSTRR_WritePassiveSession(C14Vi* vi, void* user, C14RespWrap* resp, void* userHandle) {
  direction_ended(vi, user, resp, userHandle, false);
}

// Writes a short state such as "(0000002a): p(opn:0017), a(cls:0000)" for a client session 17
// without a server session. The buffer must hold kXtteInfoTextBytes.
const char* getL4fulcrumInfoText(const xtteContext* ctx, char* buffer) {
  const auto* c = static_cast<const _l4fulcrumContext*>(ctx);
  const auto side = [](const _l4Session& s) { return (s.flags & kL4SessionOpen) != 0; };
  std::snprintf(buffer, kXtteInfoTextBytes, "(%08x): p(%s:%04u), a(%s:%04u)", unsigned(c->instance),
                side(c->passiveSession) ? "opn" : "cls",
                side(c->passiveSession) ? unsigned(c->passiveSession.registration.id) : 0u,
                side(c->activeSession) ? "opn" : "cls",
                side(c->activeSession) ? unsigned(c->activeSession.registration.id) : 0u);
  return buffer;
}

void dumpL4fulcrumContextDesc(const xtteContext* ctx, fp_PrintFn print) {
  const auto* c = static_cast<const _l4fulcrumContext*>(ctx);
  xtte_dumpBalancing(print, c->instance, c->vsId, c->sgId, c->rsId, c->ar, c->rsHist,
                     std::min(c->rsHistCount, kL4RetryHistory));
  const auto dumpSide = [print](const char* side, const _l4Session& s) {
    if ((s.flags & kL4SessionOpen) == 0) return xtte_dumpSessionEnds(print, side, nullptr);
    const xtteSessionEnds ends{s.registration.id, s.localAddress, s.localPort, s.remoteAddress, s.remotePort, s.tlsg_p};
    xtte_dumpSessionEnds(print, side, &ends);
  };
  dumpSide("p", c->passiveSession);
  dumpSide("a", c->activeSession);
}

duzaOstringstream& operator<<(duzaOstringstream& out, const _l4fulcrumContext& ctx) {
  char tag[32];
  // The eight padded hex digits give the tag the same length for every instance, which also keeps
  // it within the 32 bytes.
  std::snprintf(tag, sizeof tag, "l4fulcrum(%08x)         ", unsigned(ctx.instance));
  return out << tag;
}

}  // namespace duza
