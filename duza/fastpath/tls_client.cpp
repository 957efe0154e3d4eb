// The TLS client handshake: its context, its texts and the ClientHello.
#include "duza/fastpath/tls_client.h"

#include <algorithm>
#include <cstdio>

#include "duza/fastpath/fp_global_data.h"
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

// The handshake message at `out`; its length.
uint16_t writeClientHello(const tlscContext_t* ctx, const scpitable_RsSslBlock& ssl, uint32_t count, uint16_t version,
                          uint8_t* out) {
  const uint8_t sidLength = ctx->resuming ? ctx->resumeInfo.sessIdLength : 0;
  const uint32_t body = kClientHelloFixedBytes + sidLength + 2 * count;
  out[0] = TLS_HT_CLIENT_HELLO;
  out[1] = uint8_t(body >> 16);
  ose::put16(out, 2, uint16_t(body));
  ose::put16(out, 4, version);
  std::memcpy(out + 6, ctx->clientRand, sizeof ctx->clientRand);
  uint32_t at = 6 + sizeof ctx->clientRand;
  out[at++] = sidLength;
  std::memcpy(out + at, ctx->resumeInfo.sessId, sidLength);
  at += sidLength;
  ose::put16(out, at, uint16_t(2 * count));
  at += 2;
  for (uint32_t i = 0; i < count; ++i, at += 2) ose::put16(out, at, uint16_t(ssl.ciphers[i]));
  out[at++] = 1;  // one compression method: null
  out[at++] = 0;
  return uint16_t(at);
}

// Until the handshake's later steps are built, the connection ends at once
// with internal_error, so that it holds neither its session nor its
// context.
void iqInitUntilBuilt(const iqEntry*, xtteContext* ctx, fp_GlobalData* gd) {
  tlsx_sendFatalAlert(tlsc(ctx), gd, TLS_ALERT_INTERNAL_ERROR);
}

const xtteSttRow kTlscRows[] = {
    {nullptr, nullptr, nullptr},           // TLSC_FINI
    {nullptr, iqInitUntilBuilt, nullptr},  // TLSC_INIT
};

}  // namespace

const xtteStt tlscStt = {kTlscRows, sizeof kTlscRows / sizeof *kTlscRows};

void initTlscContext(xtteContext* c, fp_GlobalData* gd) {
  tlscContext_t* ctx = tlsc(c);
  if (gd != nullptr) ctx->serial = gd->nextCtxSerial++;
  ctx->state = TLSC_INIT;
  initTlsxContext(ctx);
  ctx->realSvcHdl = ctx->settingsGeneration = 0;
  ctx->highProtocol = 770;
  ctx->serverHello = ctx->certificate = ctx->serverHelloDone = ctx->serverFinished = tlscStoredRecord{};
  ctx->clientHelloLength = ctx->clientKeyExchangeLength = ctx->pubkeyLength = 0;
  ctx->clientFinishedLength = ctx->predServerFinishedLength = 0;
}

const char* getTlscStateText(uint32_t state) { return state < kTlscStates ? kStateNames[state] : "UNKNOWN"; }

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

}  // namespace duza
