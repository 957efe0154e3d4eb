// The handshake engines' common base: their messages to the record engine,
// the ends of a connection, alerts and close requests, and the printers.
#include "duza/fastpath/tls_base.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>

#include "duza/fastpath/block_mgr.h"
#include "duza/fastpath/fp_global_data.h"
#include "duza/fastpath/fp_output.h"
#include "duza/fastpath/tls_crypto.h"
#include "loadmod/event.h"
#include "ose/arena.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>

namespace duza {
namespace {

// Carries what the TLS handshake engines share: it queues messages to the record engine, maps
// errors to alerts, ends connections, polls crypto calls and prints state. An engine's callback
// passes its queue entry through the preamble, stores and classifies the record, and goes on only
// while these steps return true; false tells it to stop. Active and passive shutdowns meet in
// finish(), which frees the buffers through the operations in g_engineOps and then zeroes the
// state. An engine has to register its operations before its connections end, or only the base's
// own buffers are freed and no statistics are counted.
const tlsxEngineOps* g_engineOps[2] = {};

// The result is a usable table in each case: an unknown type or an engine without registration
// gets one of null operations. Callers therefore test the single operation, not the table.
const tlsxEngineOps& opsOf(const tlsxContext_t* ctx) {
  static const tlsxEngineOps kNone = {};
  const uint32_t type = ctx->engineType;
  if (type != XTTE_TLSS && type != XTTE_TLSC) return kNone;
  const tlsxEngineOps* ops = g_engineOps[type - XTTE_TLSS];
  return ops != nullptr ? *ops : kNone;
}

// Posts `body` as message `type` to the record engine below `ctx`; a full
// queue is the context's error.
template <typename T>
bool post(tlsxContext_t* ctx, fp_GlobalData* gd, tlsgMsgType_t type, const T& body) {
  // The body travels as raw bytes in the entry's fixed array, so a larger message type has to fail
  // the build here and not overrun the entry.
  static_assert(sizeof(T) <= sizeof iqEntry::body);
  iqEntry entry;
  entry.dst = ctx->tlsgSession;
  entry.src = ctx;
  entry.msgCode = type;
  std::memcpy(entry.body, &body, sizeof body);
  if (gd->interlayerQ.append(entry)) return true;
  tlsx_noIq(ctx);
  return false;
}

// A receive request without a crypto context: hasCryptoCtx stays false from the value
// initialisation, and suite and protocol get their explicit "none" values. tlsx_sendProcessData
// starts from this and fills those fields in.
tlsgMsg_receive_t receiveWithout(uint32_t peHandle, bool tx, bool rx) {
  tlsgMsg_receive_t r{};
  r.peHandle = peHandle;
  r.suite = TLS_CIPHERS_UNKNOWN;
  r.proto = TLS_PROTO_NONE;
  r.txEnable = tx;
  r.rxEnable = rx;
  return r;
}

// Steps 2 to 4 of both shutdowns: the buffers freed, the statistics, the
// finished state.
void finish(tlsxContext_t* ctx, fp_GlobalData* gd) {
  const tlsxEngineOps& ops = opsOf(ctx);
  // An engine's own function replaces the base's, so it has to call tlsx_freeBuffers itself, as
  // tlsc_freeBuffers does, or the crypto buffer is never given back.
  if (ops.freeBuffers != nullptr) {
    ops.freeBuffers(ctx, gd, true);
  } else {
    tlsx_freeBuffers(ctx, gd, true);
  }
  if (ops.decActiveStat != nullptr) ops.decActiveStat(ctx, gd);
  // Failing before the application data flows is a failed handshake.
  if (ctx->state != kTlsxAppDataState && ops.incFailureStat != nullptr) ops.incFailureStat(ctx, gd);
  // Cleared last, because the failure count above still needs the state in which the connection
  // ended.
  ctx->state = 0;
}

std::string pointerText(const void* p) {
  char text[24];
  std::snprintf(text, sizeof text, "%" PRIxPTR, reinterpret_cast<uintptr_t>(p));
  return text;
}

std::string hexText(uint32_t value) {
  char text[12];
  std::snprintf(text, sizeof text, "%x", value);
  return text;
}

}  // namespace

// Only the pointer is kept, so the table must outlive the connections that use it. Registering
// again replaces it, and other engine types are ignored.
void tlsx_setEngineOps(uint32_t engineType, const tlsxEngineOps* ops) {
  if (engineType == XTTE_TLSS || engineType == XTTE_TLSC) g_engineOps[engineType - XTTE_TLSS] = ops;
}

// Drops the crypto buffer's pointer without freeing it, so a context used again must have given
// its buffers back first. State, validity and the record engine's session are left as they are.
void initTlsxContext(tlsxContext_t* ctx) {
  ctx->firstHandshake = true;
  ctx->resuming = false;
  ctx->protocol = TLS_PROTO_NONE;
  ctx->cipher = TLS_CIPHERS_UNKNOWN;
  ctx->resumeInfo = tlsResumeInfo_t{};
  std::memset(ctx->clientRand, 0, sizeof ctx->clientRand);
  std::memset(ctx->serverRand, 0, sizeof ctx->serverRand);
  ctx->cryptoBuf = nullptr;
  ctx->poll = nullptr;
}

// True means the entry holds a record, and only then may the caller read it as one. Each other
// message ends the connection here, even one that is no close request: tlsx_handleCloseRequest
// treats it as an internal error.
bool tlsx_iqCallbackPreamble(const iqEntry* entry, tlsxContext_t* ctx, fp_GlobalData* gd) {
  if (entry->msgCode == TLSGMSG_TLS_MSG_RECD) return true;
  if (entry->msgCode == TLSGMSG_TX_CLOSE_RQST_FROM_DUZA) {
    tlsx_handleCloseRequestFromDuza(entry, ctx, gd);
  } else {
    tlsx_handleCloseRequest(entry, ctx, gd);
  }
  return false;
}

bool tlsx_sendGetNext(tlsxContext_t* ctx, fp_GlobalData* gd) {
  // In a first handshake both directions stay disabled. In a renegotiation firstHandshake is
  // false, so receiving stays enabled while the next message is awaited.
  return post(ctx, gd, TLSGMSG_RECEIVE, receiveWithout(0, false, !ctx->firstHandshake));
}

bool tlsx_sendProcessData(tlsxContext_t* ctx, fp_GlobalData* gd, uint32_t peHandle) {
  tlsgMsg_receive_t r = receiveWithout(peHandle, true, true);
  r.cryptoCtx = ose::toWord32(ctx->cryptoBuf);
  r.hasCryptoCtx = true;
  r.suite = ctx->cipher;
  r.proto = ctx->protocol;
  // The pointer is given up only after the message was queued. On a full queue the buffer is still
  // the context's and is freed with it.
  if (!post(ctx, gd, TLSGMSG_RECEIVE, r)) return false;
  ctx->cryptoBuf = nullptr;  // the record engine's now
  return true;
}

bool tlsx_sendHandshake(tlsxContext_t* ctx, fp_GlobalData* gd, const tlsgMsg_sendHandshake& message) {
  return post(ctx, gd, TLSGMSG_SEND_HANDSHAKE, message);
}

// A warning leaves the context's state alone, unlike tlsx_sendFatalAlert, which also ends the
// connection.
bool tlsx_sendWarning(tlsxContext_t* ctx, fp_GlobalData* gd, tlsAlertDesc_t description) {
  return post(ctx, gd, TLSGMSG_SEND_ALERT, tlsgMsg_sendAlert{{kTlsAlertWarning, description}});
}

// SSL 3.0 does not define these TLS alerts, so each is replaced by one that it has. For other
// protocols, including none agreed yet, the description passes unchanged.
uint32_t tlsx_alertForProtocol(tlsProto_t protocol, uint32_t description) {
  if (protocol != TLS_PROTO_SSL3) return description;
  switch (description) {
    case TLS_ALERT_EXPORT_RESTRICTION:
    case TLS_ALERT_INSUFFICIENT_SECURITY:
    case TLS_ALERT_DECRYPT_ERROR: return TLS_ALERT_HANDSHAKE_FAILURE;
    case TLS_ALERT_INTERNAL_ERROR:
    case TLS_ALERT_USER_CANCELED: return TLS_ALERT_CLOSE_NOTIFY;
    case TLS_ALERT_DECRYPTION_FAILED: return TLS_ALERT_BAD_RECORD_MAC;
    case TLS_ALERT_UNKNOWN_CA:
    case TLS_ALERT_ACCESS_DENIED: return TLS_ALERT_BAD_CERTIFICATE;
    case TLS_ALERT_DECODE_ERROR: return TLS_ALERT_ILLEGAL_PARAMETER;
    default: return description;
  }
}

void tlsx_sendFatalAlert(tlsxContext_t* ctx, fp_GlobalData* gd, tlsAlertDesc_t description) {
  const tlsAlert alert{kTlsAlertFatal, tlsx_alertForProtocol(ctx->protocol, description)};
  const tlsxEngineOps& ops = opsOf(ctx);
  // A session that ended with a fatal alert must not be resumed, so the engine is told to drop its
  // stored copy. Without valid resume information there is nothing to drop.
  if (ctx->resumeInfo.valid && ops.forgetSession != nullptr) ops.forgetSession(ctx, gd);
  // The alert is followed by a reset and not by a FIN.
  tlsx_doActiveShutdown(ctx, gd, &alert, true, false, true, false);
}

// The code is read only for SRP errors; from another source the alert is internal_error whatever
// the code. Example: an SRP error SSLOBJ_PARTIALRECORD gives decode_error, which
// tlsx_sendFatalAlert turns into illegal_parameter when the protocol is SSL 3.0.
tlsAlertDesc_t tlsx_closeRequestAlert(tlsgErrorType_t type, uint32_t code) {
  if (type != TLSG_ERR_SRP) return TLS_ALERT_INTERNAL_ERROR;
  switch (code) {
    case SSLOBJ_INVALIDRECORDTYPE:
    case SSLOBJ_SSLPROTOCOLERR: return TLS_ALERT_UNEXPECTED_MESSAGE;
    case SSLOBJ_INVALIDRECORDLENGTH:
    case SSLOBJ_HANDSHAKETOOBIG: return TLS_ALERT_RECORD_OVERFLOW;
    case SSLOBJ_INVALIDVERSION: return TLS_ALERT_ILLEGAL_PARAMETER;
    case SSLOBJ_INVALIDCCSALERT:
    case SSLOBJ_PARTIALRECORD:
    case SSLOBJ_PARTIALHANDSHAKE: return TLS_ALERT_DECODE_ERROR;
    // Padding, decryption and authentication failures share one alert, so the peer cannot tell
    // from it which check failed.
    case SSLOBJ_HFNPADERR:
    case SSLOBJ_HFNDECERR:
    case SSLOBJ_HFNAUTHERR: return TLS_ALERT_BAD_RECORD_MAC;
    default: return TLS_ALERT_INTERNAL_ERROR;
  }
}

void tlsx_doActiveShutdown(tlsxContext_t* ctx, fp_GlobalData* gd, const tlsAlert* alert, bool fin, bool rst,
                           bool tellRecordEngine, bool discard) {
  // Without tellRecordEngine only the context is finished, and alert, fin, rst and discard have no
  // effect.
  if (tellRecordEngine) {
    tlsgMsg_activeShutdown body{};
    if (alert != nullptr) body.alert = *alert;
    body.sendAlert = alert != nullptr;
    body.sendFin = fin;
    body.sendRst = rst;
    body.discard = discard;
    // The context is finished only after the message was queued; on a full queue it keeps its
    // state and buffers.
    if (!post(ctx, gd, TLSGMSG_ACTIVE_SHUTDOWN, body)) return;
  }
  finish(ctx, gd);
}

// For a connection the peer closed: the record engine learns which of FIN and RST came and whether
// an alert is still to be sent. It is told in each case, unlike in the active shutdown.
void tlsx_doPassiveShutdown(tlsxContext_t* ctx, fp_GlobalData* gd, const tlsAlert* alert, bool finRcvd, bool rstRcvd) {
  tlsgMsg_passiveShutdown body{};
  if (alert != nullptr) body.alert = *alert;
  body.sendAlert = alert != nullptr;
  body.finRcvd = finRcvd;
  body.rstRcvd = rstRcvd;
  if (!post(ctx, gd, TLSGMSG_PASSIVE_SHUTDOWN, body)) return;
  finish(ctx, gd);
}

void tlsx_handleCloseRequest(const iqEntry* entry, tlsxContext_t* ctx, fp_GlobalData* gd) {
  // Only a close request names its error; anything else is the base's own.
  tlsgMsg_txCloseRqst request{TLSG_ERR_INTERNAL, 0};
  if (entry->msgCode == TLSGMSG_TX_CLOSE_RQST) request = tlsgMsg_body<tlsgMsg_txCloseRqst>(*entry);
  tlsx_sendFatalAlert(ctx, gd, tlsx_closeRequestAlert(request.type, request.code));
}

void tlsx_handleCloseRequestFromDuza(const iqEntry* entry, tlsxContext_t* ctx, fp_GlobalData* gd) {
  const auto request = tlsgMsg_body<tlsgMsg_txCloseRqstFromDuza>(*entry);
  // Tested first, so abort wins over fatal when both are set. Of the other two cases, a request
  // that is not fatal sends close_notify and a FIN, and a fatal one a reset without an alert.
  if (request.abort) {
    // The record engine aborts the session itself.
    tlsx_doActiveShutdown(ctx, gd, nullptr, false, false, false, request.discard);
  } else if (!request.fatal) {
    const tlsAlert closeNotify{kTlsAlertWarning, TLS_ALERT_CLOSE_NOTIFY};
    tlsx_doActiveShutdown(ctx, gd, &closeNotify, true, false, true, request.discard);
  } else {
    tlsx_doActiveShutdown(ctx, gd, nullptr, false, true, true, request.discard);
  }
}

void tlsx_freeBuffers(tlsxContext_t* ctx, fp_GlobalData* gd, bool finish) {
  // The pointer is null once tlsx_sendProcessData has handed the buffer over, so the record
  // engine's buffer is not freed here.
  if (ctx->cryptoBuf != nullptr) gd->sslBuffers.freeBuf(ctx->cryptoBuf);
  ctx->cryptoBuf = nullptr;
  ctx->poll = nullptr;
  // Marks the context as ended, after which tlsx_dumpValidContext no longer prints it. With finish
  // false, as when the client enters its data phase, the connection lives on.
  if (finish) ctx->validity = 0;
}

// Only writes the log line; the sender learns of the failure from post(), which returns false.
void tlsx_noIq(tlsxContext_t* ctx) {
  char text[96];
  std::snprintf(text, sizeof text, "tlsx(%08x): tlsx: Unable to get IQ entry!\n", ctx->instance);
  fp::fp_errorLine("tlsx", __LINE__, text);
}

namespace {

constexpr uint32_t kRecordHeaderBytes = 5;
constexpr uint32_t kMaxRecordBody = 65536;

// A record the handshake state does not take: fatal unexpected_message for
// a ChangeCipherSpec, alert or data record and for anything on SSL 3.0;
// any other is dropped on TLS 1.0.
void strayRecord(tlsxContext_t* ctx, fp_GlobalData* gd, tlsxStoredRecord& slot, tlsRecordType_t type) {
  if (type == TLS_RT_CHANGE_CIPHER_SPEC || type == TLS_RT_ALERT || type == TLS_RT_APPLICATION_DATA ||
      ctx->protocol == TLS_PROTO_SSL3) {
    tlsx_sendFatalAlert(ctx, gd, TLS_ALERT_UNEXPECTED_MESSAGE);
    return;
  }
  tlsx_freeRecord(slot, gd);
}

// The order matters: the record is parsed as an alert only once its type is known to be one.
// *alert may be used only after true.
bool isWarningCloseNotify(const TlsRecord& record, tlsAlert* alert) {
  tlsRecordType_t type{};
  return record.getRecType(&type) && type == TLS_RT_ALERT && record.getAlert(alert) &&
         alert->level == kTlsAlertWarning && alert->description == TLS_ALERT_CLOSE_NOTIFY;
}

void appDataAlert(tlsxContext_t* ctx, fp_GlobalData* gd, const TlsRecord& record) {
  tlsAlert alert{};
  if (!record.getAlert(&alert)) {
    tlsx_sendFatalAlert(ctx, gd, TLS_ALERT_DECODE_ERROR);
  } else if (isWarningCloseNotify(record, &alert)) {
    // The peer's close_notify is answered with the same alert and a FIN.
    tlsx_doActiveShutdown(ctx, gd, &alert, true, false, true, false);
  } else {
    // Any other readable alert, warning or fatal, ends the connection with a FIN and no alert in
    // return.
    tlsx_doActiveShutdown(ctx, gd, nullptr, true, false, true, false);
  }
}

}  // namespace

void tlsx_freeRecord(tlsxStoredRecord& record, fp_GlobalData* gd) {
  if (record.buf != nullptr) {
    // A buffer must go back to the pool it came from, and the flag stored with it is the only mark
    // of which one that is.
    if (record.fromGorPool) {
      gd->srpGorBuffers.freeBuf(record.buf);
    } else {
      gd->sslBuffers.freeBuf(record.buf);
    }
  }
  // The emptied slot makes a second call free nothing, so several cleanup paths may run over the
  // same record.
  record = tlsxStoredRecord{};
}

// The slot takes ownership of the message's buffer. The record it held before is freed first, or
// its buffer would be lost.
void tlsx_storeRecord(tlsxStoredRecord& record, const tlsgMsg_tlsMsgRecd& m, fp_GlobalData* gd) {
  tlsx_freeRecord(record, gd);
  record = tlsxStoredRecord{m.msg_p, m.len, m.offset, m.fromGorPool};
}

// Gives a view into the slot's buffer, not a copy, so it ends with the slot's record. len counts
// from the start of the buffer: len 120 with offset 20 gives 100 bytes. With no buffer, or an
// offset at or beyond len, the record stays as constructed, and the unsigned subtraction cannot
// wrap.
TlsRecord tlsx_recordOf(const tlsxStoredRecord& stored) {
  TlsRecord record;
  if (stored.buf != nullptr && stored.len > stored.offset) {
    record.data = stored.buf + stored.offset;
    record.length = stored.len - stored.offset;
  }
  return record;
}

// The first test also protects the subtraction in the second from wrapping. A record of 65540
// bytes has a body of 65535 and passes; one of 65541 has 65536 and is refused.
bool tlsx_badlySized(const TlsRecord& record) {
  return record.length < kRecordHeaderBytes || record.length - kRecordHeaderBytes >= kMaxRecordBody;
}

bool tlsx_takeRecord(const iqEntry* entry, tlsxContext_t* ctx, fp_GlobalData* gd, tlsxStoredRecord& slot) {
  if (!tlsx_iqCallbackPreamble(entry, ctx, gd)) return false;
  const auto m = tlsgMsg_body<tlsgMsg_tlsMsgRecd>(*entry);
  // Stored before FIN and RST are looked at, so a buffer that arrives together with a close has an
  // owner that can free it when the connection ends.
  if (m.msg_p != nullptr) tlsx_storeRecord(slot, m, gd);
  if (!m.finRcvd && !m.rstRcvd) return true;
  tlsx_doPassiveShutdown(ctx, gd, nullptr, m.finRcvd, m.rstRcvd);
  return false;
}

// False means that the slot was dealt with: the connection ended or the record was dropped. The
// caller then returns without touching it, and reads *hsType only after true.
bool tlsx_handshakeTypeOf(tlsxContext_t* ctx, fp_GlobalData* gd, tlsxStoredRecord& slot, tlsHandshakeType_t* hsType) {
  const TlsRecord record = tlsx_recordOf(slot);
  tlsRecordType_t type{};
  if (!record.getRecType(&type)) {
    tlsx_sendFatalAlert(ctx, gd, TLS_ALERT_DECODE_ERROR);
    return false;
  }
  if (type != TLS_RT_HANDSHAKE) {
    strayRecord(ctx, gd, slot, type);
    return false;
  }
  if (record.getHsType(hsType)) return true;
  tlsx_sendFatalAlert(ctx, gd, TLS_ALERT_DECODE_ERROR);
  return false;
}

// The first number is 1 for the MD5 suites and 0 for the SHA ones; the second is 0 for RC4, 1 for
// the DES family and 2 for AES. The third separates suites alike in both: DES gives {0, 1, 0} and
// 3DES {0, 1, 2}. An unlisted suite gets 7 there, which no listed one has.
tlsxSuiteCodes tlsx_suiteCodes(uint32_t suite) {
  switch (suite) {
    case TLS_CIPHERS_RSA_EXPORT_WITH_RC4_40_MD5: return {1, 0, 1};
    case TLS_CIPHERS_RSA_WITH_RC4_128_MD5: return {1, 0, 0};
    case TLS_CIPHERS_RSA_WITH_RC4_128_SHA: return {0, 0, 0};
    case TLS_CIPHERS_RSA_EXPORT_WITH_DES40_CBC_SHA: return {0, 1, 1};
    case TLS_CIPHERS_RSA_WITH_DES_CBC_SHA: return {0, 1, 0};
    case TLS_CIPHERS_RSA_WITH_3DES_EDE_CBC_SHA: return {0, 1, 2};
    case TLS_CIPHERS_RSA_WITH_AES_128_CBC_SHA: return {0, 2, 0};
    case TLS_CIPHERS_RSA_EXPORT1024_WITH_DES_CBC_SHA: return {0, 1, 3};
    default: return {0, 0, 7};
  }
}

// Fills in what does not depend on the kind of handshake; the caller adds the messages and the
// places for the result lengths, as tlsc_doHandshakeCall does. Addresses go as 32-bit words, so
// the context and its crypto buffer must stay in place until the call has finished.
capiArg_t tlsx_handshakeArg(tlsxContext_t* ctx, uint32_t* completion) {
  const auto word = [](const void* p) { return ose::toWord32(const_cast<void*>(p)); };
  const tlsxSuiteCodes codes = tlsx_suiteCodes(ctx->cipher);
  capiArg_t arg{};
  arg.cryptoBuf = word(ctx->cryptoBuf);
  arg.hash = codes.hash;
  arg.proto = ctx->protocol;
  arg.bulkCipher = codes.bulk;
  arg.variant = codes.variant;
  arg.clientRandom = word(ctx->clientRand);
  arg.serverRandom = word(ctx->serverRand);
  arg.completion = word(completion);
  arg.wait = word(&ctx->pollWait);
  arg.handle = word(&ctx->capiInstrHandle);
  arg.result1 = word(ctx->cryptoBuf + kTlsxClientFinishedOffset);
  arg.result2 = word(ctx->cryptoBuf + kTlsxServerFinishedOffset);
  // In a resumed handshake this place holds the cached session's secret. After a full one the
  // client reads the master secret from it for its verify_data.
  arg.masterSecret = word(ctx->resumeInfo.encMs);
  return arg;
}

bool tlsx_callQueued(tlsxContext_t* ctx, fp_GlobalData* gd, uint32_t rc) {
  switch (rc) {
    case CAPI_OK:
      // The count starts anew for each call, and the first look comes after the wait the call
      // itself stored in pollWait. True means that the timer will bring the context back.
      ctx->numPolls = 0;
      gd->shortTimers.startTimer(ctx, 0, ctx->pollWait);
      return true;
    case CAPI_ILLEGAL_INPUT_LENGTH: tlsx_sendFatalAlert(ctx, gd, TLS_ALERT_ILLEGAL_PARAMETER); return false;
    case CAPI_BAD_IOCTL:
      // With this result capiInstrHandle is read as the driver's error number and not as a handle.
      loadmod::genevent(&capi_ddal_error, nitrox1_err(int32_t(ctx->capiInstrHandle)), int(ctx->capiInstrHandle));
      tlsx_sendFatalAlert(ctx, gd, TLS_ALERT_INTERNAL_ERROR);
      return false;
    default:
      loadmod::genevent(&capi_initial_call_error, capi_rcToString(rc));
      tlsx_sendFatalAlert(ctx, gd, TLS_ALERT_INTERNAL_ERROR);
      return false;
  }
}

// False covers both a call still running and a connection that has ended, so the caller just
// returns. True means the call was finished properly, yet *code may still be a device error that
// the caller has to check.
bool tlsx_finishedCall(tlsxContext_t* ctx, fp_GlobalData* gd, uint8_t* code) {
  *code = capi_completionCode(ctx->poll);
  if (*code == CAPI_NOT_DONE) {
    // The count is raised before the comparison: with a limit of 3, the first two unfinished looks
    // restart the timer and the third gives up.
    if (++ctx->numPolls < gd->capi.pollLimit()) {
      gd->shortTimers.startTimer(ctx, 0, ctx->pollWait);
      return false;
    }
    loadmod::genevent(&capi_hardware_unresponsive_error);
    // The call is finished even when given up, and before the fatal alert, whose shutdown can free
    // the buffer that holds the instruction.
    gd->capi.finishCall(ctx->cryptoBuf + kCapiInstructionOffset, ctx->capiInstrHandle);
    tlsx_sendFatalAlert(ctx, gd, TLS_ALERT_INTERNAL_ERROR);
    return false;
  }
  const capiRc_t rc = gd->capi.finishCall(ctx->cryptoBuf + kCapiInstructionOffset, ctx->capiInstrHandle);
  if (rc == CAPI_OK) return true;
  loadmod::genevent(&capi_finish_call_error, capi_rcToString(rc));
  tlsx_sendFatalAlert(ctx, gd, TLS_ALERT_INTERNAL_ERROR);
  return false;
}

// For a call that completed with an error code; timeouts and failed finishes have already ended
// the connection in tlsx_finishedCall.
void tlsx_deviceBroken(tlsxContext_t* ctx, fp_GlobalData* gd, uint8_t code) {
  loadmod::genevent(&capi_hardware_broken_error, int(code));
  tlsx_sendFatalAlert(ctx, gd, TLS_ALERT_INTERNAL_ERROR);
}

// The record's buffer stays the caller's and is freed there afterwards. On return the context may
// have ended or begun a new handshake, so the caller must not assume it is still in the data
// phase.
void tlsx_appDataRecord(tlsxContext_t* ctx, fp_GlobalData* gd, const tlsgMsg_tlsMsgRecd& m, const TlsRecord& record,
                        tlsHandshakeType_t renegotiation,
                        void (*renegotiate)(tlsxContext_t* ctx, fp_GlobalData* gd, const TlsRecord& record)) {
  // A close goes before the record's content: of a record that came with it, only a warning
  // close_notify is looked at, and that is answered in kind.
  if (m.finRcvd || m.rstRcvd) {
    tlsAlert alert{};
    if (isWarningCloseNotify(record, &alert)) {
      tlsx_doPassiveShutdown(ctx, gd, &alert, true, false);
    } else {
      tlsx_doPassiveShutdown(ctx, gd, nullptr, m.finRcvd, m.rstRcvd);
    }
    return;
  }
  tlsRecordType_t type{};
  tlsHandshakeType_t hsType{};
  // The handshake type is read only from handshake records and stays zero for others, so the tests
  // below check the record type along with it.
  const bool readable = record.getRecType(&type) && (type != TLS_RT_HANDSHAKE || record.getHsType(&hsType));
  if (!readable) {
    tlsx_sendFatalAlert(ctx, gd, TLS_ALERT_DECODE_ERROR);
  } else if (type == TLS_RT_ALERT) {
    appDataAlert(ctx, gd, record);
  } else if (type == TLS_RT_HANDSHAKE && hsType == renegotiation) {
    // This case has to stand before the next one, which refuses the remaining handshake messages
    // as unexpected.
    renegotiate(ctx, gd, record);
  } else if (type == TLS_RT_HANDSHAKE || type == TLS_RT_CHANGE_CIPHER_SPEC || ctx->protocol == TLS_PROTO_SSL3) {
    tlsx_sendFatalAlert(ctx, gd, TLS_ALERT_UNEXPECTED_MESSAGE);
  }
  // Any other record on TLS 1.0 is dropped.
}

duzaOstringstream& operator<<(duzaOstringstream& out, const tlsAlert& alert) {
  return out << "ALERT=" << alert.level << ":" << alert.description;
}

namespace {

// `text` when `on`, else nothing: a message's flags as its printer shows them.
const char* flagText(bool on, const char* text) { return on ? text : ""; }

void printMsgRecd(duzaOstringstream& out, const tlsgMsg_tlsMsgRecd& m) {
  out << "TLSGMSG_TLS_MSG_RECD( msg_p=0x" << pointerText(m.msg_p).c_str() << ", len=" << m.len << " "
      << flagText(m.fromGorPool, "GOR ") << flagText(m.validCcs, "CCS ") << flagText(m.finRcvd, "FINRCV ")
      << flagText(m.rstRcvd, "RSTRCV") << " )";
}

void printReceive(duzaOstringstream& out, const tlsgMsg_receive_t& m) {
  out << "TLSGMSG_RECEIVE( sessId=0x" << hexText(m.sessId).c_str() << " peHandle=0x" << hexText(m.peHandle).c_str()
      << " " << flagText(m.txEnable, "TXENABLE ") << flagText(m.rxEnable, "RXENABLE ");
  // Without a crypto context these fields hold only the fillers of receiveWithout, so they are not
  // printed.
  if (m.hasCryptoCtx)
    out << "cryptoCtx=0x" << hexText(m.cryptoCtx).c_str() << " suite=0x" << hexText(m.suite).c_str() << " proto=0x"
        << hexText(m.proto).c_str();
  out << " )";
}

// A shutdown: its name, the alert when one is to go, its two flags.
void printShutdown(duzaOstringstream& out, const char* name, bool sendAlert, const tlsAlert& alert, const char* first,
                   const char* second) {
  out << name << "( ";
  if (sendAlert) out << alert;
  out << first << second << " )";
}

void printSessionCmd(duzaOstringstream& out, const tlsgMsg_sessionCmd& m) {
  out << "TLSGMSG_SESSION_CMD(" << flagText(m.fin, " FIN") << flagText(m.rst, " RST") << flagText(m.rls, " RLS")
      << flagText(m.adec, " ADEC") << flagText(m.abort, " ABORT") << flagText(m.discard, " DISCARD-RX-DATA") << " )";
}

}  // namespace

// The message code alone decides as which type the raw body is read, so each case must name the
// type its sender posted. An unknown code prints nothing.
void printTlsgMsg(duzaOstringstream& out, const iqEntry& entry) {
  switch (entry.msgCode) {
    case TLSGMSG_TLS_MSG_RECD: printMsgRecd(out, tlsgMsg_body<tlsgMsg_tlsMsgRecd>(entry)); break;
    case TLSGMSG_TX_CLOSE_RQST: {
      const auto m = tlsgMsg_body<tlsgMsg_txCloseRqst>(entry);
      out << "TLSGMSG_TX_CLOSE_RQST( type=" << tlsgErrorTypeText(m.type) << " error=" << m.code << " )";
      break;
    }
    case TLSGMSG_TX_CLOSE_RQST_FROM_DUZA: {
      const auto m = tlsgMsg_body<tlsgMsg_txCloseRqstFromDuza>(entry);
      out << "TLSGMSG_TX_CLOSE_RQST_FROM_DUZA(" << flagText(m.fatal, " FATAL ") << flagText(m.abort, " ABORT ") << ")";
      break;
    }
    case TLSGMSG_CREATE_CNXN: out << "TLSGMSG_CREATE_CNXN"; break;
    case TLSGMSG_SEND_ALERT:
      out << "TLSGMSG_SEND_ALERT( " << tlsgMsg_body<tlsgMsg_sendAlert>(entry).alert << " )";
      break;
    case TLSGMSG_RECEIVE: printReceive(out, tlsgMsg_body<tlsgMsg_receive_t>(entry)); break;
    case TLSGMSG_ACTIVE_SHUTDOWN: {
      const auto m = tlsgMsg_body<tlsgMsg_activeShutdown>(entry);
      printShutdown(out, "TLSGMSG_ACTIVE_SHUTDOWN", m.sendAlert, m.alert, flagText(m.sendFin, " FIN"),
                    flagText(m.sendRst, " RST"));
      break;
    }
    case TLSGMSG_PASSIVE_SHUTDOWN: {
      const auto m = tlsgMsg_body<tlsgMsg_passiveShutdown>(entry);
      printShutdown(out, "TLSGMSG_PASSIVE_SHUTDOWN", m.sendAlert, m.alert, flagText(m.finRcvd, " FINRCV"),
                    flagText(m.rstRcvd, " RSTRCV"));
      break;
    }
    case TLSGMSG_SESSION_CMD: printSessionCmd(out, tlsgMsg_body<tlsgMsg_sessionCmd>(entry)); break;
    default: break;
  }
}

const char* tlsgErrorText(tlsgError_t error) {
  switch (error) {
    case TLSG_OK: return "TLSG_OK";
    case TLSG_READ_FAILED: return "TLSG_READ_FAILED";
    case TLSG_WRITE_FAILED: return "TLSG_WRITE_FAILED";
    case TLSG_SEND_FAILED: return "TLSG_SEND_FAILED";
    case TLSG_HARDWARE_FAILURE: return "TLSG_HARDWARE_FAILURE";
  }
  // Reached only by a value outside the cases above. With no default in the switch, a compiler can
  // warn when a new enumerator is left out.
  return "";
}

const char* tlsgErrorTypeText(uint32_t type) {
  // Indexed by the error type, so the order must follow that enumeration: 1 prints SRP, and 5 is
  // already past the end.
  static const char* const kNames[] = {"INTERNAL", "SRP", "VI", "IQ", "RESOURCE"};
  return type < std::size(kNames) ? kNames[type] : "UNKNOWN SOURCE";
}

const char* boolToString(bool value) { return value ? "true" : "false"; }

std::string tlsx_hexBytes(const uint8_t* bytes, uint32_t count) {
  std::string text;
  char pair[4];
  for (uint32_t i = 0; i < count; ++i) {
    std::snprintf(pair, sizeof pair, "%.2x", bytes[i]);
    text += pair;
  }
  return text;
}

// Starts an indented line every 16 bytes and leaves a wider gap before the ninth. A count of 0
// prints just the line end, so an empty record may come with null bytes.
void tlsx_dumpBuffer(fp_PrintFn print, const uint8_t* bytes, uint32_t count, uint32_t indent) {
  for (uint32_t i = 0; i < count; ++i) {
    if (i % 16 == 0) print("\n%*s", int(indent), "");
    if (i % 16 == 8) print(" ");
    print("%.2x ", bytes[i]);
  }
  print("\n");
}

void dumpTlsResumeInfo(const tlsResumeInfo_t& resume, fp_PrintFn print) {
  print("  cipher: %d\n", int(resume.cipher));
  print("  sessId:");
  // A length beyond the array is shown as an empty id, so that the dump does not read past it.
  tlsx_dumpBuffer(print, resume.sessId, resume.sessIdLength <= sizeof resume.sessId ? resume.sessIdLength : 0, 3);
  print("  encMs: (scrubbed)\n");
}

void dumpTlsxContextDesc(const tlsxContext_t* ctx, fp_PrintFn print) {
  print(" tlsgSession: %p\n", static_cast<const void*>(ctx->tlsgSession));
  print(" firstHandshake: %s\n", boolToString(ctx->firstHandshake));
  print(" resuming: %s\n", boolToString(ctx->resuming));
  print(" protocol: %d\n", int(ctx->protocol));
  print(" cipher: %d\n", int(ctx->cipher));
  const tlsResumeInfo_t& resume = ctx->resumeInfo;
  if (resume.valid) {
    print(" valid resumeInfo:\n");
    dumpTlsResumeInfo(resume, print);
  } else {
    print(" invalid resumeInfo\n");
  }
  print(" clientRand:");
  tlsx_dumpBuffer(print, ctx->clientRand, sizeof ctx->clientRand, 2);
  print(" serverRand:");
  tlsx_dumpBuffer(print, ctx->serverRand, sizeof ctx->serverRand, 2);
  print(" poll: %p\n", static_cast<const void*>(ctx->poll));
  print(" capiInstrHandle: %ld\n", long(ctx->capiInstrHandle));
  print(" numPolls: %ld\n", long(ctx->numPolls));
}

bool tlsx_dumpValidContext(const tlsxContext_t* ctx, const char* engine, fp_PrintFn print) {
  if (ctx->validity != kTlsxValid) {
    print(" (%s ctx not currently valid)\n", engine);
    return false;
  }
  dumpTlsxContextDesc(ctx, print);
  return true;
}

void tlsx_dumpStoredRecord(fp_PrintFn print, const char* name, const tlsxStoredRecord& stored) {
  if (stored.buf == nullptr) {
    print(" %s: NULL\n", name);
    return;
  }
  print(" %s: %s", name, stored.fromGorPool ? "gor buf" : "non-gor buf");
  const TlsRecord record = tlsx_recordOf(stored);
  tlsx_dumpBuffer(print, record.data, record.length, 2);
}

namespace {

// A Finished message's verify_data under `label` over `count` messages.
bool verifyData(const uint8_t* master, const char* label, const tlsxBytes* messages, size_t count, uint8_t* out) {
  constexpr size_t kMasterBytes = 48, kLabelMax = 16;
  // The PRF's seed: the label, then MD5 and SHA-1 of the messages.
  uint8_t seed[kLabelMax + 16 + 20];
  const size_t labelLength = std::strlen(label);
  // The seed has room for this label length and both digests. The labels in use have 15
  // characters, so MD5 lands at 15, SHA-1 at 31, and the seed is 51 of 52 bytes long.
  if (labelLength > kLabelMax) return false;
  std::memcpy(seed, label, labelLength);
  size_t at = labelLength;
  for (const EVP_MD* md : {EVP_md5(), EVP_sha1()}) {
    EVP_MD_CTX* hash = EVP_MD_CTX_new();
    // After one failure the later steps are skipped, but the loop still reaches the release of the
    // hash context.
    bool hashed = hash != nullptr && EVP_DigestInit_ex(hash, md, nullptr) == 1;
    for (size_t i = 0; i < count; ++i)
      hashed = hashed && EVP_DigestUpdate(hash, messages[i].data, messages[i].length) == 1;
    unsigned n = 0;
    hashed = hashed && EVP_DigestFinal_ex(hash, seed + at, &n) == 1;
    EVP_MD_CTX_free(hash);
    if (!hashed) return false;
    at += n;
  }
  EVP_KDF* kdf = EVP_KDF_fetch(nullptr, OSSL_KDF_NAME_TLS1_PRF, nullptr);
  EVP_KDF_CTX* prf = kdf != nullptr ? EVP_KDF_CTX_new(kdf) : nullptr;
  // The KDF context holds its own reference, so the fetched one can go at once. Null is accepted
  // too, which covers a failed fetch.
  EVP_KDF_free(kdf);
  char digest[] = "MD5-SHA1";
  // The parameters only point at the digest name, secret and seed, which therefore have to live
  // until the derivation is done.
  const OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SECRET, const_cast<uint8_t*>(master), kMasterBytes),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SEED, seed, at),
      OSSL_PARAM_construct_end(),
  };
  const bool derived = prf != nullptr && EVP_KDF_derive(prf, out, kTlsVerifyDataBytes, params) == 1;
  EVP_KDF_CTX_free(prf);
  return derived;
}

}  // namespace

