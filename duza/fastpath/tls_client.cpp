// The TLS client handshake: its context, its texts and the ClientHello.
#include "duza/fastpath/tls_client.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "appmgr/signals/cv_signals.h"
#include "duza/fastpath/fp_global_data.h"
#include "duza/fastpath/fp_output.h"
#include "duza/fastpath/fpframe.h"
#include "duza/fastpath/scpisup.h"
#include "duza/fastpath/scpitable.h"
#include "duza/fastpath/xtte_engines.h"
#include "duza/mgmt/duza_events.h"
#include "loadmod/event.h"
#include "ose/arena.h"
#include "ose/bytes.h"

namespace duza {
namespace {

constexpr uint16_t kTls1Version = 0x0301, kSsl3Version = 0x0300;
// The body's fixed part: version, random, the three length bytes and the
// one compression method.
constexpr uint32_t kClientHelloFixedBytes = 39;
constexpr uint32_t kNoProtocolOffered = 770;
constexpr uint32_t kRecordHeaderBytes = 5;
constexpr uint32_t kHandshakeHeaderBytes = 4;
constexpr uint32_t kRsRealServiceBits = 0xFFF;
constexpr uint8_t kCertTypeCa = 0;
constexpr uint32_t kMinServerKeyBytes = 48;
// Another connection's question to "cv" is looked at this often.
constexpr uint32_t kCvPollMicroseconds = 100000;

// The crypto buffer's places of the client's handshake.
constexpr uint32_t kPreMasterOffset = 128, kPreMasterBytes = 48;
constexpr uint32_t kEncPreMasterOffset = 384;
constexpr uint32_t kPubkeyOffset = 1072;
constexpr uint32_t kClientKeyExchangeOffset = 1074;

// The crypto device takes a number as 8-byte words, the least significant
// first.
constexpr uint32_t kDeviceWordBytes = 8;

// The lines the verification cache's errors name.
constexpr int kCallCacheErrorLine = 1961, kPollingCacheErrorLine = 321;

const char* const kStateNames[kTlscStates] = {
    "TLSC_FINI",
    "TLSC_INIT",
    "TLSC_APP_DATA_PROC",
    "TLSC_WF_OSE_SIGNAL",
    "TLSC_POLLING_CV_RESPONSE",
    "TLSC_POLLING_RAND",
    "TLSC_WF_SRV_HELLO",
    "TLSC_WF_CERT",
    "TLSC_WF_SRV_HELLO_DONE",
    "TLSC_WF_RSM_SRV_FIN",
    "TLSC_POLLING_PK_RSA",
    "TLSC_POLLING_PK",
    "TLSC_WF_SRV_FIN",
};

tlscContext_t* tlsc(xtteContext* ctx) { return static_cast<tlscContext_t*>(ctx); }

// The configured suites before the end value.
uint32_t cipherCount(const scpitable_RsSslBlock& ssl) {
  uint32_t count = 0;
  while (count < kScpiCiphers && ssl.ciphers[count] != kScpiCipherEnd) ++count;
  return count;
}

bool listed(const scpitable_RsSslBlock& ssl, uint32_t count, uint32_t suite) {
  return std::any_of(ssl.ciphers, ssl.ciphers + count, [&](uint32_t c) { return (c & 0xFFFF) == (suite & 0xFFFF); });
}

// The cached session, resumed when its suite is still offered; otherwise
// it is dropped from the settings.
void takeCachedSession(tlscContext_t* ctx, scpitable_RsSslBlock& ssl, uint32_t count) {
  ctx->resuming = false;
  if (!ssl.resumeSupported || !ssl.cachedSessionValid) return;
  ctx->resumeInfo = ssl.cachedSession;
  ctx->resumeInfo.sessIdLength = std::min<uint8_t>(ctx->resumeInfo.sessIdLength, sizeof ctx->resumeInfo.sessId);
  ctx->resumeInfo.valid = true;
  if (listed(ssl, count, ctx->resumeInfo.cipher)) {
    ctx->resuming = true;
  } else {
    ssl.cachedSessionValid = 0;
    ctx->resumeInfo.valid = false;
  }
}

// The renegotiation_info extension with the last client verify_data,
// behind the list's own length.
constexpr uint32_t kRenegotiationInfoBody = 1 + kTlsVerifyDataBytes;
constexpr uint32_t kRenegotiationInfoBytes = 2 + 4 + kRenegotiationInfoBody;

// The handshake message at `out`; its length. RFC 5746: the first hello
// offers the signalling suite behind the service's, a renegotiation's
// carries renegotiation_info instead.
uint16_t writeClientHello(const tlscContext_t* ctx, const scpitable_RsSslBlock& ssl, uint32_t count, uint16_t version,
                          uint8_t* out) {
  const uint8_t sidLength = ctx->resuming ? ctx->resumeInfo.sessIdLength : 0;
  const bool renegotiating = !ctx->firstHandshake;
  const uint32_t suites = renegotiating ? count : count + 1;
  const uint32_t body = kClientHelloFixedBytes + sidLength + 2 * suites + (renegotiating ? kRenegotiationInfoBytes : 0);
  out[0] = TLS_HT_CLIENT_HELLO;
  out[1] = uint8_t(body >> 16);
  ose::put16(out, 2, uint16_t(body));
  ose::put16(out, 4, version);
  std::memcpy(out + 6, ctx->clientRand, sizeof ctx->clientRand);
  uint32_t at = 6 + sizeof ctx->clientRand;
  out[at++] = sidLength;
  std::memcpy(out + at, ctx->resumeInfo.sessId, sidLength);
  at += sidLength;
  ose::put16(out, at, uint16_t(2 * suites));
  at += 2;
  for (uint32_t i = 0; i < count; ++i, at += 2) ose::put16(out, at, uint16_t(ssl.ciphers[i]));
  if (!renegotiating) {
    ose::put16(out, at, kTlsEmptyRenegotiationInfoScsv);
    at += 2;
  }
  out[at++] = 1;  // one compression method: null
  out[at++] = 0;
  if (renegotiating) {
    ose::put16(out, at, uint16_t(kRenegotiationInfoBytes - 2));
    ose::put16(out, at + 2, kTlsExtRenegotiationInfo);
    ose::put16(out, at + 4, uint16_t(kRenegotiationInfoBody));
    out[at + 6] = uint8_t(kTlsVerifyDataBytes);
    std::memcpy(out + at + 7, ctx->clientVerifyData, kTlsVerifyDataBytes);
    at += kRenegotiationInfoBytes;
  }
  return uint16_t(at);
}

// The ServerHello's renegotiation_info against RFC 5746: absent or empty on
// the first handshake (whether it came is recorded), on a renegotiation
// present with both verify_data of the last handshake. False: the
// handshake fails.
bool renegotiationInfoAgreed(tlscContext_t* ctx, const TlsServerHello& hello) {
  const uint8_t* info = nullptr;
  uint16_t length = 0;
  const bool present = hello.extensions != nullptr && tls_findExtension(hello.extensions, hello.extensionsLength,
                                                                        kTlsExtRenegotiationInfo, &info, &length);
  if (ctx->firstHandshake) {
    ctx->secureRenegotiation = present;
    return !present || (length == 1 && info[0] == 0);
  }
  uint8_t expected[1 + 2 * kTlsVerifyDataBytes] = {uint8_t(2 * kTlsVerifyDataBytes)};
  std::memcpy(expected + 1, ctx->clientVerifyData, kTlsVerifyDataBytes);
  std::memcpy(expected + 1 + kTlsVerifyDataBytes, ctx->serverVerifyData, kTlsVerifyDataBytes);
  return present && length == sizeof expected && std::memcmp(info, expected, sizeof expected) == 0;
}

void warn(const tlscContext_t* ctx, const std::string& text) {
  char line[160];
  std::snprintf(line, sizeof line, "tlsc(%08x): %s", unsigned(ctx->instance), text.c_str());
  fp::fp_warnLine("tlsc", __LINE__, line);
}

uint32_t word(const void* p) { return ose::toWord32(const_cast<void*>(p)); }

// The context's real service, null once it was removed.
scpitable_RealServiceEntry* serviceOf(const tlsxContext_t* ctx, fp_GlobalData* gd) {
  return gd->tables.getRS(static_cast<const tlscContext_t*>(ctx)->realSvcHdl);
}

// The service's client settings as they were at the ClientHello; null when
// they are gone or changed since.
scpitable_RsSslBlock* settingsOf(const tlscContext_t* ctx, fp_GlobalData* gd) {
  scpitable_RealServiceEntry* rs = serviceOf(ctx, gd);
  if (rs == nullptr || rs->sslBlock == nullptr || rs->certGeneration != ctx->settingsGeneration) return nullptr;
  return rs->sslBlock;
}

// The settings; null, the connection ended with user_canceled, when they
// are gone or changed.
scpitable_RsSslBlock* liveSettings(tlscContext_t* ctx, fp_GlobalData* gd) {
  scpitable_RsSslBlock* ssl = settingsOf(ctx, gd);
  if (ssl == nullptr) tlsx_sendFatalAlert(ctx, gd, TLS_ALERT_USER_CANCELED);
  return ssl;
}

const tlsxEngineOps kClientOps = {
    tlsc_freeBuffers,
    tlsc_decActiveStat,
    tlsc_incFailureStat,
    [](tlsxContext_t* ctx, fp_GlobalData* gd) {
      if (scpitable_RsSslBlock* ssl = settingsOf(tlsc(ctx), gd)) ssl->cachedSessionValid = 0;
    },
};

// The client random from the nonce pool; false when the context waits for
// it (polling) or the connection ended.
bool takeClientRandom(tlscContext_t* ctx, fp_GlobalData* gd) {
  uint32_t wait = 0;
  if (gd->random[kFpNoncePool].getRandom(ctx->clientRand, &wait)) return true;
  if (wait == 0) {
    tlsx_sendFatalAlert(ctx, gd, TLS_ALERT_INTERNAL_ERROR);
    return false;
  }
  gd->shortTimers.startTimer(ctx, 0, wait);
  ctx->state = TLSC_POLLING_RAND;
  return false;
}

// A handshake from its ClientHello: the server's answer awaited.
void startHandshake(tlscContext_t* ctx, fp_GlobalData* gd) {
  if (takeClientRandom(ctx, gd) && tlsc_sendClientHello(ctx, gd) && tlsx_sendGetNext(ctx, gd))
    ctx->state = TLSC_WF_SRV_HELLO;
}

// The pre-master secret from its pool into the crypto buffer, versioned as
// the hello offered, then encrypted; or the context waits for it.
void takePreMaster(tlscContext_t* ctx, fp_GlobalData* gd) {
  uint32_t wait = 0;
  if (gd->random[kFpPreMasterPool].getRandom(ctx->cryptoBuf + kPreMasterOffset, &wait, uint16_t(ctx->highProtocol))) {
    if (tlsc_doRsaCall(ctx, gd)) ctx->state = TLSC_POLLING_PK_RSA;
  } else if (wait == 0) {
    tlsx_sendFatalAlert(ctx, gd, TLS_ALERT_INTERNAL_ERROR);
  } else {
    gd->shortTimers.startTimer(ctx, 0, wait);
    ctx->state = TLSC_POLLING_RAND;
  }
}

void iqInit(const iqEntry*, xtteContext* c, fp_GlobalData* gd) {
  tlscContext_t* ctx = tlsc(c);
  tlsc_incActiveStat(ctx, gd);
  startHandshake(ctx, gd);
}

void iqPollingRand(const iqEntry* entry, xtteContext* c, fp_GlobalData* gd) {
  tlscContext_t* ctx = tlsc(c);
  if (entry->msgCode != kTimerFired) return;
  // Without a crypto buffer the hello is still to be written.
  if (ctx->cryptoBuf == nullptr) {
    startHandshake(ctx, gd);
  } else {
    takePreMaster(ctx, gd);
  }
}

// The record in `slot`, when it is the handshake message of `expected`;
// false when the connection ended (unexpected_message for another message)
// or the record was dropped.
bool takeMessage(const iqEntry* entry, tlscContext_t* ctx, fp_GlobalData* gd, tlscStoredRecord& slot,
                 tlsHandshakeType_t expected) {
  if (!tlsx_takeRecord(entry, ctx, gd, slot)) return false;
  tlsHandshakeType_t type{};
  if (!tlsx_handshakeTypeOf(ctx, gd, slot, &type)) return false;
  if (type == expected) return true;
  tlsx_sendFatalAlert(ctx, gd, TLS_ALERT_UNEXPECTED_MESSAGE);
  return false;
}

// The server's version against the settings: the protocol, or
// TLS_PROTO_NONE with *alert.
tlsProto_t protocolOf(const scpitable_RsSslBlock& ssl, const TlsServerHello& hello, tlsAlertDesc_t* alert) {
  *alert = TLS_ALERT_HANDSHAKE_FAILURE;
  if (hello.version == kTls1Version) return ssl.tlsv1Supported ? TLS_PROTO_TLS1 : TLS_PROTO_NONE;
  if (hello.version != kSsl3Version) return TLS_PROTO_NONE;
  if (!ssl.sslv3Supported) {
    *alert = TLS_ALERT_PROTOCOL_VERSION;
    return TLS_PROTO_NONE;
  }
  const bool ssl3Suite =
      hello.cipher == TLS_CIPHERS_RSA_EXPORT_WITH_RC4_40_MD5 || hello.cipher == TLS_CIPHERS_RSA_WITH_RC4_128_MD5;
  return ssl3Suite ? TLS_PROTO_SSL3 : TLS_PROTO_NONE;
}

bool echoesOfferedSession(const tlscContext_t* ctx, const TlsServerHello& hello) {
  const tlsResumeInfo_t& offered = ctx->resumeInfo;
  return ctx->resuming && hello.sessionIdLength == offered.sessIdLength &&
         std::memcmp(hello.sessionId, offered.sessId, offered.sessIdLength) == 0;
}

// The suite and session the ServerHello gives; false (*alert set) when the
// server chose a suite not offered, or not the resumed session's.
bool takeSession(tlscContext_t* ctx, const scpitable_RsSslBlock& ssl, const TlsServerHello& hello,
                 tlsAlertDesc_t* alert) {
  *alert = TLS_ALERT_HANDSHAKE_FAILURE;
  if (echoesOfferedSession(ctx, hello)) {
    ctx->cipher = tlsCipherSuite_t(ctx->resumeInfo.cipher);
    return (ctx->resumeInfo.cipher & 0xFFFF) == hello.cipher;
  }
  ctx->resuming = false;
  if (!listed(ssl, cipherCount(ssl), hello.cipher)) return false;
  ctx->cipher = tlsCipherSuite_t(hello.cipher);
  tlsResumeInfo_t& resume = ctx->resumeInfo;
  resume.valid = ssl.resumeSupported && hello.sessionIdLength != 0;
  if (resume.valid) {
    resume.cipher = ctx->cipher;
    resume.sessIdLength = hello.sessionIdLength;
    std::memcpy(resume.sessId, hello.sessionId, hello.sessionIdLength);
  }
  return true;
}

void iqWfSrvHello(const iqEntry* entry, xtteContext* c, fp_GlobalData* gd) {
  tlscContext_t* ctx = tlsc(c);
  if (!takeMessage(entry, ctx, gd, ctx->serverHello, TLS_HT_SERVER_HELLO)) return;
  TlsServerHello hello;
  bool ok = true;
  if (!tlsx_recordOf(ctx->serverHello).getServerHello(&hello, &ok)) {
    tlsx_sendFatalAlert(ctx, gd, ok ? TLS_ALERT_DECODE_ERROR : TLS_ALERT_ILLEGAL_PARAMETER);
    return;
  }
  const scpitable_RsSslBlock* ssl = liveSettings(ctx, gd);
  if (ssl == nullptr) return;
  tlsAlertDesc_t alert{};
  const tlsProto_t protocol = protocolOf(*ssl, hello, &alert);
  if (protocol == TLS_PROTO_NONE || !takeSession(ctx, *ssl, hello, &alert)) {
    tlsx_sendFatalAlert(ctx, gd, alert);
    return;
  }
  ctx->protocol = protocol;
  if (hello.compression != TLS_COMP_NULL || !renegotiationInfoAgreed(ctx, hello)) {
    tlsx_sendFatalAlert(ctx, gd, TLS_ALERT_HANDSHAKE_FAILURE);
    return;
  }
  std::memcpy(ctx->serverRand, hello.random, sizeof ctx->serverRand);
  if (tlsx_sendGetNext(ctx, gd)) ctx->state = ctx->resuming ? TLSC_WF_RSM_SRV_FIN : TLSC_WF_CERT;
}

// The server's key into the crypto buffer; the ServerHelloDone awaited.
void takeServerKey(tlscContext_t* ctx, fp_GlobalData* gd, const uint8_t* key, uint32_t length) {
  std::memcpy(ctx->cryptoBuf + kPubkeyOffset, key, length);
  ctx->pubkeyLength = uint16_t(length);
  if (tlsx_sendGetNext(ctx, gd)) ctx->state = TLSC_WF_SRV_HELLO_DONE;
}

bool sameCertificate(const scpitable_RsSslBlock& ssl, const TlsCertificate& certificate) {
  return ssl.certVerifyCertLength == certificate.length &&
         std::memcmp(ssl.certVerifyCert, certificate.data, certificate.length) == 0;
}

// Cert Type "Literal": the server presents exactly the configured list.
void checkLiteral(tlscContext_t* ctx, fp_GlobalData* gd, const scpitable_RsSslBlock& ssl,
                  const TlsCertificate& certificate) {
  if (certificate.length != ssl.certChainLength ||
      std::memcmp(certificate.data, ssl.certChain, certificate.length) != 0) {
    loadmod::genevent(&duza_tlsc_cert_error);
    tlsx_sendFatalAlert(ctx, gd, TLS_ALERT_BAD_CERTIFICATE);
  } else if (ssl.publicKeyLength > kScpiCertVerifyKeyBytes) {
    tlsx_sendFatalAlert(ctx, gd, TLS_ALERT_INTERNAL_ERROR);  // no room for it in the crypto buffer
  } else {
    takeServerKey(ctx, gd, ssl.publicKey, ssl.publicKeyLength);
  }
}

void askCv(tlscContext_t* ctx, fp_GlobalData* gd, const TlsCertificate& certificate) {
  if (tlsc_callCv(ctx, gd, certificate)) ctx->state = TLSC_WF_OSE_SIGNAL;
}

// Cert Type "CA", by the service's verification cache: a verdict on this
// certificate is used, one on another forgotten; while another connection
// asks "cv" the cache is looked at again every 100 ms.
void checkByCache(tlscContext_t* ctx, fp_GlobalData* gd, scpitable_RsSslBlock& ssl, const TlsCertificate& certificate) {
  switch (ssl.certVerifyState) {
    case kCertVerifyVerdict:
      if (!sameCertificate(ssl, certificate)) {
        ssl.certVerifyState = kCertVerifyEmpty;
        askCv(ctx, gd, certificate);
      } else if (!ssl.certVerifyAccepted) {
        tlsx_sendFatalAlert(ctx, gd, tlsAlertDesc_t(ssl.certVerifyAlert));
      } else {
        takeServerKey(ctx, gd, ssl.certVerifyKey, ssl.certVerifyKeyLength);
      }
      return;
    case kCertVerifyOutstanding:
      gd->shortTimers.startTimer(ctx, 0, kCvPollMicroseconds);
      ctx->state = TLSC_POLLING_CV_RESPONSE;
      return;
    default: askCv(ctx, gd, certificate);
  }
}

void iqWfCert(const iqEntry* entry, xtteContext* c, fp_GlobalData* gd) {
  tlscContext_t* ctx = tlsc(c);
  if (!tlsx_takeRecord(entry, ctx, gd, ctx->certificate)) return;
  const TlsRecord record = tlsx_recordOf(ctx->certificate);
  if (tlsx_badlySized(record)) {
    tlsx_sendFatalAlert(ctx, gd, TLS_ALERT_ILLEGAL_PARAMETER);
    return;
  }
  tlsHandshakeType_t type{};
  if (!tlsx_handshakeTypeOf(ctx, gd, ctx->certificate, &type)) return;
  if (type != TLS_HT_CERTIFICATE) {
    tlsx_sendFatalAlert(ctx, gd, TLS_ALERT_UNEXPECTED_MESSAGE);
    return;
  }
  TlsCertificate certificate;
  if (!record.getCertificate(&certificate)) {
    tlsx_sendFatalAlert(ctx, gd, TLS_ALERT_DECODE_ERROR);
    return;
  }
  if (certificate.length == 0) {
    tlsx_sendFatalAlert(ctx, gd, TLS_ALERT_BAD_CERTIFICATE);
    return;
  }
  scpitable_RsSslBlock* ssl = liveSettings(ctx, gd);
  if (ssl == nullptr) return;
  if (ssl->certType != kCertTypeCa) {
    checkLiteral(ctx, gd, *ssl, certificate);
  } else {
    checkByCache(ctx, gd, *ssl, certificate);
  }
}

// The cache back to empty when it still awaits this context's question.
void forgetQuestion(const tlscContext_t* ctx, scpitable_RsSslBlock& ssl) {
  if (ssl.certVerifyWaiter != ctx) return;
  ssl.certVerifyWaiter = nullptr;
  if (ssl.certVerifyState == kCertVerifyOutstanding) ssl.certVerifyState = kCertVerifyEmpty;
}

// The context waiting for the answer of "cv" to the cache's question, if
// any, ends with `alert` (its end empties the cache).
void endWaiter(scpitable_RsSslBlock& ssl, fp_GlobalData* gd, tlsAlertDesc_t alert) {
  auto* waiter = static_cast<tlscContext_t*>(ssl.certVerifyWaiter);
  if (waiter == nullptr) return;
  tlsx_sendFatalAlert(waiter, gd, alert);
  fpframe_PostProcess(waiter, gd, waiter->unblockQ.operations);
}

// A refusal of "cv" kept for the next connections that present the same
// certificate, then sent.
void refuse(tlscContext_t* ctx, fp_GlobalData* gd, scpitable_RsSslBlock& ssl, tlsAlertDesc_t alert) {
  ssl.certVerifyAccepted = 0;
  ssl.certVerifyAlert = alert;
  ssl.certVerifyState = kCertVerifyVerdict;
  ssl.certVerifyWaiter = nullptr;
  tlsx_sendFatalAlert(ctx, gd, alert);
}

// The key of an accepted certificate: modulus and exponent of equal width,
// 48 to 512 bytes in 16-byte steps (whole device words each).
bool acceptableKey(uint32_t length) {
  return length >= kMinServerKeyBytes && length <= kScpiCertVerifyKeyBytes && length % (2 * kDeviceWordBytes) == 0;
}

// The verifier's key (modulus and exponent, each big-endian and half the
// key) as the crypto device takes it: each half in 8-byte words, the least
// significant first.
void toDeviceOrder(const uint8_t* key, uint32_t length, uint8_t* out) {
  const uint32_t half = length / 2;
  for (const uint32_t start : {0u, half})
    for (uint32_t at = 0; at < half; at += kDeviceWordBytes)
      std::memcpy(out + start + at, key + start + half - at - kDeviceWordBytes, kDeviceWordBytes);
}

void takeVerdict(tlscContext_t* ctx, fp_GlobalData* gd, scpitable_RsSslBlock& ssl, ose::SIGNAL* sig) {
  const ose::OSBUFSIZE size = ose::sigsize(&sig);
  if (size < appmgr::kCvOffKey) {
    warn(ctx, "Certificate verifier answer too short");
    tlsx_sendFatalAlert(ctx, gd, TLS_ALERT_INTERNAL_ERROR);
    return;
  }
  const uint32_t result = ose::get32(sig, appmgr::kCvOffResult);
  if (result == appmgr::kCvResultExpired || result == appmgr::kCvResultNotYetValid) {
    refuse(ctx, gd, ssl, TLS_ALERT_CERTIFICATE_EXPIRED);
    return;
  }
  if (result != 0) {
    refuse(ctx, gd, ssl, TLS_ALERT_BAD_CERTIFICATE);
    return;
  }
  const uint32_t keyLength = ose::get32(sig, appmgr::kCvOffKeyLength);
  if (!acceptableKey(keyLength) || keyLength > size - appmgr::kCvOffKey) {
    tlsx_sendFatalAlert(ctx, gd, TLS_ALERT_ILLEGAL_PARAMETER);
    return;
  }
  toDeviceOrder(reinterpret_cast<const uint8_t*>(sig) + appmgr::kCvOffKey, keyLength, ssl.certVerifyKey);
  ssl.certVerifyKeyLength = keyLength;
  ssl.certVerifyAccepted = 1;
  ssl.certVerifyState = kCertVerifyVerdict;
  ssl.certVerifyWaiter = nullptr;
  takeServerKey(ctx, gd, ssl.certVerifyKey, keyLength);
}

// The answer of "cv" (the frame takes 0x3606 only from it); the signal is
// always freed. Any other signal ends the connection.
int sigWfOseSignal(ose::SIGNAL** sig, xtteContext* c, fp_GlobalData* gd) {
  tlscContext_t* ctx = tlsc(c);
  const uint32_t number = ose::get32(*sig, 0);
  if (number != kFpContextSignal2) {
    warn(ctx, "Stray OSE signal: sigNo=" + std::to_string(number));
    tlsx_sendFatalAlert(ctx, gd, TLS_ALERT_INTERNAL_ERROR);
    return 0;
  }
  scpitable_RsSslBlock* ssl = liveSettings(ctx, gd);
  if (ssl == nullptr) return 0;
  if (ssl->certVerifyState != kCertVerifyOutstanding || ssl->certVerifyWaiter != ctx) {
    tlsx_sendFatalAlert(ctx, gd, TLS_ALERT_INTERNAL_ERROR);
    return 0;
  }
  takeVerdict(ctx, gd, *ssl, *sig);
  return 0;
}

// A record or close request while "cv" has the question: a close request
// ends the connection, a record is unexpected.
void iqWfOseSignal(const iqEntry* entry, xtteContext* c, fp_GlobalData* gd) {
  tlscContext_t* ctx = tlsc(c);
  if (!tlsx_iqCallbackPreamble(entry, ctx, gd)) return;
  const auto m = tlsgMsg_body<tlsgMsg_tlsMsgRecd>(*entry);
  tlscStoredRecord received{m.msg_p, m.len, m.offset, m.fromGorPool};
  tlsx_freeRecord(received, gd);
  tlsx_sendFatalAlert(ctx, gd, TLS_ALERT_UNEXPECTED_MESSAGE);
}

// Another connection's question to "cv" awaited: its verdict used, or the
// question asked anew once the cache is empty.
void iqPollingCvResponse(const iqEntry* entry, xtteContext* c, fp_GlobalData* gd) {
  tlscContext_t* ctx = tlsc(c);
  if (entry->msgCode != kTimerFired) return;
  scpitable_RsSslBlock* ssl = liveSettings(ctx, gd);
  if (ssl == nullptr) return;
  TlsCertificate certificate;
  switch (ssl->certVerifyState) {
    case kCertVerifyOutstanding: gd->shortTimers.startTimer(ctx, 0, kCvPollMicroseconds); return;
    case kCertVerifyVerdict:
    case kCertVerifyEmpty:
      tlsx_recordOf(ctx->certificate).getCertificate(&certificate);
      checkByCache(ctx, gd, *ssl, certificate);
      return;
    default:
      loadmod::genevent(&duza_tlsc_cv_cache_error, kPollingCacheErrorLine);
      tlsx_sendFatalAlert(ctx, gd, TLS_ALERT_INTERNAL_ERROR);
  }
}

void iqWfSrvHelloDone(const iqEntry* entry, xtteContext* c, fp_GlobalData* gd) {
  tlscContext_t* ctx = tlsc(c);
  if (!takeMessage(entry, ctx, gd, ctx->serverHelloDone, TLS_HT_SERVER_HELLO_DONE)) return;
  if (!tlsx_recordOf(ctx->serverHelloDone).getServerHelloDone()) {
    tlsx_sendFatalAlert(ctx, gd, TLS_ALERT_DECODE_ERROR);
    return;
  }
  takePreMaster(ctx, gd);
}

// The ClientKeyExchange around the encrypted secret, which is as long as
// the key's modulus (half the key); its length.
uint16_t writeClientKeyExchange(tlscContext_t* ctx) {
  const uint32_t secret = ctx->pubkeyLength / 2u;
  const uint32_t prefix = ctx->protocol == TLS_PROTO_SSL3 ? 0 : 2;
  uint8_t* out = ctx->cryptoBuf + kClientKeyExchangeOffset;
  std::memcpy(out + kHandshakeHeaderBytes + prefix, ctx->cryptoBuf + kEncPreMasterOffset, secret);
  const uint32_t body = secret + prefix;
  out[0] = TLS_HT_CLIENT_KEY_EXCHANGE;
  out[1] = uint8_t(body >> 16);
  ose::put16(out, 2, uint16_t(body));
  if (prefix != 0) ose::put16(out, kHandshakeHeaderBytes, uint16_t(secret));
  return uint16_t(kHandshakeHeaderBytes + body);
}

// The crypto device's call, polled on the timer: true once it succeeded;
// a failure has ended the connection.
bool deviceCallSucceeded(const iqEntry* entry, tlscContext_t* ctx, fp_GlobalData* gd) {
  uint8_t code = 0;
  if (entry->msgCode != kTimerFired || !tlsx_finishedCall(ctx, gd, &code)) return false;
  if (code == CAPI_OK) return true;
  tlsx_deviceBroken(ctx, gd, code);
  return false;
}

void iqPollingPkRsa(const iqEntry* entry, xtteContext* c, fp_GlobalData* gd) {
  tlscContext_t* ctx = tlsc(c);
  if (!deviceCallSucceeded(entry, ctx, gd)) return;
  ctx->clientKeyExchangeLength = writeClientKeyExchange(ctx);
  if (tlsc_doHandshakeCall(ctx, gd)) ctx->state = TLSC_POLLING_PK;
}

bool sendMessage(tlscContext_t* ctx, fp_GlobalData* gd, uint32_t offset, uint16_t length, bool changeCipherSpec) {
  tlsgMsg_sendHandshake m{};
  m.buf = word(ctx->cryptoBuf + offset);
  m.len = length;
  m.changeCipherSpec = changeCipherSpec;
  m.tls1Record = ctx->protocol == TLS_PROTO_TLS1;
  return tlsx_sendHandshake(ctx, gd, m);
}

// Whether the stored server Finished is the one the device expects; false
// when the connection ended with decrypt_error.
bool serverFinishedAgreed(tlscContext_t* ctx, fp_GlobalData* gd) {
  const TlsRecord record = tlsx_recordOf(ctx->serverFinished);
  const uint8_t* expected = ctx->cryptoBuf + kTlsxServerFinishedOffset;
  const uint32_t length = ctx->predServerFinishedLength;
  if (record.length < kRecordHeaderBytes || record.length - kRecordHeaderBytes != length) {
    tlsx_sendFatalAlert(ctx, gd, TLS_ALERT_DECRYPT_ERROR);
    return false;
  }
  const uint8_t* wire = record.data + kRecordHeaderBytes;
  if (std::memcmp(wire, expected, length) == 0) return true;
  warn(ctx, "Bad ServerFinished message");
  warn(ctx, "Nitrox1 ServerFinished message: " + tlsx_hexBytes(expected, length));
  warn(ctx, "Wire ServerFinished message: " + tlsx_hexBytes(wire, length));
  tlsx_sendFatalAlert(ctx, gd, TLS_ALERT_DECRYPT_ERROR);
  return false;
}

// Both verify_data of the handshake just done, over its messages. Known
// only where a renegotiation can use them: a TLS 1.0 server that answered
// renegotiation_info.
void takeVerifyData(tlscContext_t* ctx) {
  ctx->verifyDataKnown = false;
  if (!ctx->secureRenegotiation || ctx->protocol != TLS_PROTO_TLS1) return;
  const uint8_t* master = ctx->resumeInfo.encMs;
  const tlsxBytes hello{ctx->cryptoBuf + kTlsxHelloOffset, ctx->clientHelloLength};
  const tlsxBytes serverHello = tlsx_messageOf(ctx->serverHello);
  if (ctx->resuming) {
    ctx->verifyDataKnown =
        tlsx_handshakeVerifyData(master, true, {hello, serverHello}, ctx->clientVerifyData, ctx->serverVerifyData);
    return;
  }
  const tlsxBytes certificate = tlsx_messageOf(ctx->certificate), done = tlsx_messageOf(ctx->serverHelloDone);
  const tlsxBytes keyExchange{ctx->cryptoBuf + kClientKeyExchangeOffset, ctx->clientKeyExchangeLength};
  ctx->verifyDataKnown = tlsx_handshakeVerifyData(master, false, {hello, serverHello, certificate, done, keyExchange},
                                                  ctx->clientVerifyData, ctx->serverVerifyData);
}

// The handshake done: the record engine installs the bulk context and the
// service's layer-7 engine takes the plaintext.
void enterDataPhase(tlscContext_t* ctx, fp_GlobalData* gd) {
  const scpitable_RealServiceEntry* rs = serviceOf(ctx, gd);
  if (settingsOf(ctx, gd) == nullptr) {
    tlsx_sendFatalAlert(ctx, gd, TLS_ALERT_USER_CANCELED);
    return;
  }
  takeVerifyData(ctx);
  if (!tlsx_sendProcessData(ctx, gd, rs->dlePeHandle)) return;
  tlsc_incSuccessStat(ctx, gd);
  ctx->firstHandshake = false;
  tlsc_freeBuffers(ctx, gd, false);
  ctx->state = TLSC_APP_DATA_PROC;
}

void iqPollingPk(const iqEntry* entry, xtteContext* c, fp_GlobalData* gd) {
  tlscContext_t* ctx = tlsc(c);
  if (!deviceCallSucceeded(entry, ctx, gd)) return;
  if (ctx->resuming) {
    if (serverFinishedAgreed(ctx, gd) &&
        sendMessage(ctx, gd, kTlsxClientFinishedOffset, ctx->clientFinishedLength, true))
      enterDataPhase(ctx, gd);
    return;
  }
  if (sendMessage(ctx, gd, kClientKeyExchangeOffset, ctx->clientKeyExchangeLength, false) &&
      sendMessage(ctx, gd, kTlsxClientFinishedOffset, ctx->clientFinishedLength, true) && tlsx_sendGetNext(ctx, gd))
    ctx->state = TLSC_WF_SRV_FIN;
}

// The server's Finished, behind its ChangeCipherSpec; false when the
// connection ended or the record was dropped.
bool takeServerFinished(const iqEntry* entry, tlscContext_t* ctx, fp_GlobalData* gd) {
  if (!tlsx_takeRecord(entry, ctx, gd, ctx->serverFinished)) return false;
  tlsHandshakeType_t type{};
  if (!tlsx_handshakeTypeOf(ctx, gd, ctx->serverFinished, &type)) return false;
  if (tlsgMsg_body<tlsgMsg_tlsMsgRecd>(*entry).validCcs) return true;
  tlsx_sendFatalAlert(ctx, gd, TLS_ALERT_UNEXPECTED_MESSAGE);
  return false;
}

void iqWfSrvFin(const iqEntry* entry, xtteContext* c, fp_GlobalData* gd) {
  tlscContext_t* ctx = tlsc(c);
  if (!takeServerFinished(entry, ctx, gd) || !serverFinishedAgreed(ctx, gd)) return;
  scpitable_RsSslBlock* ssl = liveSettings(ctx, gd);
  if (ssl == nullptr) return;
  if (ctx->resumeInfo.valid) {
    ssl->cachedSession = ctx->resumeInfo;
    ssl->cachedSessionValid = 1;
  }
  enterDataPhase(ctx, gd);
}

void iqWfRsmSrvFin(const iqEntry* entry, xtteContext* c, fp_GlobalData* gd) {
  tlscContext_t* ctx = tlsc(c);
  if (takeServerFinished(entry, ctx, gd) && tlsc_doHandshakeCall(ctx, gd)) ctx->state = TLSC_POLLING_PK;
}

// A handshake from its start, after the first; the records were given back
// before.
void resetForRenegotiation(tlscContext_t* ctx) {
  ctx->state = TLSC_INIT;
  initTlsxContext(ctx);
  ctx->firstHandshake = false;
  ctx->highProtocol = kNoProtocolOffered;
  ctx->clientHelloLength = ctx->clientKeyExchangeLength = ctx->pubkeyLength = 0;
  ctx->clientFinishedLength = ctx->predServerFinishedLength = 0;
}

// A HelloRequest: a new handshake when the service allows renegotiation
// and the last handshake gave what RFC 5746's secure form carries; else
// refused (no_renegotiation on TLS 1.0), as an insecure renegotiation lets
// a third party splice our handshake behind its own session.
void answerHelloRequest(tlsxContext_t* c, fp_GlobalData* gd, const TlsRecord& record) {
  tlscContext_t* ctx = tlsc(c);
  if (!record.getClientHelloRequest()) {
    tlsx_sendFatalAlert(ctx, gd, TLS_ALERT_DECODE_ERROR);
    return;
  }
  const scpitable_RsSslBlock* ssl = liveSettings(ctx, gd);
  if (ssl == nullptr) return;
  if (ssl->renegSupported && ctx->verifyDataKnown) {
    resetForRenegotiation(ctx);
    startHandshake(ctx, gd);
  } else if (ctx->protocol == TLS_PROTO_TLS1) {
    tlsx_sendWarning(ctx, gd, TLS_ALERT_NO_RENEGOTIATION);
  }
}

// The records the record engine hands up while the SRP carries the data;
// each buffer is given back once handled.
void iqAppDataProc(const iqEntry* entry, xtteContext* c, fp_GlobalData* gd) {
  tlscContext_t* ctx = tlsc(c);
  if (!tlsx_iqCallbackPreamble(entry, ctx, gd)) return;
  const auto m = tlsgMsg_body<tlsgMsg_tlsMsgRecd>(*entry);
  tlscStoredRecord received{m.msg_p, m.len, m.offset, m.fromGorPool};
  tlsx_appDataRecord(ctx, gd, m, tlsx_recordOf(received), TLS_HT_HELLO_REQUEST, answerHelloRequest);
  tlsx_freeRecord(received, gd);
}

const xtteSttRow kTlscRows[kTlscStates] = {
    {nullptr, nullptr, nullptr},               // TLSC_FINI
    {nullptr, iqInit, nullptr},                // TLSC_INIT
    {nullptr, iqAppDataProc, nullptr},         // TLSC_APP_DATA_PROC
    {nullptr, iqWfOseSignal, sigWfOseSignal},  // TLSC_WF_OSE_SIGNAL
    {nullptr, iqPollingCvResponse, nullptr},   // TLSC_POLLING_CV_RESPONSE
    {nullptr, iqPollingRand, nullptr},         // TLSC_POLLING_RAND
    {nullptr, iqWfSrvHello, nullptr},          // TLSC_WF_SRV_HELLO
    {nullptr, iqWfCert, nullptr},              // TLSC_WF_CERT
    {nullptr, iqWfSrvHelloDone, nullptr},      // TLSC_WF_SRV_HELLO_DONE
    {nullptr, iqWfRsmSrvFin, nullptr},         // TLSC_WF_RSM_SRV_FIN
    {nullptr, iqPollingPkRsa, nullptr},        // TLSC_POLLING_PK_RSA
    {nullptr, iqPollingPk, nullptr},           // TLSC_POLLING_PK
    {nullptr, iqWfSrvFin, nullptr},            // TLSC_WF_SRV_FIN
};

}  // namespace

const xtteStt tlscStt = {kTlscRows, kTlscStates};

void initTlscContext(xtteContext* c, fp_GlobalData* gd) {
  tlscContext_t* ctx = tlsc(c);
  if (gd != nullptr) ctx->serial = gd->nextCtxSerial++;
  tlsx_setEngineOps(XTTE_TLSC, &kClientOps);
  ctx->state = TLSC_INIT;
  initTlsxContext(ctx);
  ctx->realSvcHdl = ctx->settingsGeneration = 0;
  ctx->highProtocol = kNoProtocolOffered;
  ctx->serverHello = ctx->certificate = ctx->serverHelloDone = ctx->serverFinished = tlscStoredRecord{};
  ctx->clientHelloLength = ctx->clientKeyExchangeLength = ctx->pubkeyLength = 0;
  ctx->clientFinishedLength = ctx->predServerFinishedLength = 0;
  ctx->secureRenegotiation = ctx->verifyDataKnown = false;
  std::memset(ctx->clientVerifyData, 0, sizeof ctx->clientVerifyData);
  std::memset(ctx->serverVerifyData, 0, sizeof ctx->serverVerifyData);
}

const char* getTlscStateText(uint32_t state) { return state < kTlscStates ? kStateNames[state] : "UNKNOWN"; }

void dumpTlscContextDesc(const xtteContext* c, fp_PrintFn print) {
  const auto* ctx = static_cast<const tlscContext_t*>(c);
  if (!tlsx_dumpValidContext(ctx, "TLSC", print)) return;
  print(" realSvcHdl: %u\n", unsigned(ctx->realSvcHdl));
  print(" settingsGeneration: %u\n", unsigned(ctx->settingsGeneration));
  print(" highProtocol: %u\n", unsigned(ctx->highProtocol));
  tlsx_dumpStoredRecord(print, "serverHello", ctx->serverHello);
  tlsx_dumpStoredRecord(print, "certificate", ctx->certificate);
  tlsx_dumpStoredRecord(print, "serverHelloDone", ctx->serverHelloDone);
  tlsx_dumpStoredRecord(print, "serverFinished", ctx->serverFinished);
  print(" clientHelloLength: %u\n", unsigned(ctx->clientHelloLength));
  print(" clientKeyExchangeLength: %u\n", unsigned(ctx->clientKeyExchangeLength));
  print(" pubkeyLength: %u\n", unsigned(ctx->pubkeyLength));
  print(" clientFinishedLength: %u\n", unsigned(ctx->clientFinishedLength));
  print(" predServerFinishedLength: %u\n", unsigned(ctx->predServerFinishedLength));
}

const char* getTlscInfoText(const xtteContext* c, char* buffer) {
  const auto* ctx = static_cast<const tlscContext_t*>(c);
  std::snprintf(buffer, kXtteInfoTextBytes, "tlsc(%08x) state=%s rs=%u proto=0x%x cipher=%u%s", unsigned(ctx->instance),
                getTlscStateText(ctx->state), unsigned(ctx->realSvcHdl), unsigned(ctx->protocol), unsigned(ctx->cipher),
                ctx->resuming ? " resuming" : "");
  return buffer;
}

bool tlsc_sendClientHello(tlscContext_t* ctx, fp_GlobalData* gd) {
  scpitable_RealServiceEntry* rs = gd->tables.getRS(ctx->realSvcHdl);
  if (rs == nullptr || rs->sslBlock == nullptr) {
    tlsx_sendFatalAlert(ctx, gd, TLS_ALERT_USER_CANCELED);
    return false;
  }
  scpitable_RsSslBlock& ssl = *rs->sslBlock;
  ctx->settingsGeneration = rs->certGeneration;
  const uint32_t count = cipherCount(ssl);
  takeCachedSession(ctx, ssl, count);
  ctx->cryptoBuf = static_cast<uint8_t*>(gd->sslBuffers.allocBuf());
  if (ctx->cryptoBuf == nullptr) {
    loadmod::genevent(&duza_tlsc_block_alloc_error);
    tlsx_sendFatalAlert(ctx, gd, TLS_ALERT_INTERNAL_ERROR);
    return false;
  }
  // The version offered also versions the pre-master secret, so it is
  // recorded whichever it is.
  const uint16_t version = ssl.tlsv1Supported ? kTls1Version : kSsl3Version;
  ctx->highProtocol = version;
  ctx->protocol = ssl.tlsv1Supported ? TLS_PROTO_TLS1 : TLS_PROTO_SSL3;
  uint8_t* hello = ctx->cryptoBuf + kTlsxHelloOffset;
  ctx->clientHelloLength = writeClientHello(ctx, ssl, count, version, hello);
  tlsgMsg_sendHandshake m{};
  m.buf = ose::toWord32(hello);
  m.len = ctx->clientHelloLength;
  m.tls1Record = version == kTls1Version;
  return tlsx_sendHandshake(ctx, gd, m);
}

void tlsc_bindRealService(tlsxContext_t* ctx, uint32_t srpPeHandle) {
  static_cast<tlscContext_t*>(ctx)->realSvcHdl = srpPeHandle & kRsRealServiceBits;
}

bool tlsc_callCv(tlscContext_t* ctx, fp_GlobalData* gd, const TlsCertificate& certificate) {
  scpitable_RsSslBlock* ssl = liveSettings(ctx, gd);
  if (ssl == nullptr) return false;
  if (ssl->certVerifyState != kCertVerifyEmpty) {
    ssl->certVerifyState = kCertVerifyEmpty;
    loadmod::genevent(&duza_tlsc_cv_cache_error, kCallCacheErrorLine);
    tlsx_sendFatalAlert(ctx, gd, TLS_ALERT_INTERNAL_ERROR);
    return false;
  }
  if (certificate.length > kScpiCertVerifyCertBytes) {
    loadmod::genevent(&duza_tlsc_block_size_error, int(certificate.length), int(kScpiCertVerifyCertBytes));
    tlsx_sendFatalAlert(ctx, gd, TLS_ALERT_INTERNAL_ERROR);
    return false;
  }
  const ose::PROCESS cv = gd->peers[SCPISUP_CV].process;
  const uint32_t trustLength = ssl->certChain != nullptr ? ssl->certChainLength : 0;
  ose::SIGNAL* sig =
      cv == 0 ? nullptr
              : ose::alloc_or_null(appmgr::cv_request_bytes(certificate.length, trustLength), appmgr::kCvVerifyRequest);
  if (sig == nullptr) {
    loadmod::genevent(cv == 0 ? &duza_tlsc_badcvpid_error : &duza_tlsc_kalloc_error);
    tlsx_sendFatalAlert(ctx, gd, TLS_ALERT_INTERNAL_ERROR);
    return false;
  }
  // A question still awaited was asked under settings changed since (they
  // emptied the cache): its answer would end that connection anyway.
  endWaiter(*ssl, gd, TLS_ALERT_USER_CANCELED);
  std::memcpy(ssl->certVerifyCert, certificate.data, certificate.length);
  ssl->certVerifyCertLength = certificate.length;
  ssl->certVerifyState = kCertVerifyOutstanding;
  ssl->certVerifyWaiter = ctx;
  ose::put32(sig, 0, appmgr::kCvVerifyRequest);
  ose::put32(sig, appmgr::kCvOffOne, 1);
  ose::put32(sig, appmgr::kCvOffEngineType, XTTE_TLSC);
  ose::put32(sig, appmgr::kCvOffStamp1, uint32_t(ctx->creationTime >> 32));
  ose::put32(sig, appmgr::kCvOffStamp2, uint32_t(ctx->creationTime));
  ose::put32(sig, appmgr::kCvOffContext, word(ctx));
  ose::put32(sig, appmgr::kCvOffSeven, 7);
  ose::put8(sig, appmgr::kCvOffZero, 0);
  ose::put16(sig, appmgr::kCvOffCertCount, uint16_t(certificate.count));
  ose::put32(sig, appmgr::kCvOffCertLength, certificate.length);
  ose::put32(sig, appmgr::kCvOffTrustLength, trustLength);
  auto* data = reinterpret_cast<uint8_t*>(sig) + appmgr::kCvOffData;
  std::memcpy(data, certificate.data, certificate.length);
  if (trustLength != 0) std::memcpy(data + certificate.length, ssl->certChain, trustLength);
  ose::send(&sig, cv);
  return true;
}

bool tlsc_doRsaCall(tlscContext_t* ctx, fp_GlobalData* gd) {
  uint32_t completion = 0;
  capiArg_t arg{};
  arg.cryptoBuf = word(ctx->cryptoBuf);
  arg.further[CAPI_RSA_KEY_TYPE] = 0;  // the server's public key
  arg.further[CAPI_RSA_KEY] = word(ctx->cryptoBuf + kPubkeyOffset);
  arg.further[CAPI_RSA_KEY_LEN] = ctx->pubkeyLength;
  arg.further[CAPI_RSA_INPUT] = word(ctx->cryptoBuf + kPreMasterOffset);
  arg.further[CAPI_RSA_BLOCK_TYPE] = 2;
  arg.result1 = word(ctx->cryptoBuf + kEncPreMasterOffset);
  arg.completion = word(&completion);
  arg.wait = word(&ctx->pollWait);
  arg.handle = word(&ctx->capiInstrHandle);
  const capiRc_t rc = gd->capi.rsaEncrypt(arg);
  ctx->poll = static_cast<uint8_t*>(ose::fromWord32(completion));
  return tlsx_callQueued(ctx, gd, rc);
}

bool tlsc_doHandshakeCall(tlscContext_t* ctx, fp_GlobalData* gd) {
  const auto behindHeader = [](const tlscStoredRecord& stored, uint32_t* length) {
    const TlsRecord record = tlsx_recordOf(stored);
    *length = record.length > kRecordHeaderBytes ? record.length - kRecordHeaderBytes : 0;
    return *length != 0 ? word(record.data + kRecordHeaderBytes) : 0;
  };
  uint32_t completion = 0;
  capiArg_t arg = tlsx_handshakeArg(ctx, &completion);
  arg.msgA = word(ctx->cryptoBuf + kTlsxHelloOffset);
  arg.msgALen = ctx->clientHelloLength;
  arg.msgB = behindHeader(ctx->serverHello, &arg.msgBLen);
  arg.result1Len = word(&ctx->clientFinishedLength);
  arg.result2Len = word(&ctx->predServerFinishedLength);
  if (!ctx->resuming) {
    uint32_t* w = arg.further;
    w[CAPI_CLI_PRE_MASTER_LEN] = kPreMasterBytes;
    w[CAPI_CLI_CERT] = behindHeader(ctx->certificate, &w[CAPI_CLI_CERT_LEN]);
    w[CAPI_CLI_SHD] = behindHeader(ctx->serverHelloDone, &w[CAPI_CLI_SHD_LEN]);
    w[CAPI_CLI_CKE] = word(ctx->cryptoBuf + kClientKeyExchangeOffset);
    w[CAPI_CLI_CKE_LEN] = ctx->clientKeyExchangeLength;
  }
  const capiRc_t rc = ctx->resuming ? gd->capi.resume(arg) : gd->capi.otherFull(arg);
  ctx->poll = static_cast<uint8_t*>(ose::fromWord32(completion));
  return tlsx_callQueued(ctx, gd, rc);
}

void tlsc_incActiveStat(tlsxContext_t* ctx, fp_GlobalData* gd) {
  scpitable_RealServiceEntry* rs = serviceOf(ctx, gd);
  if (rs == nullptr || !ctx->firstHandshake) return;
  uint32_t* stats = rs->sslStats;
  ++stats[SslStats::currentConnections];
  stats[SslStats::peakConnections] = std::max(stats[SslStats::peakConnections], stats[SslStats::currentConnections]);
}

void tlsc_decActiveStat(tlsxContext_t* ctx, fp_GlobalData* gd) {
  scpitable_RealServiceEntry* rs = serviceOf(ctx, gd);
  if (rs != nullptr && rs->sslStats[SslStats::currentConnections] > 0) --rs->sslStats[SslStats::currentConnections];
}

void tlsc_incSuccessStat(tlsxContext_t* ctx, fp_GlobalData* gd) {
  scpitable_RealServiceEntry* rs = serviceOf(ctx, gd);
  if (rs != nullptr) ++rs->sslStats[SslStats::handshakesSuccess];
}

void tlsc_incFailureStat(tlsxContext_t* ctx, fp_GlobalData* gd) {
  scpitable_RealServiceEntry* rs = serviceOf(ctx, gd);
  if (rs != nullptr) ++rs->sslStats[SslStats::handshakesFailure];
}

void tlsc_freeBuffers(tlsxContext_t* c, fp_GlobalData* gd, bool finish) {
  tlscContext_t* ctx = tlsc(c);
  tlsx_freeBuffers(ctx, gd, finish);
  for (tlscStoredRecord* record : {&ctx->serverHello, &ctx->certificate, &ctx->serverHelloDone, &ctx->serverFinished})
    tlsx_freeRecord(*record, gd);
  ctx->clientHelloLength = ctx->clientKeyExchangeLength = ctx->pubkeyLength = 0;
  ctx->clientFinishedLength = ctx->predServerFinishedLength = 0;
  // Its question would otherwise hold the cache for ever: the answer finds
  // no context to take it.
  scpitable_RealServiceEntry* rs = serviceOf(ctx, gd);
  if (finish && rs != nullptr && rs->sslBlock != nullptr) forgetQuestion(ctx, *rs->sslBlock);
}

void tlsc_verifierLost(fp_GlobalData* gd) {
  for (uint32_t id = 0; id <= kScpiMaxRsId; ++id) {
    scpitable_RealServiceEntry* rs = gd->tables.getRS(id);
    if (rs != nullptr && rs->sslBlock != nullptr) endWaiter(*rs->sslBlock, gd, TLS_ALERT_INTERNAL_ERROR);
  }
  gd->tables.forgetOutstandingCertVerifies();
}

}  // namespace duza
