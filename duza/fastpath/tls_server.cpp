// The TLS server handshake: the ClientHello answered with the ServerHello
// (and the service's Certificate and ServerHelloDone), the choices behind
// it, and the session-id cache's part in it.
#include "duza/fastpath/tls_server.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "duza/fastpath/fp_global_data.h"
#include "duza/fastpath/fp_output.h"
#include "duza/fastpath/scpitable.h"
#include "duza/fastpath/tls_crypto.h"
#include "duza/fastpath/tls_sid_cache.h"
#include "duza/fastpath/xtte_engines.h"
#include "duza/mgmt/duza_events.h"
#include "loadmod/event.h"
#include "ose/arena.h"
#include "ose/bytes.h"

#include <openssl/crypto.h>

namespace duza {
namespace {

constexpr uint32_t kRecordHeaderBytes = 5;
constexpr uint32_t kHandshakeHeaderBytes = 4;
constexpr uint32_t kRandomBytes = 32;
constexpr uint32_t kVsHandleBits = 0xFFF;
// Where the handshake keeps the ServerHello in its crypto buffer.
constexpr uint32_t kEncPreMasterOffset = 1072;
constexpr uint32_t kEncPreMasterBytes = 512;  // up to the client Finished's place

tlssContext_t* tlss(xtteContext* ctx) { return static_cast<tlssContext_t*>(ctx); }

void warn(const tlssContext_t* ctx, const std::string& text) {
  char prefix[24];
  std::snprintf(prefix, sizeof prefix, "tlss(%08x): ", unsigned(ctx->instance));
  fp::fp_warnLine("tlss", __LINE__, (prefix + text).c_str());
}

const tlsxEngineOps kServerOps = {
    tlss_freeBuffers,
    tlss_decActiveStat,
    tlss_incFailureStat,
    [](tlsxContext_t* ctx, fp_GlobalData* gd) { gd->sidCache.invalidate(ctx->resumeInfo); },
};

// The context's virtual service, null once it was removed.
scpitable_VirtualServiceEntry* serviceOf(const tlsxContext_t* ctx, fp_GlobalData* gd) {
  return gd->tables.getVS(static_cast<const tlssContext_t*>(ctx)->virtualSvcHdl);
}

// The virtual service; null, the connection ended with user_canceled,
// when it was removed meanwhile.
scpitable_VirtualServiceEntry* liveService(tlssContext_t* ctx, fp_GlobalData* gd) {
  scpitable_VirtualServiceEntry* vs = serviceOf(ctx, gd);
  if (vs == nullptr) tlsx_sendFatalAlert(ctx, gd, TLS_ALERT_USER_CANCELED);
  return vs;
}

// The ClientHello in the stored record (its type already checked); on a
// failed parse the fatal alert is sent and false answered.
bool parseClientHello(tlssContext_t* ctx, fp_GlobalData* gd, const TlsRecord& record, bool v2Format,
                      TlsClientHello* hello) {
  bool ok = true;
  if (record.getClientHello(hello, &ok, v2Format)) return true;
  tlsx_sendFatalAlert(ctx, gd, ok ? TLS_ALERT_DECODE_ERROR : TLS_ALERT_ILLEGAL_PARAMETER);
  return false;
}

// The last 32 bytes of the client's random or challenge, right-aligned.
void takeClientRandom(tlssContext_t* ctx, const TlsClientHello& hello) {
  const uint32_t n = std::min<uint32_t>(hello.randomLength, kRandomBytes);
  std::memset(ctx->clientRand, 0, sizeof ctx->clientRand);
  std::memcpy(ctx->clientRand + kRandomBytes - n, hello.random + hello.randomLength - n, n);
}

// The server random from the nonce pool; false when the context waits for
// it (polling) or the connection ended.
bool takeServerRandom(tlssContext_t* ctx, fp_GlobalData* gd) {
  uint32_t wait = 0;
  if (gd->random[kFpNoncePool].getRandom(ctx->serverRand, &wait)) return true;
  if (wait == 0) {
    tlsx_sendFatalAlert(ctx, gd, TLS_ALERT_INTERNAL_ERROR);
    return false;
  }
  gd->shortTimers.startTimer(ctx, 0, wait);
  ctx->state = TLSS_POLLING_RAND;
  return false;
}

// The ServerHello sent: a full handshake waits for the client's key
// exchange, a resumed one has the crypto device compute its Finished.
void answerHello(tlssContext_t* ctx, fp_GlobalData* gd, const TlsClientHello& hello) {
  if (!tlss_sendServerHello(ctx, gd, hello)) return;
  if (!ctx->resuming) {
    ctx->state = TLSS_WF_CLT_KEY_EXCH;
  } else if (tlss_doHandshakeCall(ctx, gd)) {
    ctx->state = TLSS_POLLING_PK;
  }
}

bool offers(const TlsClientHello& hello, uint32_t suite) {
  for (uint16_t i = 0; i < hello.cipherCount; ++i)
    if (hello.getCipher(i) == (suite & 0xFFFF)) return true;
  return false;
}

// The renegotiation_info extension behind the hello's compression methods,
// within the handshake message; false when there is none.
bool renegotiationInfoOf(const TlsRecord& record, const TlsClientHello& hello, const uint8_t** body,
                         uint16_t* bodyLength) {
  if (hello.v2Format || hello.compressions == nullptr) return false;
  uint32_t hsLength = 0;
  if (!record.getHsLength(&hsLength)) return false;
  const uint32_t end =
      std::min<uint64_t>(record.length, uint64_t{kRecordHeaderBytes} + kHandshakeHeaderBytes + hsLength);
  uint32_t at = uint32_t(hello.compressions - record.data) + hello.compressionCount;
  uint16_t extensionsLength = 0;
  if (!record.getUint16(at, &extensionsLength)) return false;
  at += 2;
  const uint32_t extensionsEnd = std::min<uint32_t>(end, at + extensionsLength);
  return at <= extensionsEnd &&
         tls_findExtension(record.data + at, extensionsEnd - at, kTlsExtRenegotiationInfo, body, bodyLength);
}

// RFC 5746: a first hello's renegotiation_info is empty, as there is no
// earlier handshake it could name.
bool renegotiationInfoFits(const tlssContext_t* ctx, const TlsRecord& record, const TlsClientHello& hello) {
  const uint8_t* info = nullptr;
  uint16_t length = 0;
  return !ctx->firstHandshake || !renegotiationInfoOf(record, hello, &info, &length) || (length == 1 && info[0] == 0);
}

// A ClientHello (or SSL 2.0 hello) in the stored record, in a state that
// takes one; `type` is its record type.
void handleClientHello(tlssContext_t* ctx, fp_GlobalData* gd, const TlsRecord& record, tlsRecordType_t type) {
  TlsClientHello hello;
  if (!parseClientHello(ctx, gd, record, type == TLS_RT_SSL2_CLIENT_HELLO, &hello)) return;
  if (!renegotiationInfoFits(ctx, record, hello)) {
    tlsx_sendFatalAlert(ctx, gd, TLS_ALERT_HANDSHAKE_FAILURE);
    return;
  }
  takeClientRandom(ctx, hello);
  ctx->secureRenegotiation = tlss_clientSignalsSecureRenegotiation(record, hello);
  if (takeServerRandom(ctx, gd)) answerHello(ctx, gd, hello);
}

// The record's type when a ClientHello may follow; false when the
// connection ended (fatal alert) or the record was dropped.
bool helloRecordType(tlssContext_t* ctx, fp_GlobalData* gd, const TlsRecord& record, tlsRecordType_t* type) {
  if (!record.getRecType(type)) {
    tlsx_sendFatalAlert(ctx, gd, TLS_ALERT_DECODE_ERROR);
    return false;
  }
  switch (*type) {
    case TLS_RT_SSL2_CLIENT_HELLO: return true;
    case TLS_RT_HANDSHAKE: {
      tlsHandshakeType_t hsType{};
      if (!record.getHsType(&hsType)) {
        tlsx_sendFatalAlert(ctx, gd, TLS_ALERT_DECODE_ERROR);
        return false;
      }
      if (hsType == TLS_HT_CLIENT_HELLO) return true;
      tlsx_sendFatalAlert(ctx, gd, TLS_ALERT_UNEXPECTED_MESSAGE);
      return false;
    }
    case TLS_RT_CHANGE_CIPHER_SPEC:
    case TLS_RT_ALERT:
    case TLS_RT_APPLICATION_DATA: tlsx_sendFatalAlert(ctx, gd, TLS_ALERT_UNEXPECTED_MESSAGE); return false;
    default:
      tlsx_freeRecord(ctx->clientHello, gd);
      tlss_decActiveStat(ctx, gd);
      return false;
  }
}

// A handshake from its start; the records were given back before.
void resetHandshake(tlssContext_t* ctx) {
  ctx->state = TLSS_INIT;
  initTlsxContext(ctx);
  ctx->clientHello = ctx->clientKeyExchange = ctx->clientFinished = tlssStoredRecord{};
  ctx->serverHelloLength = ctx->serverFinishedLength = ctx->predClientFinishedLength = 0;
  ctx->secureRenegotiation = false;
}

// The handshake begun with the stored ClientHello.
void startHandshake(tlssContext_t* ctx, fp_GlobalData* gd) {
  const TlsRecord record = tlsx_recordOf(ctx->clientHello);
  if (tlsx_badlySized(record)) {
    tlsx_sendFatalAlert(ctx, gd, TLS_ALERT_ILLEGAL_PARAMETER);
    return;
  }
  tlss_incActiveStat(ctx, gd);
  tlsRecordType_t type{};
  if (helloRecordType(ctx, gd, record, &type)) handleClientHello(ctx, gd, record, type);
}

void iqInit(const iqEntry* entry, xtteContext* c, fp_GlobalData* gd) {
  tlssContext_t* ctx = tlss(c);
  if (tlsx_takeRecord(entry, ctx, gd, ctx->clientHello)) startHandshake(ctx, gd);
}

void iqPollingRand(const iqEntry* entry, xtteContext* c, fp_GlobalData* gd) {
  tlssContext_t* ctx = tlss(c);
  if (entry->msgCode != kTimerFired || !takeServerRandom(ctx, gd)) return;
  TlsClientHello hello;
  const TlsRecord record = tlsx_recordOf(ctx->clientHello);
  tlsRecordType_t type{};
  record.getRecType(&type);
  if (parseClientHello(ctx, gd, record, type == TLS_RT_SSL2_CLIENT_HELLO, &hello)) answerHello(ctx, gd, hello);
}

// The RSA-encrypted pre-master secret into its key-length area of the
// crypto buffer, right-aligned behind zeros; then the next record.
void takeKeyExchange(tlssContext_t* ctx, fp_GlobalData* gd, const scpitable_VirtualServiceEntry& vs,
                     const TlsRecord& record) {
  TlsClientKeyExchange cke;
  if (!record.getClientKeyExchange(&cke, TLS_CKE_RSA, ctx->protocol)) {
    tlsx_sendFatalAlert(ctx, gd, TLS_ALERT_DECODE_ERROR);
    return;
  }
  const uint32_t keyBytes = vs.keyBitLength / 8u;
  if (cke.rsaLength > keyBytes) {
    tlsx_sendFatalAlert(ctx, gd, TLS_ALERT_DECRYPT_ERROR);
    return;
  }
  if (keyBytes > kEncPreMasterBytes) {
    tlsx_sendFatalAlert(ctx, gd, TLS_ALERT_INTERNAL_ERROR);  // a key the crypto buffer has no room for
    return;
  }
  uint8_t* area = ctx->cryptoBuf + kEncPreMasterOffset;
  std::memset(area, 0, keyBytes - cke.rsaLength);
  std::memcpy(area + keyBytes - cke.rsaLength, cke.rsa, cke.rsaLength);
  if (tlsx_sendGetNext(ctx, gd)) ctx->state = TLSS_WF_CLT_FIN;
}

// Server-gated cryptography: the client's second hello starts the
// handshake again.
void restartWithHello(tlssContext_t* ctx, fp_GlobalData* gd) {
  const tlssStoredRecord hello = ctx->clientKeyExchange;
  ctx->clientKeyExchange = tlssStoredRecord{};
  tlss_freeBuffers(ctx, gd, false);
  resetHandshake(ctx);
  tlss_decActiveStat(ctx, gd);
  ctx->clientHello = hello;
  startHandshake(ctx, gd);
}

void iqWfCltKeyExch(const iqEntry* entry, xtteContext* c, fp_GlobalData* gd) {
  tlssContext_t* ctx = tlss(c);
  if (!tlsx_takeRecord(entry, ctx, gd, ctx->clientKeyExchange)) return;
  const scpitable_VirtualServiceEntry* vs = liveService(ctx, gd);
  if (vs == nullptr) return;
  const TlsRecord record = tlsx_recordOf(ctx->clientKeyExchange);
  tlsHandshakeType_t hsType{};
  if (tlsx_badlySized(record)) {
    tlsx_sendFatalAlert(ctx, gd, TLS_ALERT_ILLEGAL_PARAMETER);
  } else if (!tlsx_handshakeTypeOf(ctx, gd, ctx->clientKeyExchange, &hsType)) {
    return;
  } else if (hsType == TLS_HT_CLIENT_KEY_EXCHANGE) {
    takeKeyExchange(ctx, gd, *vs, record);
  } else if (hsType == TLS_HT_CLIENT_HELLO && ctx->firstHandshake && vs->sgcSupported) {
    restartWithHello(ctx, gd);
  } else {
    tlsx_sendFatalAlert(ctx, gd, TLS_ALERT_UNEXPECTED_MESSAGE);
  }
}

// The client's Finished (it came behind its ChangeCipherSpec) to be
// checked once the device computed the expected one.
void iqWfCltFin(const iqEntry* entry, xtteContext* c, fp_GlobalData* gd) {
  tlssContext_t* ctx = tlss(c);
  if (!tlsx_takeRecord(entry, ctx, gd, ctx->clientFinished)) return;
  tlsHandshakeType_t hsType{};
  if (!tlsx_handshakeTypeOf(ctx, gd, ctx->clientFinished, &hsType)) return;
  if (!tlsgMsg_body<tlsgMsg_tlsMsgRecd>(*entry).validCcs) {
    tlsx_sendFatalAlert(ctx, gd, TLS_ALERT_UNEXPECTED_MESSAGE);
  } else if (tlss_doHandshakeCall(ctx, gd)) {
    ctx->state = TLSS_POLLING_PK;
  }
}

// Whether the stored Finished record is the one the device expects; a
// wrong one ends as a pre-master secret the device refused does, with
// decrypt_error. A resumed session's mismatch also shows both messages:
// the device computed the expected one before the client sent anything.
bool clientFinishedAgreed(tlssContext_t* ctx, fp_GlobalData* gd) {
  const TlsRecord record = tlsx_recordOf(ctx->clientFinished);
  const uint8_t* expected = ctx->cryptoBuf + kTlsxClientFinishedOffset;
  const uint32_t length = ctx->predClientFinishedLength;
  const bool sized = record.length >= kRecordHeaderBytes && record.length - kRecordHeaderBytes == length;
  if (!sized) {
    if (!ctx->resuming) warn(ctx, "Bad ClientFinished message");
    tlsx_sendFatalAlert(ctx, gd, TLS_ALERT_DECRYPT_ERROR);
    return false;
  }
  const uint8_t* wire = record.data + kRecordHeaderBytes;
  if (std::memcmp(wire, expected, length) == 0) return true;
  warn(ctx, "Bad ClientFinished message");
  if (ctx->resuming) {
    warn(ctx, "Nitrox1 ClientFinished message: " + tlsx_hexBytes(expected, length));
    warn(ctx, "Wire ClientFinished message: " + tlsx_hexBytes(wire, length));
  }
  tlsx_sendFatalAlert(ctx, gd, TLS_ALERT_DECRYPT_ERROR);
  return false;
}

// Both verify_data of the handshake just done, over its messages as the
// crypto device hashed them. Known only where a renegotiation can use
// them: a TLS 1.0 client that signalled secure renegotiation.
void takeVerifyData(tlssContext_t* ctx, const scpitable_VirtualServiceEntry& vs) {
  ctx->verifyDataKnown = false;
  if (!ctx->secureRenegotiation || ctx->protocol != TLS_PROTO_TLS1) return;
  const uint8_t* master = ctx->resumeInfo.encMs;
  const tlsxBytes hello = tlsx_messageOf(ctx->clientHello);
  const tlsxBytes serverHello{ctx->cryptoBuf + kTlsxHelloOffset, ctx->serverHelloLength};
  if (ctx->resuming) {
    ctx->verifyDataKnown =
        tlsx_handshakeVerifyData(master, true, {hello, serverHello}, ctx->clientVerifyData, ctx->serverVerifyData);
    return;
  }
  const tlsxBytes certificateAndDone{vs.certShd, vs.certShdLength};
  ctx->verifyDataKnown = tlsx_handshakeVerifyData(
      master, false, {hello, serverHello, certificateAndDone, tlsx_messageOf(ctx->clientKeyExchange)},
      ctx->clientVerifyData, ctx->serverVerifyData);
}

// The handshake done: the record engine installs the bulk context and the
// layer-7 engine takes the plaintext.
void enterDataPhase(tlssContext_t* ctx, fp_GlobalData* gd, const scpitable_VirtualServiceEntry& vs) {
  takeVerifyData(ctx, vs);
  if (!tlsx_sendProcessData(ctx, gd, vs.dlePeHandle)) return;
  tlss_incSuccessStat(ctx, gd);
  ctx->firstHandshake = false;
  tlss_freeBuffers(ctx, gd, false);
  ctx->state = TLSS_APP_DATA_PROC;
}

// A full handshake's completion: true when the client's Finished is the
// expected one (the session then cached).
bool fullHandshakeAgreed(tlssContext_t* ctx, fp_GlobalData* gd, uint8_t code) {
  if (code == CAPI_BAD_PKCS_PAD_OR_LENGTH) {
    tlsx_sendFatalAlert(ctx, gd, TLS_ALERT_DECRYPT_ERROR);
    return false;
  }
  if (code != CAPI_OK) {
    tlsx_deviceBroken(ctx, gd, code);
    return false;
  }
  if (!clientFinishedAgreed(ctx, gd)) return false;
  if (ctx->resumeInfo.valid) gd->sidCache.create(ctx->resumeInfo);
  return true;
}

void iqPollingPk(const iqEntry* entry, xtteContext* c, fp_GlobalData* gd) {
  tlssContext_t* ctx = tlss(c);
  uint8_t code = 0;
  if (entry->msgCode != kTimerFired || !tlsx_finishedCall(ctx, gd, &code)) return;
  const scpitable_VirtualServiceEntry* vs = liveService(ctx, gd);
  if (vs == nullptr) return;
  if (ctx->resuming && code != CAPI_OK) {
    tlsx_deviceBroken(ctx, gd, code);
    return;
  }
  if (!ctx->resuming && !fullHandshakeAgreed(ctx, gd, code)) return;
  tlsgMsg_sendHandshake m{};
  m.buf = ose::toWord32(ctx->cryptoBuf + kTlsxServerFinishedOffset);
  m.len = ctx->serverFinishedLength;
  m.changeCipherSpec = true;
  m.tls1Record = ctx->protocol == TLS_PROTO_TLS1;
  if (!tlsx_sendHandshake(ctx, gd, m)) return;
  if (!ctx->resuming) {
    enterDataPhase(ctx, gd, *vs);
  } else if (tlsx_sendGetNext(ctx, gd)) {
    ctx->state = TLSS_WF_RSM_CLT_FIN;
  }
}

// The client's Finished of a resumed session, checked against the one the
// device computed before.
void iqWfRsmCltFin(const iqEntry* entry, xtteContext* c, fp_GlobalData* gd) {
  tlssContext_t* ctx = tlss(c);
  if (!tlsx_takeRecord(entry, ctx, gd, ctx->clientFinished)) return;
  tlsHandshakeType_t hsType{};
  if (!tlsx_handshakeTypeOf(ctx, gd, ctx->clientFinished, &hsType)) return;
  if (!tlsgMsg_body<tlsgMsg_tlsMsgRecd>(*entry).validCcs) {
    tlsx_sendFatalAlert(ctx, gd, TLS_ALERT_UNEXPECTED_MESSAGE);
    return;
  }
  if (!clientFinishedAgreed(ctx, gd)) return;
  const scpitable_VirtualServiceEntry* vs = liveService(ctx, gd);
  if (vs != nullptr) enterDataPhase(ctx, gd, *vs);
}

// Whether a ClientHello while the data flows asks for a renegotiation in
// RFC 5746's secure form: the last handshake's verify_data are known (a
// TLS 1.0 client that signalled), and the hello asks for the connection's
// protocol, offers no signalling suite and carries renegotiation_info
// holding exactly the last client verify_data.
bool secureRenegotiationAsked(const tlssContext_t& ctx, const scpitable_VirtualServiceEntry& vs,
                              const TlsRecord& record) {
  TlsClientHello hello;
  bool ok = true;
  if (!ctx.verifyDataKnown || !record.getClientHello(&hello, &ok, false)) return false;
  tlsAlertDesc_t alert{};
  if (tlss_pickProtocol(vs, hello.version, &alert) != ctx.protocol || offers(hello, kTlsEmptyRenegotiationInfoScsv))
    return false;
  const uint8_t* info = nullptr;
  uint16_t length = 0;
  return renegotiationInfoOf(record, hello, &info, &length) && length == 1 + kTlsVerifyDataBytes &&
         info[0] == kTlsVerifyDataBytes && CRYPTO_memcmp(info + 1, ctx.clientVerifyData, kTlsVerifyDataBytes) == 0;
}

// A new handshake with the stored hello; the last one's verify_data kept
// for its ServerHello.
void renegotiate(tlssContext_t* ctx, fp_GlobalData* gd) {
  const tlssStoredRecord hello = ctx->clientHello;
  resetHandshake(ctx);
  ctx->firstHandshake = false;
  ctx->clientHello = hello;
  startHandshake(ctx, gd);
}

// A ClientHello while the application data flows: with Reneg supp a new
// handshake when it is in RFC 5746's secure form; any other is refused,
// with no_renegotiation on TLS 1.0, as an insecure renegotiation lets a
// third party prefix the client's requests. SSL 3.0 is never renegotiated:
// its Finished is no TLS 1.0 verify_data.
void answerRenegotiation(tlsxContext_t* c, fp_GlobalData* gd, const TlsRecord& record) {
  tlssContext_t* ctx = tlss(c);
  const scpitable_VirtualServiceEntry* vs = serviceOf(ctx, gd);
  if (vs == nullptr) {
    tlsx_sendFatalAlert(ctx, gd, TLS_ALERT_USER_CANCELED);
  } else if (vs->renegSupported && secureRenegotiationAsked(*ctx, *vs, record)) {
    renegotiate(ctx, gd);
  } else if (ctx->protocol == TLS_PROTO_TLS1) {
    tlsx_sendWarning(ctx, gd, TLS_ALERT_NO_RENEGOTIATION);
  }
}

// The records the record engine hands up while the SRP carries the data.
// Each is held as the hello a renegotiation would start with; unless one
// took it (or the connection's end gave it back), its buffer goes back.
void iqAppDataProc(const iqEntry* entry, xtteContext* c, fp_GlobalData* gd) {
  tlssContext_t* ctx = tlss(c);
  if (!tlsx_iqCallbackPreamble(entry, ctx, gd)) return;
  const auto m = tlsgMsg_body<tlsgMsg_tlsMsgRecd>(*entry);
  ctx->clientHello = tlssStoredRecord{m.msg_p, m.len, m.offset, m.fromGorPool};
  tlsx_appDataRecord(ctx, gd, m, tlsx_recordOf(ctx->clientHello), TLS_HT_CLIENT_HELLO, answerRenegotiation);
  if (ctx->state == TLSS_APP_DATA_PROC) tlsx_freeRecord(ctx->clientHello, gd);
}

const xtteSttRow kTlssRows[kTlssStates] = {
    {nullptr, nullptr, nullptr},         // TLSS_FINI
    {nullptr, iqInit, nullptr},          // TLSS_INIT
    {nullptr, iqAppDataProc, nullptr},   // TLSS_APP_DATA_PROC
    {nullptr, iqPollingRand, nullptr},   // TLSS_POLLING_RAND
    {nullptr, iqWfCltKeyExch, nullptr},  // TLSS_WF_CLT_KEY_EXCH
    {nullptr, iqWfCltFin, nullptr},      // TLSS_WF_CLT_FIN
    {nullptr, iqPollingPk, nullptr},     // TLSS_POLLING_PK
    {nullptr, iqWfRsmCltFin, nullptr},   // TLSS_WF_RSM_CLT_FIN
};

const char* const kStateNames[kTlssStates] = {
    "TLSS_FINI",       "TLSS_INIT",       "TLSS_APP_DATA_PROC",  "TLSS_POLLING_RAND", "TLSS_WF_CLT_KEY_EXCH",
    "TLSS_WF_CLT_FIN", "TLSS_POLLING_PK", "TLSS_WF_RSM_CLT_FIN",
};

// The ServerHello's session id from the cache: a resumable session's, or
// a new one; nothing with Resume supp off. False when the connection ended.
bool chooseSession(tlssContext_t* ctx, fp_GlobalData* gd, const scpitable_VirtualServiceEntry& vs,
                   const TlsClientHello& hello) {
  if (!vs.resumeSupported) return true;
  if (!hello.v2Format && hello.sessionIdLength != 0) {
    ctx->resumeInfo.sessIdLength = std::min<uint8_t>(hello.sessionIdLength, sizeof ctx->resumeInfo.sessId);
    std::memcpy(ctx->resumeInfo.sessId, hello.sessionId, ctx->resumeInfo.sessIdLength);
    if (gd->sidCache.get(ctx->resumeInfo)) {
      tlsAlertDesc_t alert = TLS_ALERT_HANDSHAKE_FAILURE;
      if (tlss_isResumable(ctx, vs, hello, &alert)) {
        ctx->resuming = true;
      } else {
        gd->sidCache.invalidate(ctx->resumeInfo);
        if (ctx->protocol == TLS_PROTO_NONE) {
          tlsx_sendFatalAlert(ctx, gd, alert);
          return false;
        }
      }
    }
  }
  if (!ctx->resuming) gd->sidCache.getNewSid(ctx->resumeInfo);
  return true;
}

// The protocol, cipher and compression of the connection; false when the
// connection ended for want of one.
bool chooseParameters(tlssContext_t* ctx, fp_GlobalData* gd, const scpitable_VirtualServiceEntry& vs,
                      const TlsClientHello& hello) {
  tlsAlertDesc_t alert = TLS_ALERT_HANDSHAKE_FAILURE;
  if (ctx->protocol == TLS_PROTO_NONE) ctx->protocol = tlss_pickProtocol(vs, hello.version, &alert);
  if (ctx->protocol != TLS_PROTO_NONE) {
    if (ctx->resuming) {
      ctx->cipher = tlsCipherSuite_t(ctx->resumeInfo.cipher);
      return true;
    }
    ctx->cipher = tlss_pickCipher(vs, ctx->protocol, hello, &alert);
    if (ctx->cipher != TLS_CIPHERS_UNKNOWN) {
      if (ctx->resumeInfo.valid) ctx->resumeInfo.cipher = ctx->cipher;
      if (tlss_pickCompression(hello, &alert) == TLS_COMP_NULL) return true;
    }
  }
  tlsx_sendFatalAlert(ctx, gd, alert);
  return false;
}

// The ServerHello's extensions: renegotiation_info, empty on the first
// handshake, on a renegotiation both verify_data of the last; their length.
uint16_t writeRenegotiationInfo(const tlssContext_t* ctx, uint8_t* out) {
  const uint8_t connection = ctx->firstHandshake ? 0 : uint8_t(2 * kTlsVerifyDataBytes);
  ose::put16(out, 0, uint16_t(4 + 1 + connection));
  ose::put16(out, 2, kTlsExtRenegotiationInfo);
  ose::put16(out, 4, uint16_t(1 + connection));
  out[6] = connection;
  if (connection != 0) {
    std::memcpy(out + 7, ctx->clientVerifyData, kTlsVerifyDataBytes);
    std::memcpy(out + 7 + kTlsVerifyDataBytes, ctx->serverVerifyData, kTlsVerifyDataBytes);
  }
  return uint16_t(7 + connection);
}

// The ServerHello into the crypto buffer, with renegotiation_info when the
// client signalled secure renegotiation; its length.
uint16_t writeServerHello(tlssContext_t* ctx, uint8_t* at) {
  const tlsResumeInfo_t& resume = ctx->resumeInfo;
  uint16_t length =
      TlsRecord::buildServerHello(at, ctx->protocol, ctx->serverRand, resume.valid ? resume.sessId : nullptr,
                                  resume.sessIdLength, ctx->cipher, TLS_COMP_NULL);
  if (!ctx->secureRenegotiation) return length;
  length = uint16_t(length + writeRenegotiationInfo(ctx, at + length));
  const uint32_t body = length - kHandshakeHeaderBytes;
  at[1] = uint8_t(body >> 16);
  at[2] = uint8_t(body >> 8);
  at[3] = uint8_t(body);
  return length;
}

}  // namespace

const xtteStt tlssStt = {kTlssRows, kTlssStates};

void initTlssContext(xtteContext* c, fp_GlobalData* gd) {
  tlssContext_t* ctx = tlss(c);
  if (gd != nullptr) ctx->serial = gd->nextCtxSerial++;
  tlsx_setEngineOps(XTTE_TLSS, &kServerOps);
  resetHandshake(ctx);
  ctx->virtualSvcHdl = 0;
  ctx->verifyDataKnown = false;
  std::memset(ctx->clientVerifyData, 0, sizeof ctx->clientVerifyData);
  std::memset(ctx->serverVerifyData, 0, sizeof ctx->serverVerifyData);
}

const char* getTlssStateText(uint32_t state) { return state < kTlssStates ? kStateNames[state] : "UNKNOWN"; }

void dumpTlssContextDesc(const xtteContext* c, fp_PrintFn print) {
  const auto* ctx = static_cast<const tlssContext_t*>(c);
  if (!tlsx_dumpValidContext(ctx, "TLSS", print)) return;
  print(" virtualSvcHdl: %u\n", unsigned(ctx->virtualSvcHdl));
  tlsx_dumpStoredRecord(print, "clientHello", ctx->clientHello);
  tlsx_dumpStoredRecord(print, "clientKeyExchange", ctx->clientKeyExchange);
  tlsx_dumpStoredRecord(print, "clientFinished", ctx->clientFinished);
  print(" serverHelloLength: %u\n", unsigned(ctx->serverHelloLength));
  print(" serverFinishedLength: %u\n", unsigned(ctx->serverFinishedLength));
  print(" predClientFinishedLength: %u\n", unsigned(ctx->predClientFinishedLength));
}

const char* getTlssInfoText(const xtteContext* c, char* buffer) {
  const auto* ctx = static_cast<const tlssContext_t*>(c);
  std::snprintf(buffer, kXtteInfoTextBytes, "tlss(%08x) state=%s vs=%u proto=0x%x cipher=%u%s", unsigned(ctx->instance),
                getTlssStateText(ctx->state), unsigned(ctx->virtualSvcHdl), unsigned(ctx->protocol),
                unsigned(ctx->cipher), ctx->resuming ? " resuming" : "");
  return buffer;
}

void tlss_bindVirtualService(tlsxContext_t* ctx, uint32_t srpPeHandle) {
  static_cast<tlssContext_t*>(ctx)->virtualSvcHdl = srpPeHandle & kVsHandleBits;
}

tlsProto_t tlss_pickProtocol(const scpitable_VirtualServiceEntry& vs, uint16_t clientVersion, tlsAlertDesc_t* alert) {
  // RFC 2246 E.1: a later client is answered with the highest version the
  // server has.
  const uint16_t version = std::min<uint16_t>(clientVersion, 0x0301);
  if (version == 0x0301 && vs.tlsv1Supported) return TLS_PROTO_TLS1;
  if ((version == 0x0301 || version == 0x0300) && vs.sslv3Supported) return TLS_PROTO_SSL3;
  *alert = version == TLS_PROTO_SSL2 || (version == 0x0300 && vs.tlsv1Supported) ? TLS_ALERT_PROTOCOL_VERSION
                                                                                 : TLS_ALERT_HANDSHAKE_FAILURE;
  return TLS_PROTO_NONE;
}

bool tls_isOkForKey(uint32_t suite, uint32_t keyBytes) {
  switch (suite) {
    case TLS_CIPHERS_RSA_EXPORT_WITH_RC4_40_MD5:
    case TLS_CIPHERS_RSA_EXPORT_WITH_DES40_CBC_SHA: return keyBytes <= 64;
    case TLS_CIPHERS_RSA_EXPORT1024_WITH_DES_CBC_SHA:
    case TLS_CIPHERS_RSA_EXPORT1024_WITH_RC4_56_SHA: return keyBytes < 129;
    default: return true;
  }
}

tlsCipherSuite_t tlss_pickCipher(const scpitable_VirtualServiceEntry& vs, tlsProto_t protocol,
                                 const TlsClientHello& hello, tlsAlertDesc_t* alert) {
  const uint32_t keyBytes = vs.keyBitLength / 8u;
  for (const bool keyChecked : {true, false}) {
    for (uint32_t i = 0; i < kScpiCiphers && vs.ciphers[i] != TLS_CIPHERS_UNKNOWN; ++i) {
      const uint32_t suite = vs.ciphers[i];
      if (protocol == TLS_PROTO_SSL3 && suite != TLS_CIPHERS_RSA_EXPORT_WITH_RC4_40_MD5 &&
          suite != TLS_CIPHERS_RSA_WITH_RC4_128_MD5)
        continue;
      if (keyChecked && !tls_isOkForKey(suite, keyBytes)) continue;
      if (offers(hello, suite)) return tlsCipherSuite_t(suite);
    }
  }
  *alert = TLS_ALERT_HANDSHAKE_FAILURE;
  return TLS_CIPHERS_UNKNOWN;
}

uint32_t tlss_pickCompression(const TlsClientHello& hello, tlsAlertDesc_t* alert) {
  for (uint8_t i = 0; i < hello.compressionCount; ++i)
    if (hello.getCompression(i) == TLS_COMP_NULL) return TLS_COMP_NULL;
  *alert = TLS_ALERT_HANDSHAKE_FAILURE;
  return 1;
}

bool tlss_isResumable(tlssContext_t* ctx, const scpitable_VirtualServiceEntry& vs, const TlsClientHello& hello,
                      tlsAlertDesc_t* alert) {
  ctx->protocol = tlss_pickProtocol(vs, hello.version, alert);
  return ctx->protocol != TLS_PROTO_NONE && tlss_cachedSessionAgreed(vs, hello, ctx->resumeInfo.cipher);
}

bool tlss_clientSignalsSecureRenegotiation(const TlsRecord& record, const TlsClientHello& hello) {
  const uint8_t* body = nullptr;
  uint16_t bodyLength = 0;
  return offers(hello, kTlsEmptyRenegotiationInfoScsv) || renegotiationInfoOf(record, hello, &body, &bodyLength);
}

namespace {

uint32_t word(const void* p) { return ose::toWord32(const_cast<void*>(p)); }

// The full handshake's further words: the service's key and certificate
// message, the encrypted secret, the client's key exchange.
void addServerKeyExchange(capiArg_t& arg, const tlssContext_t* ctx, const scpitable_VirtualServiceEntry& vs) {
  const TlsRecord cke = tlsx_recordOf(ctx->clientKeyExchange);
  uint32_t* w = arg.further;
  w[CAPI_SRV_KEY] = word(vs.privateKey);
  w[CAPI_SRV_KEY_LEN] = vs.privateKeyLength;
  w[CAPI_SRV_ENC_PRE_MASTER] = word(ctx->cryptoBuf + kEncPreMasterOffset);
  w[CAPI_SRV_CERT_SHD] = word(vs.certShd);
  w[CAPI_SRV_CERT_SHD_LEN] = vs.certShdLength;
  w[CAPI_SRV_CKE] = word(cke.data + kRecordHeaderBytes);
  w[CAPI_SRV_CKE_LEN] = cke.length - kRecordHeaderBytes;
}

}  // namespace

bool tlss_doHandshakeCall(tlssContext_t* ctx, fp_GlobalData* gd) {
  const scpitable_VirtualServiceEntry* vs = liveService(ctx, gd);
  if (vs == nullptr) return false;
  const TlsRecord hello = tlsx_recordOf(ctx->clientHello);
  uint32_t completion = 0;
  capiArg_t arg = tlsx_handshakeArg(ctx, &completion);
  arg.msgA = word(hello.data + kRecordHeaderBytes);
  arg.msgALen = hello.length - kRecordHeaderBytes;
  arg.msgB = word(ctx->cryptoBuf + kTlsxHelloOffset);
  arg.msgBLen = ctx->serverHelloLength;
  arg.result1Len = word(&ctx->predClientFinishedLength);
  arg.result2Len = word(&ctx->serverFinishedLength);
  if (!ctx->resuming) addServerKeyExchange(arg, ctx, *vs);
  const capiRc_t rc = ctx->resuming ? gd->capi.resume(arg) : gd->capi.rsaServerFull(arg);
  ctx->poll = static_cast<uint8_t*>(ose::fromWord32(completion));
  return tlsx_callQueued(ctx, gd, rc);
}

bool tlss_sendServerHello(tlssContext_t* ctx, fp_GlobalData* gd, const TlsClientHello& hello) {
  scpitable_VirtualServiceEntry* vs = liveService(ctx, gd);
  if (vs == nullptr || !chooseSession(ctx, gd, *vs, hello) || !chooseParameters(ctx, gd, *vs, hello)) return false;
  ctx->cryptoBuf = static_cast<uint8_t*>(gd->sslBuffers.allocBuf());
  if (ctx->cryptoBuf == nullptr) {
    loadmod::genevent(&duza_tlss_block_alloc_error);
    tlsx_sendFatalAlert(ctx, gd, TLS_ALERT_INTERNAL_ERROR);
    return false;
  }
  uint8_t* serverHello = ctx->cryptoBuf + kTlsxHelloOffset;
  ctx->serverHelloLength = writeServerHello(ctx, serverHello);
  tlsgMsg_sendHandshake m{};
  m.buf = ose::toWord32(serverHello);
  m.len = ctx->serverHelloLength;
  m.tls1Record = ctx->protocol == TLS_PROTO_TLS1;
  if (!ctx->resuming) {
    m.bothPlaces = true;
    m.second[0] = vs->certStream.ssn;
    m.second[1] = vs->certStream.nsn;
    m.hasReceive = true;
    m.receive.suite = TLS_CIPHERS_UNKNOWN;
    m.receive.proto = TLS_PROTO_NONE;
    m.receive.rxEnable = !ctx->firstHandshake;
  }
  return tlsx_sendHandshake(ctx, gd, m);
}

void tlss_incActiveStat(tlsxContext_t* ctx, fp_GlobalData* gd) {
  scpitable_VirtualServiceEntry* vs = serviceOf(ctx, gd);
  if (vs == nullptr || !ctx->firstHandshake) return;
  uint32_t* stats = vs->sslStats;
  ++stats[SslStats::currentConnections];
  stats[SslStats::peakConnections] = std::max(stats[SslStats::peakConnections], stats[SslStats::currentConnections]);
}

void tlss_decActiveStat(tlsxContext_t* ctx, fp_GlobalData* gd) {
  scpitable_VirtualServiceEntry* vs = serviceOf(ctx, gd);
  if (vs != nullptr && vs->sslStats[SslStats::currentConnections] > 0) --vs->sslStats[SslStats::currentConnections];
}

void tlss_incSuccessStat(tlsxContext_t* ctx, fp_GlobalData* gd) {
  scpitable_VirtualServiceEntry* vs = serviceOf(ctx, gd);
  if (vs != nullptr) ++vs->sslStats[SslStats::handshakesSuccess];
}

void tlss_incFailureStat(tlsxContext_t* ctx, fp_GlobalData* gd) {
  scpitable_VirtualServiceEntry* vs = serviceOf(ctx, gd);
  if (vs != nullptr) ++vs->sslStats[SslStats::handshakesFailure];
}

void tlss_freeBuffers(tlsxContext_t* c, fp_GlobalData* gd, bool finish) {
  tlssContext_t* ctx = tlss(c);
  tlsx_freeBuffers(ctx, gd, finish);
  tlsx_freeRecord(ctx->clientHello, gd);
  tlsx_freeRecord(ctx->clientKeyExchange, gd);
  tlsx_freeRecord(ctx->clientFinished, gd);
  ctx->serverHelloLength = ctx->serverFinishedLength = ctx->predClientFinishedLength = 0;
}

}  // namespace duza
