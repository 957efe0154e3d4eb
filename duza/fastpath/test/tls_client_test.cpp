// The TLS client handshake: the ClientHello (the real service's suites in
// their order, the version its settings allow, the cached session's id only
// when it is resumed, secure renegotiation signalled); against a server computed here with OpenSSL, a full
// handshake and a resumed one through the record engine and the crypto
// model; the certificate verifier's answers, played by this test process;
// the server's malformed messages. Also the context's set-up and texts.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "appmgr/signals/cv_signals.h"
#include "duza/fastpath/fp_global_data.h"
#include "duza/fastpath/fpframe.h"
#include "duza/fastpath/scpisup.h"
#include "duza/fastpath/scpitable.h"
#include "duza/fastpath/tls_client.h"
#include "duza/fastpath/xtte_engines.h"
#include "hw/crypto/test_key.h"
#include <openssl/evp.h>
#include "ose/arena.h"
#include "ose/bytes.h"
#include "ose/ose.h"
#include "tls_codec_support.h"
#include "tls_handshake_world.h"
#include "tls_world.h"

namespace duza::test {
namespace {

// The real service that the tests configure; the same 7 forms the low part of kClientSrpPeHandle
// and appears in the expected text rs=7.
constexpr uint32_t kRs = 7;

// Tests that use run() work on this fixture's own ctx and call the client's functions directly.
// Those built on in_client leave the members here alone: there the context is created by the frame
// when a session opens, and is reached through Client::client().
class TlsClient : public ::testing::Test {
 protected:
  // The engines' world: its general pool gives the crypto buffers.
  void run(const std::function<void()>& body) {
    in_tls_world([&](TlsWorld& world) {
      gd = world.gd;
      ASSERT_TRUE(gd->tables.allocateRSEntry(kRs));
      gd->tables.getRS(kRs)->sslBlock = new scpitable_RsSslBlock{};
      // Some tests call run() in a loop while ctx is a member, so a fresh value is assigned to
      // keep one case's state out of the next.
      ctx = tlscContext_t{};
      initTlscContext(&ctx, gd);
      ctx.engineType = XTTE_TLSC;
      ctx.tlsgSession = &recordEngine;
      ctx.validity = kTlsxValid;
      ctx.realSvcHdl = kRs;
      // A fixed random makes the hello comparable byte for byte; expectedHello writes the same
      // values, C0 up to DF.
      for (uint8_t i = 0; i < 32; ++i) ctx.clientRand[i] = uint8_t(0xC0 + i);
      body();
      // After a hello the context still owns its crypto buffer and no record engine takes it over
      // here, so it goes back to the pool, as do the buffers a test took to exhaust that pool.
      if (ctx.cryptoBuf != nullptr) gd->sslBuffers.freeBuf(ctx.cryptoBuf);
      for (void* buffer : held) gd->sslBuffers.freeBuf(buffer);
      held.clear();
      gd->tables.deallocateRSEntry(kRs);
    });
  }
  // Looked up at each call and not kept, since cases remove the service or its block while they
  // run.
  scpitable_RsSslBlock& ssl() { return *gd->tables.getRS(kRs)->sslBlock; }
  void configure(bool tlsv1, std::vector<uint32_t> ciphers) {
    ssl().tlsv1Supported = tlsv1;
    ssl().sslv3Supported = 1;
    // kScpiCipherEnd closes a list that is shorter than the array. A list that fills the array has
    // no end value, so its reader must stop at kScpiCiphers; the nine-suite case checks that.
    for (uint32_t i = 0; i < kScpiCiphers; ++i) ssl().ciphers[i] = i < ciphers.size() ? ciphers[i] : kScpiCipherEnd;
  }
  void cache(uint32_t cipher, uint8_t sidLength, bool resumeSupported) {
    ssl().resumeSupported = resumeSupported;
    ssl().cachedSessionValid = 1;
    ssl().cachedSession.cipher = cipher;
    ssl().cachedSession.sessIdLength = sidLength;
    // These are the bytes sid() gives: 50, 51 and so on. The master secret is left unset, as the
    // cases that use this stop at the ClientHello.
    for (uint8_t i = 0; i < sidLength; ++i) ssl().cachedSession.sessId[i] = uint8_t(0x50 + i);
  }
  // The one entry posted to the record engine.
  iqEntry posted() {
    EXPECT_FALSE(gd->interlayerQ.empty());
    const iqEntry e = gd->interlayerQ.front();
    gd->interlayerQ.removeHead();
    EXPECT_TRUE(gd->interlayerQ.empty()) << "one entry only";
    EXPECT_EQ(e.dst, &recordEngine);
    return e;
  }
  // The ClientHello the settings should give: a first one, the signalling
  // suite of secure renegotiation behind the service's.
  static Bytes expectedHello(uint16_t version, const Bytes& sid, std::vector<uint16_t> suites) {
    suites.push_back(0x00FF);
    // The 39 fixed bytes are the version (2), the random (32), the id's length (1), the suites'
    // length (2) and the compression list (2). Three suites plus the signalling one and no id give
    // 39 + 8 = 47, so the whole message with its 4-byte header takes 51.
    const uint32_t body = 39 + uint32_t(sid.size()) + 2 * uint32_t(suites.size());
    Bytes b = {1, uint8_t(body >> 16), uint8_t(body >> 8), uint8_t(body), uint8_t(version >> 8), uint8_t(version)};
    for (uint8_t i = 0; i < 32; ++i) b.push_back(uint8_t(0xC0 + i));
    b.push_back(uint8_t(sid.size()));
    b.insert(b.end(), sid.begin(), sid.end());
    b.push_back(uint8_t(suites.size() * 2 >> 8));
    b.push_back(uint8_t(suites.size() * 2));
    for (uint16_t s : suites) {
      b.push_back(uint8_t(s >> 8));
      b.push_back(uint8_t(s));
    }
    // One compression method, the null one, and nothing behind it: a first hello has no
    // extensions, as the signalling suite already speaks for secure renegotiation.
    b.push_back(1);
    b.push_back(0);
    return b;
  }
  static Bytes sid(uint8_t length, uint8_t first = 0x50) {
    Bytes b;
    for (uint8_t i = 0; i < length; ++i) b.push_back(uint8_t(first + i));
    return b;
  }

