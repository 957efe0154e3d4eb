// The TLS server handshake: its choices of protocol, cipher and compression,
// and the ClientHello answered on the recording VI through the record
// engine, the nonces from the crypto model's pool.
#include "duza/fastpath/tls_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "appmgr/ddal_server.h"
#include "board/devices.h"
#include "duza/fastpath/scpitable.h"
#include "duza/fastpath/tls_crypto.h"
#include "hw/crypto/nitrox.h"
#include "hw/crypto/test_key.h"
#include "kos/ddal.h"
#include "loadmod/heap/heap.h"
#include <openssl/evp.h>
#include "ose/ose.h"
#include "tls_codec_support.h"
#include "tls_handshake_world.h"
#include "tls_world.h"

namespace duza {
namespace {

using namespace test;

// The low bits name the service: the server reads them back as ctx->virtualSvcHdl, which must
// equal kVs. One test keeps the high byte and puts 7 below it to present a record for a service
// the world does not have.
constexpr uint32_t kSrpPeHandle = 0x1B000000 | kVs;
// Two distinct values, so that a swap shows. configure() stores them as the service's certStream,
// and the ServerHello message must carry them as second[0] and second[1], in that order.
constexpr uint8_t kCertSsn = 0x40, kCertNsn = 0x80;

// Two bytes a suite, as a TLS hello lists them. The SSL 2.0 hellos below spell their lists out by
// hand instead, because their cipher specs take three bytes: suite 47 is {0, 0, 0x2F} there.
Bytes suites(std::initializer_list<uint16_t> list) {
  Bytes out;
  for (uint16_t s : list) out = cat({out, u16(s)});
  return out;
}

// A TLS 1.0 and SSL 3.0 service with the given preference list (ended by
// the end value), a 2048-bit key, resumption on.
void configure(scpitable_VirtualServiceEntry& vs, std::initializer_list<uint32_t> ciphers, bool tls1 = true,
               bool ssl3 = true) {
  // Every slot gets the end value before the list is written, so a shorter list leaves nothing of
  // a longer one: going from {47, 10, 4} to {47, 4} would otherwise keep the old 4 in the third
  // slot. The list must not be longer than vs.ciphers.
  for (uint32_t& c : vs.ciphers) c = TLS_CIPHERS_UNKNOWN;
  uint32_t i = 0;
  for (uint32_t c : ciphers) vs.ciphers[i++] = c;
  vs.tlsv1Supported = tls1;
  vs.sslv3Supported = ssl3;
  // The fields from here on are set on each call whatever the arguments. A test that wants another
  // key length, no resumption or renegotiation must write the field after configure(), and a
  // second call undoes it.
  vs.keyBitLength = 2048;
  vs.resumeSupported = 1;
  vs.renegSupported = 0;
  vs.certStream = {kCertSsn, kCertNsn};
}

// `bytes` parsed as a ClientHello (TLS or SSL 2.0 by its record type).
struct Hello {
  // The record points into this vector, so it is declared first and a Hello must stay where it was
  // built: a copy's record would still point at the bytes of the object it came from.
  Bytes bytes;
  TlsRecord record;
  TlsClientHello hello;
  explicit Hello(Bytes b) : bytes(std::move(b)) {
    record.data = bytes.data();
    record.length = uint32_t(bytes.size());
    bool ok = true;
    // The first byte tells the two formats apart. A TLS handshake record starts with 22; an SSL
    // 2.0 header is a 16-bit length with the top bit set, which gives exactly 128 while the hello
    // is shorter than 256 bytes. The bytes must not be empty.
    EXPECT_TRUE(record.getClientHello(&hello, &ok, bytes[0] == 128));
  }
};

TEST(TlsServer, TheProtocolIsTheBestTheServiceHasUpToTls1) {
  // The alert counts only in rows that end with TLS_PROTO_NONE, so the others leave it empty. A
  // service with neither protocol refuses with handshake_failure whatever the version; one that
  // has a protocol the client is too old for refuses with protocol_version. With SSL 3.0 alone, a
  // client at 0x0303 still gets SSL 3.0.
  struct Case {
    bool tls1, ssl3;
    uint16_t version;
    tlsProto_t proto;
    tlsAlertDesc_t alert;
  } cases[] = {
      {true, false, 0x0301, TLS_PROTO_TLS1, {}},
      {true, false, 0x0302, TLS_PROTO_TLS1, {}},  // answered with TLS 1.0, not refused
      {true, false, 0x0303, TLS_PROTO_TLS1, {}},
      {true, false, 0x0300, TLS_PROTO_NONE, TLS_ALERT_PROTOCOL_VERSION},
      {true, false, 0x0002, TLS_PROTO_NONE, TLS_ALERT_PROTOCOL_VERSION},
      {true, true, 0x0300, TLS_PROTO_SSL3, {}},
      {true, true, 0x0301, TLS_PROTO_TLS1, {}},
      {false, true, 0x0301, TLS_PROTO_SSL3, {}},
      {false, true, 0x0303, TLS_PROTO_SSL3, {}},
      {false, true, 0x0002, TLS_PROTO_NONE, TLS_ALERT_PROTOCOL_VERSION},
      {false, false, 0x0301, TLS_PROTO_NONE, TLS_ALERT_HANDSHAKE_FAILURE},
      {false, false, 0x0300, TLS_PROTO_NONE, TLS_ALERT_HANDSHAKE_FAILURE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "tls1 " << c.tls1 << " ssl3 " << c.ssl3 << " version 0x" << std::hex
                                    << c.version);
    scpitable_VirtualServiceEntry vs{};
    configure(vs, {47}, c.tls1, c.ssl3);
    tlsAlertDesc_t alert{};
    EXPECT_EQ(tlss_pickProtocol(vs, c.version, &alert), c.proto);
    if (c.proto == TLS_PROTO_NONE) {
      EXPECT_EQ(alert, c.alert);
    }
  }
}

TEST(TlsServer, TheServicesPreferenceWinsWithinWhatTheProtocolAndKeyAllow) {
  // `list` is the service's order and `offered` the client's. In the first row SSL 3.0 passes over
  // 10 and 5 and lands on 4, the last of the list; in the second TLS 1.0 takes 10 although the
  // client names it last. The export rows show a preference, not a ban: at 1024 bits suite 3 loses
  // to 47 but is taken when it stands alone.
  struct Case {
    const char* what;
    std::vector<uint32_t> list;
    uint16_t keyBits;
    tlsProto_t proto;
    // An initializer_list only refers to its array. The arrays live as long as `cases` because the
    // rows are initialised as aggregates; giving Case a constructor would end that and leave the
    // lists dangling.
    std::initializer_list<uint16_t> offered;
    tlsCipherSuite_t chosen;
  } cases[] = {
      {"SSL 3.0 takes only RC4 with MD5",
       {10, 5, 4},
       2048,
       TLS_PROTO_SSL3,
       {10, 5, 4},
       TLS_CIPHERS_RSA_WITH_RC4_128_MD5},
      {"TLS 1.0 takes the first", {10, 5, 4}, 2048, TLS_PROTO_TLS1, {4, 5, 10}, TLS_CIPHERS_RSA_WITH_3DES_EDE_CBC_SHA},
      {"a 1024-bit key passes over suite 3 first",
       {3, 47},
       1024,
       TLS_PROTO_TLS1,
       {3, 47},
       TLS_CIPHERS_RSA_WITH_AES_128_CBC_SHA},
      {"but takes it when nothing else is offered",
       {3, 47},
       1024,
       TLS_PROTO_TLS1,
       {3},
       TLS_CIPHERS_RSA_EXPORT_WITH_RC4_40_MD5},
      {"a 512-bit key takes suite 3 first",
       {3, 47},
       512,
       TLS_PROTO_TLS1,
       {3, 47},
       TLS_CIPHERS_RSA_EXPORT_WITH_RC4_40_MD5},
      {"nothing in common", {47}, 2048, TLS_PROTO_TLS1, {10, 4}, TLS_CIPHERS_UNKNOWN},
      {"SSL 3.0 without RC4 with MD5", {47, 10}, 2048, TLS_PROTO_SSL3, {47, 10}, TLS_CIPHERS_UNKNOWN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    scpitable_VirtualServiceEntry vs{};
    // The empty list sets all slots to the end value, and the loop then copies the row's vector
    // in, which configure() cannot take. The key length has to follow, since configure() writes
    // 2048 into it.
    configure(vs, {});
    for (size_t i = 0; i < c.list.size(); ++i) vs.ciphers[i] = c.list[i];
    vs.keyBitLength = c.keyBits;
    // The hello says 0x0301 even in the SSL 3.0 rows. The choice has to follow the protocol passed
    // in, which the server has already settled, and not the version the client wrote.
    const Hello h(clientHello(0x0301, {}, suites(c.offered)));
    tlsAlertDesc_t alert{};
    EXPECT_EQ(tlss_pickCipher(vs, c.proto, h.hello, &alert), c.chosen);
    if (c.chosen == TLS_CIPHERS_UNKNOWN) {
      EXPECT_EQ(alert, TLS_ALERT_HANDSHAKE_FAILURE);
    }
  }
}

TEST(TlsServer, ExportSuitesNeedASmallEnoughKey) {
  // The key size is in bytes here, unlike keyBitLength: 64 bytes are 512 bits and 128 are 1024.
  // Suites 3 and 8 stop at the first bound, 98 and 100 at the second, and each is tried one byte
  // beyond it. Suite 47 is no export suite and takes any size tried.
  EXPECT_TRUE(tls_isOkForKey(3, 64));
  EXPECT_FALSE(tls_isOkForKey(3, 65));
  EXPECT_FALSE(tls_isOkForKey(8, 65));
  EXPECT_TRUE(tls_isOkForKey(98, 128));
  EXPECT_FALSE(tls_isOkForKey(98, 129));
  EXPECT_FALSE(tls_isOkForKey(100, 129));
  EXPECT_TRUE(tls_isOkForKey(47, 512));
}

TEST(TlsServer, OnlyNullCompressionIsTaken) {
  tlsAlertDesc_t alert{};
  // The result is the compression method itself, so 0 is the null method, found here although the
  // client puts it second. The temporary Hello lives until the end of the statement, long enough
  // for the call to read it.
  EXPECT_EQ(tlss_pickCompression(Hello(clientHello(0x0301, {}, suites({47}), {1, 0})).hello, &alert), 0u);
  // Without null compression the result is 1, which is also the number the client offered. What
  // marks it as a refusal is the alert set beside it.
  EXPECT_EQ(tlss_pickCompression(Hello(clientHello(0x0301, {}, suites({47}), {1})).hello, &alert), 1u);
  EXPECT_EQ(alert, TLS_ALERT_HANDSHAKE_FAILURE);
}

TEST(TlsServer, SecureRenegotiationIsSignalledBySuiteOrExtension) {
  // This extension takes 8 bytes: type, length and 4 bytes of data. The renegotiation one takes 5,
  // so a list holding both declares 13. The cut-off row declares 8 with both present, which puts
  // the second outside the list; a walk that ran to the end of the record instead would find it.
  const Bytes sni = cat({u16(0), u16(4), {0, 2, 'a', 'b'}});
  const Bytes reneg = cat({u16(0xFF01), u16(1), {0}});
  // The signal may come in either of two places, the suite 0x00FF or the extension 0xFF01, and one
  // is enough. In the SSL 2.0 hello the suite is the three-byte spec {0, 0, 0xFF}, so the search
  // must step by three there.
  struct Case {
    const char* what;
    Bytes hello;
    bool signalled;
  } cases[] = {
      {"nothing", clientHello(0x0301, {}, suites({47})), false},
      {"the suite", clientHello(0x0301, {}, suites({47, 0x00FF})), true},
      {"the extension behind another", clientHello(0x0301, {}, suites({47}), {0}, cat({u16(13), sni, reneg})), true},
      {"another extension only", clientHello(0x0301, {}, suites({47}), {0}, cat({u16(8), sni})), false},
      {"the extension cut off by its list", clientHello(0x0301, {}, suites({47}), {0}, cat({u16(8), sni, reneg})),
       false},
      {"the suite in an SSL 2.0 hello", ssl2ClientHello(0x0301, {0, 0, 0x2F, 0, 0, 0xFF}, {}, Bytes(16, 7)), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Hello h(c.hello);
    EXPECT_EQ(tlss_clientSignalsSecureRenegotiation(h.record, h.hello), c.signalled);
  }
}

// The world of the engine: the service configured, the session-id cache
// and (when asked) the nonce pool on the crypto model.
struct Server : TlsPeer {
  // Refers to the entry in the world's own tables, so what a test writes here is what the server
  // reads on the next record, and the statistics the server counts can be read back through it.
  // The service kVs must exist in the world.
  scpitable_VirtualServiceEntry& vs;

  Server(TlsWorld& world, bool nonces) : TlsPeer(world), vs(*world.gd->tables.getVS(kVs)) {
    configure(vs, {47, 10, 4});
    // With 128 slots, session ids 1 and 129 fall on the same slot. The test of an id whose slot
    // holds another session relies on this number.
    EXPECT_TRUE(gd->sidCache.init(128));
    if (nonces) bringUpNonces();
  }
  // The client's first record through the record engine to the server
  // context; what the server posted back.
  std::vector<iqEntry> hello(const Bytes& record, uint32_t srpPeHandle = kSrpPeHandle) {
    // Builds the first GETOBJR of a session and hands it to the record engine, whose messages are
    // then drained and passed on to the server. A handle other than the default makes the server
    // look for another service.
    SrpGor g;
    g.record.assign(record.begin(), record.end());
    g.srpPeHandle = srpPeHandle;
    t.deliver(g);
    return pass(drain());
  }
  // A connection past its first handshake (TLS 1.0, or SSL 3.0 when
  // asked), the application data flowing; the client signalled secure
  // renegotiation when asked.
  tlssContext_t* established(bool ssl3 = false, bool signalled = false) {
    // Suite 4 stands beside 47 because it is the only one of the configured three that SSL 3.0
    // takes; without it an SSL 3.0 connection would fail at the hello.
    const Bytes offered = signalled ? suites({47, 4, 0x00FF}) : suites({47, 4});
    EXPECT_EQ(hello(clientHello(ssl3 ? 0x0300 : 0x0301, {}, offered)).size(), 1u);
    tlssContext_t* ctx = server();
    // The key exchange and both Finished are skipped by setting the state by hand. Such a
    // connection therefore has no verify_data and no keys: tests that need them go through
    // completeFullHandshake() instead.
    ctx->state = TLSS_APP_DATA_PROC;
    ctx->firstHandshake = false;
    // The hello has left the handshake's buffers with the context. They are given back here, as
    // nothing after this point would expect them, so that callers count buffers from the state of
    // a connection with data flowing.
    tlss_freeBuffers(ctx, gd, false);
    return ctx;
  }
  // The record engine's context holds the server's as its upstream. The session must still have a
  // context when this is called, and the pointer is only good until the server gives its context
  // back, which it does when it ends a connection.
  tlssContext_t* server() { return static_cast<tlssContext_t*>(t.context()->upstream); }
};

void in_server(bool nonces, const std::function<void(Server&)>& body) {
  // Each call gets a world of its own, and the Server is gone before that world ends. Tests count
  // on the fresh start: the first session id is 1, the statistics are zero and no buffer of an
  // earlier case is in use.
  in_tls_world([&](TlsWorld& t) {
    Server s(t, nonces);
    body(s);
  });
}

Bytes newSid(uint64_t id) {
  // The id stands in the first eight bytes, most significant first, and the other eight stay zero.
  // For 129 only byte 7 is set, to 0x81; byte 0 takes the top bits through a shift of 56.
  Bytes sid(16, 0);
  for (int i = 0; i < 8; ++i) sid[i] = uint8_t(id >> (56 - 8 * i));
  return sid;
}

TEST(TlsServer, AClientHelloIsAnsweredWithServerHelloCertificateAndDoneInOneMacro) {
  in_server(true, [](Server& s) {
    // The client names 10 first and the service 47, so the cipher expected below can only come
    // from the service's order.
    const auto posted = s.hello(clientHello(0x0301, {}, suites({10, 47})));
    ASSERT_EQ(posted.size(), 1u);
    tlssContext_t* ctx = s.server();
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(ctx->virtualSvcHdl, kVs);
    const SentHandshake sh(posted[0]);
    // 4 bytes of handshake header, then 2 of version, 32 of random, 1 of session id length, 2 of
    // cipher and 1 of compression, which make 38, then the id itself: 58 in all.
    EXPECT_EQ(sh.m.len, 4u + 38 + 16) << "with a new 16-byte session id";
    EXPECT_EQ(sh.bytes[0], TLS_HT_SERVER_HELLO);
    EXPECT_EQ(sh.version(), 0x0301);
    // The random starts behind the 4-byte header and the 2-byte version, hence 6 to 38. It must be
    // the one the context keeps, since the keys are derived from that copy later.
    EXPECT_EQ(Bytes(sh.bytes.begin() + 6, sh.bytes.begin() + 38), Bytes(ctx->serverRand, ctx->serverRand + 32));
    EXPECT_NE(Bytes(ctx->serverRand, ctx->serverRand + 32), Bytes(32, 0)) << "from the nonce pool";
    EXPECT_EQ(Bytes(ctx->clientRand, ctx->clientRand + 32), random32(0x10));
    EXPECT_EQ(sh.sessionId(), newSid(1));
    EXPECT_EQ(sh.cipher(), TLS_CIPHERS_RSA_WITH_AES_128_CBC_SHA) << "the service's order";
    // The compression byte is the last of the fixed fields, so finding it at the end of the
    // message shows that nothing follows it.
    EXPECT_EQ(sh.bytes[sh.m.len - 1], TLS_COMP_NULL) << "no extension behind null compression";
    EXPECT_TRUE(sh.m.tls1Record && sh.m.bothPlaces && sh.m.hasReceive);
    EXPECT_EQ(sh.m.second[0], kCertSsn);
    EXPECT_EQ(sh.m.second[1], kCertNsn);
    EXPECT_FALSE(sh.m.receive.txEnable || sh.m.receive.rxEnable) << "a first handshake";
    EXPECT_FALSE(sh.m.releaseBuf || sh.m.changeCipherSpec);
    EXPECT_EQ(ctx->state, TLSS_WF_CLT_KEY_EXCH);
    EXPECT_EQ(ctx->resumeInfo.cipher, TLS_CIPHERS_RSA_WITH_AES_128_CBC_SHA);
    EXPECT_EQ(s.vs.sslStats[SslStats::currentConnections], 1u);
    EXPECT_EQ(s.vs.sslStats[SslStats::peakConnections], 1u);
  });
}

TEST(TlsServer, LaterClientsGetTls1AndSsl3AgainstATlsOnlyServiceGetsProtocolVersion) {
  for (const uint16_t version : {0x0302, 0x0303}) {
    SCOPED_TRACE(version);
    in_server(true, [version](Server& s) {
      const auto posted = s.hello(clientHello(version, {}, suites({47})));
      ASSERT_EQ(posted.size(), 1u);
      EXPECT_EQ(SentHandshake(posted[0]).version(), 0x0301);
    });
  }
  in_server(true, [](Server& s) {
    // Suite 4 is what SSL 3.0 would accept, so the version is the only reason left for the
    // refusal. The connection was counted as a failed handshake and is no longer counted as
    // current.
    s.vs.sslv3Supported = 0;
    const auto posted = s.hello(clientHello(0x0300, {}, suites({4})));
    EXPECT_EQ(fatalAlert(posted), TLS_ALERT_PROTOCOL_VERSION);
    EXPECT_EQ(s.vs.sslStats[SslStats::handshakesFailure], 1u);
    EXPECT_EQ(s.vs.sslStats[SslStats::currentConnections], 0u);
  });
}

TEST(TlsServer, AnEmptyRenegotiationInfoAnswersAClientThatSignalledIt) {
  const Bytes reneg = cat({u16(5), u16(0xFF01), u16(1), {0}});
  // A list of 5 bytes: type 0xFF01, length 1, and a single 0 that says no verify_data follows. A
  // first handshake has no earlier one to name, so this is the whole answer.
  const Bytes empty = {0x00, 0x05, 0xFF, 0x01, 0x00, 0x01, 0x00};
  struct Case {
    const char* what;
    Bytes hello;
    bool answered;
  } cases[] = {
      {"neither", clientHello(0x0301, {}, suites({47})), false},
      {"the suite", clientHello(0x0301, {}, suites({47, 0x00FF})), true},
      {"the extension", clientHello(0x0301, {}, suites({47}), {0}, reneg), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    in_server(true, [&c, &empty](Server& s) {
      const auto posted = s.hello(c.hello);
      ASSERT_EQ(posted.size(), 1u);
      const SentHandshake sh(posted[0]);
      const Bytes tail = sh.extensions();
      // The two checks together allow only the exact bytes or nothing at all; a malformed
      // extension would fail both ways round.
      EXPECT_EQ(tail == empty, c.answered);
      EXPECT_EQ(tail.empty(), !c.answered);
      // The length is a 24-bit number behind the type byte and leaves out the 4-byte header. With
      // the 16-byte id and the 7 bytes of extension it must be 38 + 16 + 7 = 61 in a message of
      // 65.
      const uint32_t body = uint32_t(sh.bytes[1]) << 16 | sh.bytes[2] << 8 | sh.bytes[3];
      EXPECT_EQ(body + 4, sh.m.len) << "the handshake length covers the extension";
    });
  }
}

TEST(TlsServer, AnSsl2HelloTakesItsShortChallengeRightAlignedAndIsNeverResumed) {
  in_server(true, [](Server& s) {
    // Shorter than the 32-byte client random, so the server must pad it on the left: 16 zeros,
    // then 0xA0 to 0xAF. Padding on the other side would give other keys than the client's.
    Bytes challenge(16);
    for (int i = 0; i < 16; ++i) challenge[i] = uint8_t(0xA0 + i);
    // The specs are 0x00002F, which is suite 47, and 0x010080, which has a non-zero first byte and
    // so belongs to SSL 2.0 alone. The hello also brings a 16-byte session id, to show that the
    // server hands out a new one all the same.
    const auto posted = s.hello(ssl2ClientHello(0x0301, {0, 0, 0x2F, 0x01, 0x00, 0x80}, Bytes(16, 9), challenge));
    ASSERT_EQ(posted.size(), 1u);
    tlssContext_t* ctx = s.server();
    EXPECT_EQ(Bytes(ctx->clientRand, ctx->clientRand + 32), cat({Bytes(16, 0), challenge}));
    const SentHandshake sh(posted[0]);
    EXPECT_EQ(sh.cipher(), TLS_CIPHERS_RSA_WITH_AES_128_CBC_SHA);
    EXPECT_EQ(sh.sessionId(), newSid(1)) << "its own session id is not looked up";
    EXPECT_FALSE(ctx->resuming);
  });
}

TEST(TlsServer, ACachedSessionWhoseCipherWasRemovedIsForgottenAndANewIdGiven) {
  in_server(true, [](Server& s) {
    tlsResumeInfo_t cached;
    // Draws id 1, which is why the server's fresh id further down is 2.
    s.gd->sidCache.getNewSid(cached);
    cached.cipher = TLS_CIPHERS_RSA_WITH_3DES_EDE_CBC_SHA;
    s.gd->sidCache.create(cached);
    // The service loses suite 10 after the session was cached with it. The client still offers 10,
    // so the service's list is the only thing standing against a resumption.
    configure(s.vs, {47, 4});
    const Bytes id(cached.sessId, cached.sessId + 16);
    const auto posted = s.hello(clientHello(0x0301, id, suites({10, 47})));
    ASSERT_EQ(posted.size(), 1u);
    const SentHandshake sh(posted[0]);
    EXPECT_FALSE(s.server()->resuming);
    EXPECT_EQ(sh.sessionId(), newSid(2));
    EXPECT_EQ(sh.cipher(), TLS_CIPHERS_RSA_WITH_AES_128_CBC_SHA);
    EXPECT_TRUE(sh.m.bothPlaces) << "a full handshake";
    tlsResumeInfo_t lookup;
    // The cache is asked by id and length, so both must be filled in before get(). The entry has
    // to be gone, not merely passed over, or the next hello would run into it again.
    std::memcpy(lookup.sessId, id.data(), 16);
    lookup.sessIdLength = 16;
    EXPECT_FALSE(s.gd->sidCache.get(lookup)) << "its entry cleared";
  });
}

TEST(TlsServer, AnIdWhoseSlotHoldsAnotherSessionIsNotResumed) {
  in_server(true, [](Server& s) {
    tlsResumeInfo_t cached;
    s.gd->sidCache.getNewSid(cached);  // id 1, slot 1
    cached.cipher = TLS_CIPHERS_RSA_WITH_AES_128_CBC_SHA;
    s.gd->sidCache.create(cached);
    // 129 modulo 128 slots is 1, where the session with id 1 lies. Comparing only the slot would
    // resume a stranger's session; the whole id has to match.
    const auto posted = s.hello(clientHello(0x0301, newSid(129), suites({47})));  // slot 1 too
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_FALSE(s.server()->resuming);
    EXPECT_EQ(SentHandshake(posted[0]).sessionId(), newSid(2));
  });
}

TEST(TlsServer, WithoutResumeSupportTheServerHelloCarriesNoSessionId) {
  in_server(true, [](Server& s) {
    s.vs.resumeSupported = 0;
    // The client sends an id even so. The answer then has the 42 fixed bytes alone, its session id
    // length being 0.
    const auto posted = s.hello(clientHello(0x0301, newSid(1), suites({47})));
    ASSERT_EQ(posted.size(), 1u);
    const SentHandshake sh(posted[0]);
    EXPECT_EQ(sh.m.len, 4u + 38);
    EXPECT_TRUE(sh.sessionId().empty());
    EXPECT_FALSE(s.server()->resumeInfo.valid);
    tlsResumeInfo_t next;
    // Drawing an id now is the probe: getting 1 shows that the hello above did not use one up.
    s.gd->sidCache.getNewSid(next);
    EXPECT_EQ(Bytes(next.sessId, next.sessId + 16), newSid(1)) << "no id handed out";
  });
}

TEST(TlsServer, AFirstRecordThatIsNoHelloEndsTheConnectionWithItsAlert) {
  // The hello cut short declares 40 bytes of body and brings 2. The session id has 33 bytes where
  // the protocol allows 32. The renegotiation_info is well formed, 18 = 4 + 14 and 14 = 1 + 13,
  // but a first handshake has no earlier verify_data, so any content is refused.
  struct Case {
    const char* what;
    Bytes record;
    tlsAlertDesc_t alert;
  } cases[] = {
      {"an alert", record(21, {2, 40}), TLS_ALERT_UNEXPECTED_MESSAGE},
      {"a ChangeCipherSpec", record(20, {1}), TLS_ALERT_UNEXPECTED_MESSAGE},
      {"application data", record(23, {1, 2, 3}), TLS_ALERT_UNEXPECTED_MESSAGE},
      {"another handshake message", handshake(16, {0, 2, 1, 2}), TLS_ALERT_UNEXPECTED_MESSAGE},
      {"a session id of 33 bytes", clientHello(0x0301, Bytes(33, 1), suites({47})), TLS_ALERT_ILLEGAL_PARAMETER},
      {"a hello cut short", record(22, {1, 0, 0, 40, 3, 1}), TLS_ALERT_DECODE_ERROR},
      {"a record shorter than its header", {22, 3, 1}, TLS_ALERT_ILLEGAL_PARAMETER},
      {"no common cipher", clientHello(0x0301, {}, suites({5})), TLS_ALERT_HANDSHAKE_FAILURE},
      {"no null compression", clientHello(0x0301, {}, suites({47}), {1}), TLS_ALERT_HANDSHAKE_FAILURE},
      {"a renegotiation_info naming an earlier connection",
       clientHello(0x0301, {}, suites({47}), {0}, cat({u16(18), u16(0xFF01), u16(14), {13}, Bytes(13, 7)})),
       TLS_ALERT_HANDSHAKE_FAILURE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    in_server(true, [&c](Server& s) {
      const auto posted = s.hello(c.record);
      EXPECT_EQ(fatalAlert(posted), c.alert);
      EXPECT_EQ(s.gd->tlsContexts.inUse(), 1u) << "the server's context given back, the record engine's left";
      EXPECT_EQ(s.gd->srpGorBuffers.bufsInUse, 1u) << "the record's buffer given back, a fresh one posted";
      EXPECT_EQ(s.gd->sslBuffers.bufsInUse, 0u);
    });
  }
}

TEST(TlsServer, ARecordOfAnUnknownTypeIsDroppedAndTheHelloAwaited) {
  in_server(true, [](Server& s) {
    // Unlike the rows of the previous test, an unknown record type brings no alert and keeps the
    // context. The server is back where it was before the record, with no hello held and the
    // connection not counted, ready for the real one.
    EXPECT_TRUE(s.hello(record(99, {1, 2})).empty());
    tlssContext_t* ctx = s.server();
    EXPECT_EQ(ctx->state, TLSS_INIT);
    EXPECT_EQ(ctx->clientHello.buf, nullptr);
    EXPECT_EQ(s.gd->srpGorBuffers.bufsInUse, 1u) << "the record's buffer given back, a fresh one posted";
    EXPECT_EQ(s.vs.sslStats[SslStats::currentConnections], 0u) << "the count taken back";
  });
}

TEST(TlsServer, TheServerEndsWithInternalErrorWithoutNoncesAndUserCanceledWithoutItsService) {
  in_server(false, [](Server& s) {
    // A valid hello, so the missing nonce pool is the only thing that can stop it: there is
    // nothing to make the server random from.
    EXPECT_EQ(fatalAlert(s.hello(clientHello(0x0301, {}, suites({47})))), TLS_ALERT_INTERNAL_ERROR);
  });
  in_server(true, [](Server& s) {
    // The record is good and the nonces are there; only the handle differs, with 7 in the place of
    // kVs.
    EXPECT_EQ(fatalAlert(s.hello(clientHello(0x0301, {}, suites({47})), 0x1B000000 | 7)), TLS_ALERT_USER_CANCELED);
  });
}

Bytes renegotiationInfo(const Bytes& data) {
  // `data` must already begin with its own length byte. For 12 bytes of verify_data it is 13 long,
  // the extension's length is then 13 and the list's 17, which adds the 2-byte type and the 2-byte
  // length.
  return cat({u16(uint32_t(data.size()) + 4), u16(0xFF01), u16(uint32_t(data.size())), data});
}

TEST(TlsServer, ARenegotiationIsRefusedAndTheConnectionKept) {
  // Well formed but made up. established() skips the Finished messages, so the server has no
  // verify_data that this could match.
  const Bytes verifyData(12, 0xC1);
  const Bytes secureHello = clientHello(0x0301, {}, suites({47}), {0}, renegotiationInfo(cat({{12}, verifyData})));
  struct Case {
    const char* what;
    bool renegSupp, ssl3, signalled;
    Bytes hello;
  } cases[] = {
      {"without Reneg supp", false, false, false, clientHello(0x0301, {}, suites({47}))},
      {"without Reneg supp on SSL 3.0: nothing said", false, true, false, clientHello(0x0300, {}, suites({4}))},
      {"with Reneg supp, insecure", true, false, false, clientHello(0x0301, {}, suites({47}))},
      {"with Reneg supp, in the secure form with a verify_data never computed", true, false, true, secureHello},
      {"with Reneg supp on SSL 3.0: nothing said", true, true, true,
       clientHello(0x0300, {}, suites({4}), {0}, renegotiationInfo(cat({{12}, verifyData})))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    in_server(true, [&c](Server& s) {
      s.vs.renegSupported = c.renegSupp;
      tlssContext_t* ctx = s.established(c.ssl3, c.signalled);
      // Taken after the connection is set up and before the second hello. Records arrive in
      // buffers of the model's own, so a record that is dealt with leaves exactly one more in use:
      // the one posted for the next. A hello that was kept would make it two.
      const uint32_t gorInUse = s.gd->srpGorBuffers.bufsInUse;
      const auto posted = s.later(c.hello);
      EXPECT_EQ(s.gd->srpGorBuffers.bufsInUse, gorInUse + 1) << "a fresh buffer posted, the hello's given back";
      EXPECT_EQ(ctx->state, TLSS_APP_DATA_PROC) << "the connection kept";
      // The no_renegotiation alert came with TLS 1.0. An SSL 3.0 client would not know it, so the
      // hello is dropped without a word and the connection goes on.
      if (c.ssl3) {
        EXPECT_TRUE(posted.empty());
        return;
      }
      ASSERT_EQ(posted.size(), 1u);
      EXPECT_EQ(posted[0].msgCode, TLSGMSG_SEND_ALERT);
      const tlsAlert alert = tlsgMsg_body<tlsgMsg_sendAlert>(posted[0]).alert;
      EXPECT_EQ(alert.level, kTlsAlertWarning);
      EXPECT_EQ(alert.description, TLS_ALERT_NO_RENEGOTIATION);
    });
  }
}

TEST(TlsServer, WhileTheDataFlowsAlertsEndAndStrayRecordsDropOrFail) {
  // A FIN with the record turns the active shutdown into a passive one. An alert goes out for
  // close_notify, which is answered in kind, and for records that break the protocol; any other
  // alert of the client ends the connection without one. Application data reaching the server is
  // dropped on TLS 1.0 but ends an SSL 3.0 connection.
  struct Case {
    const char* what;
    bool ssl3;
    Bytes record;
    bool fin;
    uint32_t posted;  // the message, 0 for none
    bool withAlert;
    uint32_t description;
  } cases[] = {
      {"a close_notify", false, record(21, {1, 0}), false, TLSGMSG_ACTIVE_SHUTDOWN, true, TLS_ALERT_CLOSE_NOTIFY},
      {"another alert", false, record(21, {2, 40}), false, TLSGMSG_ACTIVE_SHUTDOWN, false, 0},
      {"an alert of three bytes", false, record(21, {1, 0, 0}), false, TLSGMSG_ACTIVE_SHUTDOWN, true,
       TLS_ALERT_DECODE_ERROR},
      {"a close_notify with the FIN", false, record(21, {1, 0}), true, TLSGMSG_PASSIVE_SHUTDOWN, true,
       TLS_ALERT_CLOSE_NOTIFY},
      {"data with the FIN", false, record(23, {1}), true, TLSGMSG_PASSIVE_SHUTDOWN, false, 0},
      {"a ChangeCipherSpec", false, record(20, {1}), false, TLSGMSG_ACTIVE_SHUTDOWN, true,
       TLS_ALERT_UNEXPECTED_MESSAGE},
      {"a Finished", false, handshake(20, Bytes(12, 1)), false, TLSGMSG_ACTIVE_SHUTDOWN, true,
       TLS_ALERT_UNEXPECTED_MESSAGE},
      {"application data on TLS 1.0", false, record(23, {1}), false, 0, false, 0},
      {"application data on SSL 3.0", true, record(23, {1}), false, TLSGMSG_ACTIVE_SHUTDOWN, true,
       TLS_ALERT_UNEXPECTED_MESSAGE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    in_server(true, [&c](Server& s) {
      tlssContext_t* ctx = s.established(c.ssl3);
      const uint32_t gorInUse = s.gd->srpGorBuffers.bufsInUse;
      const auto posted = s.later(c.record, c.fin);
      EXPECT_EQ(s.gd->srpGorBuffers.bufsInUse, gorInUse + 1) << "a fresh buffer posted, the record's given back";
      if (c.posted == 0) {
        EXPECT_TRUE(posted.empty());
        EXPECT_EQ(ctx->state, TLSS_APP_DATA_PROC);
        return;
      }
      ASSERT_EQ(posted.size(), 1u);
      // Checked with ASSERT because the code decides which body is read out below; reading the
      // bytes as the other message's type would give nonsense.
      ASSERT_EQ(posted[0].msgCode, c.posted);
      tlsAlert alert{};
      bool sent = false;
      if (c.posted == TLSGMSG_ACTIVE_SHUTDOWN) {
        const auto m = tlsgMsg_body<tlsgMsg_activeShutdown>(posted[0]);
        alert = m.alert;
        sent = m.sendAlert;
        EXPECT_TRUE(m.sendFin);
      } else {
        const auto m = tlsgMsg_body<tlsgMsg_passiveShutdown>(posted[0]);
        alert = m.alert;
        sent = m.sendAlert;
        EXPECT_TRUE(m.finRcvd);
      }
      EXPECT_EQ(sent, c.withAlert);
      if (c.withAlert) {
        EXPECT_EQ(alert.description, c.description);
      }
      EXPECT_EQ(s.gd->tlsContexts.inUse(), 1u) << "the server's context given back";
      // The handshake was over before the record came, so ending the connection must not count
      // against it, whichever alert is sent.
      EXPECT_EQ(s.vs.sslStats[SslStats::handshakesFailure], 0u) << "no failed handshake";
    });
  }
}

// Arena bytes of the module heap, freed with the world.
uint8_t* arenaCopy(const Bytes& bytes) {
  // The bytes come from the module heap and must go back through loadmod::free, not delete. The
  // heap belongs to the world, so call this only from within in_server().
  auto* p = static_cast<uint8_t*>(loadmod::calloc(1, bytes.size()));
  std::memcpy(p, bytes.data(), bytes.size());
  return p;
}

// A full handshake on the crypto model with a 1024-bit key: the service's
// key and certificate message in the arena, the client's secret encrypted
// by OpenSSL.
struct FullHandshake {
  Server& s;
  // 1024 bits make the encrypted secret 128 bytes, half of the area the server keeps for a
  // 2048-bit key, so each full handshake also runs the right alignment.
  hw::crypto::test::TestKey key{1024};
  uint8_t* keyBlob;
  uint8_t* certShd;
  explicit FullHandshake(Server& server) : s(server) {
    keyBlob = arenaCopy(key.crt);
    // Certificate and ServerHelloDone in one piece: type 11 with 6 bytes of body, a list of 3, one
    // certificate of length 0, then type 14 with an empty body. That is 10 + 4 bytes, the 14 set
    // as certShdLength below; the two must change together.
    certShd = arenaCopy(cat({{11}, u24(6), u24(3), u24(0), {14, 0, 0, 0}}));
    // Replaces the 2048 of configure(), so a later configure() would put the service at odds with
    // its key.
    s.vs.keyBitLength = 1024;
    s.vs.privateKey = keyBlob;
    s.vs.privateKeyLength = uint16_t(key.crt.size());
    s.vs.certShd = certShd;
    s.vs.certShdLength = 14;
  }
  ~FullHandshake() {
    // The service entry outlives this object, so its pointers are cleared before the memory goes.
    // Declare the object after the Server it refers to, so that it is destroyed first.
    s.vs.privateKey = s.vs.certShd = nullptr;
    loadmod::free(keyBlob);
    loadmod::free(certShd);
  }
  static Bytes preMaster() {
    // 48 bytes, as TLS demands for RSA, the first two being the version the client offered: 3, 1
    // for 0x0301. The rest may be anything, as long as the client's side of the computation starts
    // from the same bytes.
    Bytes secret(48, 0x33);
    secret[0] = 3;
    secret[1] = 1;
    return secret;
  }
  // The padding is random, so two calls give different bytes for the same secret. A test that
  // hashes the messages must keep the one it sent and not encrypt again.
  Bytes encryptedSecret() const { return key.openssl(EVP_PKEY_encrypt_init, EVP_PKEY_encrypt, preMaster()); }
  // TLS 1.0's ClientKeyExchange: the secret behind its 16-bit length.
  static Bytes keyExchange(const Bytes& secret) { return handshake(16, cat({u16(uint32_t(secret.size())), secret})); }
  // Hello and key exchange taken: the server waits for the Finished.
  tlssContext_t* toFinished() {
    // Each step must post exactly one message: the server's answer to the hello, then the request
    // to go on receiving.
    EXPECT_EQ(s.hello(clientHello(0x0301, {}, suites({47}))).size(), 1u);
    const auto posted = s.later(keyExchange(encryptedSecret()));
    EXPECT_EQ(posted.size(), 1u);
    return s.server();
  }
};

TEST(TlsServer, TheKeyExchangeIsTakenRightAlignedToTheKeyAndTheFinishedAwaited) {
  in_server(true, [](Server& s) {
    EXPECT_EQ(s.hello(clientHello(0x0301, {}, suites({47}))).size(), 1u);
    // The area is filled with rubbish first, because a secret shorter than the area covers only
    // its end. If the server did not clear the front, the 0xEE would stay there and be decrypted
    // as part of the number.
    std::memset(s.server()->cryptoBuf + 1072, 0xEE, 256);  // what an earlier handshake left
    // These bytes were never encrypted with any key. That does no harm here: the server only
    // stores them and starts the crypto call once the Finished is in.
    Bytes secret(128);
    for (uint32_t i = 0; i < secret.size(); ++i) secret[i] = uint8_t(i + 1);
    const auto posted = s.later(FullHandshake::keyExchange(secret));
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].msgCode, TLSGMSG_RECEIVE);
    EXPECT_FALSE(tlsgMsg_body<tlsgMsg_receive_t>(posted[0]).rxEnable) << "the first handshake";
    tlssContext_t* ctx = s.server();
    EXPECT_EQ(ctx->state, TLSS_WF_CLT_FIN);
    const uint8_t* area = ctx->cryptoBuf + 1072;
    EXPECT_EQ(Bytes(area, area + 256), cat({Bytes(128, 0), secret})) << "a 2048-bit key's area";
  });
}

TEST(TlsServer, TheKeyExchangeStateEndsOnWhatItDoesNotTake) {
  // The key has 2048 bits in these cases, so 257 bytes are one too many. The wrong length
  // announces 10 bytes and brings 8. A record of type 99 is dropped on TLS 1.0, with the server
  // still waiting in the same state, but ends an SSL 3.0 connection.
  struct Case {
    const char* what;
    Bytes record;
    std::optional<uint32_t> alert;  // none: dropped
    bool ssl3 = false;
  } cases[] = {
      {"a record of another type on SSL 3.0", record(99, {1}), TLS_ALERT_UNEXPECTED_MESSAGE, true},
      {"a secret longer than the key", FullHandshake::keyExchange(Bytes(257, 1)), TLS_ALERT_DECRYPT_ERROR},
      {"a secret behind a wrong length", handshake(16, cat({u16(10), Bytes(8, 1)})), TLS_ALERT_DECODE_ERROR},
      {"a Finished", handshake(20, Bytes(12, 1)), TLS_ALERT_UNEXPECTED_MESSAGE},
      {"a second hello without SGC", clientHello(0x0301, {}, suites({47})), TLS_ALERT_UNEXPECTED_MESSAGE},
      {"an alert", record(21, {1, 0}), TLS_ALERT_UNEXPECTED_MESSAGE},
      {"a record of another type", record(99, {1}), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    in_server(true, [&c](Server& s) {
      // Both suites are offered so that the hello succeeds under either protocol: 47 is chosen on
      // TLS 1.0, 4 on SSL 3.0.
      EXPECT_EQ(s.hello(clientHello(c.ssl3 ? 0x0300 : 0x0301, {}, suites({47, 4}))).size(), 1u);
      const auto posted = s.later(c.record);
      if (!c.alert) {
        EXPECT_TRUE(posted.empty());
        EXPECT_EQ(s.server()->state, TLSS_WF_CLT_KEY_EXCH);
        EXPECT_EQ(s.server()->clientKeyExchange.buf, nullptr) << "its buffer given back";
        return;
      }
      EXPECT_EQ(fatalAlert(posted), *c.alert);
      EXPECT_EQ(s.gd->sslBuffers.bufsInUse, 0u) << "the crypto buffer given back";
    });
  }
}

TEST(TlsServer, WithSgcASecondHelloStartsTheHandshakeAgain) {
  in_server(true, [](Server& s) {
    s.vs.sgcSupported = 1;
    // Only 10 is offered here and only 47 in the second hello, so the cipher of the answer tells
    // which of the two it was built from.
    EXPECT_EQ(s.hello(clientHello(0x0301, {}, suites({10}))).size(), 1u);
    const auto posted = s.later(clientHello(0x0301, {}, suites({47})));
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(SentHandshake(posted[0]).cipher(), TLS_CIPHERS_RSA_WITH_AES_128_CBC_SHA) << "the second hello's";
    EXPECT_EQ(s.server()->state, TLSS_WF_CLT_KEY_EXCH);
    EXPECT_EQ(s.vs.sslStats[SslStats::currentConnections], 1u) << "counted once";
    // The second handshake needs a crypto buffer of its own. One in use means the first was
    // returned; two would be a leak on every such restart.
    EXPECT_EQ(s.gd->sslBuffers.bufsInUse, 1u) << "the first crypto buffer given back";
  });
}

TEST(TlsServer, AFinishedWithoutItsChangeCipherSpecIsUnexpected) {
  in_server(true, [](Server& s) {
    FullHandshake h(s);
    h.toFinished();
    // The last argument of later() is left out, so the record comes without the mark of a
    // preceding ChangeCipherSpec. The other tests pass true there. The server refuses it at once,
    // before any crypto call.
    EXPECT_EQ(fatalAlert(s.later(handshake(20, Bytes(12, 1)))), TLS_ALERT_UNEXPECTED_MESSAGE);
  });
}

TEST(TlsServer, AWrongFinishedAndASecretThatDoesNotDecryptBothEndWithDecryptError) {
  for (const bool badSecret : {false, true}) {
    SCOPED_TRACE(badSecret ? "a secret that does not decrypt" : "a wrong Finished");
    in_server(true, [badSecret](Server& s) {
      FullHandshake h(s);
      EXPECT_EQ(s.hello(clientHello(0x0301, {}, suites({47}))).size(), 1u);
      // 128 bytes is the right length for the key, so the secret passes the length check of the
      // key exchange and fails only when it is decrypted.
      const Bytes secret = badSecret ? Bytes(128, 0x42) : h.encryptedSecret();
      EXPECT_EQ(s.later(FullHandshake::keyExchange(secret)).size(), 1u);
      tlssContext_t* ctx = s.server();
      // 4 bytes of header and 44 of body make 48, the size of a real sealed Finished under AES
      // with SHA-1: 16 of message, 20 of MAC and 12 of padding. The record thus gets as far as the
      // device. Nothing is posted until its answer is polled.
      EXPECT_TRUE(s.later(handshake(20, Bytes(44, 1)), false, true).empty());
      EXPECT_EQ(ctx->state, TLSS_POLLING_PK);
      completeCall(s, ctx);
      EXPECT_EQ(fatalAlert(s.drain()), TLS_ALERT_DECRYPT_ERROR);
      EXPECT_EQ(s.vs.sslStats[SslStats::handshakesFailure], 1u);
      EXPECT_EQ(s.gd->sslBuffers.bufsInUse, 0u);
    });
  }
}

TEST(TlsServer, ACachedSessionIsResumedWithTheServersFinishedFirst) {
  for (const bool right : {true, false}) {
    SCOPED_TRACE(right ? "the right Finished" : "a wrong Finished");
    in_server(true, [right](Server& s) {
      tlsResumeInfo_t cached;
      // The cache hands out id 1 first, which the hello below then names. create() has to follow
      // the filling in of cipher and secret, as the entry is made from them.
      s.gd->sidCache.getNewSid(cached);
      cached.cipher = TLS_CIPHERS_RSA_WITH_AES_128_CBC_SHA;
      std::memset(cached.encMs, 0x5A, sizeof cached.encMs);
      s.gd->sidCache.create(cached);
      const auto posted = s.hello(clientHello(0x0301, newSid(1), suites({10, 47})));
      ASSERT_EQ(posted.size(), 1u);
      const SentHandshake sh(posted[0]);
      EXPECT_EQ(sh.sessionId(), newSid(1));
      // A resumption sends no certificate and does not ask for a key exchange, so the server goes
      // straight to the device and posts the rest after its answer.
      EXPECT_FALSE(sh.m.bothPlaces || sh.m.hasReceive) << "the ServerHello alone";
      tlssContext_t* ctx = s.server();
      EXPECT_TRUE(ctx->resuming);
      EXPECT_EQ(ctx->state, TLSS_POLLING_PK);
      completeCall(s, ctx);
      const auto finished = s.drain();
      ASSERT_EQ(finished.size(), 2u);
      EXPECT_TRUE(SentHandshake(finished[0]).m.changeCipherSpec);
      EXPECT_EQ(finished[1].msgCode, TLSGMSG_RECEIVE);
      EXPECT_EQ(ctx->state, TLSS_WF_RSM_CLT_FIN);
      // handshake() adds a 4-byte message header of its own, which the device's bytes already
      // contain in sealed form. They are written over it from offset 5, the 4 bytes left over at
      // the end are cut off, and the record length in bytes 3 and 4 is set to what remains.
      Bytes record = handshake(20, Bytes(ctx->predClientFinishedLength, 0));
      std::memcpy(record.data() + 5, ctx->cryptoBuf + 1584, ctx->predClientFinishedLength);
      record.resize(5 + ctx->predClientFinishedLength);
      record[3] = uint8_t(ctx->predClientFinishedLength >> 8);
      record[4] = uint8_t(ctx->predClientFinishedLength);
      // Taken before the last bit is flipped, and `wire` after it, so the log can be checked for
      // both: what the device predicted and what the client sent.
      const std::string expected = tlsx_hexBytes(record.data() + 5, ctx->predClientFinishedLength);
      if (!right) record.back() ^= 1;
      const std::string wire = tlsx_hexBytes(record.data() + 5, ctx->predClientFinishedLength);
      const auto last = s.later(record, false, true);
      if (!right) {
        EXPECT_EQ(fatalAlert(last), TLS_ALERT_DECRYPT_ERROR);
        // The device's Finished and the client's, for who looks into it.
        const std::string ring = s.t.w.ring();
        EXPECT_NE(ring.find("%Warning: tlss("), std::string::npos) << ring;
        EXPECT_NE(ring.find("Bad ClientFinished message\n"), std::string::npos) << ring;
        EXPECT_NE(ring.find("Nitrox1 ClientFinished message: " + expected + "\n"), std::string::npos) << ring;
        EXPECT_NE(ring.find("Wire ClientFinished message: " + wire + "\n"), std::string::npos) << ring;
        return;
      }
      ASSERT_EQ(last.size(), 1u);
      EXPECT_TRUE(tlsgMsg_body<tlsgMsg_receive_t>(last[0]).hasCryptoCtx);
      EXPECT_EQ(ctx->state, TLSS_APP_DATA_PROC);
      EXPECT_EQ(s.vs.sslStats[SslStats::handshakesSuccess], 1u);
    });
  }
}

TEST(TlsServer, AFullHandshakeEndsWithTheServersFinishedTheBulkContextOnTheHifnAndTheSessionCached) {
  in_server(true, [](Server& s) {
    // The HIFN is needed before the handshake ends, because the server's last message leads to the
    // bulk keys being installed on it.
    s.bringUpHifn();
    FullHandshake h(s);
    s.vs.dlePeHandle = 0x00345045;
    const Bytes hello = clientHello(0x0301, {}, suites({47}));
    const auto answered = s.hello(hello);
    ASSERT_EQ(answered.size(), 1u);
    const Bytes serverHello = SentHandshake(answered[0]).bytes;
    tlssContext_t* ctx = s.server();
    // Copied at once, while the context surely holds this handshake's randoms. Together with the
    // pre-master secret they give the client the same keys as the server.
    const Bytes clientRandom(ctx->clientRand, ctx->clientRand + 32),
        serverRandom(ctx->serverRand, ctx->serverRand + 32);
    const Bytes keyExchange = FullHandshake::keyExchange(h.encryptedSecret());
    EXPECT_EQ(s.later(keyExchange).size(), 1u);

    PeerKeys client(h.preMaster(), clientRandom, serverRandom);
    const Bytes certShd(h.certShd, h.certShd + s.vs.certShdLength);
    // What the Finished is computed over: the handshake messages as sent, in order, without the
    // 5-byte record headers. The hello and the key exchange come as records and lose theirs; the
    // ServerHello and the certificate bytes have none. One byte more or less and neither Finished
    // would match.
    client.messages = cat({Bytes(hello.begin() + 5, hello.end()), serverHello, certShd,
                           Bytes(keyExchange.begin() + 5, keyExchange.end())});
    const Bytes clientFinished = client.finished("client finished");
    // Authenticated and encrypted with the client's own keys, since it follows the
    // ChangeCipherSpec. The plain message is kept as well, because that is what the server's
    // Finished covers.
    const Bytes sealed = PeerKeys::seal(client.clientMac, client.clientKey, client.clientIv, clientFinished);
    EXPECT_TRUE(s.later(record(22, sealed), false, true).empty());
    ASSERT_EQ(ctx->state, TLSS_POLLING_PK);
    completeCall(s, ctx);

    // The server's Finished behind its ChangeCipherSpec, over the messages
    // and the client's Finished; then the application data, with the keys.
    const auto ended = s.drain();
    ASSERT_EQ(ended.size(), 2u);
    const SentHandshake finished(ended[0]);
    EXPECT_TRUE(finished.m.changeCipherSpec && finished.m.tls1Record);
    // The server's Finished comes second and so covers the client's too, in its plain form.
    client.messages = cat({client.messages, clientFinished});
    EXPECT_EQ(PeerKeys::open(client.serverMac, client.serverKey, client.serverIv, finished.bytes),
              client.finished("server finished"));
    ASSERT_EQ(ended[1].msgCode, TLSGMSG_RECEIVE);
    const auto receive = tlsgMsg_body<tlsgMsg_receive_t>(ended[1]);
    EXPECT_TRUE(receive.hasCryptoCtx && receive.txEnable && receive.rxEnable);
    EXPECT_EQ(receive.suite, TLS_CIPHERS_RSA_WITH_AES_128_CBC_SHA);
    EXPECT_EQ(receive.proto, TLS_PROTO_TLS1);
    // The handle comes from the service's dlePeHandle set above. The restart below needs the same
    // value to send the decrypted data on to the layer-7 engine.
    EXPECT_EQ(receive.peHandle, s.vs.dlePeHandle);
    EXPECT_EQ(ctx->state, TLSS_APP_DATA_PROC);
    EXPECT_EQ(s.vs.sslStats[SslStats::handshakesSuccess], 1u);
    EXPECT_EQ(s.vs.sslStats[SslStats::handshakesFailure], 0u);

    // The record engine writes the Finished, installs the keys on the HIFN
    // and, once it took them, restarts the parser for the layer-7 engine.
    EXPECT_EQ(writeThrough(s, ended[0]), finished.bytes);
    installAndRestart(s, ended[1], s.vs.dlePeHandle);
    // The HIFN's context: the appliance's own direction in the first half,
    // the client's in the second, each as it stands behind its Finished.
    expectHifnDirections(client.serverKey, client.serverMac, finished.bytes, client.clientKey, client.clientMac,
                         sealed);

    // The session is cached with its master secret, and a second hello
    // naming it resumes.
    tlsResumeInfo_t lookup;
    const Bytes id = newSid(1);
    std::memcpy(lookup.sessId, id.data(), 16);
    lookup.sessIdLength = 16;
    ASSERT_TRUE(s.gd->sidCache.get(lookup));
    EXPECT_EQ(lookup.cipher, TLS_CIPHERS_RSA_WITH_AES_128_CBC_SHA);
    // Equality with the secret the client derived on its own shows that the cached one is right,
    // not just present; a resumption has nothing else to make its keys from.
    EXPECT_EQ(Bytes(lookup.encMs, lookup.encMs + 48), client.master);
    SrpGor again;
    const Bytes resumingHello = clientHello(0x0301, id, suites({47}));
    again.record.assign(resumingHello.begin(), resumingHello.end());
    again.srpPeHandle = kSrpPeHandle;
    // A second session, because the first connection is still open. Its context is therefore
    // looked up with kSession + 1 and not through server().
    s.t.deliver(again, kSession + 1);
    const auto resumed = s.pass(s.drain());
    ASSERT_EQ(resumed.size(), 1u);
    EXPECT_EQ(SentHandshake(resumed[0]).sessionId(), id);
    const auto* second = static_cast<tlssContext_t*>(s.t.context(kSession + 1)->upstream);
    EXPECT_TRUE(second->resuming);
    EXPECT_EQ(Bytes(second->resumeInfo.encMs, second->resumeInfo.encMs + 48), client.master);
  });
}

// Both verify_data of a handshake, as the client computes them.
struct VerifyData {
  Bytes client, server;
};

// A Finished message's verify_data.
Bytes verifyDataOf(const Bytes& finished) { return Bytes(finished.begin() + 4, finished.end()); }

// A full handshake from `hello`, answered with `serverHello`, to the data
// phase, the client's side computed with OpenSSL: both verify_data.
VerifyData finishFullHandshake(Server& s, FullHandshake& h, const Bytes& hello, const iqEntry& serverHello) {
  tlssContext_t* ctx = s.server();
  // Reads the randoms of the handshake in progress from the context, so call this after its hello
  // is answered and before another one replaces them. That also makes it work for a renegotiation,
  // whose randoms are new.
  PeerKeys client(FullHandshake::preMaster(), Bytes(ctx->clientRand, ctx->clientRand + 32),
                  Bytes(ctx->serverRand, ctx->serverRand + 32));
  const Bytes keyExchange = FullHandshake::keyExchange(h.encryptedSecret());
  EXPECT_EQ(s.later(keyExchange).size(), 1u);
  // The ServerHello goes in with its extensions, as it was posted. On a renegotiation the list
  // starts over with that handshake's own hello and holds nothing of the earlier one.
  client.messages = cat({behindHeader(hello), SentHandshake(serverHello).bytes,
                         Bytes(h.certShd, h.certShd + s.vs.certShdLength), behindHeader(keyExchange)});
  const Bytes clientFinished = client.finished("client finished");
  const Bytes sealed = PeerKeys::seal(client.clientMac, client.clientKey, client.clientIv, clientFinished);
  EXPECT_TRUE(s.later(record(22, sealed), false, true).empty());
  completeCall(s, ctx);
  EXPECT_EQ(s.drain().size(), 2u) << "the server's Finished and the bulk context";
  EXPECT_EQ(ctx->state, TLSS_APP_DATA_PROC);
  client.messages = cat({client.messages, clientFinished});
  const Bytes serverFinished = client.finished("server finished");
  // Skips the 4-byte header of each Finished, leaving the 12 bytes that a later renegotiation_info
  // has to repeat.
  return {verifyDataOf(clientFinished), verifyDataOf(serverFinished)};
}

VerifyData completeFullHandshake(Server& s, FullHandshake& h, const Bytes& hello) {
  const auto answered = s.hello(hello);
  // ASSERT cannot be used in a function that returns a value. The empty result lets the caller
  // stop instead: it checks that the client's verify_data has 12 bytes.
  if (answered.size() != 1) {
    ADD_FAILURE() << "no ServerHello";
    return {};
  }
  return finishFullHandshake(s, h, hello, answered[0]);
}

TEST(TlsServer, WithRenegSuppOnlyTheSecureFormIsRenegotiatedAndAnyOtherRefusedWithTheConnectionKept) {
  // The forms of the second hello's proof. kWithTheSuite has the right verify_data and still must
  // be refused, since the signalling suite belongs to a first handshake only.
  enum Form { kRight, kWrong, kMissing, kWithTheSuite };
  const struct {
    const char* what;
    bool renegSupp, signalledFirst;
    Form form;
    bool taken;
  } cases[] = {
      {"the last client verify_data", true, true, kRight, true},
      {"a wrong verify_data", true, true, kWrong, false},
      {"no renegotiation_info", true, true, kMissing, false},
      {"the signalling suite beside it", true, true, kWithTheSuite, false},
      {"a client that never signalled", true, false, kRight, false},
      {"without Reneg supp", false, true, kRight, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    in_server(true, [&c](Server& s) {
      FullHandshake h(s);
      s.vs.renegSupported = c.renegSupp;
      // Whether the client signalled in its first handshake decides as much as the proof in the
      // second. The row of a client that never did brings the right verify_data and is refused.
      const Bytes first = c.signalledFirst ? suites({47, 0x00FF}) : suites({47});
      const VerifyData last = completeFullHandshake(s, h, clientHello(0x0301, {}, first));
      ASSERT_EQ(last.client.size(), 12u);
      tlssContext_t* ctx = s.server();
      Bytes verifyData = last.client;
      // A single bit in the last byte, so a comparison that stops short of 12 bytes would let it
      // through.
      if (c.form == kWrong) verifyData[11] ^= 1;
      const Bytes info = c.form == kMissing ? Bytes{} : renegotiationInfo(cat({{12}, verifyData}));
      const Bytes offered = c.form == kWithTheSuite ? suites({47, 0x00FF}) : suites({47});
      const uint32_t gorInUse = s.gd->srpGorBuffers.bufsInUse;
      const Bytes renegotiation = clientHello(0x0301, {}, offered, {0}, info);
      const auto posted = s.later(renegotiation);
      ASSERT_EQ(posted.size(), 1u);
      ASSERT_EQ(posted[0].msgCode, c.taken ? TLSGMSG_SEND_HANDSHAKE : TLSGMSG_SEND_ALERT);
      if (!c.taken) {
        const tlsAlert alert = tlsgMsg_body<tlsgMsg_sendAlert>(posted[0]).alert;
        EXPECT_EQ(alert.level, kTlsAlertWarning);
        EXPECT_EQ(alert.description, TLS_ALERT_NO_RENEGOTIATION);
        EXPECT_EQ(ctx->state, TLSS_APP_DATA_PROC) << "the connection kept";
        EXPECT_EQ(s.gd->srpGorBuffers.bufsInUse, gorInUse + 1) << "a fresh buffer posted, the hello's given back";
        return;
      }
      // A new full handshake whose ServerHello carries both verify_data of
      // the last.
      const SentHandshake sh(posted[0]);
      EXPECT_EQ(sh.bytes[0], TLS_HT_SERVER_HELLO);
      // 24 is the length of both halves together, the client's 12 bytes first and then the
      // server's. By this the client can tell that the server speaks of the same last handshake.
      EXPECT_EQ(sh.extensions(), renegotiationInfo(cat({{24}, last.client, last.server})));
      const uint32_t body = uint32_t(sh.bytes[1]) << 16 | sh.bytes[2] << 8 | sh.bytes[3];
      EXPECT_EQ(body + 4, sh.m.len) << "the handshake length covers the extension";
      EXPECT_TRUE(sh.m.bothPlaces && sh.m.hasReceive);
      EXPECT_TRUE(sh.m.receive.rxEnable) << "the client's records still decrypted";
      EXPECT_EQ(ctx->state, TLSS_WF_CLT_KEY_EXCH);
      EXPECT_FALSE(ctx->firstHandshake);
      // One buffer for the next record and one still held with the hello, whose bytes the Finished
      // will be computed over. A refused hello leaves just the first.
      EXPECT_EQ(s.gd->srpGorBuffers.bufsInUse, gorInUse + 2) << "the hello's buffer kept for the handshake";
      EXPECT_EQ(s.vs.sslStats[SslStats::currentConnections], 1u) << "counted once";

      // Once done, the next renegotiation carries this one's verify_data.
      const VerifyData renegotiated = finishFullHandshake(s, h, renegotiation, posted[0]);
      ASSERT_EQ(renegotiated.client.size(), 12u);
      EXPECT_NE(renegotiated.client, last.client);
      EXPECT_EQ(s.vs.sslStats[SslStats::handshakesSuccess], 2u);
      const auto again =
          s.later(clientHello(0x0301, {}, offered, {0}, renegotiationInfo(cat({{12}, renegotiated.client}))));
      ASSERT_EQ(again.size(), 1u);
      ASSERT_EQ(again[0].msgCode, TLSGMSG_SEND_HANDSHAKE) << "taken";
      EXPECT_EQ(SentHandshake(again[0]).extensions(),
                renegotiationInfo(cat({{24}, renegotiated.client, renegotiated.server})));
    });
  }
}

TEST(TlsServer, AResumedSessionsVerifyDataHaveTheServersFinishedFirst) {
  in_server(true, [](Server& s) {
    s.vs.renegSupported = 1;
    tlsResumeInfo_t cached;
    s.gd->sidCache.getNewSid(cached);
    cached.cipher = TLS_CIPHERS_RSA_WITH_AES_128_CBC_SHA;
    std::memset(cached.encMs, 0x5A, sizeof cached.encMs);
    s.gd->sidCache.create(cached);
    // The suite 0x00FF is the signal without which the later renegotiation would be refused. The
    // resumed handshake has to remember it just as a full one does.
    const Bytes hello = clientHello(0x0301, newSid(1), suites({47, 0x00FF}));
    const auto answered = s.hello(hello);
    ASSERT_EQ(answered.size(), 1u);
    tlssContext_t* ctx = s.server();
    ASSERT_TRUE(ctx->resuming);
    completeCall(s, ctx);
    EXPECT_EQ(s.drain().size(), 2u);
    // The client's Finished as the device expects it.
    const Bytes finished(ctx->cryptoBuf + kTlsxClientFinishedOffset,
                         ctx->cryptoBuf + kTlsxClientFinishedOffset + ctx->predClientFinishedLength);
    EXPECT_EQ(s.later(record(22, finished), false, true).size(), 1u) << "the bulk context";
    ASSERT_EQ(ctx->state, TLSS_APP_DATA_PROC);

    // Starts from the cached master secret of 48 bytes of 0x5A; no pre-master secret exists in a
    // resumption, so only the randoms are new.
    PeerKeys keys(PeerKeys::FromMaster{}, Bytes(48, 0x5A), Bytes(ctx->clientRand, ctx->clientRand + 32),
                  Bytes(ctx->serverRand, ctx->serverRand + 32));
    // Only two messages precede the server's Finished here: no certificate and no key exchange.
    // The client's then covers the server's too, the reverse of a full handshake, so computing
    // them in the usual order would give two wrong values.
    keys.messages = cat({behindHeader(hello), SentHandshake(answered[0]).bytes});
    const Bytes serverFinished = keys.finished("server finished");
    keys.messages = cat({keys.messages, serverFinished});
    const Bytes client = verifyDataOf(keys.finished("client finished")), server = verifyDataOf(serverFinished);
    const auto posted = s.later(clientHello(0x0301, {}, suites({47}), {0}, renegotiationInfo(cat({{12}, client}))));
    ASSERT_EQ(posted.size(), 1u);
    ASSERT_EQ(posted[0].msgCode, TLSGMSG_SEND_HANDSHAKE) << "taken";
    // The order in the extension stays client first, although the server's Finished was sent
    // first. Storing the two by time of sending would swap them.
    EXPECT_EQ(SentHandshake(posted[0]).extensions(), renegotiationInfo(cat({{24}, client, server})));
  });
}

// A cached session's hello, the server then polling its crypto call.
tlssContext_t* resumeCached(Server& s) {
  tlsResumeInfo_t cached;
  s.gd->sidCache.getNewSid(cached);
  cached.cipher = TLS_CIPHERS_RSA_WITH_AES_128_CBC_SHA;
  // The hello must follow this at once: it names id 1, which is right only as the first id drawn
  // in a fresh world.
  s.gd->sidCache.create(cached);
  EXPECT_EQ(s.hello(clientHello(0x0301, newSid(1), suites({47}))).size(), 1u);
  return s.server();
}

TEST(TlsServer, ADeviceThatDoesNotAnswerOrAnswersNonsenseEndsWithInternalError) {
  in_server(true, [](Server& s) {
    // Set before the hello, because the server makes its crypto call while answering it. From then
    // on the device says nothing and only the poll limit can end the wait.
    board::card_nitrox().set_forced_code(hw::crypto::Nitrox::kSilent);
    tlssContext_t* ctx = resumeCached(s);
    ASSERT_EQ(ctx->state, TLSS_POLLING_PK);
    const uint32_t limit = s.gd->capi.pollLimit();
    // Guards the loop below: with a limit of 1 it would not run, and the claim that polling goes
    // on below the limit would be untested.
    ASSERT_GT(limit, 1u);
    // Fires one time less than the limit. With a limit of 5 that is four polls, after which
    // nothing may be posted; the fifth, fired below, ends the connection.
    for (uint32_t i = 1; i < limit; ++i) fireTimer(s.gd, ctx);
    EXPECT_TRUE(s.drain().empty()) << "polled again below the limit";
    EXPECT_EQ(ctx->state, TLSS_POLLING_PK);
    fireTimer(s.gd, ctx);
    EXPECT_EQ(fatalAlert(s.drain()), TLS_ALERT_INTERNAL_ERROR);
    // The forced code sits in the card and not in the Server, so it is taken back before anything
    // else uses the device.
    board::card_nitrox().set_forced_code(hw::crypto::Nitrox::kNoForcedCode);
  });
  in_server(true, [](Server& s) {
    // An answer does come this time, at the first poll, but it speaks of the padding of a
    // decrypted secret. A resumption decrypts none, so the code cannot be the client's fault and
    // the alert is internal_error, not decrypt_error.
    board::card_nitrox().set_forced_code(hw::crypto::kNitroxBadPkcsType);
    tlssContext_t* ctx = resumeCached(s);
    completeCall(s, ctx);
    EXPECT_EQ(fatalAlert(s.drain()), TLS_ALERT_INTERNAL_ERROR) << "a code a resumption never gives";
    board::card_nitrox().set_forced_code(hw::crypto::Nitrox::kNoForcedCode);
  });
}

// The fuzzer's draws: a linear congruential generator.
struct Draws {
  // A fixed seed, so each run draws the same values and a failing batch and connection can be
  // reached again. Adding or removing a draw anywhere shifts all that come after it.
  uint32_t seed = 0xF00D;
  uint32_t operator()(uint32_t below) {
    // Unsigned, so the product wraps modulo 2^32 as the generator needs. The low bits of such a
    // generator repeat after short cycles, hence the shift by 8. `below` must not be 0, which is
    // why the callers check for an empty record first.
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % below;
  }
};

// A client's first record: `hello` or `ssl2` changed in a few bytes or
// cut, or bytes of any kind.
Bytes randomFirstRecord(Draws& next, const Bytes& hello, const Bytes& ssl2) {
  Bytes record;
  switch (next(3)) {
    case 0: record = hello; break;
    case 1: record = ssl2; break;
    default:
      // Between 0 and 299 bytes, so the empty record is among the cases.
      record.resize(next(300));
      for (uint8_t& b : record) b = uint8_t(next(256));
  }
  // Up to three bytes are overwritten, possibly the same one twice or with the value it had, so
  // some records stay valid hellos and get deeper into the server.
  for (uint32_t k = next(4); k > 0 && !record.empty(); --k) record[next(uint32_t(record.size()))] = uint8_t(next(256));
  // One record in four is cut to a length from 0 to one less than it had, which leaves its length
  // fields promising more than is there.
  if (next(4) == 0 && !record.empty()) record.resize(next(uint32_t(record.size())));
  return record;
}

// The SRP's GETOBJR of `record` under any flags and results of a client's
// session.
SrpGor randomGor(Draws& next, const Bytes& record) {
  SrpGor g;
  g.record.assign(record.begin(), record.end());
  g.full = next(5) != 0;
  g.ccs = next(10) == 0;
  g.last = next(10) == 0;
  // A session that goes on has status 1; one that ends with this record gets any of 1 to 4.
  g.sessStat = g.last ? 1 + next(4) : 1;
  // Any result but 11, which opens the client side of a session the box
  // opened itself.
  g.result = next(5) == 0 ? next(15) : 0;
  // The draw gives 0 to 14, so 15 stands in for 11 without making any other result more frequent.
  if (g.result == 11) g.result = 15;
  g.srpPeHandle = kSrpPeHandle;
  return g;
}

TEST(TlsServer, RandomFirstRecordsFromClientsEndTheirConnectionsAndLeaveNothingBehind) {
  // Random first records under random flags; each connection then closed
  // by its client. The SRP here answers with buffers of its own, never
  // with those posted: what is in use is what was posted and not
  // answered, nothing more.
  Draws next;
  // The id names no cached session, as each batch starts with a new world; the lookup is run and
  // must miss.
  const Bytes hello = clientHello(0x0301, newSid(9), suites({47, 10, 4}));
  const Bytes ssl2 = ssl2ClientHello(0x0301, {0, 0, 0x2F, 0, 0, 0x0A}, {}, Bytes(16, 7));
  for (uint32_t batch = 0; batch < 10; ++batch) {
    in_server(true, [&](Server& s) {
      // Buffers already posted when the world was set up. They belong to no connection and are
      // left out of the count.
      const uint32_t base = s.gd->srpGorBuffers.bufsInUse;
      uint32_t posted = 0;
      for (uint32_t connection = 0; connection < 6; ++connection) {
        SCOPED_TRACE(testing::Message() << "batch " << batch << " connection " << connection);
        const uint32_t session = 0x1000 + connection;
        const SrpGor g = randomGor(next, randomFirstRecord(next, hello, ssl2));
        // Each connection has a session number of its own, so one that did not end properly would
        // show up in the counts of those after it, not be overwritten by them.
        s.t.deliver(g, session);
        settle(s, posted);
        // Many records end their connection by themselves. Only where a context is left does the
        // client's closing record follow, one without data that is marked as the last and not the
        // first of its session.
        if (s.t.context(session) != nullptr) {
          SrpGor fin;
          fin.first = false;
          fin.last = true;
          fin.sessStat = 3;
          s.t.deliver(fin, session);
          settle(s, posted);
        }
        EXPECT_EQ(s.t.context(session), nullptr) << "the connection ended";
        EXPECT_EQ(s.gd->tlsContexts.inUse(), 0u) << "every context given back";
        EXPECT_EQ(s.gd->sslBuffers.bufsInUse, 0u);
        // settle() adds to `posted` what was posted meanwhile. A number above the sum is a buffer
        // leaked, one below it a buffer given back twice.
        EXPECT_EQ(s.gd->srpGorBuffers.bufsInUse, base + posted) << "every record's buffer given back or posted again";
      }
      EXPECT_EQ(s.vs.sslStats[SslStats::currentConnections], 0u);
    });
  }
}

}  // namespace
}  // namespace duza
