// The record codec under seeded random input: records grown from well-formed
// messages, cut, extended, their length fields set to the edges, bytes
// flipped, and read by every getter and parser. Each record lies in a heap
// block of exactly its length, so that the sanitizer catches a read past
// it; every range a parser gives back must lie inside the record, and the
// record must come back untouched.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "duza/fastpath/tls_record.h"
#include "tls_codec_support.h"

namespace duza::test {
namespace {

std::vector<Bytes> seeds() {
  const Bytes dh = cat({u16(2), {1, 2}, u16(1), {2}, u16(2), {3, 4}});
  return {
      clientHello(0x0301, Bytes(16, 0xAB), cat({u16(10), u16(47), u16(4)}), {1, 0}, cat({u16(4), u16(0xFF01), u16(0)})),
      clientHello(0x0300, {}, u16(4)),
      ssl2ClientHello(0x0301, {1, 0, 0x80, 0, 0, 4, 0, 0, 10}, {1, 2, 3}, Bytes(16, 7)),
      serverHello(0x0301, Bytes(32, 1), 47, 0),
      serverHello(0x0301, Bytes(32, 1), 47, 0, cat({u16(9), u16(0xFF01), u16(1), {0}, u16(0x0017), u16(0)})),
      handshake(11, certificateList({Bytes(40, 1), Bytes(3, 2)})),
      handshake(14, {}),
      handshake(0, {}),
      record(21, {2, 40}),
      handshake(16, cat({u16(64), Bytes(64, 9)})),
      handshake(12, cat({dh, u16(2), {7, 8}})),
      handshake(12, cat({u16(2), {1, 2}, u16(1), {3}, u16(2), {4, 5}})),
      handshake(15, cat({u24(4), Bytes(4, 6)})),
  };
}

// Length fields sit at these offsets in one seed or another.
constexpr uint32_t kLengthSpots[] = {3, 6, 8, 9, 10, 12, 13, 43, 44, 60, 62};
constexpr uint8_t kEdges[] = {0, 1, 2, 3, 0x20, 0x21, 0x7F, 0x80, 0xFE, 0xFF};

Bytes mutate(std::mt19937& rng, Bytes b) {
  const int edits = 1 + int(rng() % 6);
  for (int i = 0; i < edits; ++i) {
    switch (rng() % 5) {
      case 0:
        if (!b.empty()) b.resize(rng() % b.size());
        break;
      case 1: b.insert(b.end(), rng() % 40, uint8_t(rng())); break;
      case 2:
        if (!b.empty()) b[rng() % b.size()] = uint8_t(rng());
        break;
      case 3: {
        const uint32_t at = kLengthSpots[rng() % std::size(kLengthSpots)];
        if (at < b.size()) b[at] = kEdges[rng() % std::size(kEdges)];
        break;
      }
      default:
        if (b.size() > 5) b[0] = uint8_t(rng() % 2 ? 128 : 20 + rng() % 4);
        break;
    }
  }
  return b;
}

class Checker {
 public:
  explicit Checker(const TlsRecord& r) : r_(r) {}
  // [p, p + n) inside the record; a null pointer only with nothing to read.
  void range(const uint8_t* p, uint64_t n, const char* what) {
    if (p == nullptr) {
      EXPECT_EQ(n, 0u) << what;
      return;
    }
    EXPECT_GE(p, r_.data) << what;
    EXPECT_LE(uint64_t(p - r_.data) + n, r_.length) << what;
  }

