// The FTP control engine's lines: passed through inside the C14, the
// PORT command and the 227 reply rewritten around the appliance's own
// address with a data context made ready for them, and the line held
// while a command is outstanding.
#include <cstring>
#include <new>

#include "duza/fastpath/fp_global_data.h"
#include "duza/fastpath/fp_output.h"
#include "duza/fastpath/fpframe.h"
#include "duza/fastpath/xtte_faults.h"
#include "duza/system/util/util_line.h"
#include "fpi_internal.h"
#include "l4_commands.h"
#include "hw/api/c14_message.h"
#include "ose/bytes.h"

namespace duza {
namespace {

constexpr uint32_t kWriteSendMacro = 29;
constexpr uint32_t kCreateSession2Rtn = 112;

// A chunk of the shared stream to `side`.
void send_chunk(fp_GlobalData* gd, const ftpSession_t& side, const _fpssmm_chunk_s& chunk) {
  auto cmd = c14Command<SendStreamCmd>(side.chip, true);
  cmd.setPush(1);
  cmd.setTrgtSessionId(side.regEntry.id);
  cmd.setStreamId(gd->sharedStream.streamId);
  cmd.setSsn(chunk.start);
  cmd.setNsn(chunk.end);
  fpi_sendRecord(gd, cmd, nullptr);
}

bool post(fpiContext_t* c, fp_GlobalData* gd, fpdContext_t* d, uint32_t code) {
  iqEntry entry;
  entry.dst = d;
  entry.src = c;
  entry.msgCode = code;
  if (gd->interlayerQ.append(entry)) return true;
  FP_WARN(oOut << *c << ": No more IQ entries");
  return false;
}

// The data context goes to the data engine with `code`: from then on the
// control connection waits on it, and it tells the control connection its
// end. False (nothing handed off) when the event cannot be queued.
bool hand_off(fpiContext_t* c, fp_GlobalData* gd, fpdContext_t* d, uint32_t code) {
  if (!post(c, gd, d, code)) return false;
  d->control = c;
  d->controlInstance = c->instance;
  c->dataInstance = d->instance;
  c->transferring = false;
  return true;
}

// A copy of a line of the DLE in a buffer of the general pool (`kept`, or
// a new one when it is null), so that its object buffer can go back now;
// false (warned) when the line does not fit a buffer or none can be had.
bool keep_line(fpiContext_t* c, fp_GlobalData* gd, const uint32_t* gor, const uint8_t* object,
               uint32_t (&keptGor)[kFpiGorWords], uint8_t*& kept) {
  const fpi_GorView g{gor};
  const uint64_t bytes = uint64_t(g.lineStart()) + g.lineLength();
  if (!g.fits(gd->dleGorBuffers.bufSize) || bytes > gd->sslBuffers.bufSize) {
    FP_WARN(oOut << *c << ": The line does not fit a buffer");
    return false;
  }
  if (kept == nullptr) kept = static_cast<uint8_t*>(gd->sslBuffers.allocBuf());
  if (kept == nullptr) {
    FP_WARN(oOut << *c << ": Couldn't allocate a buffer");
    return false;
  }
  std::memcpy(keptGor, gor, sizeof keptGor);
  std::memcpy(kept, object, bytes);
  return true;
}

// The server's lines around a transfer over the data connection that
// stands: its preliminary reply (1xx) marks the transfer begun; the reply
// that follows it ends the transfer and is kept until the data connection
// has closed (DATA_CONN_ENDED). True when `line` was kept. A reply that
// cannot be kept goes on as it came.
bool defer_reply(fpiContext_t* c, fp_GlobalData* gd, const uint32_t* gor, const uint8_t* object, const char* line) {
  if (c->dataInstance == 0) return false;
  if (fpi_GorView{gor}.lineLength() > 0 && line[0] == '1') {
    c->transferring = true;
    return false;
  }
  if (!c->transferring || c->replyDeferred) return false;
  c->replyDeferred = keep_line(c, gd, gor, object, c->deferredGor, c->deferredObject);
  return c->replyDeferred;
}

// The deferred reply goes once its data connection has ended and no
// command is outstanding.
void send_deferred(fpiContext_t* c, fp_GlobalData* gd) {
  if (!c->replyDeferred || c->dataInstance != 0 || c->state != FPI_IDLE) return;
  c->replyDeferred = false;
  uint8_t* kept = c->deferredObject;
  c->deferredObject = nullptr;
  fpi_handleGor(c->deferredGor, c, gd, kept, gd->sslBuffers.bufSize, false);
  gd->sslBuffers.freeBuf(kept);
}

// A data context and a rewrite buffer that names it; null (warned, nothing
// held) when either cannot be had.
fpdContext_t* take_data_context(fpiContext_t* c, fp_GlobalData* gd) {
  auto* d = static_cast<fpdContext_t*>(gd->fwdContexts.getContext(XTTE_FPD));
  if (d == nullptr) {
    FP_WARN(oOut << *c << ": Unable to allocate new FPD context.");
    return nullptr;
  }
  void* buffer = gd->sslBuffers.bufSize > sizeof(ftp_dataSess_t) ? gd->sslBuffers.allocBuf() : nullptr;
  if (buffer == nullptr) {
    FP_WARN(oOut << *c << ": Couldn't allocate a buffer");
    gd->fwdContexts.freeContext(d);
    return nullptr;
  }
  c->rewriteBuf = new (buffer) ftp_dataSess_t{FTP_NOMATCH, d, false, 0};
  d->dataVsId = c->dataVsId;
  return d;
}

// What the data context takes of the control connection, its services and
// its real service, in either mode; false when one of them is missing.
bool take_identities(fpiContext_t* c, fp_GlobalData* gd, fpdContext_t* d) {
  const scpitable_VirtualServiceEntry* vs = gd->tables.getVS(c->dataVsId);
  const scpitable_ServiceGroupEntry* sg = gd->tables.getSG(c->sgId);
  const scpitable_RealServiceEntry* rs = gd->tables.getRS(c->rsId);
  if (vs == nullptr || sg == nullptr || rs == nullptr) return false;
  d->sgId = c->sgId;
  d->rsId = c->rsId;
  d->client.chip = c->client.chip;
  d->server.chip = c->server.chip;
  d->client.npHandle = c->npHandle;
  d->client.realm = c->realm;
  d->client.localIp = c->client.localIp;
  d->client.policyOffset = vs->policyOffset;
  d->server.remoteIp = rs->ipAddress;
  d->server.npHandle = rs->npHandle;
  d->server.realm = rs->realm;
  d->server.policyOffset = sg->policyOffset;
  return true;
}

// The data connection's local address toward the server: a new proxy
// address when the control connection's server side has one, else
// `otherwise`.
bool data_server_source(fpiContext_t* c, fp_GlobalData* gd, fpdContext_t* d, const ftp_addr_t& otherwise) {
  ftpdSession_t& s = d->server;
  if (!c->server.pipAllocated) {
    s.localIp = otherwise.address;
    s.localPort = otherwise.port;
    return true;
  }
  s.pipPool = c->server.pipPool;
  if (!gd->pipAgent.allocPort(s.pipPool, s.localIp, s.localPort)) {
    FP_WARN(oOut << *c << ": No proxy address for the data connection");
    return false;
  }
  s.pipAllocated = true;
  return true;
}

bool fill_rewrite(fpiContext_t* c, fp_GlobalData* gd, ftp_lineType type, bool toServer, const char* line,
                  const ftp_ctldata_t& ctldata, const ftp_addr_t& to) {
  ftp_dataSess_t* s = c->rewriteBuf;
  s->type = type;
  s->toServer = toServer;
  const uint32_t room = gd->sslBuffers.bufSize - uint32_t(sizeof(ftp_dataSess_t));
  if (rewrite(line, ctldata, to, s->line(), room, s->length)) return true;
  FP_WARN(oOut << *c << ": The rewritten line does not fit a buffer");
  return false;
}

void relay_port(fpiContext_t* c, fp_GlobalData* gd, const char* line, const ftp_ctldata_t& ctldata, bool toServer) {
  if (!fpi_handlePortCommand(c, gd, line, ctldata, toServer)) {
    fpi_fail(c, gd);
  } else if (!fpi_sendCreateSess2Cmd(c, gd)) {
    fpi_finalize_data(c, gd);
    fpi_fail(c, gd);
  }
}

void relay_227(fpiContext_t* c, fp_GlobalData* gd, const char* line, const ftp_ctldata_t& ctldata, bool toServer) {
  if (!fpi_handle227(c, gd, line, ctldata, toServer)) {
    fpi_fail(c, gd);
    return;
  }
  fpi_sendWriteSendMacro(c, gd, c->rewriteBuf->length, c->rewriteBuf->toServer, c->rewriteBuf->line());
}

// One line in state FPI_IDLE. Only the client's PORT and the server's 227
// carry a data address; the same words the other way are passed on as
// they are, so that neither peer can have the appliance open ports for it
// by sending the other's line.
void handle_line(const uint32_t* gor, fpiContext_t* c, fp_GlobalData* gd, uint8_t* object, uint32_t room) {
  const fpi_GorView g{gor};
  if (g.lastGor() && g.sessStat2() != kFpiSessEstablished) {
    fpi_closeSession(c, gd, true);
    return;
  }
  if (g.objectResult() != 0 || g.status() != C14StatCode::OK) {
    if (g.status() == C14StatCode::RCVLIMIT) xtte_countFault(gd, DFA_GETOBJR_RCVLIMIT, TRIGGER_NONE);
    fpi_closeSession(c, gd, true);
    return;
  }
  if (!g.fits(room)) {
    FP_WARN(oOut << *c << ": GetObjectRtn beyond its buffer: connection closed");
    fpi_closeSession(c, gd, false);
    return;
  }
  const char* line = reinterpret_cast<const char*>(object) + g.lineStart();
  const bool toServer = g.isPassive();
  ftp_ctldata_t ctldata;
  const ftp_lineType type = parse_data(gd->ftpPattern, line, ctldata, g.lineLength());
  const bool rewritten = (type == FTP_PORT && toServer) || (type == FTP_227 && !toServer);
  // A line written anew never leaves as it came: its object's stream goes
  // back, or the session's receive window could not move past it.
  if (rewritten) fpi_dropStreamUser(gd, g.streamId());
  if (rewritten && type == FTP_PORT) {
    relay_port(c, gd, line, ctldata, toServer);
  } else if (rewritten) {
    relay_227(c, gd, line, ctldata, toServer);
  } else if (!toServer && defer_reply(c, gd, gor, object, line)) {
    // The server's parser stays stopped: it delivers nothing more until
    // the reply has gone.
  } else {
    fpi_sendStreamCmd(c, gd, gor);
    c->nextState = FPI_IDLE;
  }
}

// The side a return names; null for a session of neither side.
const ftpSession_t* side_of(const fpiContext_t* c, uint32_t session) {
  if (session == c->client.regEntry.id) return &c->client;
  if (session == c->server.regEntry.id) return &c->server;
  return nullptr;
}

// The written side's line has left: the parser of the side it came from
// runs again. False (reported) for a session of neither side.
bool restart_source(fpiContext_t* c, fp_GlobalData* gd, uint32_t written) {
  const ftpSession_t* side = side_of(c, written & kFpiSessionMask);
  if (side == nullptr) {
    FP_ERROR(oOut << *c << ": Expecting session=" << c->client.regEntry.id << " or session=" << c->server.regEntry.id
                  << "."
                  << "Received Invalid sessionId in Return=" << (written & kFpiSessionMask));
    return false;
  }
  fpi_sendRestartParserCmd(c, gd, side == &c->client ? c->server : c->client);
  return true;
}

void free_rewrite(fpiContext_t* c, fp_GlobalData* gd) {
  if (c->rewriteBuf == nullptr) return;
  gd->sslBuffers.freeBuf(c->rewriteBuf);
  c->rewriteBuf = nullptr;
}

void count_send_fault(fp_GlobalData* gd, uint32_t status) {
  if (status == C14StatCode::NOPKTDESC) xtte_countFault(gd, DFA_SENDSTRR_NOPKTDESC, TRIGGER_NO_PKT_DESC);
  if (status == C14StatCode::INVALIDTRGTSESSIONSTATE) {
    xtte_countFault(gd, DFA_SENDSTRR_INVALIDTRGTSESSIONSTATE, TRIGGER_INV_TRGT_STATE);
  }
}

// Word `index` of a return's message.
uint32_t return_word(const C14RespWrap* resp, uint32_t index) {
  uint32_t value = 0;
  resp->word(C14RespWrap::kMsgOffset + 4 * index, value);
  return value;
}

}  // namespace

void fpi_handleGor(const uint32_t* gor, fpiContext_t* c, fp_GlobalData* gd, uint8_t* object, uint32_t room,
                   bool giveBack) {
  if (c->state != FPI_WF_LASTGOR) {
    fpi_idleGorHandler(gor, c, gd, object, room, giveBack);
    return;
  }
  fpi_lastLine(gor, c, gd);
  if (giveBack) gd->dleGorBuffers.refreshGoc(object);
}

void fpi_idleGorHandler(const uint32_t* gor, fpiContext_t* c, fp_GlobalData* gd, uint8_t* object, uint32_t room,
                        bool giveBack) {
  handle_line(gor, c, gd, object, room);
  if (giveBack) gd->dleGorBuffers.refreshGoc(object);
}

bool fpi_handlePortCommand(fpiContext_t* c, fp_GlobalData* gd, const char* line, const ftp_ctldata_t& ctldata,
                           bool toServer) {
  const ftp_addr_t named = ftp_parse_ip_port(line, ctldata);
  if (!ftp_portCommandAllowed(c->client.remoteIp, named)) {
    FP_WARN(oOut << *c << ": PORT names another host or a privileged port: refused");
    return false;
  }
  fpdContext_t* d = take_data_context(c, gd);
  if (d == nullptr) return false;
  d->client.remoteIp = named.address;
  d->client.remotePort = named.port;
  const scpitable_VirtualServiceEntry* vs = gd->tables.getVS(c->dataVsId);
  bool ready = take_identities(c, gd, d) && data_server_source(c, gd, d, named);
  if (ready) {
    d->client.localPort = vs->activeDataPort;
    d->server.remotePort = vs->activeDataPort;
    ready = fill_rewrite(c, gd, FTP_PORT, toServer, line, ctldata, {d->server.localIp, d->server.localPort});
  }
  if (!ready) fpi_finalize_data(c, gd);
  return ready;
}

bool fpi_handle227(fpiContext_t* c, fp_GlobalData* gd, const char* line, const ftp_ctldata_t& ctldata, bool toServer) {
  const scpitable_RealServiceEntry* rs = gd->tables.getRS(c->rsId);
  if (rs == nullptr) return false;
  bool otherHost = false;
  const ftp_addr_t target = ftp_passiveTarget(rs->ipAddress, ftp_parse_ip_port(line, ctldata), otherHost);
  if (otherHost) FP_WARN(oOut << *c << ": 227 names another host: its port on the real service is used");
  fpdContext_t* d = take_data_context(c, gd);
  if (d == nullptr) return false;
  d->client.remoteIp = c->client.remoteIp;
  scpitable_VirtualServiceEntry* vs = gd->tables.getVS(c->dataVsId);
  bool ready = take_identities(c, gd, d) && data_server_source(c, gd, d, {c->client.remoteIp, 0});
  if (ready) {
    d->server.remoteIp = target.address;
    d->server.remotePort = target.port;
    ready = vs->portMgr.alloc(d->client.localPort);
    if (!ready) FP_WARN(oOut << *c << ": No passive port left");
  }
  if (ready) {
    d->client.pipAllocated = true;
    ready = vs->portMgr.assign(d->client.localPort, d) &&
            fill_rewrite(c, gd, FTP_227, toServer, line, ctldata, {c->client.localIp, d->client.localPort}) &&
            hand_off(c, gd, d, START_PASSIVE_TIMER);
  }
  if (!ready) fpi_finalize_data(c, gd);
  return ready;
}

int fpi_sendBytes(fp_GlobalData* gd, const uint8_t* bytes, uint32_t length, fpiContext_t* c) {
  return gd->vi->cmdSendGuts(bytes, length, c != nullptr ? fpframe_processViResponse : nullptr,
                             c != nullptr ? gd : nullptr, nullptr, 0, 0, c);
}

bool fpi_sendCreateSess2Cmd(fpiContext_t* c, fp_GlobalData* gd) {
  const scpitable_RealServiceEntry* rs = gd->tables.getRS(c->rsId);
  const scpitable_VirtualServiceEntry* vs = gd->tables.getVS(c->dataVsId);
  if (rs == nullptr || vs == nullptr || c->rewriteBuf == nullptr) return false;
  const fpdContext_t* d = c->rewriteBuf->ctx;
  uint32_t pe = 0;
  uint32_t peHandle = 0;
  fpd_fillPeHandle(rs->sslBlock != nullptr ? kFpiChipSrp : 0, rs->srpPeHandle, rs->dlePeHandle, pe, peHandle);
  auto cmd = c14Command<CreateSession2Cmd>(d->server.chip);
  cmd.setListenOnly(1);
  cmd.setPe(pe);
  cmd.setRealmId(rs->realm);
  cmd.setSubGrp(1);
  cmd.setNsHandle(l4_nsHandle(*rs));
  cmd.setPeHandle(peHandle);
  cmd.setNpHandle(rs->npHandle);
  cmd.setDestIpAddr(rs->ipAddress);
  cmd.setSrcIpAddr(d->server.localIp);
  cmd.setDestPort(vs->activeDataPort);
  cmd.setSrcPort(d->server.localPort);
  cmd.setSessKey(c->rsId + (c->sgId << 12) + (c->vsId << 22));
  if (fpi_sendRecord(gd, cmd, c) != 0) return false;
  c->state = FPI_WF_CS_RTN;
  return true;
}

void fpi_sendWriteSendMacro(fpiContext_t* c, fp_GlobalData* gd, uint32_t length, bool toServer, const char* text) {
  ftpSession_t& to = toServer ? c->server : c->client;
  const uint32_t words[] = {
      length & 0xFFFF,        0, to.chip << 28, to.regEntry.id, to.streamId & 0xFFFFFF, to.writeOffset,
      to.writeOffset + length};
  uint8_t msg[sizeof words];
  for (size_t i = 0; i < sizeof words / 4; ++i) ose::put32(msg, i * 4, words[i]);
  to.writeOffset += length;
  c->state = FPI_WF_WSMACRO_RTN;
  if (gd->vi->macroSendGuts(kWriteSendMacro, msg, sizeof msg, fpframe_processViResponse, gd, text, length, C14Vi::kCDma,
                            c) != 0) {
    FP_WARN(oOut << *c << ": Failed Macro=" << *c->rewriteBuf);
    fpi_closeSession(c, gd, false);
  }
}

void fpi_sendStreamCmd(fpiContext_t* c, fp_GlobalData* gd, const uint32_t* gor) {
  const fpi_GorView g{gor};
  const ftpSession_t& to = g.isPassive() ? c->server : c->client;
  auto cmd = c14Command<SendStreamCmd>(to.chip, true);
  cmd.setAckMemDone(1);
  cmd.setAutoFree(1);
  cmd.setPush(1);
  cmd.setTrgtSessionId(to.regEntry.id);
  cmd.setStreamId(g.streamId());
  cmd.setSsn(g.objSsn());
  cmd.setNsn(g.objSsn() + g.numObjBytes() - g.objOffset());
  c->state = FPI_WF_SS_RTN;
  if (fpi_sendRecord(gd, cmd, c) != 0) {
    FP_WARN(oOut << *c << ": SendStreamCmd not sent: connection closed");
    fpi_closeSession(c, gd, false);
  }
}

void fpi_sendError(fpiContext_t* c, fp_GlobalData* gd) {
  if (c->client.regEntry.id != 0) send_chunk(gd, c->client, gd->sharedStream.ftpResourceUnavailable);
  if (c->server.regEntry.id != 0) send_chunk(gd, c->server, gd->sharedStream.ftpAbort);
}

void fpi_fail(fpiContext_t* c, fp_GlobalData* gd) {
  fpi_sendError(c, gd);
  fpi_closeSession(c, gd, false);
}

void fpi_blockedGorHandler(const C14RespWrap* resp, fpiContext_t* c, fp_GlobalData* gd) {
  uint32_t gor[kFpiGorWords];
  uint8_t* object = nullptr;
  if (!fpi_takeGor(resp, gd, gor, object)) return;
  if (c->gorPending || c->failPending) {
    // Each side delivers one line at a time: a second one is no FTP peer's.
    FP_WARN(oOut << *c << ": A second line while one is held: connection closed");
    c->failPending = true;
  } else if (keep_line(c, gd, gor, object, c->heldGor, c->heldObject)) {
    c->gorPending = true;
  } else {
    c->failPending = true;  // the connection fails once the command returns
  }
  gd->dleGorBuffers.refreshGoc(object);
}

void fpi_processBlockedGor(fpiContext_t* c, fp_GlobalData* gd) {
  if (c->failPending) {
    c->failPending = false;
    fpi_fail(c, gd);
    return;
  }
  if (!c->gorPending) {
    send_deferred(c, gd);
    return;
  }
  c->gorPending = false;
  uint8_t* held = c->heldObject;
  c->heldObject = nullptr;
  fpi_handleGor(c->heldGor, c, gd, held, gd->sslBuffers.bufSize, false);
  gd->sslBuffers.freeBuf(held);
}

void fpi_dropHeld(fpiContext_t* c, fp_GlobalData* gd, bool restart) {
  const auto drop = [&](bool& held, const uint32_t(&gor)[kFpiGorWords], uint8_t*& object) {
    if (restart && held) {
      const ftpSession_t* side = side_of(c, fpi_GorView{gor}.session());
      if (side != nullptr) fpi_sendRestartParserCmd(c, gd, *side);
    }
    held = false;
    if (object != nullptr) {
      gd->sslBuffers.freeBuf(object);
      object = nullptr;
    }
  };
  drop(c->gorPending, c->heldGor, c->heldObject);
  drop(c->replyDeferred, c->deferredGor, c->deferredObject);
}

void fpi_iqCallback(const iqEntry* entry, xtteContext* ctx, fp_GlobalData* gd) {
  auto* c = static_cast<fpiContext_t*>(ctx);
  if (entry->msgCode != DATA_CONN_ENDED) {
    FP_WARN(oOut << *c << ": Received unknown iq message=" << *entry);
    return;
  }
  // Another control connection's (the context was used again), or a data
  // connection before the one waited on.
  if (entry->body[0] != c->instance || entry->body[1] != c->dataInstance) return;
  c->dataInstance = 0;
  c->transferring = false;
  send_deferred(c, gd);
}

void fpi_finalize_data(fpiContext_t* c, fp_GlobalData* gd) {
  if (c->rewriteBuf == nullptr) return;
  if (fpdContext_t* d = c->rewriteBuf->ctx) {
    fpd_release(d, gd);
    gd->fwdContexts.freeContext(d);
  }
  free_rewrite(c, gd);
}

void fpi_viCallback_FPI_WF_WSMACRO_RTN(C14Vi* /*vi*/, C14RespWrap* resp, xtteContext* ctx, fp_GlobalData* gd) {
  auto* c = static_cast<fpiContext_t*>(ctx);
  if (fpi_isGor(resp)) {
    fpi_blockedGorHandler(resp, c, gd);
    return;
  }
  if (resp->returnCode() != kFpiMacroRtn) {
    fpi_unexpectedMessage(c, gd, resp);
    fpi_closeSession(c, gd, false);
    return;
  }
  if (resp->status() != C14StatCode::OK) {
    FP_WARN(oOut << *c << ": Failed Macro=", fpframe_printMessage(oOut, resp));
    fpi_closeSession(c, gd, false);
    return;
  }
  const bool restarted = restart_source(c, gd, return_word(resp, 5));
  free_rewrite(c, gd);
  if (!restarted) return;
  c->state = FPI_IDLE;
  fpi_processBlockedGor(c, gd);
}

void fpi_viCallback_FPI_WF_SS_RTN(C14Vi* /*vi*/, C14RespWrap* resp, xtteContext* ctx, fp_GlobalData* gd) {
  auto* c = static_cast<fpiContext_t*>(ctx);
  if (fpi_isGor(resp)) {
    fpi_blockedGorHandler(resp, c, gd);
    return;
  }
  if (resp->returnCode() != SendStreamRtn::kCode) {
    fpi_unexpectedMessage(c, gd, resp);
    fpi_closeSession(c, gd, false);
    return;
  }
  if (resp->status() != C14StatCode::OK) {
    // The line did not leave: the dialogue cannot go on.
    count_send_fault(gd, resp->status());
    FP_WARN(oOut << *c << ": SendStreamRtn status=" << C14StatCode::ascii(resp->status()) << ": connection closed");
    fpi_closeSession(c, gd, false);
    return;
  }
  if (!restart_source(c, gd, return_word(resp, 2))) {
    fpi_closeSession(c, gd, false);
    return;
  }
  c->state = c->nextState;
  fpi_processBlockedGor(c, gd);
}

void fpi_viCallback_FPI_WF_CS_RTN(C14Vi* /*vi*/, C14RespWrap* resp, xtteContext* ctx, fp_GlobalData* gd) {
  auto* c = static_cast<fpiContext_t*>(ctx);
  if (fpi_isGor(resp)) {
    fpi_blockedGorHandler(resp, c, gd);
    return;
  }
  if (resp->returnCode() != kCreateSession2Rtn || c->rewriteBuf == nullptr) {
    fpi_unexpectedMessage(c, gd, resp);
    return;
  }
  if (resp->status() != C14StatCode::OK) {
    fpi_finalize_data(c, gd);
    fpi_closeSession(c, gd, false);
    return;
  }
  fpdContext_t* d = c->rewriteBuf->ctx;
  fpi_ownSession(d, gd, d->server.regEntry, return_word(resp, 2));
  if (!hand_off(c, gd, d, CREATE_ACTIVE_CONN)) {
    xtte_sendSessionCmd(gd->vi, d->server.chip,
                        SESC_DISCARD_RX_DATA | SESC_AUTO_DEC_USE | SESC_ABORT_SESSION | SESC_RLS_SESSION,
                        d->server.regEntry.id);
    fpi_finalize_data(c, gd);
    fpi_fail(c, gd);
    return;
  }
  fpi_sendWriteSendMacro(c, gd, c->rewriteBuf->length, c->rewriteBuf->toServer, c->rewriteBuf->line());
}

}  // namespace duza
