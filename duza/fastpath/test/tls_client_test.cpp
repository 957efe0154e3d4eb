// The TLS client handshake's ClientHello: the real service's suites in
// their order, the version its settings allow, the cached session's id only
// when it is resumed; a service gone or no crypto buffer ends the
// connection. Also the context's set-up and texts.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "duza/fastpath/fp_global_data.h"
#include "duza/fastpath/fpframe.h"
#include "duza/fastpath/scpitable.h"
#include "duza/fastpath/tls_client.h"
#include "duza/fastpath/xtte_engines.h"
#include "ose/arena.h"
#include "tls_world.h"

namespace duza::test {
namespace {

constexpr uint32_t kRs = 7;
using Bytes = std::vector<uint8_t>;

class TlsClient : public ::testing::Test {
 protected:
  // The engines' world: its general pool gives the crypto buffers.
  void run(const std::function<void()>& body) {
    in_tls_world([&](TlsWorld& world) {
      gd = world.gd;
      ASSERT_TRUE(gd->tables.allocateRSEntry(kRs));
      gd->tables.getRS(kRs)->sslBlock = new scpitable_RsSslBlock{};
      ctx = tlscContext_t{};
      initTlscContext(&ctx, gd);
      ctx.engineType = XTTE_TLSC;
      ctx.tlsgSession = &recordEngine;
      ctx.validity = kTlsxValid;
      ctx.realSvcHdl = kRs;
      for (uint8_t i = 0; i < 32; ++i) ctx.clientRand[i] = uint8_t(0xC0 + i);
      body();
      if (ctx.cryptoBuf != nullptr) gd->sslBuffers.freeBuf(ctx.cryptoBuf);
      for (void* buffer : held) gd->sslBuffers.freeBuf(buffer);
      held.clear();
      gd->tables.deallocateRSEntry(kRs);
    });
  }
  scpitable_RsSslBlock& ssl() { return *gd->tables.getRS(kRs)->sslBlock; }
  void configure(bool tlsv1, std::vector<uint32_t> ciphers) {
    ssl().tlsv1Supported = tlsv1;
    ssl().sslv3Supported = 1;
    for (uint32_t i = 0; i < kScpiCiphers; ++i) ssl().ciphers[i] = i < ciphers.size() ? ciphers[i] : kScpiCipherEnd;
  }
  void cache(uint32_t cipher, uint8_t sidLength, bool resumeSupported) {
    ssl().resumeSupported = resumeSupported;
    ssl().cachedSessionValid = 1;
    ssl().cachedSession.cipher = cipher;
    ssl().cachedSession.sessIdLength = sidLength;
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
  // The ClientHello the settings should give.
  static Bytes expectedHello(uint16_t version, const Bytes& sid, const std::vector<uint16_t>& suites) {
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
    b.push_back(1);
    b.push_back(0);
    return b;
  }
  static Bytes sid(uint8_t length) {
    Bytes b;
    for (uint8_t i = 0; i < length; ++i) b.push_back(uint8_t(0x50 + i));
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
      const auto* hello = reinterpret_cast<const uint8_t*>(uintptr_t(m.buf));
      EXPECT_EQ(Bytes(hello, hello + m.len), expected);
      EXPECT_EQ(m.tls1Record, c.version == 0x0301);
      EXPECT_FALSE(m.hasReceive || m.bothPlaces || m.releaseBuf || m.changeCipherSpec) << "nothing else set";
      EXPECT_EQ(ctx.highProtocol, c.version);
      EXPECT_EQ(ctx.protocol, c.version == 0x0301 ? TLS_PROTO_TLS1 : TLS_PROTO_SSL3);
      EXPECT_EQ(ctx.resuming, c.resuming);
      EXPECT_EQ(ctx.resumeInfo.valid, c.resuming || (c.cacheKept && c.cached->resumeSupported));
      EXPECT_EQ(ssl().cachedSessionValid != 0, c.cacheKept);
      EXPECT_EQ(ctx.settingsGeneration, 12u);
    });
  }
}

TEST_F(TlsClient, AServiceGoneOrNoCryptoBufferEndsTheConnection) {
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
      EXPECT_FALSE(tlsc_sendClientHello(&ctx, gd));
      const iqEntry e = posted();
      ASSERT_EQ(e.msgCode, TLSGMSG_ACTIVE_SHUTDOWN);
      const auto shutdown = tlsgMsg_body<tlsgMsg_activeShutdown>(e);
      EXPECT_EQ(shutdown.alert.description, c.alert);
      EXPECT_EQ(ctx.cryptoBuf, nullptr);
    });
  }
}

// Until the handshake's later steps are built, a session the box opened to
// a back-end SSL service ends at its first message, its context freed.
TEST(TlsClientUntilBuilt, ASessionTheBoxOpenedEndsWithInternalErrorAndFreesItsContext) {
  in_tls_world([](TlsWorld& t) {
    const uint32_t inUse = t.gd->tlsContexts.bufsInUse;
    SrpGor g;
    g.result = 11;
    t.deliver(g);
    tlsgContext_t* session = t.context();
    ASSERT_NE(session, nullptr);
    ASSERT_NE(session->upstream, nullptr);
    EXPECT_EQ(t.gd->tlsContexts.bufsInUse, inUse + 2) << "the record engine's context and the client's";
    const iqEntry create = t.posted();
    ASSERT_EQ(create.msgCode, TLSGMSG_CREATE_CNXN);
    fpframe_processIQEvent(&create, t.gd);
    const iqEntry shutdown = t.posted();
    ASSERT_EQ(shutdown.msgCode, TLSGMSG_ACTIVE_SHUTDOWN);
    EXPECT_EQ(shutdown.dst, session);
    const auto body = tlsgMsg_body<tlsgMsg_activeShutdown>(shutdown);
    EXPECT_TRUE(body.sendAlert);
    EXPECT_EQ(body.alert.level, 2u);
    EXPECT_EQ(body.alert.description, 80u);
    EXPECT_EQ(t.gd->tlsContexts.bufsInUse, inUse + 1) << "the client's context back in its pool";
  });
}

TEST_F(TlsClient, TheContextStartsInItsInitialStateAndNamesItsStates) {
  run([&] {
    EXPECT_EQ(ctx.state, TLSC_INIT);
    EXPECT_EQ(ctx.highProtocol, 770u);
    EXPECT_EQ(ctx.protocol, TLS_PROTO_NONE);
    EXPECT_EQ(ctx.serverHello.buf, nullptr);
    EXPECT_EQ(ctx.clientHelloLength, 0u);
    EXPECT_TRUE(ctx.firstHandshake);
  });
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
  char text[kXtteInfoTextBytes];
  EXPECT_EQ(std::string(getTlscInfoText(&ctx, text)),
            "tlsc(0000002a) state=TLSC_WF_CERT rs=7 proto=0x301 cipher=47 resuming");
}

}  // namespace
}  // namespace duza::test