 private:
  const TlsRecord& r_;
};

void readEverything(const TlsRecord& r) {
  Checker check(r);
  tlsRecordType_t type{};
  tlsHandshakeType_t hs{};
  uint16_t v16 = 0;
  uint32_t v32 = 0;
  r.getRecType(&type);
  r.getRecVersion(&v16);
  r.getRecLength(&v16);
  r.getHsType(&hs);
  r.getHsLength(&v32);
  for (uint32_t at = 0; at < r.length + 3; ++at) {
    r.getUint16(at, &v16);
    r.getUint24(at, &v32);
  }
  bool ok = false;
  for (const bool v2 : {false, true}) {
    TlsClientHello h;
    if (!r.getClientHello(&h, &ok, v2)) continue;
    check.range(h.random, h.randomLength, "random");
    check.range(h.sessionId, h.sessionIdLength, "session id");
    check.range(h.ciphers, uint64_t(h.cipherCount) * (v2 ? 3 : 2), "ciphers");
    check.range(h.compressions, v2 ? 0 : h.compressionCount, "compressions");
    for (uint16_t i = 0; i <= h.cipherCount; ++i) h.getCipher(i);
    for (uint16_t i = 0; i <= h.compressionCount; ++i) h.getCompression(uint8_t(i));
  }
  TlsServerHello s;
  if (r.getServerHello(&s, &ok)) {
    check.range(s.random, 32, "server random");
    check.range(s.sessionId, s.sessionIdLength, "server session id");
    check.range(s.extensions, s.extensionsLength, "server extensions");
    const uint8_t* info = nullptr;
    uint16_t infoLength = 0;
    if (tls_findExtension(s.extensions, s.extensionsLength, kTlsExtRenegotiationInfo, &info, &infoLength))
      check.range(info, infoLength, "renegotiation_info");
  }
  TlsCertificate c;
  if (r.getCertificate(&c)) check.range(c.data, c.length, "certificates");
  r.getServerHelloDone();
  r.getClientHelloRequest();
  tlsAlert alert;
  r.getAlert(&alert);
  for (const tlsCkeType_t kind : {TLS_CKE_RSA, TLS_CKE_DH_EXPLICIT, TLS_CKE_DH_IMPLICIT})
    for (const tlsProto_t proto : {TLS_PROTO_SSL3, TLS_PROTO_TLS1}) {
      TlsClientKeyExchange k;
      if (!r.getClientKeyExchange(&k, kind, proto)) continue;
      check.range(k.rsa, k.rsaLength, "rsa");
      check.range(k.dh, k.dhLength, "dh");
    }
  for (const tlsSkeType_t kind : {TLS_SKE_RSA, TLS_SKE_DH_SIGNED, TLS_SKE_DH_ANON}) {
    TlsServerKeyExchange k;
    if (!r.getServerKeyExchange(&k, kind)) continue;
    check.range(k.dhP, k.dhPLength, "p");
    check.range(k.dhG, k.dhGLength, "g");
    check.range(k.dhYs, k.dhYsLength, "Ys");
    check.range(k.rsaModulus, k.rsaModulusLength, "modulus");
    check.range(k.rsaExponent, k.rsaExponentLength, "exponent");
    check.range(k.signature, k.signatureLength, "signature");
  }
  TlsCertificateVerify v;
  if (r.getCertificateVerify(&v)) check.range(v.data, v.length, "verify");
}

TEST(TlsCodecFuzz, GettersStayInsideTheRecord) {
  std::mt19937 rng(20240139);
  const std::vector<Bytes> base = seeds();
  for (int round = 0; round < 40000; ++round) {
    const Bytes bytes = mutate(rng, base[size_t(round) % base.size()]);
    // new[] of the exact size: a byte past the record is outside the block.
    std::unique_ptr<uint8_t[]> block(new uint8_t[bytes.size() + (bytes.empty() ? 1 : 0)]);
    if (!bytes.empty()) std::memcpy(block.get(), bytes.data(), bytes.size());
    TlsRecord r;
    r.data = block.get();
    r.length = uint32_t(bytes.size());
    readEverything(r);
    if (!bytes.empty()) {
      ASSERT_EQ(std::memcmp(block.get(), bytes.data(), bytes.size()), 0) << "round " << round;
    }
    if (HasFailure()) FAIL() << "round " << round;
  }
}

}  // namespace
}  // namespace duza::test
