// The server-flood generator.
#include "duza/fastpath/srvflood.h"

#include <cstdio>
#include <new>

#include "duza/fastpath/fp_global_data.h"
#include "duza/fastpath/fp_output.h"
#include "duza/system/util/util_line.h"
#include "l4_commands.h"
#include "hw/api/c14_message.h"
#include "loadmod/heap/heap.h"
#include "utils/platinfo.h"

namespace duza {
namespace {

constexpr uint32_t kVsIdMask = 0xFFF;
constexpr uint32_t kCatNotConfigured = 1;  // bit 0 of the translation mask
constexpr uint32_t kRsCurrentConnections = 0;
constexpr uint32_t kRsNoConnects = 5;
constexpr uint32_t kVsCurrentConnections = 0;
constexpr uint32_t kRoundRobin = 0;

// The SessionCmd that releases `s`, on DuZA when it has TLS glue.
void release_session(C14Vi* vi, const _srvfloodSession& s, bool graceful) {
  xtte_sendSessionCmd(
      vi, s.tlsg_p != nullptr ? kL4ChipDuza : kL4ChipTte,
      SESC_RLS_SESSION | SESC_AUTO_DEC_USE | SESC_DISCARD_RX_DATA | (graceful ? SESC_SEND_FIN : SESC_ABORT_SESSION),
      s.sessionId);
}

// The record behind a creation's user handle: one of the flood's, else null.
_srvfloodSession* record_of(_srvfloodContext& f, uint32_t count, void* userHandle) {
  const uintptr_t first = reinterpret_cast<uintptr_t>(f.sessions);
  const uintptr_t at = reinterpret_cast<uintptr_t>(userHandle);
  if (f.sessions == nullptr || at < first || (at - first) % sizeof(_srvfloodSession) != 0 ||
      (at - first) / sizeof(_srvfloodSession) >= count) {
    return nullptr;
  }
  return &f.sessions[(at - first) / sizeof(_srvfloodSession)];
}

void srvflood_initContext(_srvfloodContext& f, fp_GlobalData* gd) {
  f = _srvfloodContext{};
  f.running = 1;
  f.instance = gd->nextCtxSerial++;
  f.started = utils::gettbr();
}

// Opens `s` to real service `rsId` through a proxy address of its pool.
void srvflood_openActiveSession(fp_GlobalData* gd, _srvfloodContext& f, _srvfloodSession& s, uint32_t rsId) {
  const scpitable_RealServiceEntry* rs = gd->tables.getRS(rsId);
  if (rs == nullptr) return;
  if ((rs->catMask & kCatNotConfigured) != 0) {
    FP_WARN(oOut << f << ": Real Service must be configured for CAT for Server Flood to operate!");
    return;
  }
  s.pipPid = rs->proxyIpPool;
  if (!gd->pipAgent.allocPort(s.pipPid, s.localAddress, s.localPort)) return;
  s.id = rsId;
  s.remoteAddress = rs->ipAddress;
  s.remotePort = rs->port;
  const l4_ServerSession server{s.localAddress, s.localPort, rsId, f.sgId, f.client.id};
  const int result = l4_sendCreateSession2(gd->vi, *rs, server, srvfloodcb_CRSES2R_OpenActiveSession, gd, &s);
  if (result != 0) {
    gd->pipAgent.freePort(s.pipPid, s.localAddress, s.localPort);
    return;
  }
  s.owner = &f;
  s.open = 1;
  ++f.outstanding;
}

void open_next(fp_GlobalData* gd, _srvfloodContext& f, _srvfloodSession& s) {
  const int32_t rsId = gd->fulcrum.executeLb(kRoundRobin, f.sgId, 0);
  if (rsId >= 0) srvflood_openActiveSession(gd, f, s, uint32_t(rsId));
}

void srvflood_newPassiveSession(fp_GlobalData* gd, _srvfloodContext& f, const l4_Accepted& a) {
  _srvfloodSession& c = f.client;
  c.open = 1;
  c.owner = &f;
  c.sessionId = a.sessionId & kL4SessionMask;
  c.tlsg_p = gd->contextRegistry.findContext(c.sessionId, XTTE_TLSG);
  c.remoteAddress = a.destIp;
  c.remotePort = uint16_t(a.ports >> 16);
  c.localAddress = a.srcIp;
  c.localPort = uint16_t(a.ports);
  c.id = a.peHandle & kVsIdMask;
  scpivs_incStat(c.id, kVsCurrentConnections, gd);
  const scpitable_VirtualServiceEntry* vs = gd->tables.getVS(c.id);
  f.sgId = vs != nullptr ? vs->firstSgId : 0;
  for (uint32_t i = 0; i < gd->settings.srvfloodSessions; ++i) open_next(gd, f, f.sessions[i]);
}

void srvflood_closeActiveSession(fp_GlobalData* gd, _srvfloodSession& s, bool graceful) {
  s.open = 0;
  gd->pipAgent.freePort(s.pipPid, s.localAddress, s.localPort);
  scpirs_decStat(s.id, kRsCurrentConnections, gd);
  release_session(gd->vi, s, graceful);
}

void srvflood_closePassiveSession(fp_GlobalData* gd, _srvfloodSession& s, bool graceful) {
  s.open = 0;
  scpivs_decStat(s.id, kVsCurrentConnections, gd);
  release_session(gd->vi, s, graceful);
}

// The flood's end once it was asked to stop and nothing is in flight.
void finish_when_done(fp_GlobalData* gd, _srvfloodContext& f) {
  if (f.stopping == 0 || f.outstanding != 0) return;
  const uint64_t seconds = Clock::microseconds(utils::gettbr() - f.started, gd->ticksPerUsec) / 1000000;
  // A run under a second is taken as one. The stream writes 32-bit words
  // in decimal (a long always in hexadecimal).
  const uint64_t rate = f.connections / (seconds != 0 ? seconds : 1);
  FP_REPORT("", fp::handleOut,
            oOut << f << ": Flood Stats: num_connections=" << oDec << unsigned(f.connections & 0xFFFFFFFF)
                 << ",seconds=" << unsigned(seconds & 0xFFFFFFFF) << ",conn_per_sec=" << unsigned(rate & 0xFFFFFFFF)
                 << ",noconnects=" << unsigned(f.noconnects) << ",nosessionid=" << unsigned(f.nosessionid) << oHex);
  srvflood_closePassiveSession(gd, f.client, true);
  loadmod::free(f.sessions);
  f.sessions = nullptr;
  f.running = 0;
}

// A creation that failed: its proxy port back, then the same server again
// unless the flood is stopping.
void retry_or_idle(fp_GlobalData* gd, _srvfloodContext& f, _srvfloodSession& s) {
  gd->pipAgent.freePort(s.pipPid, s.localAddress, s.localPort);
  s.open = 0;
  if (f.stopping == 0) srvflood_openActiveSession(gd, f, s, s.id);
}

}  // namespace

uint64_t Clock::microseconds(uint64_t ticks, uint64_t ticksPerUsec) {
  if (ticksPerUsec == 4) return ticks >> 2;
  return ticks / (ticksPerUsec != 0 ? ticksPerUsec : 1);
}

duzaOstringstream& operator<<(duzaOstringstream& out, const _srvfloodContext& ctx) {
  char tag[32];
  std::snprintf(tag, sizeof tag, "srvflood(%08x)         ", unsigned(ctx.instance));
  return out << tag;
}

void srvfloodcb_INITPARSC_OpenPassiveSession(C14Vi* vi, void* /*userHandle*/, C14RespWrap* resp, fp_GlobalData* gd,
                                             const uint8_t* /*payload*/) {
  _srvfloodContext& f = gd->srvflood;
  l4_Accepted a;
  if (!l4_readAccepted(resp, a)) {
    FP_WARN(oOut << f << ": InitParserCmd too short: dropped");
    vi->respRelease();
    return;
  }
  _srvfloodSession connection;
  connection.sessionId = a.sessionId & kL4SessionMask;
  connection.tlsg_p = gd->contextRegistry.findContext(connection.sessionId, XTTE_TLSG);
  if (f.running != 0) {
    // The connection that asks the flood to stop has nothing more to do.
    f.stopping = 1;
    release_session(vi, connection, true);
    vi->respRelease();
    finish_when_done(gd, f);
    return;
  }
  srvflood_initContext(f, gd);
  const uint32_t count = gd->settings.srvfloodSessions;
  f.sessions = static_cast<_srvfloodSession*>(loadmod::malloc(sizeof(_srvfloodSession) * count));
  if (f.sessions == nullptr) {
    FP_WARN(oOut << f << ": Unable to allocate active session array!");
    f.running = 0;
    release_session(vi, connection, false);
    vi->respRelease();
    return;
  }
  for (uint32_t i = 0; i < count; ++i) new (&f.sessions[i]) _srvfloodSession();
  srvflood_newPassiveSession(gd, f, a);
  vi->respRelease();
}

void srvfloodcb_CRSES2R_OpenActiveSession(C14Vi* vi, void* user, C14RespWrap* resp, void* userHandle) {
  fp_GlobalData* gd = static_cast<fp_GlobalData*>(user);
  _srvfloodContext& f = gd->srvflood;
  _srvfloodSession* s = record_of(f, gd->settings.srvfloodSessions, userHandle);
  if (s == nullptr || s->open == 0) {
    FP_WARN(oOut << f << ": CRSES2R for no session of the flood: dropped");
    vi->respRelease();
    return;
  }
  ++f.connections;
  --f.outstanding;
  const uint32_t status = resp->status();
  uint32_t session = 0;
  switch (status) {
    case C14StatCode::OK:
      scpirs_incStat(s->id, kRsCurrentConnections, gd);
      resp->word(C14RespWrap::kMsgOffset + 8, session);
      s->sessionId = session & kL4SessionMask;
      s->tlsg_p = gd->contextRegistry.findContext(s->sessionId, XTTE_TLSG);
      srvflood_closeActiveSession(gd, *s, false);
      if (f.stopping == 0) open_next(gd, f, *s);
      break;
    case C14StatCode::NOCONNECT:
      scpirs_incStat(s->id, kRsNoConnects, gd);
      ++f.noconnects;
      retry_or_idle(gd, f, *s);
      break;
    case C14StatCode::NOSESSIONID:
      ++f.nosessionid;
      retry_or_idle(gd, f, *s);
      break;
    default:
      vi->respRelease();
      FP_ERROR(oOut << f << ": Unexpected C14StatCode=" << C14StatCode::ascii(status));
      return;
  }
  vi->respRelease();
  finish_when_done(gd, f);
}

}  // namespace duza
