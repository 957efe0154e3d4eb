// The FTP data engine.
#include "duza/fastpath/fpd_engine.h"

#include <cstdio>

#include "duza/fastpath/fp_global_data.h"
#include "duza/fastpath/fp_output.h"
#include "duza/fastpath/fpframe.h"
#include "duza/fastpath/ftp_line.h"
#include "duza/fastpath/xtte_engines.h"
#include "duza/system/util/util_line.h"
#include "hw/api/c14_message.h"
#include "l4_commands.h"

namespace duza {
namespace {

// Places in a service's counters, as the incStat and decStat calls take them: the first is used
// for real and virtual services alike, the second for real services only.
constexpr uint32_t kCurrentConnections = 0;
constexpr uint32_t kRsNoConnects = 5;
constexpr uint32_t kSrpPe = 6;

// An unchecked downcast: it holds because these handlers stand in the engine's own table, fpdStt.
// Code that may meet other engines' contexts tests engineType first, as fpd_awaitsClient does.
fpdContext_t* fpd(xtteContext* ctx) { return static_cast<fpdContext_t*>(ctx); }

void warn(int line, const char* text) { fp::fp_warnLine("fpd", line, text); }

const scpitable_VirtualServiceEntry* data_vs(const fpdContext_t* c, fp_GlobalData* gd) {
  return gd->tables.getVS(c->dataVsId);
}
const scpitable_RealServiceEntry* real_service(const fpdContext_t* c, fp_GlobalData* gd) {
  return gd->tables.getRS(c->rsId);
}

// The side now being opened. Every value but FPD_SIDE_CLIENT gives the server, FPD_SIDE_NONE
// included, so activeSide has to be set first.
ftpdSession_t& active_side(fpdContext_t* c) { return c->activeSide == FPD_SIDE_CLIENT ? c->client : c->server; }

// The side joins the context's registry entries under `sessionId`.
void own_session(fpdContext_t* c, fp_GlobalData* gd, ftpdSession_t& side, uint32_t sessionId) {
  // Ids are stored masked; whoever compares one with an id from a response must mask that too. The
  // ctx pointer also marks the entry as registered, which fpd_release goes by.
  side.regEntry.id = sessionId & kL4SessionMask;
  side.regEntry.ctx = c;
  gd->contextRegistry.registerContext(&side.regEntry);
}

// The control context learns that its data connection has ended: a reply
// it holds for that end may go.
void tell_control(fpdContext_t* c, fp_GlobalData* gd) {
  // Runs at most once for each link: the pointer is cleared below before the append is tried, so a
  // second release sends nothing.
  if (c->control == nullptr) return;
  iqEntry ended;
  ended.dst = c->control;
  ended.src = c;
  ended.msgCode = DATA_CONN_ENDED;
  // Both instances travel along, so the receiver can tell whether the two contexts are still the
  // ones that were linked.
  ended.body[0] = c->controlInstance;
  ended.body[1] = c->instance;
  c->control = nullptr;
  if (!gd->interlayerQ.append(ended)) FP_WARN(oOut << *c << ": No more IQ entries: the control connection is not told");
}

}  // namespace

// Gives back all the context holds and ends it in FPD_FINI. Each resource has its own mark
// (timerRunning, pipAllocated, regEntry.ctx) that is cleared with it, so a repeated call does not
// return it twice. It sends no session command and changes no count: fpd_finish and fpd_abort do
// that beforehand, while the ids still count.
void fpd_release(fpdContext_t* c, fp_GlobalData* gd) {
  if (c->timerRunning) {
    gd->shortTimers.cancelTimer(c);
    c->timerRunning = false;
  }
  // Looked up anew by id, since the service may have gone while the connection ran. The client's
  // port belongs to that entry's port manager and can only be returned to it.
  scpitable_VirtualServiceEntry* vs = gd->tables.getVS(c->dataVsId);
  if (c->client.pipAllocated && vs != nullptr) {
    vs->portMgr.dealloc(c->client.localPort);
    c->client.pipAllocated = false;
  }
  if (c->server.pipAllocated) {
    // The server side's port goes back under the pool, address and port it was taken with, so
    // these fields must not change while pipAllocated is set.
    gd->pipAgent.freePort(c->server.pipPool, c->server.localIp, c->server.localPort);
    c->server.pipAllocated = false;
  }
  for (ftpdSession_t* side : {&c->client, &c->server}) {
    // Only an entry that own_session filled for this context is taken out of the registry.
    if (side->regEntry.ctx == c) gd->contextRegistry.deregisterContext(&side->regEntry);
    side->regEntry.ctx = nullptr;
  }
  tell_control(c, gd);
  c->state = FPD_FINI;
}

namespace {

void session_cmd(fp_GlobalData* gd, const ftpdSession_t& side, uint32_t flags) {
  xtte_sendSessionCmd(gd->vi, side.chip, flags, side.regEntry.id);
}

// The passive timer's expiry; the cookie is the instance it was started for.
void fpd_timerExpired(fpdContext_t* c, fp_GlobalData* gd, uint32_t cookie) {
  // Drops an expiry that no longer matters: the timer was cancelled, the client has come, or the
  // context now serves another connection. A timer started at instance 7 is ignored once the
  // context has become instance 9.
  if (!c->timerRunning || c->connected || cookie != c->instance) return;
  c->timerRunning = false;
  fpd_abort(c, gd);
}

// Drops returns that arrive in a state expecting none, such as those still under way when the
// context was released.
void fpd_viCallback_ERROR(C14Vi* /*vi*/, C14RespWrap* /*resp*/, xtteContext* /*ctx*/, fp_GlobalData* /*gd*/) {}

void fpd_iqCallback_ERROR(const iqEntry* entry, xtteContext* ctx, fp_GlobalData* gd) {
  if (entry->msgCode == kTimerFired) {
    fpd_timerExpired(fpd(ctx), gd, entry->body[0]);
    return;
  }
  FP_WARN(oOut << *fpd(ctx) << ": Received unknown iq message=" << *entry);
}

// Opens `side` with the PE handles that `entry` (the data service's or the
// real service's) keeps for the other side's chip, and with its TCB template.
template <typename ServiceEntry>
void fpd_openToward(fpdContext_t* c, fp_GlobalData* gd, ftpdSession_t& side, uint32_t otherChip,
                    const ServiceEntry* entry) {
  // The handles are picked by the other side's chip, because data received on the new session goes
  // on to that side. The template id takes the low 12 bits and the statistics offset the bits
  // above: template 5 with offset 3 gives 5 + 3 * 4096 = 12293. Without a template the id is 0.
  uint32_t pe = 0;
  uint32_t peHandle = 0;
  fpd_fillPeHandle(otherChip, entry->srpPeHandle, entry->dlePeHandle, pe, peHandle);
  const uint32_t templateId = entry->tcbTemplate != nullptr ? entry->tcbTemplate->templateId : 0;
  fpd_openActiveSession(c, gd, side, pe, peHandle, templateId + (uint32_t(entry->tcbStatOffset) << 12));
}

// The server's session exists already and the client is now called. The real service is counted
// before the check, so that fpd_abort, which counts it down if the server has a session id, comes
// out even.
void fpd_startActive(fpdContext_t* c, fp_GlobalData* gd) {
  c->activeSide = FPD_SIDE_CLIENT;
  fpd_incStat(c, gd, false);
  const scpitable_VirtualServiceEntry* vs = data_vs(c, gd);
  if (!fpd_validateVS(vs)) {
    fpd_abort(c, gd);
    return;
  }
  fpd_openToward(c, gd, c->client, c->server.chip, vs);
}

void fpd_startPassiveTimer(fpdContext_t* c, fp_GlobalData* gd) {
  // The client may have arrived before this message was taken from the queue; a timer started then
  // would have nothing left to guard.
  if (c->timerRunning || c->connected) return;
  c->activeSide = FPD_SIDE_SERVER;
  // The instance is the cookie by which fpd_timerExpired knows its own timer.
  gd->shortTimers.startTimer(c, c->instance, kFpdPassiveTimeoutUsec);
  c->timerRunning = true;
}

void fpd_iqCallback_FPD_INIT(const iqEntry* entry, xtteContext* ctx, fp_GlobalData* gd) {
  fpdContext_t* c = fpd(ctx);
  switch (entry->msgCode) {
    case CREATE_ACTIVE_CONN: fpd_startActive(c, gd); break;
    case START_PASSIVE_TIMER: fpd_startPassiveTimer(c, gd); break;
    case kTimerFired: fpd_timerExpired(c, gd, entry->body[0]); break;
    default: FP_ERROR(oOut << *c << ": Received unknown IQ message " << *entry);
  }
}

// The client reached its passive port: the server side is opened.
void fpd_viCallback_FPD_INIT(C14Vi* /*vi*/, C14RespWrap* resp, xtteContext* ctx, fp_GlobalData* gd) {
  fpdContext_t* c = fpd(ctx);
  l4_Accepted a;
  // A message that is too short changes nothing: the context goes on waiting, and its timer still
  // bounds the wait.
  if (!l4_readAccepted(resp, a)) {
    warn(__LINE__, "InitParserCmd too short: dropped");
    return;
  }
  c->connected = true;
  if (c->timerRunning) {
    gd->shortTimers.cancelTimer(c);
    c->timerRunning = false;
  }
  // The client's port is the upper half: 0xC3500015 gives 0xC350, which is 50000.
  c->client.remotePort = uint16_t(a.ports >> 16);
  // Without a port of its own from the pool, the server side is opened from the client's port
  // number.
  if (!c->server.pipAllocated) c->server.localPort = c->client.remotePort;
  own_session(c, gd, c->client, a.sessionId);
  // Set before fpd_incStat, which picks the counter by it: with the server side active it raises
  // the virtual service's count. That precedes the check of the real service, so fpd_abort can
  // take the count back.
  c->activeSide = FPD_SIDE_SERVER;
  fpd_incStat(c, gd, false);
  const scpitable_RealServiceEntry* rs = real_service(c, gd);
  if (!fpd_validateRS(rs)) {
    fpd_abort(c, gd);
    return;
  }
  fpd_openToward(c, gd, c->server, c->client.chip, rs);
}

void unexpected(const fpdContext_t* c, uint32_t status, const char* text) {
  FP_ERROR(oOut << *c << ": " << text << C14StatCode::ascii(status));
}

void fpd_viCallback_FPD_WF_CS_RTN(C14Vi* /*vi*/, C14RespWrap* resp, xtteContext* ctx, fp_GlobalData* gd) {
  fpdContext_t* c = fpd(ctx);
  const bool serverSide = c->activeSide == FPD_SIDE_SERVER;
  const uint32_t status = resp->status();
  switch (status) {
    case C14StatCode::OK: {
      // The return of the opened session. On success the second service is counted, the new
      // session registered and both directions started, in that order: fpd_writeSessions needs
      // both ids.
      fpd_incConnect(c, gd);
      uint32_t session = 0;
      resp->word(C14RespWrap::kMsgOffset + 8, session);
      own_session(c, gd, active_side(c), session);
      // The balancer hears of results only when a real service was called; opening toward the
      // client says nothing about a server.
      if (serverSide) gd->fulcrum.ilShcSuccess(c->sgId, c->rsId);
      fpd_writeSessions(c, gd);
      return;
    }
    case C14StatCode::NOCONNECT:
      xtte_countFault(gd, DFA_CRSES2R_NOCONNECT, TRIGGER_NO_CONN);
      fpd_incStat(c, gd, true);
      if (serverSide) gd->fulcrum.ilShcFailure(c->sgId, c->rsId, FailureType(1));
      break;
    case C14StatCode::NOSTREAMID: xtte_countFault(gd, DFA_CRSES2R_NOSTREAMID, TRIGGER_NO_STREAM_ID); break;
    case C14StatCode::NOSESSIONID: xtte_countFault(gd, DFA_CRSES2R_NOSESSIONID, TRIGGER_NO_SESSION_ID); break;
    default:
      xtte_countFault(gd, DFA_OTHER, TRIGGER_DFA_OTHER);
      unexpected(c, status, "Unexected C14StatCode=");
      return;
  }
  // The side that failed has no session id yet, so fpd_abort ends and counts down the other side
  // alone.
  fpd_abort(c, gd);
}

// Both directions over: both sessions released (FIN only on the side
// whose own direction ended well), the ports given back, the counts down.
void fpd_finish(fpdContext_t* c, fp_GlobalData* gd, uint32_t returned, bool graceful) {
  constexpr uint32_t release = SESC_AUTO_DEC_USE | SESC_RLS_SESSION;
  // `returned` is the id from the last stream return. The other direction had its FIN or abort
  // from fpd_close when it returned first, so here it gets the release without a second FIN.
  const bool clientReturned = returned == c->client.regEntry.id;
  session_cmd(gd, c->client, release | (clientReturned && graceful ? uint32_t{SESC_SEND_FIN} : 0u));
  session_cmd(gd, c->server, release | (!clientReturned && graceful ? uint32_t{SESC_SEND_FIN} : 0u));
  // Each service went up once on the way here, one in fpd_incStat and one in fpd_incConnect, so
  // each goes down once.
  scpirs_decStat(c->rsId, kCurrentConnections, gd);
  scpivs_decStat(c->dataVsId, kCurrentConnections, gd);
  fpd_release(c, gd);
}

void fpd_viCallback_FPD_WF_AS_RTN(C14Vi* /*vi*/, C14RespWrap* resp, xtteContext* ctx, fp_GlobalData* gd) {
  fpdContext_t* c = fpd(ctx);
  uint32_t session = 0;
  resp->word(C14RespWrap::kMsgOffset + 8, session);
  // The registry entries hold masked ids, and fpd_close and fpd_finish compare this one with them.
  session &= kL4SessionMask;
  const uint32_t status = resp->status();
  bool graceful = false;
  switch (status) {
    case C14StatCode::OK: graceful = true; break;
    case C14StatCode::NOPKTDESC: xtte_countFault(gd, DFA_AUTOSTRR_NOPKTDESC, TRIGGER_NO_PKT_DESC); break;
    case C14StatCode::INVALIDTRGTSESSIONSTATE:
      xtte_countFault(gd, DFA_AUTOSTRR_INVALIDTRGTSESSIONSTATE, TRIGGER_INV_TRGT_STATE);
      break;
    default:
      xtte_countFault(gd, DFA_OTHER, TRIGGER_DFA_OTHER);
      unexpected(c, status, "Unexpected C14StatCode=");
      break;
  }
  // Two returns are awaited. The first takes the count from 2 to 1 and closes one session, the
  // second takes it to 0 and finishes the connection.
  if (c->pendingAutoStreams > 0) --c->pendingAutoStreams;
  if (c->pendingAutoStreams != 0) {
    fpd_close(c, gd, session, graceful);
    return;
  }
  fpd_finish(c, gd, session, graceful);
}

// One row for each state, in the order of the names in getFpdStateText: finished, waiting, session
// being opened, streams running. A new state needs its row and its name at the same place.
const xtteSttRow kFpdRows[] = {
    {fpd_viCallback_ERROR, fpd_iqCallback_ERROR, nullptr},
    {fpd_viCallback_FPD_INIT, fpd_iqCallback_FPD_INIT, nullptr},
    {fpd_viCallback_FPD_WF_CS_RTN, fpd_iqCallback_ERROR, nullptr},
    {fpd_viCallback_FPD_WF_AS_RTN, fpd_iqCallback_ERROR, nullptr},
};

// The side the engine opens tells the FTP mode: calling the client is active mode, calling the
// server passive mode.
const char* mode_text(fpdActiveSide_t side) {
  switch (side) {
    case FPD_SIDE_CLIENT: return "PORT";
    case FPD_SIDE_SERVER: return "PASV";
    default: return "UNKNOWN";
  }
}

}  // namespace

const xtteStt fpdStt = {kFpdRows, sizeof kFpdRows / sizeof kFpdRows[0]};

// Overwrites both sides with their registry entries and port marks, so a context used before must
// have gone through fpd_release first.
void initFpdContext(xtteContext* ctx, fp_GlobalData* gd) {
  fpdContext_t* c = fpd(ctx);
  c->connected = false;
  c->timerRunning = false;
  c->client = ftpdSession_t{};
  c->server = ftpdSession_t{};
  c->client.chip = c->server.chip = kL4ChipTte;
  c->activeSide = FPD_SIDE_NONE;
  c->dataVsId = c->sgId = c->rsId = 0;
  c->pendingAutoStreams = 0;
  c->control = nullptr;
  c->controlInstance = 0;
  c->state = FPD_INIT;
  // A fresh instance for each use tells late timers and queue messages of the former use apart.
  // Without `gd` the instance stays as it was.
  if (gd != nullptr) c->instance = gd->nextCtxSerial++;
  c->serial = c->instance;
}

void fpd_openActiveSession(fpdContext_t* c, fp_GlobalData* gd, ftpdSession_t& side, uint32_t chip, uint32_t peHandle,
                           uint32_t nsHandle) {
  // The command goes to the TTE chip whichever engine will take the data; `chip` names that
  // engine. The context travels with the command, so its return finds the way back here.
  auto cmd = c14Command<CreateSession2Cmd>(kL4ChipTte);
  cmd.setPe(chip);
  cmd.setRealmId(side.realm);
  cmd.setSubGrp(1);
  cmd.setNsHandle(nsHandle);
  cmd.setPeHandle(peHandle);
  cmd.setNpHandle(side.npHandle);
  cmd.setDestIpAddr(side.remoteIp);
  cmd.setSrcIpAddr(side.localIp);
  cmd.setDestPort(side.remotePort);
  cmd.setSrcPort(side.localPort);
  // Packs three ids into one word: the real service from bit 0, the group from bit 12, the data
  // service from bit 22. Real service 3, group 2 and data service 1 give 3 + 8192 + 4194304 =
  // 4202499. A real-service id of 4096 or more would run into the group.
  cmd.setSessKey(c->rsId + (c->sgId << 12) + (c->dataVsId << 22));
  gd->vi->cmdSendGuts(cmd.bytes, CreateSession2Cmd::kBytes, fpframe_processViResponse, gd, nullptr, 0, 0, c);
  c->state = FPD_WF_CS_RTN;
}

void fpd_writeSessions(fpdContext_t* c, fp_GlobalData* gd) {
  // Joins one direction: what `from` receives is sent on `to`. Two such commands, crossed, make
  // the full connection, and each brings its own return when its direction ends.
  const auto join = [&](const ftpdSession_t& from, const ftpdSession_t& to) {
    auto cmd = c14Command<AutoStreamCmd>(from.chip, true);
    cmd.setAckMemDone(1);
    cmd.setAutoMode(C14AutoCmd::ENDSESSION);
    cmd.setAutoFree(1);
    cmd.setSrcSessionId(from.regEntry.id);
    cmd.setTrgtChip(to.chip);
    cmd.setTrgtSessionId(to.regEntry.id);
    gd->vi->cmdSendGuts(cmd.bytes, AutoStreamCmd::kBytes, fpframe_processViResponse, gd, nullptr, 0, 0, c);
  };
  join(c->client, c->server);
  join(c->server, c->client);
  // Must equal the commands sent above, since fpd_viCallback_FPD_WF_AS_RTN counts it down to find
  // the end.
  c->pendingAutoStreams += 2;
  c->state = FPD_WF_AS_RTN;
}

void fpd_close(fpdContext_t* c, fp_GlobalData* gd, uint32_t sessionId, bool graceful) {
  // An id that is not the client's is taken for the server's. The session is ended but not
  // released; the release follows in fpd_finish.
  const ftpdSession_t& side = sessionId == c->client.regEntry.id ? c->client : c->server;
  session_cmd(gd, side, graceful ? SESC_SEND_FIN : SESC_ABORT_SESSION);
}

void fpd_abort(fpdContext_t* c, fp_GlobalData* gd) {
  // Ends whatever exists at any stage. An id of 0 means that the side never had a session: nothing
  // is sent for it and its service is not counted down. The ids must therefore be set exactly when
  // the matching count has gone up.
  constexpr uint32_t abort = SESC_DISCARD_RX_DATA | SESC_AUTO_DEC_USE | SESC_ABORT_SESSION | SESC_RLS_SESSION;
  if (c->server.regEntry.id != 0) {
    session_cmd(gd, c->server, abort);
    scpirs_decStat(c->rsId, kCurrentConnections, gd);
  }
  if (c->client.regEntry.id != 0) {
    session_cmd(gd, c->client, abort);
    scpivs_decStat(c->dataVsId, kCurrentConnections, gd);
  }
  fpd_release(c, gd);
}

bool fpd_awaitsClient(const xtteContext& ctx, uint32_t clientIp) {
  // The engine type is tested before the cast below. A match needs a context still in FPD_INIT
  // with no client yet; the client's port plays no part, as it becomes known only when the
  // connection is accepted.
  if (ctx.engineType != XTTE_FPD || ctx.state != FPD_INIT) return false;
  const auto& c = static_cast<const fpdContext_t&>(ctx);
  return !c.connected && c.client.remoteIp == clientIp;
}

void fpd_fillPeHandle(uint32_t chip, uint32_t srpPeHandle, uint32_t dlePeHandle, uint32_t& pe, uint32_t& peHandle) {
  // Only the SRP chip gets its own number and a handle built from the SRP one. Every other chip,
  // the TTE included, gets engine 0 with the DLE handle.
  if (chip == kSrpPe) {
    pe = kSrpPe;
    peHandle = l4_srpPeHandle(srpPeHandle, 0);
  } else {
    pe = 0;
    peHandle = dlePeHandle;
  }
}

bool fpd_validateVS(const scpitable_VirtualServiceEntry* entry) { return entry != nullptr && entry->state == ACTIVE; }
bool fpd_validateRS(const scpitable_RealServiceEntry* entry) { return entry != nullptr && entry->state == ACTIVE; }

void fpd_incStat(const fpdContext_t* c, fp_GlobalData* gd, bool failed) {
  switch (c->activeSide) {
    // Counts the service whose side is connected already, which is the one opposite the side being
    // opened: the real service when the client is called, the virtual service when the server is.
    // fpd_incConnect counts the other one once the opening succeeds.
    case FPD_SIDE_CLIENT: scpirs_incStat(c->rsId, failed ? kRsNoConnects : kCurrentConnections, gd); break;
    case FPD_SIDE_SERVER:
      // A virtual service keeps no connect failures: the server that could
      // not be reached counts it, as the layer-4 engine's refusals do.
      if (failed) {
        scpirs_incStat(c->rsId, kRsNoConnects, gd);
      } else {
        scpivs_incStat(c->dataVsId, kCurrentConnections, gd);
      }
      break;
    default: warn(__LINE__, "No idea what to increment!");
  }
}

void fpd_incConnect(const fpdContext_t* c, fp_GlobalData* gd) {
  // The mirror of fpd_incStat. Swapping the two cases in one of them alone would count one service
  // twice and the other never, while fpd_finish takes both down.
  switch (c->activeSide) {
    case FPD_SIDE_CLIENT: scpivs_incStat(c->dataVsId, kCurrentConnections, gd); break;
    case FPD_SIDE_SERVER: scpirs_incStat(c->rsId, kCurrentConnections, gd); break;
    default: warn(__LINE__, "No idea what to increment!");
  }
}

const char* getFpdStateText(uint32_t state) {
  static const char* const kStates[] = {"FPD_FINI", "FPD_INIT", "FPD_WF_CS_RTN", "FPD_WF_AS_RTN"};
  // A state beyond the list gives a fixed text and no read past its end.
  return state < sizeof kStates / sizeof kStates[0] ? kStates[state] : "FPD_UNKNOWN";
}

const char* getFpdInfoText(const xtteContext* ctx, char* buffer) {
  const auto* c = static_cast<const fpdContext_t*>(ctx);
  // The caller's buffer must hold kXtteInfoTextBytes; it is also what is returned, so the text
  // lives as long as that buffer.
  std::snprintf(buffer, kXtteInfoTextBytes, "instance: %04d; client: %04d; server: %04d", int(c->instance),
                int(c->client.regEntry.id), int(c->server.regEntry.id));
  return buffer;
}

void dumpFpdContextDesc(const xtteContext* ctx, fp_PrintFn print) {
  const auto& c = *static_cast<const fpdContext_t*>(ctx);
  print("%s[%s]: inst=%04d; clt=%04d; srv=%04d; mode: %s%s\n", getXtteEngineTypeText(c.engineType),
        getFpdStateText(c.state), int(c.instance), int(c.client.regEntry.id), int(c.server.regEntry.id),
        mode_text(c.activeSide), c.timerRunning ? " TIMER" : "");
  // Two buffers, because both addresses stand in one print call; a shared one would show the
  // second address twice.
  char from[kFtpIpTextBytes];
  char to[kFtpIpTextBytes];
  const ftpdSession_t& k = c.client;
  print(" clt %s[%s:%d -> %s:%d] Pip=0x%x rlm=%d np=0x%x\n", k.chip != kL4ChipTte ? "[SSL] " : "",
        ftp_print_ip_addr(k.remoteIp, from), int(k.remotePort), ftp_print_ip_addr(k.localIp, to), int(k.localPort),
        k.pipAllocated ? unsigned(k.pipPool) : 0u, int(k.realm), unsigned(k.npHandle));
  const ftpdSession_t& s = c.server;
  // Printed local to remote, while the client's line runs remote to local, so both lines read from
  // the client toward the server. The pool shows as 0 unless a port is held.
  print(" srv %s[%s:%d -> %s:%d] Pip=0x%x rlm=%d np=0x%x\n", s.chip != kL4ChipTte ? "[SSL] " : "",
        ftp_print_ip_addr(s.localIp, from), int(s.localPort), ftp_print_ip_addr(s.remoteIp, to), int(s.remotePort),
        s.pipAllocated ? unsigned(s.pipPool) : 0u, int(s.realm), unsigned(s.npHandle));
}

duzaOstringstream& operator<<(duzaOstringstream& out, const fpdContext_t& c) {
  char instance[12];
  std::snprintf(instance, sizeof instance, "%08x", unsigned(c.instance));
  return out << "fpd(" << instance << ") [" << c.client.regEntry.id << "," << c.server.regEntry.id << "] "
             << " " << mode_text(c.activeSide) << " ";
}

duzaOstringstream& operator<<(duzaOstringstream& out, const ftpMsg_t& msg) {
  switch (msg) {
    case CREATE_ACTIVE_CONN: return out << "CREATE_ACTIVE_CONN";
    case START_PASSIVE_TIMER: return out << "START_PASSIVE_TIMER";
    case DATA_CONN_ENDED: return out << "DATA_CONN_ENDED";
    default: return out << "INVALID FTP MESSAGE";
  }
}

}  // namespace duza
