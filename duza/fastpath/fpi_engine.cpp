// The FTP control engine: its state table, the start of a control
// connection, its end, and its texts. The lines between are fpi_lines.cpp's.
#include <cstdio>
#include <cstring>

#include "duza/fastpath/fp_global_data.h"
#include "duza/fastpath/fp_output.h"
#include "duza/fastpath/fpframe.h"
#include "duza/fastpath/xtte_engines.h"
#include "duza/fastpath/xtte_faults.h"
#include "duza/system/util/util_line.h"
#include "fpi_internal.h"
#include "hw/api/c14_message.h"
#include "ose/arena.h"
#include "ose/bytes.h"

namespace duza {
namespace {

constexpr uint32_t kRsNoConnects = 5;
constexpr uint32_t kCreateServerMacro = 17;
constexpr uint32_t kNextPeBits = 0x00F00000;
constexpr uint32_t kOneUserLess = 0xFF;  // MODSTRC's NumUsers
// The session-information block a first line's data begins with.
constexpr uint32_t kSessInfoBytes = 20;

fpiContext_t* fpi(xtteContext* ctx) { return static_cast<fpiContext_t*>(ctx); }

uint32_t session_key(const fpiContext_t* c) { return c->rsId + (c->sgId << 12) + (c->vsId << 22); }

// The server side's local address: the client's own when it lies outside
// the server's translation mask, else a proxy address of the server's pool.
bool choose_server_source(fpiContext_t* c, fp_GlobalData* gd, const scpitable_RealServiceEntry& rs) {
  ftpSession_t& s = c->server;
  if ((c->client.remoteIp & rs.catMask) != (rs.ipAddress & rs.catMask)) {
    s.localIp = c->client.remoteIp;
    s.localPort = c->client.remotePort;
    return true;
  }
  s.pipPool = rs.proxyIpPool;
  if (!gd->pipAgent.allocPort(s.pipPool, s.localIp, s.localPort)) return false;
  s.pipAllocated = true;
  return true;
}

bool open_server_side(fpiContext_t* c, fp_GlobalData* gd) {
  const scpitable_ServiceGroupEntry* sg = nullptr;
  if (!fpi_findServices(c, gd, c->vsId, c->sgId, sg)) return false;
  if (!fpi_performFulcrum(c, gd, sg, sg->fulcrumType, 0)) return false;
  const scpitable_RealServiceEntry* rs = gd->tables.getRS(c->rsId);
  if (rs == nullptr || !choose_server_source(c, gd, *rs)) return false;
  c->server.remoteIp = rs->ipAddress;
  c->server.remotePort = rs->port;
  return fpi_createServerSession(c, gd, *rs);
}

// The client's first line: the session-information block names both ends.
void start_connection(fpiContext_t* c, fp_GlobalData* gd, const fpi_GorView& g, uint8_t* object) {
  fpi_ownSession(c, gd, c->client.regEntry, g.session());
  c->vsId = g.spHandle();
  c->realm = g.realm();
  const scpitable_VirtualServiceEntry* vs = gd->tables.getVS(c->vsId);
  if (vs != nullptr && ftp_sslAppType(vs->appSvcType)) c->client.chip = kFpiChipSrp;
  c->npHandle = ose::get32(object, 4);
  const uint32_t ports = ose::get32(object, 8);
  c->client.remotePort = uint16_t(ports >> 16);
  c->client.localPort = uint16_t(ports);
  c->client.remoteIp = ose::get32(object, 12);
  c->client.localIp = ose::get32(object, 16);
  const bool opened = open_server_side(c, gd);
  gd->dleGorBuffers.refreshGoc(object);
  if (!opened) {
    fpi_abort(c, gd);
    return;
  }
  scpivs_incStat(c->vsId, kFpiCurrentConnections, gd);
  c->vsCounted = true;
}

void fpi_viCallback_ERROR(C14Vi* /*vi*/, C14RespWrap* resp, xtteContext* ctx, fp_GlobalData* gd) {
  uint32_t gor[kFpiGorWords];
  uint8_t* object = nullptr;
  if (fpi_isGor(resp)) {
    // Finished: nothing is left to hold the line for.
    if (fpi_takeGor(resp, gd, gor, object)) gd->dleGorBuffers.refreshGoc(object);
    return;
  }
  FP_ERROR(oOut << *fpi(ctx) << ": Received unrecognized C14Cmd in fpi_viCallback_ERROR ",
           fpframe_printMessage(oOut, resp));
}

void fpi_viCallback_FPI_INIT(C14Vi* /*vi*/, C14RespWrap* resp, xtteContext* ctx, fp_GlobalData* gd) {
  fpiContext_t* c = fpi(ctx);
  uint32_t gor[kFpiGorWords];
  uint8_t* object = nullptr;
  if (!fpi_takeGor(resp, gd, gor, object)) {
    c->state = FPI_FINI;
    return;
  }
  const fpi_GorView g{gor};
  if (g.lastGor()) {
    // The end of a connection already released: nothing to start.
    gd->dleGorBuffers.refreshGoc(object);
    c->state = FPI_FINI;
    return;
  }
  if (!g.firstGor()) {
    // A line the DLE had delivered before this engine released its
    // connection (a server's answer to ABOR): its session is gone.
    FP_WARN(oOut << *c << ": Line of a connection already released: dropped");
    gd->dleGorBuffers.refreshGoc(object);
    c->state = FPI_FINI;
    return;
  }
  if (g.preambleBytes() < kSessInfoBytes) {
    FP_WARN(oOut << *c << ": First line without its session information: aborted");
    gd->dleGorBuffers.refreshGoc(object);
    fpi_ownSession(c, gd, c->client.regEntry, g.session());
    fpi_abort(c, gd);
    return;
  }
  start_connection(c, gd, g, object);
}

void count_creation_failure(fpiContext_t* c, fp_GlobalData* gd, const C14RespWrap* resp, uint32_t serverStat) {
  switch (serverStat) {
    case C14StatCode::NOCONNECT:
      xtte_countFault(gd, DFA_CRSES2R_NOCONNECT, TRIGGER_NO_CONN);
      scpirs_incStat(c->rsId, kRsNoConnects, gd);
      gd->fulcrum.ilShcFailure(c->sgId, c->rsId, FailureType(1));
      break;
    case C14StatCode::NOSTREAMID: xtte_countFault(gd, DFA_CRSES2R_NOSTREAMID, TRIGGER_NONE); break;
    case C14StatCode::NOSESSIONID: xtte_countFault(gd, DFA_CRSES2R_NOSESSIONID, TRIGGER_NONE); break;
    case C14StatCode::OK: break;
    default:
      xtte_countFault(gd, DFA_OTHER, TRIGGER_NONE);
      FP_ERROR(oOut << *c << ": Unexpected C14StatCode in macro=", fpframe_printMessage(oOut, resp));
  }
}

void fpi_viCallback_FPI_WF_INITMACRO_RTN(C14Vi* /*vi*/, C14RespWrap* resp, xtteContext* ctx, fp_GlobalData* gd) {
  fpiContext_t* c = fpi(ctx);
  if (fpi_isGor(resp)) {
    fpi_blockedGorHandler(resp, c, gd);
    return;
  }
  uint32_t w[10] = {};
  for (uint32_t i = 0; i < 10; ++i) resp->word(C14RespWrap::kMsgOffset + 4 * i, w[i]);
  if (resp->returnCode() != kFpiMacroRtn) {
    fpi_unexpectedMessage(c, gd, resp);
    return;
  }
  if (resp->status() != C14StatCode::OK) {
    count_creation_failure(c, gd, resp, w[6]);
    fpi_abort(c, gd);
    return;
  }
  c->client.streamId = w[3] & 0xFFFFFF;
  c->server.streamId = w[5] & 0xFFFFFF;
  fpi_ownSession(c, gd, c->server.regEntry, w[7]);
  scpirs_incStat(c->rsId, kFpiCurrentConnections, gd);
  c->state = FPI_IDLE;
  fpi_sendRestartParserCmd(c, gd, c->client);
  fpi_sendRestartParserCmd(c, gd, c->server);
}

void fpi_viCallback_FPI_IDLE(C14Vi* /*vi*/, C14RespWrap* resp, xtteContext* ctx, fp_GlobalData* gd) {
  fpiContext_t* c = fpi(ctx);
  uint32_t gor[kFpiGorWords];
  uint8_t* object = nullptr;
  if (!fpi_isGor(resp)) {
    fpi_unexpectedMessage(c, gd, resp);
  } else if (fpi_takeGor(resp, gd, gor, object)) {
    fpi_idleGorHandler(gor, c, gd, object, gd->dleGorBuffers.bufSize, true);
  }
}

void fpi_viCallback_FPI_WF_LASTGOR(C14Vi* /*vi*/, C14RespWrap* resp, xtteContext* ctx, fp_GlobalData* gd) {
  fpiContext_t* c = fpi(ctx);
  uint32_t gor[kFpiGorWords];
  uint8_t* object = nullptr;
  if (!fpi_isGor(resp)) {
    FP_WARN(oOut << *c << ": Return while the connection ends: dropped");
  } else if (fpi_takeGor(resp, gd, gor, object)) {
    fpi_lastLine(gor, c, gd);
    gd->dleGorBuffers.refreshGoc(object);
  }
}

// The side's stream loses this engine's use, then the session is released.
void release_side(fp_GlobalData* gd, const ftpSession_t& side) {
  fpi_dropStreamUser(gd, side.streamId);
  xtte_sendSessionCmd(gd->vi, side.chip, SESC_AUTO_DEC_USE | SESC_RLS_SESSION, side.regEntry.id);
}

const xtteSttRow kFpiRows[] = {
    {fpi_viCallback_ERROR, nullptr, nullptr},
    {fpi_viCallback_FPI_INIT, fpi_iqCallback, nullptr},
    {fpi_viCallback_FPI_IDLE, fpi_iqCallback, nullptr},
    {fpi_viCallback_FPI_WF_INITMACRO_RTN, fpi_iqCallback, nullptr},
    {fpi_viCallback_FPI_WF_WSMACRO_RTN, fpi_iqCallback, nullptr},
    {fpi_viCallback_FPI_WF_SS_RTN, fpi_iqCallback, nullptr},
    {fpi_viCallback_FPI_WF_CS_RTN, fpi_iqCallback, nullptr},
    {fpi_viCallback_FPI_WF_LASTGOR, fpi_iqCallback, nullptr},
};

const char* const kFpiStates[] = {"FPI_FINI",           "FPI_INIT",      "FPI_IDLE",      "FPI_WF_INITMACRO_RTN",
                                  "FPI_WF_WSMACRO_RTN", "FPI_WF_SS_RTN", "FPI_WF_CS_RTN", "FPI_WF_LASTGOR"};

}  // namespace

const xtteStt fpiStt = {kFpiRows, sizeof kFpiRows / sizeof kFpiRows[0]};

void initFpiContext(xtteContext* ctx, fp_GlobalData* gd) {
  fpiContext_t* c = fpi(ctx);
  c->client = ftpSession_t{};
  c->server = ftpSession_t{};
  c->client.chip = c->server.chip = kFpiChipTte;
  c->dataVsId = c->vsId = c->sgId = c->rsId = 0;
  c->npHandle = c->realm = 0;
  c->exclusionCount = 0;
  c->gorPending = false;
  std::memset(c->heldGor, 0, sizeof c->heldGor);
  c->heldObject = nullptr;
  c->rewriteBuf = nullptr;
  c->nextState = FPI_IDLE;
  c->vsCounted = false;
  c->failPending = false;
  c->dataInstance = 0;
  c->transferring = false;
  c->replyDeferred = false;
  std::memset(c->deferredGor, 0, sizeof c->deferredGor);
  c->deferredObject = nullptr;
  c->state = FPI_INIT;
  if (gd != nullptr) c->instance = gd->nextCtxSerial++;
  c->serial = c->instance;
}

void fpi_dropStreamUser(fp_GlobalData* gd, uint32_t streamId) {
  auto cmd = c14Command<ModStreamCmd>(kFpiChipSmm, true);
  cmd.setClrXtndr(1);
  cmd.setNumUsers(kOneUserLess);
  cmd.setStreamId(streamId);
  fpi_sendRecord(gd, cmd, nullptr);
}

bool ftp_sslAppType(uint32_t type) { return type == 2 || type == 4 || type == 6 || type == 10 || type == 4097; }

void fpi_ownSession(xtteContext* owner, fp_GlobalData* gd, _ctxRegEntry& entry, uint32_t sessionId) {
  entry.id = sessionId & kFpiSessionMask;
  entry.ctx = owner;
  gd->contextRegistry.registerContext(&entry);
}

bool fpi_findServices(fpiContext_t* c, fp_GlobalData* gd, uint32_t vsId, uint32_t& sgId,
                      const scpitable_ServiceGroupEntry*& sg) {
  const scpitable_VirtualServiceEntry* vs = gd->tables.getVS(vsId);
  if (vs == nullptr) return false;
  c->client.policyOffset = vs->policyOffset;
  c->dataVsId = vs->ftpDataVsId;
  sgId = vs->firstSgId;
  sg = gd->tables.getSG(sgId);
  return sg != nullptr;
}

bool fpi_performFulcrum(fpiContext_t* c, fp_GlobalData* gd, const scpitable_ServiceGroupEntry* sg, uint32_t type,
                        uint32_t key) {
  const int32_t rsId = gd->fulcrum.executeLb(type, c->sgId, key, c->exclusionCount, c->exclusions);
  if (rsId == -1) return false;
  if (rsId < 0) {
    scpisg_incStat(c->sgId, 0, gd);
    return false;
  }
  c->rsId = uint32_t(rsId);
  c->server.policyOffset = sg->policyOffset;
  return true;
}

bool fpi_createServerSession(fpiContext_t* c, fp_GlobalData* gd, const scpitable_RealServiceEntry& rs) {
  const bool ssl = rs.sslBlock != nullptr;
  if (ssl) c->server.chip = kFpiChipSrp;
  const uint32_t templateId = rs.tcbTemplate != nullptr ? rs.tcbTemplate->templateId : 0;
  const uint32_t words[] = {(ssl ? kFpiChipSrp : kFpiChipDle) << 8 | (rs.realm & 0xFF),
                            0,
                            uint32_t(rs.tcbStatOffset) << 12 | (templateId & 0xFFF),
                            ssl ? (rs.srpPeHandle & ~kNextPeBits) | kFpiChipDle << 20 : rs.dlePeHandle,
                            rs.npHandle,
                            0,
                            rs.ipAddress,
                            c->server.localIp,
                            uint32_t(rs.port) << 16 | c->server.localPort,
                            session_key(c)};
  uint8_t msg[sizeof words];
  for (size_t i = 0; i < sizeof words / 4; ++i) ose::put32(msg, i * 4, words[i]);
  c->state = FPI_WF_INITMACRO_RTN;
  return gd->vi->macroSendGuts(kCreateServerMacro, msg, sizeof msg, fpframe_processViResponse, gd, nullptr, 0, 0, c) ==
         0;
}

void fpi_sendRestartParserCmd(fpiContext_t* /*c*/, fp_GlobalData* gd, const ftpSession_t& side) {
  auto cmd = c14Command<RestartParserCmd>(kFpiChipDle, true);
  cmd.setGetNextEntity(1);
  cmd.setSessionId(side.regEntry.id);
  cmd.setPolicyOffset(side.policyOffset);
  cmd.setMinParseLen(1);
  fpi_sendRecord(gd, cmd, nullptr);
}

void fpi_closeSession(fpiContext_t* c, fp_GlobalData* gd, bool graceful) {
  xtte_sendSessionCmd(gd->vi, c->client.chip, SESC_DISCARD_RX_DATA | (graceful ? SESC_SEND_FIN : SESC_ABORT_SESSION),
                      c->client.regEntry.id);
  xtte_sendSessionCmd(gd->vi, c->server.chip, SESC_DISCARD_RX_DATA | SESC_ABORT_SESSION, c->server.regEntry.id);
  c->state = FPI_WF_LASTGOR;
  // A held line's side would deliver nothing more, not even its end.
  fpi_dropHeld(c, gd, true);
}

void fpi_lastLine(const uint32_t* gor, fpiContext_t* c, fp_GlobalData* gd) {
  if (!fpi_GorView{gor}.lastGor()) {
    fpi_sendStreamCmd(c, gd, gor);
    c->nextState = FPI_WF_LASTGOR;
    return;
  }
  release_side(gd, c->client);
  release_side(gd, c->server);
  fpi_finalize(c, gd);
}

void fpi_abort(fpiContext_t* c, fp_GlobalData* gd) {
  xtte_sendSessionCmd(gd->vi, c->client.chip,
                      SESC_DISCARD_RX_DATA | SESC_AUTO_DEC_USE | SESC_ABORT_SESSION | SESC_RLS_SESSION,
                      c->client.regEntry.id);
  fpi_finalize(c, gd);
}

void fpi_finalize(fpiContext_t* c, fp_GlobalData* gd) {
  if (c->server.pipAllocated) {
    gd->pipAgent.freePort(c->server.pipPool, c->server.localIp, c->server.localPort);
    c->server.pipAllocated = false;
  }
  if (c->rewriteBuf != nullptr) {
    gd->sslBuffers.freeBuf(c->rewriteBuf);
    c->rewriteBuf = nullptr;
  }
  fpi_dropHeld(c, gd, false);
  if (c->client.regEntry.ctx == c) {
    gd->contextRegistry.deregisterContext(&c->client.regEntry);
    c->client.regEntry.ctx = nullptr;
  }
  if (c->vsCounted) {
    scpivs_decStat(c->vsId, kFpiCurrentConnections, gd);
    c->vsCounted = false;
  }
  if (c->server.regEntry.ctx == c) {
    gd->contextRegistry.deregisterContext(&c->server.regEntry);
    c->server.regEntry.ctx = nullptr;
    scpirs_decStat(c->rsId, kFpiCurrentConnections, gd);
  }
  c->state = FPI_FINI;
}

void fpi_dropUnowned(const C14RespWrap* resp, fp_GlobalData* gd) {
  uint32_t gor[kFpiGorWords];
  uint8_t* object = nullptr;
  if (!fpi_takeGor(resp, gd, gor, object)) return;
  gd->dleGorBuffers.refreshGoc(object);
  const fpi_GorView g{gor};
  if (g.lastGor()) return;
  const scpitable_VirtualServiceEntry* vs = gd->tables.getVS(g.spHandle());
  const bool ssl = vs != nullptr && ftp_sslAppType(vs->appSvcType);
  xtte_sendSessionCmd(gd->vi, ssl ? kFpiChipSrp : kFpiChipTte,
                      SESC_DISCARD_RX_DATA | SESC_AUTO_DEC_USE | SESC_ABORT_SESSION | SESC_RLS_SESSION, g.session());
}

bool fpi_isGor(const C14RespWrap* resp) { return resp->returnCode() == GetObjectRtn::kCode; }

bool fpi_takeGor(const C14RespWrap* resp, fp_GlobalData* gd, uint32_t (&words)[kFpiGorWords], uint8_t*& object) {
  void* named = reinterpret_cast<void*>(uintptr_t(resp->headWord(2)));
  object = ose::arena::contains(named) && gd->dleGorBuffers.ownsInUse(named) ? static_cast<uint8_t*>(named) : nullptr;
  if (object == nullptr) {
    fp::fp_warnLine("fpi", __LINE__, "GetObjectRtn names no object buffer of the DLE: dropped");
    return false;
  }
  for (uint32_t i = 0; i < kFpiGorWords; ++i) {
    if (!resp->word(C14RespWrap::kMsgOffset + 4 * i, words[i])) {
      fp::fp_warnLine("fpi", __LINE__, "GetObjectRtn too short: dropped");
      gd->dleGorBuffers.refreshGoc(object);
      return false;
    }
  }
  return true;
}

void fpi_unexpectedMessage(const fpiContext_t* c, fp_GlobalData* gd, const C14RespWrap* resp) {
  xtte_countFault(gd, DFA_OTHER, TRIGGER_NONE);
  FP_ERROR(oOut << *c << ": Unexpected message=", fpframe_printMessage(oOut, resp));
}

const char* getFpiStateText(uint32_t state) {
  return state < sizeof kFpiStates / sizeof kFpiStates[0] ? kFpiStates[state] : "FPI_UNKNOWN";
}

const char* getFpiInfoText(const xtteContext* ctx, char* buffer) {
  const auto* c = static_cast<const fpiContext_t*>(ctx);
  std::snprintf(buffer, kXtteInfoTextBytes, "%s[%s]: inst=%04d; clt=%04d; srv=%04d%s",
                getXtteEngineTypeText(c->engineType), getFpiStateText(c->state), int(c->instance),
                int(c->client.regEntry.id), int(c->server.regEntry.id), c->gorPending ? "; gor pending" : "");
  return buffer;
}

namespace {

// " clt [SSL] [a:p -> b:q] Pip=0x5 SMM[stream:offset]" for one side.
void print_side(fp_PrintFn print, const char* name, const ftpSession_t& s, uint32_t fromIp, uint16_t fromPort,
                uint32_t toIp, uint16_t toPort) {
  char from[kFtpIpTextBytes];
  char to[kFtpIpTextBytes];
  print(" %s %s[%s:%d -> %s:%d] Pip=0x%x SMM[%x:%x]\n", name, s.chip != kFpiChipTte ? "[SSL] " : "",
        ftp_print_ip_addr(fromIp, from), int(fromPort), ftp_print_ip_addr(toIp, to), int(toPort),
        s.pipAllocated ? unsigned(s.pipPool) : 0u, unsigned(s.streamId), unsigned(s.writeOffset));
}

}  // namespace

void dumpFpiContextDesc(const xtteContext* ctx, fp_PrintFn print) {
  const auto& c = *static_cast<const fpiContext_t*>(ctx);
  print("%s[%s]: inst=%04d; clt=%04d; srv=%04d rlm=%d np=%x%s\n", getXtteEngineTypeText(c.engineType),
        getFpiStateText(c.state), int(c.instance), int(c.client.regEntry.id), int(c.server.regEntry.id), int(c.realm),
        unsigned(c.npHandle), c.gorPending ? "; gor pending" : "");
  const ftpSession_t& k = c.client;
  print_side(print, "clt", k, k.remoteIp, k.remotePort, k.localIp, k.localPort);
  const ftpSession_t& s = c.server;
  print_side(print, "srv", s, s.localIp, s.localPort, s.remoteIp, s.remotePort);
}

duzaOstringstream& operator<<(duzaOstringstream& out, const fpiContext_t& c) {
  char instance[12];
  std::snprintf(instance, sizeof instance, "%08x", unsigned(c.instance));
  return out << "fpi(" << instance << ") [" << c.client.regEntry.id << "," << c.server.regEntry.id << "] ";
}

duzaOstringstream& operator<<(duzaOstringstream& out, const ftp_dataSess_t& s) {
  out << "[";
  switch (s.type) {
    case FTP_NOMATCH: out << "NOMATCH,"; break;
    case FTP_PORT: out << "PORT,"; break;
    case FTP_227: out << "227,"; break;
    default: {
      char type[24];
      std::snprintf(type, sizeof type, "ERROR=%u,", unsigned(s.type));
      out << type;
      break;
    }
  }
  char rest[48];
  std::snprintf(rest, sizeof rest, "%ulen=%u] ctx=%p", unsigned(s.toServer), unsigned(s.length),
                static_cast<const void*>(s.ctx));
  return out << rest;
}

}  // namespace duza
