// The fast path's event frame.
#include "duza/fastpath/fpframe.h"

#include <cstdio>
#include <string>

#include "duza/fastpath/fpd_engine.h"
#include "duza/fastpath/fpi_engine.h"
#include "duza/fastpath/xtte_faults.h"
#include "duza/mgmt/duza_events.h"
#include "duza/system/util/util_line.h"
#include "ose/bytes.h"
#include "ose/ose.h"

namespace duza {
namespace {

fp_GlobalData* global(void* gd) { return static_cast<fp_GlobalData*>(gd); }

const xtteSttRow* row_of(const xtteContext* ctx, const fp_GlobalData* gd) {
  if (ctx->engineType >= kXtteEngineTypes) return nullptr;
  const xtteStt* table = gd->stt[ctx->engineType];
  if (table == nullptr || ctx->state >= table->states) return nullptr;
  return &table->rows[ctx->state];
}

// Calls the handler `pick` chooses from the context's row, then the post-processing.
template <typename Call>
void deliver(xtteContext* ctx, fp_GlobalData* gd, Call call) {
  const uint32_t noted = ctx->unblockQ.operations;
  if (const xtteSttRow* row = row_of(ctx, gd)) call(*row);
  fpframe_PostProcess(ctx, gd, noted);
}

void deliver_response(C14Vi* vi, C14RespWrap* resp, xtteContext* ctx, fp_GlobalData* gd) {
  deliver(ctx, gd, [&](const xtteSttRow& row) {
    if (row.viResp != nullptr) row.viResp(vi, resp, ctx, gd);
  });
}

// The response's message as record `R`; a response too short for the
// record's words up to `lastWord` is warned and released (false).
template <class R>
bool read_record(C14Vi* vi, const C14RespWrap* resp, uint32_t lastWord, R& record) {
  uint32_t last = 0;
  if (resp->word(C14RespWrap::kMsgOffset + 4 * lastWord, last)) {
    record = resp->returned<R>();
    return true;
  }
  fpframe_warn("VI response too short: dropped");
  vi->respRelease();
  return false;
}

// The session of an object return (its word 2); false when the response
// is too short for it.
bool gor_session(C14Vi* vi, const C14RespWrap* resp, uint32_t& session) {
  GetObjectRtn gor{};
  if (!read_record(vi, resp, 2, gor)) return false;
  session = gor.getSessionId();
  return true;
}

CtxBlkMgr& pool_of(fp_GlobalData* gd, uint32_t engineType) {
  return engineType <= XTTE_TLSC ? gd->tlsContexts : gd->fwdContexts;
}

// The pool a finished context of `engineType` goes back to; none for the
// HTTP and layer-4 engines, which give their contexts back themselves.
CtxBlkMgr* finished_pool(fp_GlobalData* gd, uint32_t engineType) {
  if (engineType <= XTTE_TLSC) return &gd->tlsContexts;
  if (engineType == XTTE_FPI || engineType == XTTE_FPD) return &gd->fwdContexts;
  return nullptr;
}

// `address` as a context of the two pools, checked against their blocks
// before anything of it is read: a user handle or an entry's word may name
// anything.
xtteContext* context_at(fp_GlobalData* gd, void* address) {
  if (xtteContext* ctx = gd->tlsContexts.contextAt(address)) return ctx;
  return gd->fwdContexts.contextAt(address);
}

// The context of the object return's connection, or a new one of
// `engineType` (its engine draws the next instance); none (warned) when the
// pool is empty.
xtteContext* context_for_gor(fp_GlobalData* gd, uint32_t connId, uint32_t engineType, const char* exhausted) {
  if (xtteContext* ctx = gd->contextRegistry.findContext(connId, engineType)) return ctx;
  xtteContext* ctx = pool_of(gd, engineType).getContext(engineType);
  if (ctx == nullptr) {
    fpframe_warn(exhausted);
    return nullptr;
  }
  return ctx;
}

// A GOR of engine `engineType`: to the connection's context, or a new one.
void gor_to_context(C14Vi* vi, C14RespWrap* resp, fp_GlobalData* gd, uint32_t engineType, const char* exhausted) {
  uint32_t session = 0;
  if (!gor_session(vi, resp, session)) return;
  if (xtteContext* ctx = context_for_gor(gd, session, engineType, exhausted)) {
    deliver_response(vi, resp, ctx, gd);
  }
  vi->respRelease();
}

// "... resp_p=0x.. userHandle=0x.. passThru_p=0x.." and the message, then
// the subscriber-fatal event with the printed text.
void unexpected_vi_msg(C14Vi* vi, C14RespWrap* resp, void* userHandle, void* passThru, const char* head, int line) {
  fp::fp_beginReport();
  utilLine(__FILE__, line, "fpframe", 0) << "%Warning: " << head << "resp_p=0x" << static_cast<const void*>(resp)
                                         << " userHandle=0x" << userHandle << " passThru_p=0x" << passThru;
  oEndl(oOut);
  fpframe_printMessage(oOut, resp);
  oEndl(oOut);
  const std::string printed(oOut.view());
  fp::handleSliceWarn(oOut);
  oOut.clear();
  vi->respRelease();
  fp::fpErrHandler::errSubscriberFatal(&duza_fp_unexpected_vi_msg, fp::fp_sourceName(__FILE__), line, printed.c_str());
}

}  // namespace

void fpframe_warn(const char* text) { fp::fp_warnLine("fpframe", __LINE__, text); }

void fpframe_printMessage(duzaOstringstream& out, const C14RespWrap* resp) {
  out << "Message:";
  uint32_t word = 0;
  for (uint32_t at = C14RespWrap::kMsgOffset; resp->word(at, word); at += 4) {
    char text[12];
    std::snprintf(text, sizeof text, " %08x", word);
    out << text;
  }
}

void fpframe_initializeSTT(fp_GlobalData* gd) {
  gd->stt[XTTE_TLSG] = &tlsgStt;
  gd->stt[XTTE_TLSS] = &tlssStt;
  gd->stt[XTTE_TLSC] = &tlscStt;
  gd->stt[XTTE_FPI] = &fpiStt;
  gd->stt[XTTE_FPD] = &fpdStt;
}

void fpframe_PostProcess(xtteContext* ctx, fp_GlobalData* gd, uint32_t notedOps) {
  if (ctx->unblockQ.operations == notedOps || ctx->state == 0) {
    while (!ctx->unblockQ.empty()) {
      if (!gd->unblockQ.append(ctx->unblockQ.front())) fpframe_warn("Unblock Q Full");
      ctx->unblockQ.removeHead();
    }
  }
  if (ctx->state != 0) return;
  CtxBlkMgr* pool = finished_pool(gd, ctx->engineType);
  if (pool == nullptr || ctx->inUse == 0) {
    fpframe_warn("fpframe_PostProcess: Seems like context is not in use in any context block");
    return;
  }
  gd->contextRegistry.deregisterContext(&ctx->regEntry);
  if (!pool->freeContext(ctx)) {
    fpframe_warn("fpframe_PostProcess: Seems like context is not in use in any context block");
  }
}

void fpframe_processViResponse(C14Vi* vi, void* gd, C14RespWrap* resp, void* ctx_p) {
  xtteContext* ctx = context_at(global(gd), ctx_p);
  if (ctx == nullptr || ctx->inUse == 0) {
    vi->respRelease();
    fpframe_warn("Context in VI Resp not valid");
    return;
  }
  deliver_response(vi, resp, ctx, global(gd));
  vi->respRelease();
}

void fpframe_processIQEvent(const iqEntry* entry, fp_GlobalData* gd) {
  xtteContext* ctx = context_at(gd, entry->dst);
  if (ctx == nullptr) {
    fpframe_warn("Inter-layer entry for no context: dropped");
    return;
  }
  if (ctx->inUse == 0) return;  // gone: the event has nobody left to tell
  deliver(ctx, gd, [&](const xtteSttRow& row) {
    if (row.iqEvent != nullptr) row.iqEvent(entry, ctx, gd);
  });
}

int fpframe_processSignalEvent(ose::SIGNAL* sig, void* data) {
  fp_GlobalData* gd = global(data);
  if (ose::sigsize(&sig) < kFpContextSignalBytes) {
    fpframe_warn("Context signal too short: dropped");
    return 0;
  }
  // A verdict on a certificate is taken only from the verifier followed.
  const ose::PROCESS cv = gd->peers[SCPISUP_CV].process;
  if (ose::get32(sig, 0) == kFpContextSignal2 && (cv == 0 || ose::sender(&sig) != cv)) {
    fpframe_warn("0x3606 not from the certificate verifier: dropped");
    return 0;
  }
  const uint32_t type = ose::get32(sig, 8);
  const uint64_t created = uint64_t(ose::get32(sig, 16)) << 32 | ose::get32(sig, 20);
  const uint32_t address = ose::get32(sig, 24);
  xtteContext* ctx = gd->tlsContexts.fromWord(address);
  if (ctx == nullptr) ctx = gd->fwdContexts.fromWord(address);
  if (ctx == nullptr) {
    fpframe_warn("Signal callback called with invalid context!");
    return 0;
  }
  if (ctx->inUse != 0 && ctx->engineType == type && ctx->creationTime == created) {
    int kept = 0;
    deliver(ctx, gd, [&](const xtteSttRow& row) {
      if (row.sigEvent != nullptr) kept = row.sigEvent(&sig, ctx, gd);
    });
    return kept;
  }
  if (ctx->engineType != type) {
    fpframe_warn("Signal Preproc: Engine types do not match");
  } else if (ctx->creationTime != created) {
    fpframe_warn("Signal Preproc: Timestamp mismatch. Current context is not expecting this signal");
  }
  return 0;
}

void fpframe_sppGorHandler(C14Vi* vi, void* gd, C14RespWrap* resp, void* /*userHandle*/) {
  gor_to_context(vi, resp, global(gd), XTTE_TLSG, "Unable to allocate new TLSG context!");
}

void fpframe_ftpGorHandler(C14Vi* vi, void* /*userHandle*/, C14RespWrap* resp, fp_GlobalData* gd,
                           const uint8_t* /*payload*/) {
  uint32_t session = 0;
  if (!gor_session(vi, resp, session)) return;
  if (xtteContext* ctx = context_for_gor(gd, session, XTTE_FPI, "Unable to allocate new FPI context!")) {
    deliver_response(vi, resp, ctx, gd);
  } else {
    // Nobody else would give the line's buffer back or end its connection.
    fpi_dropUnowned(resp, gd);
  }
  vi->respRelease();
}

void opecb_GETOBJR(C14Vi* vi, void* /*userHandle*/, C14RespWrap* resp, fp_GlobalData* gd, const uint8_t* /*payload*/) {
  gd->ope.GetObject(resp);
  vi->respRelease();
}

fpframe_PayloadFn fpframe_GetGorHandler(uint32_t appType) {
  static const struct {
    uint32_t type;
    fpframe_PayloadFn fn;
  } kGorFns[] = {{APPSVC_HTTP, opecb_GETOBJR},
                 {APPSVC_HTTP_SSL, opecb_GETOBJR},
                 {APPSVC_FTP, fpframe_ftpGorHandler},
                 {APPSVC_FTP_SSL, fpframe_ftpGorHandler}};
  for (const auto& r : kGorFns)
    if (r.type == appType) return r.fn;
  return nullptr;
}

fpframe_PayloadFn fpframe_GetIpcHandler(uint32_t appType) {
  static const struct {
    uint32_t type;
    fpframe_PayloadFn fn;
  } kIpcFns[] = {{APPSVC_L4, l4fulcrumcb_INITPARSC_OpenPassiveSession},
                 {APPSVC_L4_SSL, l4fulcrumcb_INITPARSC_OpenPassiveSession},
                 {APPSVC_FTP_DATA, fpframe_ftpIpcHandler},
                 {APPSVC_FTP_DATA_SSL, fpframe_ftpIpcHandler}};
  for (const auto& r : kIpcFns)
    if (r.type == appType) return r.fn;
  return nullptr;
}

namespace {

// The application type of virtual service `id` (a PeHandle's SpHandle);
// 0 when it is not configured.
uint32_t vs_type(const fp_GlobalData* gd, uint32_t id) { return id <= kFpMaxVsId ? gd->vsAppType[id] : 0; }

// The virtual service of a passive session's InitParserCmd: its PeHandle's
// SpHandle.
uint32_t init_parser_vs(const InitParserCmd& cmd) {
  PeHandle handle{};
  handle.setWord(0, cmd.getPeHandle());
  return handle.getSpHandle();
}

// Calls `fn`, or drops the response with a warning when there is none.
void call_or_drop(fpframe_PayloadFn fn, C14Vi* vi, void* userHandle, C14RespWrap* resp, fp_GlobalData* gd,
                  const char* what) {
  if (fn == nullptr) {
    fpframe_warn(what);
    vi->respRelease();
    return;
  }
  fn(vi, userHandle, resp, gd, resp->msg);
}

}  // namespace

void fpframe_duzaGorHandler(C14Vi* vi, void* data, C14RespWrap* resp, void* userHandle) {
  fp_GlobalData* gd = global(data);
  GetObjectRtn gor{};
  if (!read_record(vi, resp, 8, gor)) return;
  const uint32_t conn = gor.getSessionId(), vs = gor.getSpHandle();
  fpframe_PayloadFn fn = nullptr;
  if (gd->contextRegistry.findContext(conn, XTTE_HTTP) != nullptr) {
    fn = fpframe_GetGorHandler(APPSVC_HTTP);
  } else if (gd->contextRegistry.findContext(conn, XTTE_FPI) != nullptr) {
    fn = fpframe_GetGorHandler(APPSVC_FTP);
  } else {
    fn = fpframe_GetGorHandler(vs_type(gd, vs));
  }
  if (fn == nullptr) {
    // A service this fast path does not serve (a restarted one before its
    // services are configured again): nobody would ever answer the session
    // or give its buffer back, so it would hang, and each such object
    // would take one of the DLE's few object buffers for good.
    fpframe_warn("GOR for a virtual service without a GOR handler: its session aborted");
    fpi_dropUnowned(resp, gd);
    vi->respRelease();
    return;
  }
  fn(vi, userHandle, resp, gd, resp->msg);
}

void fpframe_initParserCmdDefaultHandler(C14Vi* vi, void* data, C14RespWrap* resp, void* userHandle) {
  fp_GlobalData* gd = global(data);
  InitParserCmd cmd{};
  if (!read_record(vi, resp, 5, cmd)) return;
  const uint32_t type = vs_type(gd, init_parser_vs(cmd));
  const fpframe_PayloadFn fn = gd->settings.srvflood && type == APPSVC_L4 ? srvfloodcb_INITPARSC_OpenPassiveSession
                                                                          : fpframe_GetIpcHandler(type);
  call_or_drop(fn, vi, userHandle, resp, gd,
               "INITPARSC for a virtual service without an initial-parser handler: dropped");
}

void fpframe_ftpIpcHandler(C14Vi* vi, void* /*userHandle*/, C14RespWrap* resp, fp_GlobalData* gd,
                           const uint8_t* /*payload*/) {
  InitParserCmd cmd{};
  if (!read_record(vi, resp, 8, cmd)) return;
  const uint32_t vs = init_parser_vs(cmd);
  const uint32_t type = vs_type(gd, vs);
  if (type == 0) {
    fpframe_warn("Unable to lookup the Virtual Service!");
    vi->respRelease();
    return;
  }
  const scpitable_VirtualServiceEntry* entry = gd->tables.getVS(vs);
  xtteContext* ctx = entry != nullptr ? entry->portMgr.find(uint16_t(cmd.getSrcPort())) : nullptr;
  if (ctx != nullptr && fpd_awaitsClient(*ctx, cmd.getDestIpAddr())) {
    deliver_response(vi, resp, ctx, gd);
    vi->respRelease();
    return;
  }
  fpframe_warn("Unable to locate FPD context.");
  // The session refused: aborted and released, its data discarded.
  const uint32_t chip = ftp_sslAppType(type) ? uint32_t(C14ChipNum::SRP) : uint32_t(C14ChipNum::TTE);
  xtte_sendSessionCmd(vi, chip, SESC_DISCARD_RX_DATA | SESC_AUTO_DEC_USE | SESC_ABORT_SESSION | SESC_RLS_SESSION,
                      cmd.getSessionId());
  vi->respRelease();
}

void fpframe_sessionCmdHandler(C14Vi* vi, void* data, C14RespWrap* resp, void* /*userHandle*/) {
  fp_GlobalData* gd = global(data);
  SessionRtn rtn{};
  if (!read_record(vi, resp, 2, rtn)) return;
  xtteContext* ctx = gd->contextRegistry.findContext(rtn.getSessionId(), XTTE_TLSG);
  if (ctx == nullptr) {
    fpframe_warn("Session command response for a connection without a TLSG context: dropped");
  } else {
    deliver_response(vi, resp, ctx, gd);
  }
  vi->respRelease();
}

void fpframe_wakeMeUpReturnDefaultHandler(C14Vi* vi, void* data, C14RespWrap* resp, void* userHandle) {
  if (resp->returnCode() == kC14WmuR && resp->status() == kC14StatRcvLimit) {
    ++global(data)->wmurRcvLimitCount;
    vi->respRelease();
    return;
  }
  unexpected_vi_msg(vi, resp, userHandle, data, "Received Unhandled VI Msg!!!: ", __LINE__);
}

void fpframe_sessionEvtDefaultHandler(C14Vi* vi, void* /*gd*/, C14RespWrap* /*resp*/, void* /*userHandle*/) {
  fpframe_warn("Recieved SessionEvt!!!");
  vi->respRelease();
}

void fpframe_unknownEvtDefaultHandler(C14Vi* vi, void* data, C14RespWrap* resp, void* userHandle) {
  const uint32_t code = resp->returnCode();
  const uint32_t status = resp->status();
  if (code == kC14SesR && status == kC14StatInvalidDfaState) {
    vi->respRelease();
    return;
  }
  if (code == kC14SendStrR && status == kC14StatNoPktDesc) {
    ++global(data)->noPktDescCount;
    fp::fp_beginReport();
    utilLine(__FILE__, __LINE__, "fpframe", 0) << "%Warning: "
                                               << "NOPKTDESC code on SendStreamRtn:  msg=";
    fpframe_printMessage(oOut, resp);
    oEndl(oOut);
    fp::handleSliceWarn(oOut);
    vi->respRelease();
    return;
  }
  uint32_t tag = 0;
  resp->word(C14RespWrap::kMsgOffset + 4, tag);
  char head[96];
  std::snprintf(head, sizeof head, "Received Unhandled VI %s!!!: srcTag=0x%x ", C14CmdCode::ascii(code), tag);
  unexpected_vi_msg(vi, resp, userHandle, data, head, __LINE__);
}

duzaOstringstream& operator<<(duzaOstringstream& out, const iqEntry& entry) {
  const uint32_t code = entry.msgCode;
  if ((code & (kIqMsgTls | kIqMsgTimer | kIqMsgFtp)) == 0) {
    out << "UNKNOWN IQ MESSAGE CLASS";
  } else {
    out << getIqMsgDetailText(code);
  }
  return out << " [0x" << entry.src << " -> 0x" << entry.dst << "]";
}

}  // namespace duza