// Cuts off the record header but keeps the handshake header, which the Finished hash covers as
// well. A record with nothing behind its header gives an empty message.
tlsxBytes tlsx_messageOf(const tlsxStoredRecord& stored) {
  const TlsRecord record = tlsx_recordOf(stored);
  return record.length > kRecordHeaderBytes
             ? tlsxBytes{record.data + kRecordHeaderBytes, record.length - kRecordHeaderBytes}
             : tlsxBytes{nullptr, 0};
}

// The side that sends its Finished first is the client in a full handshake and the server in a
// resumed one. The second Finished also covers the first, so that message is rebuilt here.
// Example: for a resumed handshake with two messages, the server's data covers those two and the
// client's covers three.
bool tlsx_handshakeVerifyData(const uint8_t* master, bool resumed, std::initializer_list<tlsxBytes> messages,
                              uint8_t* clientVerifyData, uint8_t* serverVerifyData) {
  constexpr size_t kMaxMessages = 8;
  // At most seven messages, as the eighth place is kept for the first Finished.
  if (messages.size() >= kMaxMessages) return false;
  // The messages, then the first Finished for the second.
  tlsxBytes all[kMaxMessages];
  std::copy(messages.begin(), messages.end(), all);
  // A handshake header of type and three-byte length, since the second hash runs over the whole
  // message and not only its data.
  uint8_t first[4 + kTlsVerifyDataBytes] = {TLS_HT_FINISHED, 0, 0, uint8_t(kTlsVerifyDataBytes)};
  all[messages.size()] = {first, sizeof first};
  uint8_t* firstData = first + 4;
  // The count leaves out the Finished already placed in the list, whose data is only now being
  // written. The list points at that memory, so the second call sees the finished message.
  if (!verifyData(master, resumed ? "server finished" : "client finished", all, messages.size(), firstData))
    return false;
  // Written before the second derivation, so when that fails this output is already changed; the
  // caller must go by the returned value.
  std::memcpy(resumed ? serverVerifyData : clientVerifyData, firstData, kTlsVerifyDataBytes);
  return verifyData(master, resumed ? "client finished" : "server finished", all, messages.size() + 1,
                    resumed ? clientVerifyData : serverVerifyData);
}

}  // namespace duza