  fp_GlobalData* gd = nullptr;
  xtteContext recordEngine;
  tlscContext_t ctx;
  std::vector<void*> held;  // crypto buffers the test keeps
};

TEST_F(TlsClient, TheHelloOffersTheServicesSuitesAndResumesOnlyAListedCachedSession) {
  struct Cached {
    uint32_t cipher;
    uint8_t sidLength;
    bool resumeSupported;
  };
  // version, sid and suites are what the hello must carry. cacheKept says whether the service's
  // cached session is still valid afterwards: it is dropped when its suite has left the list (4
  // with 10 and 5 configured), and kept but not offered when resumption is merely switched off.
  const struct {
    const char* name;
    bool tlsv1;
    std::vector<uint32_t> ciphers;
    std::optional<Cached> cached;
    uint16_t version;
    Bytes sid;
    bool resuming, cacheKept;
    std::vector<uint16_t> suites;
  } cases[] = {
      {"TLS 1.0, three suites", true, {10, 5, 47}, std::nullopt, 0x0301, {}, false, false, {10, 5, 47}},
      {"SSL 3.0 only", false, {4, 5}, std::nullopt, 0x0300, {}, false, false, {4, 5}},
      {"nine suites, no end value",
       true,
       {1, 2, 3, 4, 5, 9, 10, 47, 53},
       std::nullopt,
       0x0301,
       {},
       false,
       false,
       {1, 2, 3, 4, 5, 9, 10, 47, 53}},
      {"a suite's low 16 bits", true, {0x1002F}, std::nullopt, 0x0301, {}, false, false, {47}},
      {"cached, suite listed: resumed", true, {10, 5}, Cached{5, 32, true}, 0x0301, sid(32), true, true, {10, 5}},
      {"cached, suite removed: dropped", true, {10, 5}, Cached{4, 16, true}, 0x0301, {}, false, false, {10, 5}},
      {"cached, Resume supp off: kept, not offered", true, {10}, Cached{10, 16, false}, 0x0301, {}, false, true, {10}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    run([&] {
      configure(c.tlsv1, c.ciphers);
      if (c.cached) cache(c.cached->cipher, c.cached->sidLength, c.cached->resumeSupported);
      // The hello notes this generation in the context. A ServerHello that arrives after the
      // number has moved on ends the handshake, as the row about changed settings further down
      // checks.
      gd->tables.getRS(kRs)->certGeneration = 12;
      ASSERT_TRUE(tlsc_sendClientHello(&ctx, gd));
      const iqEntry e = posted();
      ASSERT_EQ(e.msgCode, TLSGMSG_SEND_HANDSHAKE);
      const auto m = tlsgMsg_body<tlsgMsg_sendHandshake>(e);
      ASSERT_NE(ctx.cryptoBuf, nullptr);
      EXPECT_EQ(m.buf, ose::toWord32(ctx.cryptoBuf + kTlsxHelloOffset)) << "the crypto buffer's hello";
      const Bytes expected = expectedHello(c.version, c.sid, c.suites);
      ASSERT_EQ(m.len, expected.size());
      EXPECT_EQ(ctx.clientHelloLength, expected.size());
      // buf is the 32-bit word of an arena address, so widening it gives the pointer back.
      const auto* hello = reinterpret_cast<const uint8_t*>(uintptr_t(m.buf));
      EXPECT_EQ(Bytes(hello, hello + m.len), expected);
      EXPECT_EQ(m.tls1Record, c.version == 0x0301);
      EXPECT_FALSE(m.hasReceive || m.bothPlaces || m.releaseBuf || m.changeCipherSpec) << "nothing else set";
      EXPECT_EQ(ctx.highProtocol, c.version);
      EXPECT_EQ(ctx.protocol, c.version == 0x0301 ? TLS_PROTO_TLS1 : TLS_PROTO_SSL3);
      EXPECT_EQ(ctx.resuming, c.resuming);
      // cacheKept is tested before c.cached is read, because the optional is empty in the rows
      // without a cached session.
      EXPECT_EQ(ctx.resumeInfo.valid, c.resuming || (c.cacheKept && c.cached->resumeSupported));
      EXPECT_EQ(ssl().cachedSessionValid != 0, c.cacheKept);
      EXPECT_EQ(ctx.settingsGeneration, 12u);
    });
  }
}

TEST_F(TlsClient, AServiceGoneOrNoCryptoBufferEndsTheConnection) {
  // The alert tells the two kinds of failure apart: 90, user_canceled, when the settings the
  // connection needs are gone, and 80, internal_error, when the box lacks a resource of its own.
  const struct {
    const char* name;
    std::function<void(fp_GlobalData* gd, std::vector<void*>* held)> make;
    uint32_t alert;
  } cases[] = {
      {"the real service removed", [](fp_GlobalData* gd, std::vector<void*>*) { gd->tables.deallocateRSEntry(kRs); },
       90},
      {"its back-end SSL removed",
       [](fp_GlobalData* gd, std::vector<void*>*) {
         delete gd->tables.getRS(kRs)->sslBlock;
         gd->tables.getRS(kRs)->sslBlock = nullptr;
       },
       90},
      {"no crypto buffer",
       [](fp_GlobalData* gd, std::vector<void*>* held) {
         // The loop is meant to end when the pool gives no more; 64 is only an upper bound, and
         // with a larger pool the hello would still get its buffer and the case would fail. The
         // buffers go into the fixture's held, which run() gives back.
         while (held->size() < 64) {
           void* buffer = gd->sslBuffers.allocBuf();
           if (buffer == nullptr) break;
           held->push_back(buffer);
         }
         ASSERT_FALSE(held->empty()) << "the pool gave buffers at first";
       },
       80},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    run([&] {
      configure(true, {47});
      ctx.state = TLSC_INIT;
      c.make(gd, &held);
      // False means that the alert has already been posted, so the caller has nothing left to
      // send.
      EXPECT_FALSE(tlsc_sendClientHello(&ctx, gd));
      const iqEntry e = posted();
      ASSERT_EQ(e.msgCode, TLSGMSG_ACTIVE_SHUTDOWN);
      const auto shutdown = tlsgMsg_body<tlsgMsg_activeShutdown>(e);
      EXPECT_EQ(shutdown.alert.description, c.alert);
      EXPECT_EQ(ctx.cryptoBuf, nullptr);
    });
  }
}

TEST_F(TlsClient, TheContextStartsInItsInitialStateAndNamesItsStates) {
  run([&] {
    EXPECT_EQ(ctx.state, TLSC_INIT);
    // 770 is 0x0302, above both versions the client can offer; sending the hello brings it down to
    // the one offered.
    EXPECT_EQ(ctx.highProtocol, 770u);
    EXPECT_EQ(ctx.protocol, TLS_PROTO_NONE);
    EXPECT_EQ(ctx.serverHello.buf, nullptr);
    EXPECT_EQ(ctx.clientHelloLength, 0u);
    EXPECT_TRUE(ctx.firstHandshake);
  });
  // kTlscStates is the first value outside the states, for which the fallback text is expected.
  const std::pair<uint32_t, std::string> names[] = {
      {TLSC_FINI, "TLSC_FINI"},
      {TLSC_WF_OSE_SIGNAL, "TLSC_WF_OSE_SIGNAL"},
      {TLSC_POLLING_CV_RESPONSE, "TLSC_POLLING_CV_RESPONSE"},
      {TLSC_WF_SRV_FIN, "TLSC_WF_SRV_FIN"},
      {kTlscStates, "UNKNOWN"},
  };
  for (const auto& [state, name] : names) EXPECT_EQ(getTlscStateText(state), name);
  ctx.state = TLSC_WF_CERT;
  ctx.instance = 0x2A;
  ctx.realSvcHdl = kRs;
  ctx.protocol = TLS_PROTO_TLS1;
  ctx.cipher = TLS_CIPHERS_RSA_WITH_AES_128_CBC_SHA;
  ctx.resuming = true;
  // The caller provides the buffer, kXtteInfoTextBytes long. Instance and protocol are printed in
  // hexadecimal, the suite in decimal: 0x2A gives 0000002a, while suite 0x2F gives 47.
  char text[kXtteInfoTextBytes];
  EXPECT_EQ(std::string(getTlscInfoText(&ctx, text)),
            "tlsc(0000002a) state=TLSC_WF_CERT rs=7 proto=0x301 cipher=47 resuming");
}

// The service's handle sits in the low bits, which gives 0x1C000007 here. A client context opened
// with it is expected to be bound to kRs.
constexpr uint32_t kClientSrpPeHandle = 0x1C000000 | kRs;
// Set as the service's dlePeHandle and expected again as peHandle in the receive that ends a
// handshake.
constexpr uint32_t kDlePeHandle = 0x00456045;

// The server's certificates as its Certificate message carries them, and
// the trust data configured for "cv".
const Bytes kChain = certificateList({Bytes(300, 0xC1), Bytes(200, 0xCA)});
const Bytes kTrust = certificateList({Bytes(150, 0x7A)});
const Bytes kServerSid = random32(0x90);
// Type 14 is the ServerHelloDone, a message without a body.
const Bytes kShd = handshake(14, {});

// A real service with back-end SSL reached through the record engine: TLS
// 1.0 and SSL 3.0, suites 47, 10 and 4, resumption on, certificates checked
// by "cv" against kTrust; the crypto model's pools; this test process as
// "cv", the server's key a 1024-bit one.
struct Client : TlsPeer {
  hw::crypto::test::TestKey key{1024};
  scpitable_RealServiceEntry* rs = nullptr;

  explicit Client(TlsWorld& world) : TlsPeer(world) {
    // A constructor cannot use the ASSERT macros, which return from the function, so a failure
    // here is recorded and the set-up goes on.
    EXPECT_TRUE(gd->tables.allocateRSEntry(kRs));
    rs = gd->tables.getRS(kRs);
    rs->dlePeHandle = kDlePeHandle;
    rs->sslBlock = new scpitable_RsSslBlock{};
    scpitable_RsSslBlock& s = *rs->sslBlock;
    s.tlsv1Supported = s.sslv3Supported = s.resumeSupported = 1;
    // The order matters: the hello offers the suites as they stand here, and the renegotiation
    // test compares 47, 10, 4.
    const uint32_t ciphers[] = {47, 10, 4};
    for (uint32_t i = 0; i < kScpiCiphers; ++i) s.ciphers[i] = i < 3 ? ciphers[i] : kScpiCipherEnd;
    s.certType = 0;
    // In spite of its name certChain holds the trust data here, not the server's chain: the
    // question to "cv" carries the chain from the Certificate message and then these bytes.
    s.certChain = new uint8_t[kTrust.size()];
    std::memcpy(s.certChain, kTrust.data(), kTrust.size());
    s.certChainLength = uint16_t(kTrust.size());
    // Naming this process as "cv" makes the questions arrive in its own signal queue, where
    // takeCvQuestion picks them up.
    gd->peers[SCPISUP_CV].process = ose::current_process();
    bringUpNonces();
  }
  // Unanswered questions are queued at the process and not in this object, so they are freed
  // first, with a wait of 0 until none is left. The service goes next, while the TlsPeer base
  // still exists.
  ~Client() {
    while (ose::SIGNAL* left = takeCvQuestion(0)) ose::free_buf(&left);
    gd->tables.deallocateRSEntry(kRs);
  }
  scpitable_RsSslBlock& ssl() { return *rs->sslBlock; }
  // A session the box opened: what its client context posted on its
  // creation (the ClientHello, the wait for the answer).
  std::vector<iqEntry> open(uint32_t session = kSession) {
    // Delivering the session's first record makes the record engine post one TLSGMSG_CREATE_CNXN.
    // Handing that to the frame creates the client context, which posts at once. After the
    // commands are skipped, two entries remain for the caller: the ClientHello and the receive for
    // the answer.
    SrpGor g;
    g.result = 11;
    g.srpPeHandle = kClientSrpPeHandle;
    t.deliver(g, session);
    std::vector<iqEntry> created = drain();
    EXPECT_EQ(created.size(), 1u);
    for (iqEntry& e : created) {
      EXPECT_EQ(e.msgCode, TLSGMSG_CREATE_CNXN);
      fpframe_processIQEvent(&e, gd);
    }
    skipCommands();
    return drain();
  }
  tlscContext_t* client(uint32_t session = kSession) {
    // Null once the session is gone. upstream is untyped, and the cast holds because the sessions
    // opened here have a TLS client on top of the record engine.
    tlsgContext_t* glue = t.context(session);
    return glue != nullptr ? static_cast<tlscContext_t*>(glue->upstream) : nullptr;
  }
  // The question "cv" (this process) was sent, if one comes within `ms`.
  static ose::SIGNAL* takeCvQuestion(ose::OSTIME ms = 2000) {
    // An OSE selection list begins with the count of the signal numbers that follow, here one. The
    // caller owns the signal returned, or gets null when `ms` has passed.
    static const ose::SIGSELECT kQuestion[] = {1, appmgr::kCvVerifyRequest};
    return ose::receive_w_tmo(ms, kQuestion);
  }
  // The server's key as the verifier gives it: modulus and exponent,
  // each big-endian (the device's layout has them in 8-byte words, the
  // least significant first).
  Bytes verifierKey() const {
    // The words are taken from last to first, the eight bytes within each copied as they are. For
    // the 1024-bit key pub has 256 bytes and half is 128: modulus bytes 120 to 127 come first and
    // 0 to 7 last, then the exponent's likewise. half must be a multiple of 8, or `at` would wrap
    // below zero.
    const size_t half = key.pub.size() / 2;
    Bytes out;
    for (const size_t start : {size_t{0}, half})
      for (size_t at = half; at > 0; at -= 8)
        out.insert(out.end(), key.pub.begin() + start + at - 8, key.pub.begin() + start + at);
    return out;
  }
  // "cv" answers `question` (freed) with `result` and `key`, the answer
  // handed to the fast path's frame as its dispatcher does; what the
  // context then posted.
  std::vector<iqEntry> answerCv(ose::SIGNAL* question, uint32_t result, const Bytes& key) {
    ose::SIGNAL* answer = ose::alloc(ose::OSBUFSIZE(appmgr::kCvOffKey + key.size()), appmgr::kCvVerifyAnswer);
    // Engine type, stamps and context pointer tell the frame which context the answer is for, so
    // they are echoed unchanged, and before the question is freed.
    for (const uint32_t at :
         {appmgr::kCvOffEngineType, appmgr::kCvOffStamp1, appmgr::kCvOffStamp2, appmgr::kCvOffContext})
      ose::put32(answer, at, ose::get32(question, at));
    ose::free_buf(&question);
    ose::put32(answer, appmgr::kCvOffResult, result);
    ose::put32(answer, appmgr::kCvOffKeyLength, uint32_t(key.size()));
    std::memcpy(reinterpret_cast<uint8_t*>(answer) + appmgr::kCvOffKey, key.data(), key.size());
    // The answer is sent to this process and received back, so the frame gets a signal that has
    // passed through the kernel like a real one.
    ose::send(&answer, ose::current_process());
    static const ose::SIGSELECT kAnswer[] = {1, appmgr::kCvVerifyAnswer};
    ose::SIGNAL* got = ose::receive_w_tmo(2000, kAnswer);
    EXPECT_NE(got, nullptr);
    // A return of 0 means the frame did not keep the signal, so it is freed here; otherwise it is
    // no longer this code's to free.
    if (got != nullptr && fpframe_processSignalEvent(got, gd) == 0) ose::free_buf(&got);
    return drain();
  }
  // Opened and answered up to the Certificate, the ServerHello ending with
  // `serverExtensions`: the question to "cv".
  ose::SIGNAL* toCv(uint32_t session = kSession, const Bytes& chain = kChain, const Bytes& serverExtensions = {}) {
    // The counts follow the flow control: the ServerHello brings one receive for the next record,
    // the Certificate none, because the context asks for nothing more until the verdict is there.
    EXPECT_EQ(open(session).size(), 2u);
    EXPECT_EQ(later(serverHello(0x0301, kServerSid, 47, 0, serverExtensions), false, false, session).size(), 1u);
    EXPECT_TRUE(later(handshake(11, chain), false, false, session).empty());
    return takeCvQuestion();
  }
  // Up to the ServerHelloDone, "cv" accepting the certificate.
  void toServerHelloDone(uint32_t session = kSession, const Bytes& serverExtensions = {}) {
    ose::SIGNAL* question = toCv(session, kChain, serverExtensions);
    EXPECT_NE(question, nullptr);
    if (question != nullptr) {
      EXPECT_EQ(answerCv(question, 0, verifierKey()).size(), 1u);
    }
  }
  // Up to the server's Finished: the key exchange and the client's
  // Finished sent, and the wait for the server's.
  std::vector<iqEntry> toServerFinished(uint32_t session = kSession, const Bytes& serverExtensions = {}) {
    // Two device calls are completed in turn, the RSA encryption of the pre-master secret and then
    // the key derivation. After both, three entries are there: the key exchange, the Finished and
    // the receive for the server's Finished.
    toServerHelloDone(session, serverExtensions);
    EXPECT_TRUE(later(kShd, false, false, session).empty());
    tlscContext_t* ctx = client(session);
    completeCall(*this, ctx);
    completeCall(*this, ctx);
    std::vector<iqEntry> sent = drain();
    EXPECT_EQ(sent.size(), 3u);
    return sent;
  }
};

void in_client(const std::function<void(Client&)>& body) {
  // The client is built inside the world and destroyed before the world ends, as its destructor
  // still uses the world's tables.
  in_tls_world([&](TlsWorld& t) {
    Client c(t);
    body(c);
  });
}

TEST_F(TlsClient, AFullHandshakeAgainstAServerEndsWithTheBulkContextOnTheHifnAndTheSessionCached) {
  in_client([](Client& c) {
    c.bringUpHifn();
    const auto opened = c.open();
    ASSERT_EQ(opened.size(), 2u);
    // Kept for the transcript: both Finished messages are computed over the hello's exact bytes.
    const Bytes hello = SentHandshake(opened[0]).bytes;
    EXPECT_EQ(opened[1].msgCode, TLSGMSG_RECEIVE);
    tlscContext_t* ctx = c.client();
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(ctx->realSvcHdl, kRs) << "bound to its real service";
    EXPECT_EQ(ctx->state, TLSC_WF_SRV_HELLO);
    EXPECT_EQ(c.rs->sslStats[SslStats::currentConnections], 1u);

    const Bytes serverHelloRecord = serverHello(0x0301, kServerSid, 47, 0);
    EXPECT_EQ(c.later(serverHelloRecord).size(), 1u);
    EXPECT_EQ(ctx->state, TLSC_WF_CERT);
    const Bytes certificate = handshake(11, kChain);
    EXPECT_TRUE(c.later(certificate).empty());
    EXPECT_EQ(ctx->state, TLSC_WF_OSE_SIGNAL);

    // The question to "cv": the context's stamps and address, the chain,
    // the trust data.
    ose::SIGNAL* question = Client::takeCvQuestion();
    ASSERT_NE(question, nullptr);
    // The chain starts at offset 44 with the trust data straight behind it; the signal's size is
    // 48 more than the two together.
    EXPECT_EQ(ose::sigsize(&question), 48 + kChain.size() + kTrust.size());
    const std::vector<uint32_t> words = {ose::get32(question, 4),  ose::get32(question, 8),  ose::get32(question, 16),
                                         ose::get32(question, 20), ose::get32(question, 24), ose::get32(question, 28),
                                         ose::get32(question, 36), ose::get32(question, 40)};
    // The creation time goes out in two halves, the high word first, next to the context's
    // address. The address alone would not do, as a later connection may be given the same
    // context.
    EXPECT_EQ(words, (std::vector<uint32_t>{1, 2, uint32_t(ctx->creationTime >> 32), uint32_t(ctx->creationTime),
                                            ose::toWord32(ctx), 7, uint32_t(kChain.size()), uint32_t(kTrust.size())}));
    EXPECT_EQ(ose::get16(question, 34), 2u) << "two certificates";
    const auto* data = reinterpret_cast<const uint8_t*>(question) + 44;
    EXPECT_EQ(Bytes(data, data + kChain.size() + kTrust.size()), cat({kChain, kTrust}));
    EXPECT_EQ(c.ssl().certVerifyState, kCertVerifyOutstanding);
    EXPECT_EQ(c.answerCv(question, 0, c.verifierKey()).size(), 1u);
    EXPECT_EQ(ctx->state, TLSC_WF_SRV_HELLO_DONE);
    EXPECT_EQ(c.ssl().certVerifyState, kCertVerifyVerdict);
    // The cache holds the key in the device's layout again, although the verifier sent it
    // big-endian, so pub itself is the expected value.
    EXPECT_EQ(Bytes(c.ssl().certVerifyKey, c.ssl().certVerifyKey + c.ssl().certVerifyKeyLength), c.key.pub);

    // The pre-master secret encrypted under the key, the key derivation.
    EXPECT_TRUE(c.later(kShd).empty());
    EXPECT_EQ(ctx->state, TLSC_POLLING_PK_RSA);
    // The first completion ends the RSA operation and starts the key derivation, the second ends
    // that one; the states checked in between show this order.
    completeCall(c, ctx);
    EXPECT_EQ(ctx->state, TLSC_POLLING_PK);
    completeCall(c, ctx);
    const auto sent = c.drain();
    ASSERT_EQ(sent.size(), 3u);
    const SentHandshake keyExchange(sent[0]), finished(sent[1]);
    EXPECT_FALSE(keyExchange.m.changeCipherSpec);
    EXPECT_TRUE(finished.m.changeCipherSpec && finished.m.tls1Record);
    EXPECT_EQ(sent[2].msgCode, TLSGMSG_RECEIVE);
    EXPECT_EQ(ctx->state, TLSC_WF_SRV_FIN);
    // On TLS 1.0 the encrypted secret has a two-byte length in front: type 16, message length 130
    // = 2 + 128, then 0, 128, then as many bytes as the 1024-bit modulus has.
    ASSERT_EQ(keyExchange.bytes.size(), 6u + 128);
    EXPECT_EQ(Bytes(keyExchange.bytes.begin(), keyExchange.bytes.begin() + 6), (Bytes{16, 0, 0, 130, 0, 128}));
    const Bytes preMaster = c.key.openssl(EVP_PKEY_decrypt_init, EVP_PKEY_decrypt,
                                          Bytes(keyExchange.bytes.begin() + 6, keyExchange.bytes.end()));
    ASSERT_EQ(preMaster.size(), 48u);
    EXPECT_EQ(Bytes(preMaster.begin(), preMaster.begin() + 2), (Bytes{3, 1})) << "the version offered";

    // The server's side: the client's Finished checked, its own sealed.
    PeerKeys keys(preMaster, Bytes(hello.begin() + 6, hello.begin() + 38), random32(0x40));
    // The transcript holds the handshake messages in the order sent and without record headers.
    // hello and keyExchange have none to begin with; behindHeader cuts them off the others.
    keys.messages =
        cat({hello, behindHeader(serverHelloRecord), behindHeader(certificate), behindHeader(kShd), keyExchange.bytes});
    const Bytes clientFinished = keys.finished("client finished");
    EXPECT_EQ(PeerKeys::open(keys.clientMac, keys.clientKey, keys.clientIv, finished.bytes), clientFinished);
    // The server's Finished covers the client's as well, in its plain form, so that is appended
    // between the two computations.
    keys.messages = cat({keys.messages, clientFinished});
    const Bytes sealed =
        PeerKeys::seal(keys.serverMac, keys.serverKey, keys.serverIv, keys.finished("server finished"));
    // The last argument says that the server's ChangeCipherSpec came before this record; without
    // it the Finished would be an unexpected message.
    const auto done = c.later(record(22, sealed), false, true);
    ASSERT_EQ(done.size(), 1u);
    ASSERT_EQ(done[0].msgCode, TLSGMSG_RECEIVE);
    const auto receive = tlsgMsg_body<tlsgMsg_receive_t>(done[0]);
    EXPECT_TRUE(receive.hasCryptoCtx && receive.txEnable && receive.rxEnable);
    EXPECT_EQ(receive.suite, TLS_CIPHERS_RSA_WITH_AES_128_CBC_SHA);
    EXPECT_EQ(receive.proto, TLS_PROTO_TLS1);
    EXPECT_EQ(receive.peHandle, kDlePeHandle);
    EXPECT_EQ(ctx->state, TLSC_APP_DATA_PROC);
    EXPECT_FALSE(ctx->firstHandshake);
    EXPECT_EQ(c.rs->sslStats[SslStats::handshakesSuccess], 1u);
    EXPECT_EQ(c.rs->sslStats[SslStats::handshakesFailure], 0u);

    // The session cached in the service's settings with its master secret.
    const tlsResumeInfo_t& cached = c.ssl().cachedSession;
    EXPECT_TRUE(c.ssl().cachedSessionValid);
    EXPECT_EQ(cached.cipher, TLS_CIPHERS_RSA_WITH_AES_128_CBC_SHA);
    EXPECT_EQ(Bytes(cached.sessId, cached.sessId + cached.sessIdLength), kServerSid);
    // keys.master was derived here from the decrypted pre-master secret, so the comparison shows
    // that the device and OpenSSL agree, not merely that something was stored.
    EXPECT_EQ(Bytes(cached.encMs, cached.encMs + 48), keys.master);

    // The record engine writes the Finished and installs the keys.
    EXPECT_EQ(writeThrough(c, sent[1]), finished.bytes);
    // The entries run through the record engine in the order they were posted: the Finished first,
    // then the receive that installs the keys for the data phase.
    installAndRestart(c, done[0], kDlePeHandle);
    expectHifnDirections(keys.clientKey, keys.clientMac, finished.bytes, keys.serverKey, keys.serverMac, sealed);
  });
}

TEST_F(TlsClient, OnSsl3TheKeyExchangeIsTheEncryptedSecretAloneVersionedAsOffered) {
  for (const bool tls1Offered : {false, true}) {
    SCOPED_TRACE(tls1Offered ? "TLS 1.0 offered, SSL 3.0 answered" : "SSL 3.0 offered");
    in_client([tls1Offered](Client& c) {
      c.ssl().tlsv1Supported = tls1Offered;
      const auto opened = c.open();
      ASSERT_EQ(opened.size(), 2u);
      EXPECT_EQ(SentHandshake(opened[0]).version(), tls1Offered ? 0x0301 : 0x0300);
      // Suite 4 is used because an SSL 3.0 answer with suite 47 is refused, as a row of the
      // malformed messages checks.
      EXPECT_EQ(c.later(serverHello(0x0300, kServerSid, 4, 0)).size(), 1u);
      EXPECT_TRUE(c.later(handshake(11, kChain)).empty());
      ose::SIGNAL* question = Client::takeCvQuestion();
      ASSERT_NE(question, nullptr);
      EXPECT_EQ(c.answerCv(question, 0, c.verifierKey()).size(), 1u);
      EXPECT_TRUE(c.later(kShd).empty());
      tlscContext_t* ctx = c.client();
      completeCall(c, ctx);
      completeCall(c, ctx);
      const auto sent = c.drain();
      ASSERT_EQ(sent.size(), 3u);
      const SentHandshake keyExchange(sent[0]);
      EXPECT_FALSE(keyExchange.m.tls1Record) << "an SSL 3.0 record";
      ASSERT_EQ(keyExchange.bytes.size(), 4u + 128);
      EXPECT_EQ(Bytes(keyExchange.bytes.begin(), keyExchange.bytes.begin() + 4), (Bytes{16, 0, 0, 128}));
      const Bytes preMaster = c.key.openssl(EVP_PKEY_decrypt_init, EVP_PKEY_decrypt,
                                            Bytes(keyExchange.bytes.begin() + 4, keyExchange.bytes.end()));
      ASSERT_EQ(preMaster.size(), 48u);
      // The version inside the secret is the one the hello offered, not the one agreed: with TLS
      // 1.0 offered it stays 3, 1 although the connection runs SSL 3.0. A server can compare the
      // two and notice a version that was lowered on the way.
      EXPECT_EQ(Bytes(preMaster.begin(), preMaster.begin() + 2), (Bytes{3, uint8_t(tls1Offered ? 1 : 0)}))
          << "the version offered";
      EXPECT_EQ(ctx->protocol, TLS_PROTO_SSL3);
      EXPECT_EQ(ctx->state, TLSC_WF_SRV_FIN);
    });
  }
}

// A connection through the full handshake, the session cached: the master
// secret it cached.
Bytes fullHandshake(Client& c) {
  c.toServerFinished();
  tlscContext_t* ctx = c.client();
  // The server's Finished as the device expects it.
  const Bytes expected(ctx->cryptoBuf + kTlsxServerFinishedOffset,
                       ctx->cryptoBuf + kTlsxServerFinishedOffset + ctx->predServerFinishedLength);
  // The context has already worked out the sealed record it expects and keeps it in its crypto
  // buffer, so sending back those very bytes passes without any keys on this side. They are copied
  // before the delivery, which hands the buffer to the record engine.
  EXPECT_EQ(c.later(record(22, expected), false, true).size(), 1u);
  EXPECT_EQ(ctx->state, TLSC_APP_DATA_PROC);
  const tlsResumeInfo_t& cached = c.ssl().cachedSession;
  return Bytes(cached.encMs, cached.encMs + 48);
}

TEST_F(TlsClient, ACachedSessionIsResumedWithTheServersFinishedFirstOrAFullHandshakeWhenTheServerGivesAnotherId) {
  for (const bool resumed : {true, false}) {
    SCOPED_TRACE(resumed ? "the id echoed" : "a new id");
    in_client([resumed](Client& c) {
      const Bytes master = fullHandshake(c);
      // A second session is opened while the first is still up. The cached session belongs to the
      // service's settings, so both share it.
      const uint32_t session = kSession + 1;
      const auto opened = c.open(session);
      ASSERT_EQ(opened.size(), 2u);
      const Bytes hello = SentHandshake(opened[0]).bytes;
      EXPECT_EQ(SentHandshake(opened[0]).sessionId(), kServerSid);
      tlscContext_t* ctx = c.client(session);
      EXPECT_TRUE(ctx->resuming);
      const Bytes otherSid = random32(0xA0);
      // The id alone decides here: the one offered means resumption, another one a full handshake,
      // with the new id taken over into resumeInfo.
      const Bytes answer = serverHello(0x0301, resumed ? kServerSid : otherSid, 47, 0);
      EXPECT_EQ(c.later(answer, false, false, session).size(), 1u);
      if (!resumed) {
        EXPECT_FALSE(ctx->resuming);
        EXPECT_EQ(ctx->state, TLSC_WF_CERT) << "a full handshake";
        EXPECT_EQ(Bytes(ctx->resumeInfo.sessId, ctx->resumeInfo.sessId + ctx->resumeInfo.sessIdLength), otherSid);
        // One entry and not none as in toCv: the first connection's verdict is in the cache, so
        // the next message is asked for at once.
        EXPECT_EQ(c.later(handshake(11, kChain), false, false, session).size(), 1u);
        EXPECT_EQ(Client::takeCvQuestion(200), nullptr) << "the verdict cached";
        EXPECT_EQ(ctx->state, TLSC_WF_SRV_HELLO_DONE);
        return;
      }
      EXPECT_EQ(ctx->state, TLSC_WF_RSM_SRV_FIN);
      // The old master secret with the new randoms gives new keys, so neither a certificate nor a
      // key exchange is needed.
      PeerKeys keys(PeerKeys::FromMaster{}, master, Bytes(hello.begin() + 6, hello.begin() + 38), random32(0x40));
      // In an abbreviated handshake the two hellos are all that precedes the server's Finished.
      keys.messages = cat({hello, behindHeader(answer)});
      const Bytes serverFinished = keys.finished("server finished");
      const Bytes sealed = PeerKeys::seal(keys.serverMac, keys.serverKey, keys.serverIv, serverFinished);
      // Nothing is posted yet, because the keys to check this record are still being derived. One
      // device call is enough here, as there is no RSA operation.
      EXPECT_TRUE(c.later(record(22, sealed), false, true, session).empty());
      EXPECT_EQ(ctx->state, TLSC_POLLING_PK);
      completeCall(c, ctx);
      const auto ended = c.drain();
      // The client's Finished is the last message of a resumed handshake, so it is posted together
      // with the receive that carries the keys.
      ASSERT_EQ(ended.size(), 2u);
      const SentHandshake finished(ended[0]);
      EXPECT_TRUE(finished.m.changeCipherSpec);
      // The order is the reverse of a full handshake: here the client's Finished covers the
      // server's.
      keys.messages = cat({keys.messages, serverFinished});
      EXPECT_EQ(PeerKeys::open(keys.clientMac, keys.clientKey, keys.clientIv, finished.bytes),
                keys.finished("client finished"));
      ASSERT_EQ(ended[1].msgCode, TLSGMSG_RECEIVE);
      EXPECT_TRUE(tlsgMsg_body<tlsgMsg_receive_t>(ended[1]).hasCryptoCtx);
      EXPECT_EQ(ctx->state, TLSC_APP_DATA_PROC);
      EXPECT_EQ(c.rs->sslStats[SslStats::handshakesSuccess], 2u);
    });
  }
}

TEST_F(TlsClient, TheVerifiersVerdictIsTakenAndKeptForTheSameCertificate) {
  // A verdict is cached whatever it says, a refusal too. A key of an unusable size leaves the
  // cache empty instead, so the next connection asks again. The sizes show the limits: 40 is too
  // short, 520 too long and 200 = 12 x 16 + 8 misses the 16-byte step, while 256 passes.
  const struct {
    const char* name;
    uint32_t result;
    size_t keyBytes;                // 0: the server's key
    std::optional<uint32_t> alert;  // none: the ServerHelloDone awaited
    uint32_t cacheState;
  } cases[] = {
      {"accepted", 0, 0, std::nullopt, kCertVerifyVerdict},
      {"a 1024-bit modulus and its exponent", 0, 256, std::nullopt, kCertVerifyVerdict},
      {"expired", 108, 0, TLS_ALERT_CERTIFICATE_EXPIRED, kCertVerifyVerdict},
      {"not yet valid", 109, 0, TLS_ALERT_CERTIFICATE_EXPIRED, kCertVerifyVerdict},
      {"refused", 1, 0, TLS_ALERT_BAD_CERTIFICATE, kCertVerifyVerdict},
      {"a key of 40 bytes", 0, 40, TLS_ALERT_ILLEGAL_PARAMETER, kCertVerifyEmpty},
      {"a key of 520 bytes", 0, 520, TLS_ALERT_ILLEGAL_PARAMETER, kCertVerifyEmpty},
      {"a key of no 16-byte steps", 0, 200, TLS_ALERT_ILLEGAL_PARAMETER, kCertVerifyEmpty},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    in_client([&c](Client& client) {
      ose::SIGNAL* question = client.toCv();
      ASSERT_NE(question, nullptr);
      // Other sizes are filled with 0x11. That the row with 256 such bytes is accepted shows that
      // only the key's size is examined at this point.
      const Bytes key = c.keyBytes == 0 ? client.verifierKey() : Bytes(c.keyBytes, 0x11);
      const auto posted = client.answerCv(question, c.result, key);
      EXPECT_EQ(client.ssl().certVerifyState, c.cacheState);
      if (!c.alert) {
        ASSERT_EQ(posted.size(), 1u);
        EXPECT_EQ(posted[0].msgCode, TLSGMSG_RECEIVE);
        EXPECT_EQ(client.client()->state, TLSC_WF_SRV_HELLO_DONE);
        EXPECT_EQ(client.client()->pubkeyLength, key.size());
        return;
      }
      EXPECT_EQ(fatalAlert(posted), *c.alert);
      EXPECT_EQ(client.gd->sslBuffers.bufsInUse, 0u);
      EXPECT_EQ(client.rs->sslStats[SslStats::handshakesFailure], 1u);
      // Only a cached verdict can be tried on later connections, so the rows with an unusable key
      // stop here.
      if (c.cacheState != kCertVerifyVerdict) return;
      // A later connection with the same certificate ends alike without a
      // question; one with another certificate asks.
      EXPECT_EQ(client.open(kSession + 1).size(), 2u);
      EXPECT_EQ(client.later(serverHello(0x0301, {}, 47, 0), false, false, kSession + 1).size(), 1u);
      // The Certificate brings the alert directly, the cached refusal being applied without the
      // verifier.
      EXPECT_EQ(fatalAlert(client.later(handshake(11, kChain), false, false, kSession + 1)), *c.alert);
      EXPECT_EQ(Client::takeCvQuestion(200), nullptr);
      ose::SIGNAL* again = client.toCv(kSession + 2, certificateList({Bytes(64, 0xD0)}));
      EXPECT_NE(again, nullptr) << "another certificate is asked about";
      if (again != nullptr) ose::free_buf(&again);
    });
  }
}

TEST_F(TlsClient, ConnectionsWaitingForTheVerifierEndWhenItIsGoneAndAskTheNextWhenReplaced) {
  for (const bool replaced : {false, true}) {
    SCOPED_TRACE(replaced ? "replaced" : "gone");
    in_client([replaced](Client& c) {
      ose::SIGNAL* question = c.toCv();
      ASSERT_NE(question, nullptr);
      ose::free_buf(&question);  // never answered
      // A second connection with the same certificate waits on the first's question.
      EXPECT_EQ(c.open(kSession + 1).size(), 2u);
      EXPECT_EQ(c.later(serverHello(0x0301, {}, 47, 0), false, false, kSession + 1).size(), 1u);
      EXPECT_TRUE(c.later(handshake(11, kChain), false, false, kSession + 1).empty());
      tlscContext_t* second = c.client(kSession + 1);
      // The second connection sends no question of its own, since one for the same certificate is
      // already out; it looks at the cache again whenever its timer fires.
      EXPECT_EQ(second->state, TLSC_POLLING_CV_RESPONSE);
      fireTimer(c.gd, second);
      EXPECT_EQ(second->state, TLSC_POLLING_CV_RESPONSE) << "still asked";
      const uint32_t inUse = c.gd->tlsContexts.inUse();
      // The peer entry is changed before the loss is reported. The connection that asked ends in
      // both cases: its question went to the old process, and a new one knows nothing of it.
      c.gd->peers[SCPISUP_CV].process = replaced ? ose::current_process() : 0;
      tlsc_verifierLost(c.gd);
      EXPECT_EQ(fatalAlert(c.drain()), TLS_ALERT_INTERNAL_ERROR) << "the first connection ends";
      EXPECT_EQ(c.gd->tlsContexts.inUse(), inUse - 1) << "its context given back";
      EXPECT_EQ(c.ssl().certVerifyState, kCertVerifyEmpty);
      // This time the poll finds the cache empty, so the waiting connection has to ask for itself.
      // With no process to ask it ends; with a new one it sends its question and waits for the
      // signal.
      fireTimer(c.gd, second);
      if (!replaced) {
        EXPECT_EQ(fatalAlert(c.drain()), TLS_ALERT_INTERNAL_ERROR) << "no verifier to ask";
        EXPECT_EQ(c.ssl().certVerifyState, kCertVerifyEmpty);
        return;
      }
      EXPECT_EQ(second->state, TLSC_WF_OSE_SIGNAL);
      ose::SIGNAL* next = Client::takeCvQuestion();
      ASSERT_NE(next, nullptr) << "the next verifier asked";
      EXPECT_EQ(c.answerCv(next, 0, c.verifierKey()).size(), 1u);
      EXPECT_EQ(second->state, TLSC_WF_SRV_HELLO_DONE);
    });
  }
}

TEST_F(TlsClient, AConnectionThatEndsWhileTheVerifierHasItsQuestionLeavesTheCacheEmpty) {
  // Each event ends the connection by a different path, and each path has to undo the same things
  // in the service's cache: the outstanding mark and the waiter. A mark left behind would keep
  // later connections polling for an answer that no context takes.
  const struct {
    const char* name;
    std::function<std::vector<iqEntry>(Client&)> event;  // what the context then posted
    uint32_t alert;
  } cases[] = {
      {"the record engine's close request",
       [](Client& c) {
         const tlsgMsg_txCloseRqst closing{TLSG_ERR_SRP, SSLOBJ_PARTIALRECORD};
         iqEntry e;
         e.dst = c.client();
         e.src = c.t.context();
         e.msgCode = TLSGMSG_TX_CLOSE_RQST;
         std::memcpy(e.body, &closing, sizeof closing);
         fpframe_processIQEvent(&e, c.gd);
         return c.drain();
       },
       TLS_ALERT_DECODE_ERROR},
      {"a record", [](Client& c) { return c.later(kShd); }, TLS_ALERT_UNEXPECTED_MESSAGE},
      {"another signal for the context",
       [](Client& c) {
         tlscContext_t* ctx = c.client();
         // The signal is addressed like an answer, with engine type, creation time and context
         // pointer in the question's places. It therefore reaches the context, but under a number
         // that the waiting state does not expect.
         ose::SIGNAL* stray = ose::alloc(28, kFpContextSignal);
         ose::put32(stray, 8, XTTE_TLSC);
         ose::put32(stray, 16, uint32_t(ctx->creationTime >> 32));
         ose::put32(stray, 20, uint32_t(ctx->creationTime));
         ose::put32(stray, 24, ose::toWord32(ctx));
         if (fpframe_processSignalEvent(stray, c.gd) == 0) ose::free_buf(&stray);
         return c.drain();
       },
       TLS_ALERT_INTERNAL_ERROR},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    in_client([&k](Client& c) {
      ose::SIGNAL* question = c.toCv();
      ASSERT_NE(question, nullptr);
      const uint32_t inUse = c.gd->tlsContexts.inUse();
      EXPECT_EQ(fatalAlert(k.event(c)), k.alert);
      EXPECT_EQ(c.gd->tlsContexts.inUse(), inUse - 1) << "the client's context given back";
      EXPECT_EQ(c.ssl().certVerifyState, kCertVerifyEmpty) << "the next connection asks";
      // The context has gone back to its pool, so the cache may not go on pointing to it.
      EXPECT_EQ(c.ssl().certVerifyWaiter, nullptr);
      // Its answer, come late, reaches no context.
      EXPECT_TRUE(c.answerCv(question, 0, c.verifierKey()).empty());
      EXPECT_EQ(c.ssl().certVerifyState, kCertVerifyEmpty);
    });
  }
}

TEST_F(TlsClient, AQuestionOvertakenByChangedSettingsEndsItsConnectionWhenTheNextIsAsked) {
  in_client([](Client& c) {
    ose::SIGNAL* first = c.toCv();
    ASSERT_NE(first, nullptr);
    ose::free_buf(&first);
    // The certificate settings change as the configuration does it.
    ++c.rs->certGeneration;
    // Emptying the state leaves the waiter in place, with the first connection still waiting for
    // its answer. The next question has to find it and end it.
    c.ssl().certVerifyState = kCertVerifyEmpty;
    const uint32_t inUse = c.gd->tlsContexts.inUse();
    EXPECT_EQ(c.open(kSession + 1).size(), 2u);
    EXPECT_EQ(c.later(serverHello(0x0301, {}, 47, 0), false, false, kSession + 1).size(), 1u);
    // The cache has room for one waiter, and asking anew makes that the second connection. The
    // single entry posted is the first one's alert; the second posts nothing while it waits.
    const auto posted = c.later(handshake(11, kChain), false, false, kSession + 1);
    EXPECT_EQ(fatalAlert(posted), TLS_ALERT_USER_CANCELED) << "the first connection";
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].dst, c.t.context(kSession));
    // Two contexts are added, the record engine's and the client's of the second session, and one
    // is given back: inUse + 2 - 1.
    EXPECT_EQ(c.gd->tlsContexts.inUse(), inUse + 1) << "the second's two contexts, the first client's given back";
    EXPECT_EQ(c.ssl().certVerifyWaiter, c.client(kSession + 1));
    EXPECT_EQ(c.ssl().certVerifyState, kCertVerifyOutstanding);
    ose::SIGNAL* second = Client::takeCvQuestion();
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(c.answerCv(second, 0, c.verifierKey()).size(), 1u);
    EXPECT_EQ(c.client(kSession + 1)->state, TLSC_WF_SRV_HELLO_DONE);
  });
}

TEST_F(TlsClient, AnAnswerTheCacheNoLongerAwaitsEndsTheConnectionWithInternalError) {
  in_client([](Client& c) {
    ose::SIGNAL* question = c.toCv();
    ASSERT_NE(question, nullptr);
    // The context still waits while the cache has forgotten the question. The answer thus finds
    // its context, but its verdict can no longer be tied to a certificate.
    c.ssl().certVerifyState = kCertVerifyEmpty;
    EXPECT_EQ(fatalAlert(c.answerCv(question, 0, c.verifierKey())), TLS_ALERT_INTERNAL_ERROR);
    EXPECT_EQ(c.ssl().certVerifyState, kCertVerifyEmpty) << "no verdict taken from it";
    EXPECT_EQ(c.ssl().certVerifyWaiter, nullptr);
  });
}

TEST_F(TlsClient, AResumedSessionAnsweredWithAnotherSuiteIsAHandshakeFailure) {
  in_client([](Client& c) {
    // The cache is filled by hand in place of a first handshake. The master secret can stay unset,
    // as the connection ends at the ServerHello, before any keys are derived.
    tlsResumeInfo_t& cached = c.ssl().cachedSession;
    cached.cipher = TLS_CIPHERS_RSA_WITH_AES_128_CBC_SHA;
    cached.sessIdLength = uint8_t(kServerSid.size());
    std::memcpy(cached.sessId, kServerSid.data(), kServerSid.size());
    c.ssl().cachedSessionValid = 1;
    EXPECT_EQ(c.open().size(), 2u);
    EXPECT_TRUE(c.client()->resuming);
    // Suite 10 is among those offered, so what is refused is its mismatch with the cached 47 under
    // an echoed id.
    EXPECT_EQ(fatalAlert(c.later(serverHello(0x0301, kServerSid, 10, 0))), TLS_ALERT_HANDSHAKE_FAILURE);
    EXPECT_FALSE(c.ssl().cachedSessionValid) << "the session not offered again";
  });
}

TEST_F(TlsClient, TheServersMalformedOrUnexpectedMessagesEndTheConnectionWithTheirAlertAndLeaveNothing) {
  // The stage names the message awaited when the bad record arrives; good messages first take the
  // handshake that far.
  enum Stage { kHello, kCertificate, kHelloDone, kFinished };
  const struct {
    const char* name;
    Stage stage;
    Bytes record;
    uint32_t alert;
    // Delivers the record as one that came behind a ChangeCipherSpec. The three Finished rows use
    // it to tell a missing ChangeCipherSpec from a wrong length (32 bytes) and from wrong contents
    // (48 bytes).
    bool ccs = false;
    // Changes the settings before the session opens. The row about changed settings has an empty
    // function here, because its change must come later and is made by the loop, which knows the
    // row by its name.
    std::function<void(scpitable_RsSslBlock&)> configure = nullptr;
  } cases[] = {
      {"a Certificate first", kHello, handshake(11, kChain), TLS_ALERT_UNEXPECTED_MESSAGE},
      {"an alert", kHello, record(21, {2, 40}), TLS_ALERT_UNEXPECTED_MESSAGE},
      {"a ChangeCipherSpec", kHello, record(20, {1}), TLS_ALERT_UNEXPECTED_MESSAGE},
      {"a handshake record without its type", kHello, record(22, {}), TLS_ALERT_DECODE_ERROR},
      {"a ServerHello cut short", kHello, handshake(2, {3, 1, 0x40, 0x41}), TLS_ALERT_DECODE_ERROR},
      {"a session id of 33 bytes", kHello, serverHello(0x0301, Bytes(33, 1), 47, 0), TLS_ALERT_ILLEGAL_PARAMETER},
      {"a byte behind the ServerHello", kHello, serverHello(0x0301, {}, 47, 0, {0}), TLS_ALERT_DECODE_ERROR},
      {"TLS 1.1", kHello, serverHello(0x0302, {}, 47, 0), TLS_ALERT_HANDSHAKE_FAILURE},
      {"TLS 1.0 with TLSv1 supp off", kHello, serverHello(0x0301, {}, 4, 0), TLS_ALERT_HANDSHAKE_FAILURE, false,
       [](scpitable_RsSslBlock& s) { s.tlsv1Supported = 0; }},
      {"SSL 3.0 with SSLv3 supp off", kHello, serverHello(0x0300, {}, 4, 0), TLS_ALERT_PROTOCOL_VERSION, false,
       [](scpitable_RsSslBlock& s) { s.sslv3Supported = 0; }},
      {"SSL 3.0 with suite 47", kHello, serverHello(0x0300, {}, 47, 0), TLS_ALERT_HANDSHAKE_FAILURE},
      {"a suite not offered", kHello, serverHello(0x0301, {}, 5, 0), TLS_ALERT_HANDSHAKE_FAILURE},
      {"a compression method", kHello, serverHello(0x0301, {}, 47, 1), TLS_ALERT_HANDSHAKE_FAILURE},
      {"the settings changed meanwhile", kHello, serverHello(0x0301, {}, 47, 0), TLS_ALERT_USER_CANCELED, false,
       [](scpitable_RsSslBlock&) {}},
      {"an empty certificate list", kCertificate, handshake(11, u24(0)), TLS_ALERT_BAD_CERTIFICATE},
      {"a certificate of no bytes", kCertificate, handshake(11, cat({u24(3), u24(0)})), TLS_ALERT_DECODE_ERROR},
      {"a list length not the message's", kCertificate, handshake(11, cat({u24(9), u24(3), {1, 2, 3}})),
       TLS_ALERT_DECODE_ERROR},
      {"a ServerHelloDone", kCertificate, kShd, TLS_ALERT_UNEXPECTED_MESSAGE},
      {"a record shorter than its header", kCertificate, {22, 3, 1, 0}, TLS_ALERT_ILLEGAL_PARAMETER},
      {"not the configured certificate", kCertificate, handshake(11, kChain), TLS_ALERT_BAD_CERTIFICATE, false,
       [](scpitable_RsSslBlock& s) { s.certType = 1; }},
      {"a CertificateRequest", kHelloDone, handshake(13, {1, 1, 0, 0}), TLS_ALERT_UNEXPECTED_MESSAGE},
      {"a ServerKeyExchange", kHelloDone, handshake(12, Bytes(8, 1)), TLS_ALERT_UNEXPECTED_MESSAGE},
      {"a ServerHelloDone with a body", kHelloDone, handshake(14, {0}), TLS_ALERT_DECODE_ERROR},
      {"a Finished without its ChangeCipherSpec", kFinished, record(22, Bytes(48, 1)), TLS_ALERT_UNEXPECTED_MESSAGE},
      {"a Finished of another length", kFinished, record(22, Bytes(32, 1)), TLS_ALERT_DECRYPT_ERROR, true},
      {"a wrong Finished", kFinished, record(22, Bytes(48, 1)), TLS_ALERT_DECRYPT_ERROR, true},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    in_client([&k](Client& c) {
      // The SRP here answers with buffers of its own, never with those
      // posted: what is in use at the end is what was posted meanwhile.
      const uint32_t base = c.gd->srpGorBuffers.bufsInUse;
      const bool settingsChange = std::string(k.name) == "the settings changed meanwhile";
      if (k.configure && !settingsChange) k.configure(c.ssl());
      if (k.stage == kHello) {
        EXPECT_EQ(c.open().size(), 2u);
      } else if (k.stage == kCertificate) {
        EXPECT_EQ(c.open().size(), 2u);
        EXPECT_EQ(c.later(serverHello(0x0301, {}, 47, 0)).size(), 1u);
      } else if (k.stage == kHelloDone) {
        c.toServerHelloDone();
      } else {
        c.toServerFinished();
      }
      // The change falls between the hello, which noted the generation, and the answer. Made
      // before the hello, it would only have been noted as the current number.
      if (settingsChange) ++c.rs->certGeneration;
      const auto posted = c.later(k.record, false, k.ccs);
      EXPECT_EQ(fatalAlert(posted), k.alert);
      // The one context left is the record engine's, which still has to deliver the alert.
      EXPECT_EQ(c.gd->tlsContexts.inUse(), 1u) << "the client's context given back";
      EXPECT_EQ(c.gd->sslBuffers.bufsInUse, 0u) << "its crypto buffer too";
      EXPECT_EQ(c.rs->sslStats[SslStats::handshakesFailure], 1u);
      EXPECT_EQ(c.rs->sslStats[SslStats::currentConnections], 0u);
      // The rows end at different points, with the cache empty or with a verdict in it, so the
      // check is only that no question is left open.
      EXPECT_NE(c.ssl().certVerifyState, kCertVerifyOutstanding);
      // The record engine ends the session once the server has the alert:
      // every record given back.
      uint32_t reposted = 0;
      // The entries were drained for inspection and are now given to the frame after all, so that
      // the record engine sends the alert. Each is copied, because the frame takes a pointer to a
      // modifiable entry.
      for (iqEntry e : posted) fpframe_processIQEvent(&e, c.gd);
      settle(c, reposted);
      // Where the session is still up, a last record from the server's side closes it; the counts
      // below hold only once it is gone.
      if (c.t.context() != nullptr) {
        SrpGor fin;
        fin.first = false;
        fin.last = true;
        fin.sessStat = 3;
        c.t.deliver(fin);
        settle(c, reposted);
      }
      EXPECT_EQ(c.t.context(), nullptr) << "the session ended";
      EXPECT_EQ(c.gd->tlsContexts.inUse(), 0u);
      // Buffers posted for further records stay in use and are added to the base; any other rise
      // would be a record that was not given back.
      EXPECT_EQ(c.gd->srpGorBuffers.bufsInUse, base + c.gocsPosted + reposted)
          << "every record's buffer given back or posted again";
    });
  }
}

// The cache holds a certificate of up to 3072 bytes; the test's SRP buffers
// are smaller, so the certificate is handed to the question itself.
TEST_F(TlsClient, ACertificateAboveTheCachesSizeIsNotAskedAboutAndEndsWithInternalError) {
  for (const uint32_t length : {3072u, 3073u}) {
    SCOPED_TRACE(length);
    in_client([length](Client& c) {
      EXPECT_EQ(c.open().size(), 2u);
      EXPECT_EQ(c.later(serverHello(0x0301, {}, 47, 0)).size(), 1u);
      // For 3072 bytes the list length is 3069 and the certificate's 3066, followed by as many
      // bytes. 3073 goes one byte above the limit.
      const Bytes data = cat({u24(length - 3), u24(length - 6), Bytes(length - 6, 0xE1)});
      TlsCertificate certificate;
      // The structure only points into data, which therefore has to outlive the call to
      // tlsc_callCv.
      certificate.data = data.data();
      certificate.length = length;
      certificate.count = 1;
      const bool asked = tlsc_callCv(c.client(), c.gd, certificate);
      // A question that should come gets up to two seconds; that none comes is judged after 200
      // ms, to keep the test short.
      ose::SIGNAL* question = Client::takeCvQuestion(length == 3072 ? 2000 : 200);
      if (length == 3072) {
        EXPECT_TRUE(asked);
        ASSERT_NE(question, nullptr);
        EXPECT_EQ(ose::get32(question, 36), 3072u);
        ose::free_buf(&question);
        EXPECT_EQ(c.ssl().certVerifyState, kCertVerifyOutstanding);
        return;
      }
      EXPECT_FALSE(asked);
      EXPECT_EQ(question, nullptr);
      EXPECT_EQ(fatalAlert(c.drain()), TLS_ALERT_INTERNAL_ERROR);
      // No question went out, so the cache may not be marked as outstanding: later connections
      // would wait for nothing.
      EXPECT_EQ(c.ssl().certVerifyState, kCertVerifyEmpty);
    });
  }
}

TEST_F(TlsClient, AHelloRequestIsRefusedWithoutRenegSuppOrFromAServerSilentOnRenegotiationInfo) {
  const struct {
    const char* name;
    bool renegSupported;
    Bytes record;
  } cases[] = {
      {"without Reneg supp", false, handshake(0, {})},
      {"with Reneg supp, the server silent on renegotiation_info", true, handshake(0, {})},
      {"with a body", true, handshake(0, {1})},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    in_client([&k](Client& c) {
      // The ServerHello in fullHandshake has no extensions, so this server is silent on
      // renegotiation_info. The setting alone is then not enough for a renegotiation.
      fullHandshake(c);
      c.ssl().renegSupported = k.renegSupported;
      tlscContext_t* ctx = c.client();
      const auto posted = c.later(k.record);
      // An empty HelloRequest takes 9 bytes, 5 of record header and 4 of handshake header.
      // Anything longer has a body, which is a fatal decode error and not a refusal that keeps the
      // connection.
      if (k.record.size() > 9) {
        EXPECT_EQ(fatalAlert(posted), TLS_ALERT_DECODE_ERROR);
        return;
      }
      ASSERT_EQ(posted.size(), 1u);
      ASSERT_EQ(posted[0].msgCode, TLSGMSG_SEND_ALERT);
      const tlsAlert alert = tlsgMsg_body<tlsgMsg_sendAlert>(posted[0]).alert;
      EXPECT_EQ(alert.level, kTlsAlertWarning);
      EXPECT_EQ(alert.description, TLS_ALERT_NO_RENEGOTIATION);
      EXPECT_EQ(ctx->state, TLSC_APP_DATA_PROC) << "the connection kept";
    });
  }
}

// A ServerHello's extension list holding renegotiation_info with `data`.
Bytes renegotiationInfo(const Bytes& data) {
  // The data has a one-byte length of its own inside the extension, hence the + 1. Without data
  // the entry is ff 01 00 01 00, and the list's length 00 05 goes in front.
  const Bytes entry = cat({u16(0xFF01), u16(uint32_t(data.size() + 1)), {uint8_t(data.size())}, data});
  return cat({u16(uint32_t(entry.size())), entry});
}

// A ClientHello's suites and what follows its compression methods.
struct HelloTail {
  Bytes suites, extensions;
  explicit HelloTail(const Bytes& hello) {
    // Byte 38, behind the 4-byte header, the version and the random, is the id's length. With an
    // empty id the suites' length is therefore at 39 and the suites start at 41.
    size_t at = 39 + hello[38];
    const size_t n = size_t(hello[at] << 8 | hello[at + 1]);
    suites.assign(hello.begin() + long(at) + 2, hello.begin() + long(at + 2 + n));
    at += 2 + n;
    // Steps over the count of compression methods and the methods. `at` is then at the extensions,
    // or at the hello's end, which leaves extensions empty.
    at += 1 + hello[at];
    extensions.assign(hello.begin() + long(at), hello.end());
  }
};

// Both verify_data of a handshake, as the server computes them.
struct VerifyData {
  Bytes client, server;
};

// A full handshake against a server whose ServerHello ends with
// `extensions`: both verify_data.
VerifyData fullHandshakeWith(Client& c, const Bytes& extensions) {
  const auto sent = c.toServerFinished(kSession, extensions);
  tlscContext_t* ctx = c.client();
  // An empty result makes the caller's check for 12 bytes fail, so the test stops there and not on
  // missing entries here.
  if (sent.size() != 3 || ctx == nullptr) return {};
  // The hello is read from the crypto buffer, since toServerFinished does not return it, and
  // before the server's Finished is delivered, with which the buffer passes to the record engine.
  const Bytes hello(ctx->cryptoBuf + kTlsxHelloOffset, ctx->cryptoBuf + kTlsxHelloOffset + ctx->clientHelloLength);
  const Bytes keyExchange = SentHandshake(sent[0]).bytes;
  const Bytes preMaster =
      c.key.openssl(EVP_PKEY_decrypt_init, EVP_PKEY_decrypt, Bytes(keyExchange.begin() + 6, keyExchange.end()));
  PeerKeys keys(preMaster, Bytes(hello.begin() + 6, hello.begin() + 38), random32(0x40));
  // The ServerHello is built again with the arguments toCv used: the transcript must match the
  // bytes sent exactly, extensions included.
  keys.messages = cat({hello, behindHeader(serverHello(0x0301, kServerSid, 47, 0, extensions)),
                       behindHeader(handshake(11, kChain)), behindHeader(kShd), keyExchange});
  const Bytes clientFinished = keys.finished("client finished");
  keys.messages = cat({keys.messages, clientFinished});
  const Bytes serverFinished = keys.finished("server finished");
  const Bytes sealed = PeerKeys::seal(keys.serverMac, keys.serverKey, keys.serverIv, serverFinished);
  EXPECT_EQ(c.later(record(22, sealed), false, true).size(), 1u);
  EXPECT_EQ(ctx->state, TLSC_APP_DATA_PROC);
  // The first 4 bytes are the handshake header; the 12 behind them are the verify_data.
  return {Bytes(clientFinished.begin() + 4, clientFinished.end()),
          Bytes(serverFinished.begin() + 4, serverFinished.end())};
}

TEST_F(TlsClient, AServerThatAnsweredRenegotiationInfoIsRenegotiatedWithOnlyInTheSecureForm) {
  const struct {
    const char* name;
    bool serverVerifyDataRight;
    bool extension;
  } cases[] = {
      {"both verify_data answered", true, true},
      {"a wrong server verify_data", false, true},
      {"no renegotiation_info answered", true, false},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    in_client([&k](Client& c) {
      // The empty renegotiation_info in the first ServerHello is what shows that the server knows
      // the secure form.
      const VerifyData last = fullHandshakeWith(c, renegotiationInfo({}));
      ASSERT_EQ(last.client.size(), 12u);
      c.ssl().renegSupported = 1;
      tlscContext_t* ctx = c.client();
      const auto posted = c.later(handshake(0, {}));
      ASSERT_EQ(posted.size(), 2u);
      const HelloTail hello(SentHandshake(posted[0]).bytes);
      EXPECT_EQ(hello.suites, cat({u16(47), u16(10), u16(4)})) << "no signalling suite";
      // In a renegotiation the extension takes the signalling suite's place and ties the new
      // handshake to the last one.
      EXPECT_EQ(hello.extensions, renegotiationInfo(last.client)) << "the last client verify_data";
      EXPECT_TRUE(tlsgMsg_body<tlsgMsg_receive_t>(posted[1]).rxEnable) << "after the first handshake";
      EXPECT_EQ(ctx->state, TLSC_WF_SRV_HELLO);
      EXPECT_FALSE(ctx->firstHandshake);
      EXPECT_EQ(c.rs->sslStats[SslStats::currentConnections], 1u) << "counted once";

      Bytes server = last.server;
      // A single bit in the last of the 12 bytes is enough, as the whole value has to match.
      if (!k.serverVerifyDataRight) server[11] ^= 1;
      // A new session: a full handshake.
      const Bytes answer = serverHello(0x0301, random32(0xA0), 47, 0,
                                       k.extension ? renegotiationInfo(cat({last.client, server})) : Bytes{});
      const auto answered = c.later(answer);
      // Silence is refused just like a wrong value: a server that once answered the extension must
      // answer it again, or the new handshake would not be tied to the old one.
      if (k.serverVerifyDataRight && k.extension) {
        EXPECT_EQ(answered.size(), 1u);
        EXPECT_EQ(ctx->state, TLSC_WF_CERT) << "the renegotiation goes on";
      } else {
        EXPECT_EQ(fatalAlert(answered), TLS_ALERT_HANDSHAKE_FAILURE);
      }
    });
  }
}

TEST_F(TlsClient, AFirstServerHelloWithANonEmptyRenegotiationInfoIsAHandshakeFailure) {
  in_client([](Client& c) {
    ASSERT_EQ(c.open().size(), 2u);
    // 24 bytes is the length of a renegotiation's answer, twice 12. In a first handshake there is
    // no earlier verify_data to repeat, so the field has to be empty.
    EXPECT_EQ(fatalAlert(c.later(serverHello(0x0301, kServerSid, 47, 0, renegotiationInfo(Bytes(24, 7))))),
              TLS_ALERT_HANDSHAKE_FAILURE);
  });
}

}  // namespace
}  // namespace duza::test
