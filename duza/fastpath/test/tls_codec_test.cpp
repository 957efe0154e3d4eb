// The record codec: its parsers over one table of records (each in a heap
// block of exactly its length, so that a read past it is caught), the
// values the parsers give, and the builders' layouts and limits.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "duza/fastpath/tls_record.h"
#include "tls_codec_support.h"

namespace duza::test {
namespace {

// A record copied into a block of exactly its length.
class ExactRecord {
 public:
  // An empty record still gets a one-byte block while its length stays 0, so a getter has a real
  // address but no byte it may read. The copy is skipped in that case because data() of an empty
  // vector may be null, which memcpy must not be given.
  explicit ExactRecord(const Bytes& bytes) : bytes_(new uint8_t[bytes.size() + (bytes.empty() ? 1 : 0)]) {
    if (!bytes.empty()) std::memcpy(bytes_.get(), bytes.data(), bytes.size());
    view_.data = bytes_.get();
    view_.length = uint32_t(bytes.size());
  }
  // The reference, and the pointers a parser derives from it, last only as long as this object.
  // The tests therefore keep each ExactRecord in a named local for as long as they look at parsed
  // values.
  const TlsRecord& view() const { return view_; }

 private:
  // Owns the block that view_.data points into without owning it. The unique_ptr also makes the
  // class non-copyable, so two objects cannot end up sharing one block.
  std::unique_ptr<uint8_t[]> bytes_;
  TlsRecord view_;
};

// One value for each parser and mode the table runs. The client key exchange needs several,
// because the same body is read differently depending on the key exchange kind and, for RSA, on
// the protocol.
enum class Parse {
  kClientHello,
  kSsl2ClientHello,
  kServerHello,
  kCertificate,
  kServerHelloDone,
  kHelloRequest,
  kAlert,
  kCkeRsaSsl3,
  kCkeRsaTls,
  kCkeDh,
  kCkeDhImplicit,
  kSkeRsa,
  kSkeDhSigned,
  kSkeDhAnon,
  kCertificateVerify,
};

// What the table compares for a row: whether the parser returned true, and the separate flag that
// the hello parsers also set through a pointer.
struct Outcome {
  bool parsed;
  bool ok;  // meaningful for the hellos
};

// Runs one parser and drops the values it fills in; the later tests check those. Parsers without
// an ok flag report a constant true, which matches the default in the table, so their rows need to
// state only the parse result.
Outcome parse(const TlsRecord& r, Parse kind) {
  bool ok = true;
  TlsClientHello ch;
  TlsServerHello sh;
  TlsCertificate cert;
  TlsClientKeyExchange cke;
  TlsServerKeyExchange ske;
  TlsCertificateVerify cv;
  tlsAlert alert;
  switch (kind) {
    // The order inside the braces matters: a braced list is evaluated left to right, so ok is read
    // after the call has had its chance to change it. Passing the two as ordinary function
    // arguments would lose that guarantee.
    case Parse::kClientHello: return {r.getClientHello(&ch, &ok, false), ok};
    case Parse::kSsl2ClientHello: return {r.getClientHello(&ch, &ok, true), ok};
    case Parse::kServerHello: return {r.getServerHello(&sh, &ok), ok};
    case Parse::kCertificate: return {r.getCertificate(&cert), true};
    case Parse::kServerHelloDone: return {r.getServerHelloDone(), true};
    case Parse::kHelloRequest: return {r.getClientHelloRequest(), true};
    case Parse::kAlert: return {r.getAlert(&alert), true};
    case Parse::kCkeRsaSsl3: return {r.getClientKeyExchange(&cke, TLS_CKE_RSA, TLS_PROTO_SSL3), true};
    case Parse::kCkeRsaTls: return {r.getClientKeyExchange(&cke, TLS_CKE_RSA, TLS_PROTO_TLS1), true};
    case Parse::kCkeDh: return {r.getClientKeyExchange(&cke, TLS_CKE_DH_EXPLICIT, TLS_PROTO_TLS1), true};
    case Parse::kCkeDhImplicit: return {r.getClientKeyExchange(&cke, TLS_CKE_DH_IMPLICIT, TLS_PROTO_TLS1), true};
    case Parse::kSkeRsa: return {r.getServerKeyExchange(&ske, TLS_SKE_RSA), true};
    case Parse::kSkeDhSigned: return {r.getServerKeyExchange(&ske, TLS_SKE_DH_SIGNED), true};
    case Parse::kSkeDhAnon: return {r.getServerKeyExchange(&ske, TLS_SKE_DH_ANON), true};
    case Parse::kCertificateVerify: return {r.getCertificateVerify(&cv), true};
  }
  // Reached only with a value that is not one of the enumerators, since each case above returns.
  return {false, false};
}

// Shortens the bytes but leaves the length fields inside them alone, so a cut record announces
// more than it holds. keep must not exceed the size, or resize would pad with zeros instead.
Bytes cut(Bytes b, size_t keep) {
  b.resize(keep);
  return b;
}

const Bytes kSid16(16, 0xAB);
// Two 16-bit suites, 4 bytes on the wire. The cut positions in the table below count on that size.
const Bytes kTwoCiphers = cat({u16(10), u16(47)});
// p, g and Ys, each behind a 16-bit length: 4 + 3 + 5 = 12 bytes. The three lengths differ, so a
// parser that mixes up the values is noticed.
const Bytes kDhValues = cat({u16(2), {0x11, 0x12}, u16(1), {0x02}, u16(3), {0x31, 0x32, 0x33}});

// Two kinds of refusal are told apart for the hellos. Where the bytes run out or are left over,
// parsed is false and ok stays true; where a field holds a value that is not allowed, such as a
// session id of 33 or a cipher list of 3 bytes, ok is false as well.
TEST(TlsCodec, ParsersAcceptExactlyTheWellFormedMessages) {
  struct Case {
    std::string name;
    Bytes record;
    Parse parse;
    bool parsed;
    // Rows that leave this out expect true, which covers accepted messages and the parsers that
    // have no such flag.
    bool ok = true;
  };
  // 68 bytes: 5 + 4 of headers, 2 version, 32 random, 1 + 16 session id, 2 + 4 ciphers, 1 + 1
  // compression. The cut at 65 thus leaves 3 of the 4 cipher bytes.
  const Bytes hello = clientHello(0x0301, kSid16, kTwoCiphers);
  // Some rows fix the order of checks. The session id of 33 cut to 44 bytes ends right behind its
  // length byte (5 + 4 + 2 + 32 + 1), yet ok must be false: the length is judged before asking
  // whether the id fits in the record.
  const Case cases[] = {
      {"client hello", hello, Parse::kClientHello, true},
      {"client hello without session id", clientHello(0x0301, {}, kTwoCiphers), Parse::kClientHello, true},
      {"session id of 32", clientHello(0x0301, Bytes(32, 1), kTwoCiphers), Parse::kClientHello, true},
      {"session id of 33", clientHello(0x0301, Bytes(33, 1), kTwoCiphers), Parse::kClientHello, false, false},
      {"session id of 33, cut behind it", cut(clientHello(0x0301, Bytes(33, 1), kTwoCiphers), 44), Parse::kClientHello,
       false, false},
      {"cut inside the cipher list", cut(hello, 5 + 4 + 2 + 32 + 1 + 16 + 2 + 3), Parse::kClientHello, false, true},
      {"cut inside the random", cut(hello, 30), Parse::kClientHello, false, true},
      {"cut at the record header", cut(hello, 5), Parse::kClientHello, false, true},
      {"cut inside the compressions", cut(clientHello(0x0301, {}, kTwoCiphers, {1, 0}), 5 + 4 + 2 + 32 + 1 + 2 + 4 + 2),
       Parse::kClientHello, false, true},
      {"cipher list of 3", clientHello(0x0301, {}, {0, 10, 0}), Parse::kClientHello, false, false},
      {"cipher list of 0", clientHello(0x0301, {}, {}), Parse::kClientHello, false, false},
      {"no compression", clientHello(0x0301, {}, kTwoCiphers, {}), Parse::kClientHello, false, false},
      {"extensions behind the compressions",
       clientHello(0x0301, {}, kTwoCiphers, {0}, cat({u16(5), u16(0xFF01), u16(1), {0}})), Parse::kClientHello, true},
      {"SSL 2.0 hello", ssl2ClientHello(0x0301, {1, 0, 0x80, 0, 0, 4}, {}, Bytes(16, 7)), Parse::kSsl2ClientHello,
       true},
      {"SSL 2.0 cipher list of 4", ssl2ClientHello(0x0301, {0, 0, 4, 0}, {}, Bytes(16, 7)), Parse::kSsl2ClientHello,
       false, false},
      {"SSL 2.0 cipher list of 0", ssl2ClientHello(0x0301, {}, {}, Bytes(16, 7)), Parse::kSsl2ClientHello, false,
       false},
      {"SSL 2.0 message type 2",
       [] {
         Bytes b = ssl2ClientHello(0x0301, {0, 0, 4}, {}, Bytes(16, 7));
         // Offset 5 is the first byte behind the record header, which is the SSL 2.0 message type.
         b[5] = 2;
         return b;
       }(),
       Parse::kSsl2ClientHello, false, false},
      {"SSL 2.0 session id of 256",
       [] {
         Bytes b = ssl2ClientHello(0x0301, {0, 0, 4}, {}, Bytes(16, 7));
         // Behind the header come type (5), version (6-7), cipher length (8-9) and session id
         // length (10-11). Setting byte 10 to 1 makes that length 0x0100 = 256. The record has
         // only 33 bytes, but ok must be false, so the value itself is refused, not just its fit.
         b[10] = 1;
         return b;
       }(),
       Parse::kSsl2ClientHello, false, false},
      {"SSL 2.0 with a byte behind the challenge", cat({ssl2ClientHello(0x0301, {0, 0, 4}, {}, Bytes(16, 7)), {0}}),
       Parse::kSsl2ClientHello, false, true},
      {"SSL 2.0 cut in the challenge", cut(ssl2ClientHello(0x0301, {0, 0, 4}, {}, Bytes(16, 7)), 20),
       Parse::kSsl2ClientHello, false, true},
      {"server hello", serverHello(0x0301, kSid16, 47, 0), Parse::kServerHello, true},
      {"server hello, a byte behind", serverHello(0x0301, kSid16, 47, 0, {0}), Parse::kServerHello, false, true},
      {"server hello, extensions", serverHello(0x0301, kSid16, 47, 0, cat({u16(5), u16(0xFF01), u16(1), {0}})),
       Parse::kServerHello, true},
      {"server hello, extensions longer than the message",
       serverHello(0x0301, kSid16, 47, 0, cat({u16(6), u16(0xFF01), u16(1), {0}})), Parse::kServerHello, false, true},
      {"server hello, cut", cut(serverHello(0x0301, kSid16, 47, 0), 60), Parse::kServerHello, false, true},
      {"server hello, session id of 33", serverHello(0x0301, Bytes(33, 1), 47, 0), Parse::kServerHello, false, false},
      {"certificates", handshake(11, certificateList({Bytes(5, 1), Bytes(1, 2)})), Parse::kCertificate, true},
      {"empty certificate list", handshake(11, u24(0)), Parse::kCertificate, true},
      {"zero-length certificate", handshake(11, certificateList({Bytes(5, 1), {}})), Parse::kCertificate, false},
      {"list length one short", handshake(11, cat({u24(7), u24(5), Bytes(5, 1)})), Parse::kCertificate, false},
      {"list length one long", handshake(11, cat({u24(9), u24(5), Bytes(5, 1)})), Parse::kCertificate, false},
      {"entry longer than the list", handshake(11, cat({u24(8), u24(6), Bytes(5, 1)})), Parse::kCertificate, false},
      {"two bytes left over", handshake(11, cat({u24(10), u24(5), Bytes(5, 1), {0, 0}})), Parse::kCertificate, false},
      {"certificate record of 11", cut(handshake(11, u24(0)), 11), Parse::kCertificate, false},
      {"alert of 7", record(21, {2, 40}), Parse::kAlert, true},
      {"alert of 8", record(21, {2, 40, 0}), Parse::kAlert, false},
      {"alert of 6", record(21, {2}), Parse::kAlert, false},
      {"hello done of 9", handshake(14, {}), Parse::kServerHelloDone, true},
      {"hello done of 10", handshake(14, {0}), Parse::kServerHelloDone, false},
      {"hello request of 9", handshake(0, {}), Parse::kHelloRequest, true},
      {"hello request of 10", handshake(0, {0}), Parse::kHelloRequest, false},
      {"hello request of 6", cut(handshake(0, {}), 6), Parse::kHelloRequest, false},
      {"SSL 3.0 key exchange", handshake(16, Bytes(64, 9)), Parse::kCkeRsaSsl3, true},
      {"SSL 3.0 key exchange, empty", handshake(16, {}), Parse::kCkeRsaSsl3, false},
      {"SSL 3.0 key exchange, a byte behind", cat({handshake(16, Bytes(64, 9)), {0}}), Parse::kCkeRsaSsl3, false},
      {"TLS key exchange", handshake(16, cat({u16(64), Bytes(64, 9)})), Parse::kCkeRsaTls, true},
      {"TLS key exchange, length 0", handshake(16, u16(0)), Parse::kCkeRsaTls, false},
      {"TLS key exchange, cut", handshake(16, cat({u16(64), Bytes(63, 9)})), Parse::kCkeRsaTls, false},
      {"TLS key exchange, a byte behind", handshake(16, cat({u16(64), Bytes(65, 9)})), Parse::kCkeRsaTls, false},
      {"TLS key exchange read as SSL 3.0", handshake(16, cat({u16(64), Bytes(64, 9)})), Parse::kCkeRsaSsl3, true},
      {"DH key exchange", handshake(16, cat({u16(3), Bytes(3, 9)})), Parse::kCkeDh, true},
      {"implicit DH key exchange", handshake(16, {}), Parse::kCkeDhImplicit, true},
      {"implicit DH key exchange with a body", handshake(16, {0}), Parse::kCkeDhImplicit, false},
      {"RSA server key exchange", handshake(12, cat({u16(2), {1, 2}, u16(1), {3}, u16(2), {4, 5}})), Parse::kSkeRsa,
       true},
      {"RSA server key exchange, empty exponent", handshake(12, cat({u16(2), {1, 2}, u16(0), u16(2), {4, 5}})),
       Parse::kSkeRsa, false},
      {"server key exchange type 2", handshake(12, cat({kDhValues, u16(2), {7, 8}})), Parse::kSkeDhSigned, true},
      {"server key exchange type 2 without signature", handshake(12, kDhValues), Parse::kSkeDhSigned, false},
      {"server key exchange type 2, signature length 0", handshake(12, cat({kDhValues, u16(0)})), Parse::kSkeDhSigned,
       false},
      {"server key exchange type 3", handshake(12, kDhValues), Parse::kSkeDhAnon, true},
      {"server key exchange type 3, a byte behind Ys", handshake(12, cat({kDhValues, {0}})), Parse::kSkeDhAnon, false},
      {"server key exchange type 2, a byte behind Ys", handshake(12, cat({kDhValues, {0}})), Parse::kSkeDhSigned,
       false},
      {"certificate verify", handshake(15, cat({u24(4), Bytes(4, 6)})), Parse::kCertificateVerify, true},
      {"certificate verify of length 0", handshake(15, u24(0)), Parse::kCertificateVerify, false},
      {"certificate verify, length mismatch", handshake(15, cat({u24(5), Bytes(4, 6)})), Parse::kCertificateVerify,
       false},
      {"certificate verify, empty record", {}, Parse::kCertificateVerify, false},
  };
  for (const Case& c : cases) {
    const ExactRecord r(c.record);
    const Outcome o = parse(r.view(), c.parse);
    // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the name tells
    // which row it was.
    EXPECT_EQ(o.parsed, c.parsed) << c.name;
    EXPECT_EQ(o.ok, c.ok) << c.name;
  }
}

TEST(TlsCodec, FieldGettersReadOnlyInsideTheRecord) {
  const ExactRecord r(handshake(1, {0xAA, 0xBB}));  // 11 bytes
  tlsRecordType_t type{};
  uint16_t v16 = 0;
  uint32_t v32 = 0;
  tlsHandshakeType_t hs{};
  ASSERT_TRUE(r.view().getRecType(&type));
  EXPECT_EQ(type, TLS_RT_HANDSHAKE);
  ASSERT_TRUE(r.view().getRecVersion(&v16));
  EXPECT_EQ(v16, 0x0301);
  ASSERT_TRUE(r.view().getRecLength(&v16));
  // The record length counts the handshake header too: 4 + 2 bytes of body. The handshake length
  // checked below counts the body alone.
  EXPECT_EQ(v16, 6);
  ASSERT_TRUE(r.view().getHsType(&hs));
  EXPECT_EQ(hs, TLS_HT_CLIENT_HELLO);
  ASSERT_TRUE(r.view().getHsLength(&v32));
  EXPECT_EQ(v32, 2u);
  // Offset 9 covers bytes 9 and 10, the last two of the record. One further on, the second byte
  // would be number 11, just outside.
  EXPECT_TRUE(r.view().getUint16(9, &v16));
  EXPECT_EQ(v16, 0xAABB);
  EXPECT_FALSE(r.view().getUint16(10, &v16));
  // Bytes 8 to 10: the low byte of the handshake length, 2, followed by the body. An offset of 9
  // would need byte 11.
  EXPECT_TRUE(r.view().getUint24(8, &v32));
  EXPECT_EQ(v32, 0x02AABBu);
  EXPECT_FALSE(r.view().getUint24(9, &v32));
  // In 32-bit arithmetic 0xFFFFFFFF + 2 becomes 1, which would pass as lying within 11 bytes; the
  // bounds check has to hold up without that sum wrapping.
  EXPECT_FALSE(r.view().getUint16(0xFFFFFFFF, &v16)) << "an offset near the top does not wrap";

  // 7 of 9 bytes remain: the handshake type at offset 5 is there, but only the first byte of the
  // 24-bit length that starts at 6.
  const ExactRecord header(cut(handshake(1, {}), 7));
  EXPECT_TRUE(header.view().getHsType(&hs));
  EXPECT_FALSE(header.view().getHsLength(&v32));
  const ExactRecord empty({});
  EXPECT_FALSE(empty.view().getRecType(&type));
}

TEST(TlsCodec, ClientHelloValuesPointIntoTheRecord) {
  // The two tail bytes would announce an extension list of 0xFF01 bytes that is not present, and
  // the hello must still parse. The version differs from the 0x0301 of the record header, so the
  // check below shows which of the two is reported.
  const ExactRecord r(clientHello(0x0302, kSid16, kTwoCiphers, {1, 0}, {0xFF, 0x01}));
  TlsClientHello h;
  bool ok = false;
  ASSERT_TRUE(r.view().getClientHello(&h, &ok, false));
  EXPECT_FALSE(h.v2Format);
  EXPECT_EQ(h.version, 0x0302);
  EXPECT_EQ(h.randomLength, 32);
  // 5 + 4 bytes of headers and the 2-byte version come first; the session id then starts at 11 +
  // 32 + 1 = 44.
  EXPECT_EQ(h.random, r.view().data + 11);
  EXPECT_EQ(h.random[0], 0x10);
  EXPECT_EQ(h.sessionIdLength, 16);
  EXPECT_EQ(h.sessionId, r.view().data + 44);
  ASSERT_EQ(h.cipherCount, 2);
  EXPECT_EQ(h.getCipher(0), 10);
  EXPECT_EQ(h.getCipher(1), 47);
  EXPECT_EQ(h.getCipher(2), TLS_CIPHERS_UNKNOWN) << "past the list";
  ASSERT_EQ(h.compressionCount, 2);
  EXPECT_EQ(h.getCompression(0), 1);
  EXPECT_EQ(h.getCompression(1), 0);

  const ExactRecord empty(clientHello(0x0301, {}, kTwoCiphers));
  // h still holds the 16-byte id of the first record. The parser has to reset both pointer and
  // length, or a caller reusing the struct would keep an id from another message.
  ASSERT_TRUE(empty.view().getClientHello(&h, &ok, false));
  EXPECT_EQ(h.sessionIdLength, 0);
  EXPECT_EQ(h.sessionId, nullptr);
}

TEST(TlsCodec, Ssl2ClientHelloTakesTheTlsSpecsAndTheChallenge) {
  Bytes challenge(16);
  for (uint8_t i = 0; i < 16; ++i) challenge[i] = uint8_t(0xC0 + i);
  // SSL 2.0 cipher specs take 3 bytes each. 01 00 80 has a nonzero first byte and maps to the
  // unknown value but keeps its place in the count; 00 00 04 is the TLS suite 4.
  const ExactRecord r(ssl2ClientHello(0x0300, {0x01, 0x00, 0x80, 0x00, 0x00, 0x04}, {5, 6}, challenge));
  TlsClientHello h;
  bool ok = false;
  ASSERT_TRUE(r.view().getClientHello(&h, &ok, true));
  EXPECT_TRUE(h.v2Format);
  EXPECT_EQ(h.version, 0x0300);
  ASSERT_EQ(h.cipherCount, 2);
  EXPECT_EQ(h.getCipher(0), TLS_CIPHERS_UNKNOWN) << "an SSL 2.0-only cipher";
  EXPECT_EQ(h.getCipher(1), 4);
  EXPECT_EQ(h.sessionIdLength, 2);
  EXPECT_EQ(h.sessionId[1], 6);
  EXPECT_EQ(h.randomLength, 16);
  // The challenge stands in for the random and is the last field, so its 16 bytes end exactly
  // where the record does.
  EXPECT_EQ(h.random, r.view().data + r.view().length - 16);
  // This format carries no compression list. The parser reports one method with a null pointer, so
  // getCompression must answer 0 for it without reading through that pointer, and callers should
  // go through the getter.
  EXPECT_EQ(h.compressionCount, 1);
  EXPECT_EQ(h.compressions, nullptr);
  EXPECT_EQ(h.getCompression(0), 0);
}

TEST(TlsCodec, ServerHelloAndCertificateValues) {
  const ExactRecord sh(serverHello(0x0300, {}, 4, 0));
  TlsServerHello s;
  bool ok = false;
  ASSERT_TRUE(sh.view().getServerHello(&s, &ok));
  EXPECT_EQ(s.version, 0x0300);
  EXPECT_EQ(s.random, sh.view().data + 11);
  EXPECT_EQ(s.sessionIdLength, 0);
  EXPECT_EQ(s.sessionId, nullptr);
  EXPECT_EQ(s.cipher, 4);
  EXPECT_EQ(s.compression, 0);

  // The entries take 3 + 5, 3 + 1 and 3 + 300 bytes, 315 in sum, behind the list's own 3. The last
  // certificate needs two bytes of its length field, 0x012C.
  const ExactRecord cert(handshake(11, certificateList({Bytes(5, 1), Bytes(1, 2), Bytes(300, 3)})));
  TlsCertificate c;
  ASSERT_TRUE(cert.view().getCertificate(&c));
  EXPECT_EQ(c.count, 3u);
  EXPECT_EQ(c.data, cert.view().data + 9) << "at the list's own length";
  // 318 bytes here: the list with its leading length, the same form the certificate builders below
  // take as input.
  EXPECT_EQ(c.length, cert.view().length - 9);

  const ExactRecord none(handshake(11, u24(0)));
  // c is reused on purpose: count and pointer from the previous record must be overwritten even
  // when the list is empty.
  ASSERT_TRUE(none.view().getCertificate(&c));
  EXPECT_EQ(c.count, 0u);
  EXPECT_EQ(c.data, nullptr);
}

TEST(TlsCodec, KeyExchangesFillOneKindAndClearTheOther) {
  const ExactRecord tls(handshake(16, cat({u16(3), {1, 2, 3}})));
  TlsClientKeyExchange k;
  // A stale value planted so that the RSA parse is seen to clear the DH fields. The DH parse
  // further down is checked the other way round, against the RSA fields left by the calls before
  // it.
  k.dhLength = 9;
  ASSERT_TRUE(tls.view().getClientKeyExchange(&k, TLS_CKE_RSA, TLS_PROTO_TLS1));
  EXPECT_EQ(k.rsaLength, 3u);
  EXPECT_EQ(k.rsa, tls.view().data + 11);
  EXPECT_EQ(k.dhLength, 0);
  EXPECT_EQ(k.dh, nullptr);
  // The same record read both ways: the body is 00 03 01 02 03. TLS takes the first two bytes as a
  // length and yields 3 bytes at offset 11, while SSL 3.0 has no such length and yields 5 bytes at
  // offset 9.
  ASSERT_TRUE(tls.view().getClientKeyExchange(&k, TLS_CKE_RSA, TLS_PROTO_SSL3));
  EXPECT_EQ(k.rsaLength, 5u) << "the whole body";
  EXPECT_EQ(k.rsa, tls.view().data + 9);
  ASSERT_TRUE(tls.view().getClientKeyExchange(&k, TLS_CKE_DH_EXPLICIT, TLS_PROTO_TLS1));
  EXPECT_EQ(k.dhLength, 3);
  EXPECT_EQ(k.rsaLength, 0u);
  EXPECT_EQ(k.rsa, nullptr);
  EXPECT_FALSE(tls.view().getClientKeyExchange(&k, tlsCkeType_t(4), TLS_PROTO_TLS1));

  const ExactRecord anon(handshake(12, kDhValues));
  TlsServerKeyExchange s;
  // Planted like dhLength above: an anonymous exchange has no signature, so the parser must reset
  // this to 0 and the pointer to null.
  s.signatureLength = 7;
  ASSERT_TRUE(anon.view().getServerKeyExchange(&s, TLS_SKE_DH_ANON));
  EXPECT_EQ(s.dhPLength, 2);
  EXPECT_EQ(s.dhP[0], 0x11);
  EXPECT_EQ(s.dhGLength, 1);
  EXPECT_EQ(s.dhYsLength, 3);
  EXPECT_EQ(s.dhYs[2], 0x33);
  EXPECT_EQ(s.signatureLength, 0);
  EXPECT_EQ(s.signature, nullptr);
  EXPECT_EQ(s.rsaModulus, nullptr);
  EXPECT_FALSE(anon.view().getServerKeyExchange(&s, tlsSkeType_t(0)));

  TlsCertificateRequest request;
  EXPECT_FALSE(anon.view().getCertificateRequest(&request)) << "never parsed";
  tlsAlert alert;
  const ExactRecord a(record(21, {1, 0}));
  ASSERT_TRUE(a.view().getAlert(&alert));
  EXPECT_EQ(alert.level, 1u);
  EXPECT_EQ(alert.description, 0u);
}

TEST(TlsCodec, BuildersLayOutTheServersMessagesWithinTheirLimit) {
  // 3 for the list length, 3 for the entry length and 3 of certificate. The builders get the list
  // with its length already in front and copy it as the Certificate body.
  const Bytes list = certificateList({Bytes(3, 0xC1)});  // 9 bytes
  const Bytes authorities = cat({u16(2), {0xDA, 0xDB}});
  struct Case {
    std::string name;
    // A 0 marks an unused slot; it is skipped wherever it stands and does not count as a type.
    tlsCrCertType_t types[3];
    Bytes expected;  // empty: 0 and nothing written
  };
  // The first row adds up to 13 for Certificate, 4 + 7 for the request and 4 for ServerHelloDone,
  // 28 in all; the third has one more type and gives 29. The types keep the order they were given
  // in, and a repeated one is written twice.
  const Case cases[] = {
      {"types 2, 0, 1",
       {TLS_CR_DSS_SIGN, tlsCrCertType_t(0), TLS_CR_RSA_SIGN},
       cat({{11}, u24(9), list, {13}, u24(1 + 2 + 4), {2, 2, 1}, authorities, {14, 0, 0, 0}})},
      {"types 0, 5, 0", {tlsCrCertType_t(0), tlsCrCertType_t(5), tlsCrCertType_t(0)}, {}},
      {"types 4, 3, 4",
       {TLS_CR_DSS_FIXED_DH, TLS_CR_RSA_FIXED_DH, TLS_CR_DSS_FIXED_DH},
       cat({{11}, u24(9), list, {13}, u24(1 + 3 + 4), {3, 4, 3, 4}, authorities, {14, 0, 0, 0}})},
  };
  for (const Case& c : cases) {
    // A null output only measures. The second call must return the same number while writing,
    // which is what lets a caller size its buffer from the first.
    const uint16_t n =
        TlsRecord::buildCertificateCertReqShd(nullptr, list.data(), uint16_t(list.size()), authorities.data(),
                                              uint16_t(authorities.size()), c.types[0], c.types[1], c.types[2]);
    EXPECT_EQ(n, c.expected.size()) << c.name;
    // One byte more than the message needs, filled with a marker, so that a write just past the
    // end shows up. In the refused row the marker is the whole buffer.
    Bytes out(c.expected.size() + 1, 0xEE);
    EXPECT_EQ(TlsRecord::buildCertificateCertReqShd(out.data(), list.data(), uint16_t(list.size()), authorities.data(),
                                                    uint16_t(authorities.size()), c.types[0], c.types[1], c.types[2]),
              n)
        << c.name;
    EXPECT_EQ(cut(out, c.expected.size()), c.expected) << c.name;
    EXPECT_EQ(out.back(), 0xEE) << c.name << ": nothing written past it";
  }

  // The limits: Certificate plus ServerHelloDone framing is 8 bytes, the
  // request's 4 + 1 + types more.
  const Bytes big(65528, 0);
  uint8_t untouched = 0x5C;
  // 65528 + 8 = 65536 no longer fits the 16-bit result. As the output here is a single byte, the
  // refusal has to come before the first write; 65527 is the largest list that passes.
  EXPECT_EQ(TlsRecord::buildCertificateShd(&untouched, big.data(), 65528), 0u);
  EXPECT_EQ(untouched, 0x5C);
  EXPECT_EQ(TlsRecord::buildCertificateShd(nullptr, big.data(), 65527), 65535u);
  // With one type the request adds 4 + 1 + 1: 65521 + 8 + 6 = 65535, the largest possible result.
  // One more list byte, as in the next call, must give 0.
  EXPECT_EQ(TlsRecord::buildCertificateCertReqShd(nullptr, big.data(), 65521, nullptr, 0, TLS_CR_RSA_SIGN,
                                                  tlsCrCertType_t(0), tlsCrCertType_t(0)),
            65535u);
  EXPECT_EQ(TlsRecord::buildCertificateCertReqShd(&untouched, big.data(), 65522, nullptr, 0, TLS_CR_RSA_SIGN,
                                                  tlsCrCertType_t(0), tlsCrCertType_t(0)),
            0u);
  EXPECT_EQ(untouched, 0x5C);
}

TEST(TlsCodec, ServerHelloBuiltIsReadBackByTheParser) {
  const Bytes random = random32(0x70);
  // No id, a middle length and 32, the longest that the parser accepts.
  for (const Bytes& sid : {Bytes{}, kSid16, Bytes(32, 0x33)}) {
    Bytes message(TlsRecord::buildServerHello(nullptr, TLS_PROTO_TLS1, random.data(),
                                              sid.empty() ? nullptr : sid.data(), uint8_t(sid.size()),
                                              TLS_CIPHERS_RSA_WITH_AES_128_CBC_SHA, TLS_COMP_NULL));
    // 4 header, 2 version, 32 random, 1 id length, 2 cipher and 1 compression make 42. An ASSERT,
    // because the next call writes into a buffer of this size.
    ASSERT_EQ(message.size(), 42 + sid.size());
    TlsRecord::buildServerHello(message.data(), TLS_PROTO_TLS1, random.data(), sid.empty() ? nullptr : sid.data(),
                                uint8_t(sid.size()), TLS_CIPHERS_RSA_WITH_AES_128_CBC_SHA, TLS_COMP_NULL);
    // The handshake length leaves out its own 4-byte header, hence 38 where the whole message has
    // 42.
    const Bytes expected =
        cat({{2}, u24(uint32_t(38 + sid.size())), u16(0x0301), random, {uint8_t(sid.size())}, sid, u16(47), {0}});
    EXPECT_EQ(message, expected) << sid.size();
    // The builder emits only the handshake message; the parser expects the 5-byte record header in
    // front, so it is added here.
    const ExactRecord r(record(22, message));
    TlsServerHello s;
    bool ok = false;
    ASSERT_TRUE(r.view().getServerHello(&s, &ok)) << sid.size();
    EXPECT_EQ(s.cipher, 47);
    EXPECT_EQ(s.sessionIdLength, sid.size());
  }
  // A length given with a null id is an empty id.
  EXPECT_EQ(TlsRecord::buildServerHello(nullptr, TLS_PROTO_SSL3, random.data(), nullptr, 16,
                                        TLS_CIPHERS_RSA_WITH_RC4_128_MD5, TLS_COMP_NULL),
            42u);
}

}  // namespace
}  // namespace duza::test
