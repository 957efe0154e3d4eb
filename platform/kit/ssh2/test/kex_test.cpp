// The server's key exchange refusing what a client may send out of turn or
// malformed: each a disconnect with its reason, before any key is used.

#include "kit/ssh2/kex.h"

#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kit/ssh2/compat.h"
#include "kit/ssh2/transport.h"
#include "kit/ssh2/wire.h"
#include "peer.h"

namespace ssh2 {
namespace {

// Fills the ten lists in the order of the KEXINIT message: key exchange, host key, then ciphers,
// MACs, compression and languages, each as client to server followed by server to client.
// `ciphers` goes into both directions. With one name per list, a negotiation against this message
// lands on that name or fails.
KexInit modern(const std::string& ciphers = "aes128-ctr") {
  KexInit message;
  message.lists = {"curve25519-sha256", "rsa-sha2-512", ciphers, ciphers, "hmac-sha2-256",
                   "hmac-sha2-256",     "none",         "none",  "",      ""};
  return message;
}

// Only the key exchange list differs from modern(), so against an offer of both methods the
// agreement falls on group 14. The client's public value is then read as an mpint instead of a
// 32-byte curve point.
KexInit dh14() {
  KexInit message = modern();
  message.lists[kKex] = "diffie-hellman-group14-sha256";
  return message;
}

// Writes the message number, a four-byte big-endian length and the value. Only the lowest length
// byte is set, so a value has to stay under 256 bytes: 32 bytes give the length 0, 0, 0, 32.
// Longer ones go through ecdh_init_long().
std::vector<uint8_t> ecdh_init(std::vector<uint8_t> value) {
  std::vector<uint8_t> payload(5);
  payload[0] = kMsgKexEcdhInit;
  payload[4] = uint8_t(value.size());
  payload.insert(payload.end(), value.begin(), value.end());
  return payload;
}

// An mpint of `size` bytes, 0x01 then zeros: 2^(8*(size-1)).
std::vector<uint8_t> ecdh_init_long(size_t size) {
  // Two length bytes are written here: a size of 257 becomes 0, 0, 1, 1, and the last 1 in the
  // braces is the first byte of the value itself.
  std::vector<uint8_t> payload{kMsgKexEcdhInit, 0, 0, uint8_t(size >> 8), uint8_t(size), 1};
  // The resize keeps those six bytes and appends zeros. For 257 the payload grows to 262 bytes and
  // the value is 1 followed by 256 zero bytes, 2^2048, which is larger than any 2048-bit modulus.
  payload.resize(5 + size, 0);
  return payload;
}

// Each case runs against a fresh Transport and ServerKex, so a connection closed by one refusal
// can't affect the next. The payloads are sent in order, and the last one is the one refused.
TEST(Ssh2Kex, WhatAClientSendsOutOfTurnOrMalformedDisconnects) {
  // One key serves all the cases, since generating RSA keys is slow. The lookup below hands out
  // the bare pointer and the test frees it after the loop, when no ServerKex is left.
  EVP_PKEY* rsa = EVP_RSA_gen(2048);
  ASSERT_TRUE(rsa);
  // X25519's base point: a valid public value.
  std::vector<uint8_t> good_public(32, 0);
  // X25519 values are little-endian, so a 9 in the first byte and zeros after it is the number 9.
  good_public[0] = 9;
  struct Case {
    std::string name;
    std::vector<std::vector<uint8_t>> payloads;
    // When false, the lookup returns null, as if the server had no key for the agreed algorithm.
    bool host_key;
    uint32_t reason;
    std::string text;
  };
  // The Diffie-Hellman cases go round the edges of the valid range: 1, an empty mpint for 0, a
  // first byte of 0x80 whose top bit makes the number negative, and a value wider than the group.
  // The last of them announces 256 bytes (0, 0, 1, 0) but carries one. The all-zero curve value
  // has the right length, so a length check alone would let it through.
  const Case cases[] = {
      {"ECDH_INIT first", {ecdh_init(good_public)}, true, kProtocolError, "ECDH_INIT before KEXINIT"},
      {"NEWKEYS first", {{kMsgNewKeys}}, true, kProtocolError, "NEWKEYS out of turn"},
      {"KEXINIT cut", {{kMsgKexInit, 1, 2, 3}}, true, kProtocolError, "malformed KEXINIT"},
      {"no shared cipher",
       {encode_kexinit(modern("des"))},
       true,
       kKeyExchangeFailed,
       "no matching cipher found: client des server aes128-ctr"},
      {"public value of 31 bytes",
       {encode_kexinit(modern()), ecdh_init(std::vector<uint8_t>(31, 9))},
       true,
       kKeyExchangeFailed,
       "bad curve25519 public value"},
      {"public value of small order",
       {encode_kexinit(modern()), ecdh_init(std::vector<uint8_t>(32, 0))},
       true,
       kKeyExchangeFailed,
       "bad curve25519 public value"},
      {"no host key",
       {encode_kexinit(modern()), ecdh_init(good_public)},
       false,
       kKeyExchangeFailed,
       "no host key for rsa-sha2-512"},
      {"DH value 1",
       {encode_kexinit(dh14()), ecdh_init({1})},
       true,
       kKeyExchangeFailed,
       "bad Diffie-Hellman public value"},
      {"DH value 0",
       {encode_kexinit(dh14()), ecdh_init({})},
       true,
       kKeyExchangeFailed,
       "bad Diffie-Hellman public value"},
      {"DH value negative",
       {encode_kexinit(dh14()), ecdh_init({0x80, 1})},
       true,
       kKeyExchangeFailed,
       "bad Diffie-Hellman public value"},
      {"DH value of 2^2048",
       {encode_kexinit(dh14()), ecdh_init_long(257)},
       true,
       kKeyExchangeFailed,
       "bad Diffie-Hellman public value"},
      {"DH length past the payload",
       {encode_kexinit(dh14()), {kMsgKexEcdhInit, 0, 0, 1, 0, 5}},
       true,
       kKeyExchangeFailed,
       "bad Diffie-Hellman public value"},
      {"NEWKEYS before the reply",
       {encode_kexinit(modern()), {kMsgNewKeys}},
       true,
       kProtocolError,
       "NEWKEYS out of turn"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Transport transport("Acme_1.0.0");
    const std::string line = "SSH-2.0-peer\r\n";
    transport.feed(reinterpret_cast<const uint8_t*>(line.data()), line.size());
    // Drops the server's own version line, so that the output read at the end holds nothing but
    // packets. Left in, its text would be taken for a packet length.
    transport.consume_output(transport.pending_output().size());
    const bool host_key = c.host_key;
    KexInit offer = modern();
    // The server offers both methods and the client's list picks one, which lets the curve and the
    // group 14 cases share this setup. The other lists stay as in modern(), so "des" meets only
    // aes128-ctr.
    offer.lists[kKex] = "curve25519-sha256,diffie-hellman-group14-sha256";
    ServerKex kex(transport, offer, [&](std::string_view) { return host_key ? rsa : nullptr; });
    // Starting before any payload is fed puts the server's KEXINIT first in the output, even for a
    // client whose first packet is refused.
    ASSERT_TRUE(kex.start());
    test::Peer peer;
    for (const auto& payload : c.payloads) {
      const std::vector<uint8_t> packet = peer.packet(payload);
      transport.feed(packet.data(), packet.size());
    }
    EXPECT_TRUE(transport.closed());
    EXPECT_EQ(transport.close_reason(), c.text);
    // No exchange may count as finished, whatever the client got through before its refusal.
    EXPECT_EQ(kex.completed(), 0u);
    const auto sent = peer.read(transport.pending_output());
    ASSERT_GE(sent.size(), 2u);
    EXPECT_EQ(sent.front().payload[0], kMsgKexInit);
    EXPECT_EQ(sent.back().payload[0], kMsgDisconnect);
    // The reason is a big-endian 32-bit number in payload bytes 1 to 4. Byte 4 is its lowest,
    // which is enough for codes below 256.
    EXPECT_EQ(sent.back().payload[4], c.reason);
  }
  EVP_PKEY_free(rsa);
}

// A client that sends its KEXINIT right behind its line gets one KEXINIT
// back when that read is fed before the server starts the exchange: a
// second, with another cookie, made OpenSSH's check of the exchange hash's
// signature fail now and then.
TEST(Ssh2Kex, AClientKexInitFedBeforeTheStartGetsOneKexInit) {
  Transport transport("Acme_1.0.0");
  // The lookup can return null because the exchange stops after the KEXINITs. As the "no host key"
  // case above shows, a missing key is refused once ECDH_INIT has come in.
  ServerKex kex(transport, modern(), [](std::string_view) { return nullptr; });
  test::Peer peer;
  std::string bytes = "SSH-2.0-peer\r\n";
  const std::vector<uint8_t> kexinit = peer.packet(encode_kexinit(modern()));
  // Line and packet share one buffer so that a single feed() delivers both. Two calls with start()
  // between them would test the ordinary order instead.
  bytes.append(kexinit.begin(), kexinit.end());
  transport.feed(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  ASSERT_TRUE(kex.start());
  ASSERT_FALSE(transport.closed()) << transport.close_reason();
  const auto sent = peer.read(test::after_version_line(transport));
  // The count is exact: a KEXINIT sent in answer to the client's and another from start() would
  // make two.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].payload[0], kMsgKexInit);
}

// A client that sends its ECDH_INIT on a guess gets its answer when the
// guess was right; after a wrong guess that packet is skipped and the next
// ECDH_INIT, for the agreed method, answered.
TEST(Ssh2Kex, AWrongGuessOfTheClientIsSkippedAndARightOneAnswered) {
  EVP_PKEY* rsa = EVP_RSA_gen(2048);
  ASSERT_TRUE(rsa);
  std::vector<uint8_t> good_public(32, 0);
  good_public[0] = 9;  // X25519's base point
  // A value curve25519 refuses: answered, it would end the exchange.
  const std::vector<uint8_t> refused(32, 0);
  struct Case {
    const char* name;
    const char* client_kex;
    std::vector<std::vector<uint8_t>> exchanges;
  };
  // The server offers only curve25519, so both cases agree on it, but in the first the client's
  // preferred method is group 14 and its guess is wrong. The refused value stands in the guessed
  // packet's place: were it not skipped, the transport would close and the assertion below would
  // fail.
  const Case cases[] = {
      {"wrong guess", "diffie-hellman-group14-sha256,curve25519-sha256", {ecdh_init(refused), ecdh_init(good_public)}},
      {"right guess", "curve25519-sha256,diffie-hellman-group14-sha256", {ecdh_init(good_public)}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Transport transport("Acme_1.0.0");
    const std::string line = "SSH-2.0-peer\r\n";
    transport.feed(reinterpret_cast<const uint8_t*>(line.data()), line.size());
    ServerKex kex(transport, modern(), [&](std::string_view) { return rsa; });
    ASSERT_TRUE(kex.start());
    KexInit client = modern();
    client.lists[kKex] = c.client_kex;
    // This flag announces that the packet after the KEXINIT was sent on a guess. Without it the
    // server would have no ground to skip the first ECDH_INIT.
    client.first_kex_packet_follows = true;
    test::Peer peer;
    std::vector<std::vector<uint8_t>> payloads{encode_kexinit(client)};
    payloads.insert(payloads.end(), c.exchanges.begin(), c.exchanges.end());
    for (const auto& payload : payloads) {
      const std::vector<uint8_t> packet = peer.packet(payload);
      transport.feed(packet.data(), packet.size());
    }
    ASSERT_FALSE(transport.closed()) << transport.close_reason();
    size_t replies = 0;
    for (const auto& packet : peer.read(test::after_version_line(transport)))
      replies += packet.payload[0] == kMsgKexEcdhReply;
    // Zero replies would mean that the right guess was skipped, or that the skip also swallowed
    // the packet after a wrong one.
    EXPECT_EQ(replies, 1u);
  }
  EVP_PKEY_free(rsa);
}

// RFC 4251's examples of mpints.
TEST(Ssh2Kex, MpintsAreWrittenAsTheRfcShowsThem) {
  struct Case {
    std::vector<uint8_t> magnitude, mpint;
  };
  // Leading zeros are dropped, so 0, 0, 0x7f shrinks to one byte. A set top bit needs a zero in
  // front to keep the number positive: 0x80 is written as length 2, then 0, 0x80. Zero has no
  // bytes at all, only the length.
  const Case cases[] = {
      {{}, {0, 0, 0, 0}},
      {{0, 0}, {0, 0, 0, 0}},
      {{0x09, 0xa3, 0x78, 0xf9, 0xb2, 0xe3, 0x32, 0xa7}, {0, 0, 0, 8, 0x09, 0xa3, 0x78, 0xf9, 0xb2, 0xe3, 0x32, 0xa7}},
      {{0x80}, {0, 0, 0, 2, 0, 0x80}},
      {{0, 0, 0x7f}, {0, 0, 0, 1, 0x7f}},
  };
  for (const Case& c : cases) EXPECT_EQ(encode_mpint(c.magnitude), c.mpint);
}

// A key longer than one digest goes on with HASH(K || H || K1).
TEST(Ssh2Kex, KeysLongerThanADigestAreExtended) {
  // The shared secret enters the hash as an mpint, length included: 36 bytes here, as 0x42 has its
  // top bit clear and needs no extra zero.
  const std::vector<uint8_t> k = encode_mpint(std::vector<uint8_t>(32, 0x42));
  const std::vector<uint8_t> h(32, 0x17), session(32, 0x23);
  const std::vector<uint8_t> first = derive_key("SHA256", k, h, 'C', session, 32);
  const std::vector<uint8_t> longer = derive_key("SHA256", k, h, 'C', session, 48);
  ASSERT_EQ(first.size(), 32u);
  ASSERT_EQ(longer.size(), 48u);
  EXPECT_TRUE(std::equal(first.begin(), first.end(), longer.begin()));
  // The second block hashes K, H and the first block, without the letter or the session id, which
  // go only into the first.
  std::vector<uint8_t> input = k;
  input.insert(input.end(), h.begin(), h.end());
  input.insert(input.end(), first.begin(), first.end());
  uint8_t second[32];
  unsigned size = 0;
  EVP_Digest(input.data(), input.size(), second, &size, EVP_sha256(), nullptr);
  // The longer key has 16 bytes past the first digest, so only the first half of `second` is
  // compared.
  EXPECT_TRUE(std::equal(longer.begin() + 32, longer.end(), second));
  EXPECT_NE(derive_key("SHA256", k, h, 'D', session, 32), first);
}

// SHA-256 of `prefix`, `letter` and `session` (one digest holds each key of
// aes128-ctr with hmac-sha2-256).
std::vector<uint8_t> sha256_key(std::vector<uint8_t> prefix, char letter, const std::vector<uint8_t>& session,
                                size_t size) {
  // `prefix` is taken by value, so the caller can use the same one for several letters. `size` may
  // be at most 32: the resize would fill a longer key with zeros instead of deriving more.
  prefix.push_back(uint8_t(letter));
  prefix.insert(prefix.end(), session.begin(), session.end());
  std::vector<uint8_t> digest(32);
  unsigned length = 0;
  EVP_Digest(prefix.data(), prefix.size(), digest.data(), &length, EVP_sha256(), nullptr);
  digest.resize(size);
  return digest;
}

// A client of older flags gets the server's packets under the keys it
// derives itself: without the shared secret (HASH(H || X || session_id))
// and with a MAC key of 16 bytes; a client of other flags cannot read them.
TEST(Ssh2Kex, TheServerDerivesItsKeysAsAClientOfOlderFlagsDoes) {
  EVP_PKEY* rsa = EVP_RSA_gen(2048);
  ASSERT_TRUE(rsa);
  // Each server setting is tried against all four client settings, 16 pairs, of which only the
  // four equal ones may be readable.
  const uint32_t flags[] = {0, kCompatHmacKey, kCompatDeriveKey, kCompatHmacKey | kCompatDeriveKey};
  for (const uint32_t server_flags : flags) {
    Transport transport("Acme_1.0.0");
    const std::string line = "SSH-2.0-peer\r\n";
    transport.feed(reinterpret_cast<const uint8_t*>(line.data()), line.size());
    ServerKex kex(transport, modern(), [&](std::string_view) { return rsa; });
    kex.set_compat(server_flags);
    ASSERT_TRUE(kex.start());
    // The client's half is done with OpenSSL directly, so the secret and keys below are computed
    // apart from ServerKex and can check it.
    EVP_PKEY* own = EVP_PKEY_Q_keygen(nullptr, nullptr, "X25519");
    ASSERT_TRUE(own);
    std::vector<uint8_t> own_public(32);
    size_t size = own_public.size();
    ASSERT_EQ(EVP_PKEY_get_raw_public_key(own, own_public.data(), &size), 1);
    test::Peer peer;
    for (const auto& payload : {encode_kexinit(modern()), ecdh_init(own_public)}) {
      const std::vector<uint8_t> packet = peer.packet(payload);
      transport.feed(packet.data(), packet.size());
    }
    ASSERT_FALSE(transport.closed()) << transport.close_reason();
    // A copy, because the packet sent further down is added to the same output.
    const std::string clear(test::after_version_line(transport));
    std::vector<uint8_t> server_public;
    size_t taken = 0;
    for (const test::Received& p : peer.read(clear)) {
      // Adds up the clear packets on the wire: a four-byte length, one byte of padding length,
      // payload and padding, with no MAC yet. The sum is the offset where the encrypted output
      // begins.
      taken += 4 + 1 + p.payload.size() + p.padding.size();
      if (p.payload[0] != kMsgKexEcdhReply) continue;
      WireReader in(std::span<const uint8_t>(p.payload).subspan(1));
      // Skips the host key, the first string of the reply; the server's public value is the
      // second.
      in.bytes();
      const std::span<const uint8_t> q = in.bytes();
      server_public.assign(q.begin(), q.end());
    }
    ASSERT_EQ(server_public.size(), 32u);
    EVP_PKEY* peer_key = EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, server_public.data(), 32);
    EVP_PKEY_CTX* derive = EVP_PKEY_CTX_new(own, nullptr);
    std::vector<uint8_t> secret(32);
    size = secret.size();
    ASSERT_TRUE(derive && EVP_PKEY_derive_init(derive) == 1 && EVP_PKEY_derive_set_peer(derive, peer_key) == 1 &&
                EVP_PKEY_derive(derive, secret.data(), &size) == 1);
    EVP_PKEY_CTX_free(derive);
    EVP_PKEY_free(peer_key);
    EVP_PKEY_free(own);
    // In the first exchange the session id is the exchange hash itself, so `h` serves as both H
    // and session_id.
    const std::vector<uint8_t>& h = kex.session_id();
    ASSERT_EQ(h.size(), 32u);
    const std::vector<uint8_t> ignore{kMsgIgnore, 0, 0, 0, 3, 'a', 'b', 'c'};
    ASSERT_TRUE(transport.send(ignore));
    for (const uint32_t client_flags : flags) {
      SCOPED_TRACE("server " + std::to_string(server_flags) + ", client " + std::to_string(client_flags));
      std::vector<uint8_t> prefix;
      if (!(client_flags & kCompatDeriveKey)) prefix = encode_mpint(secret);
      prefix.insert(prefix.end(), h.begin(), h.end());
      DirectionKeys keys;
      keys.cipher = "aes128-ctr";
      // The letters B, D and F give the IV, the cipher key and the MAC key from server to client,
      // the only direction read here.
      keys.iv = sha256_key(prefix, 'B', h, 16);
      keys.key = sha256_key(prefix, 'D', h, 16);
      keys.mac = "hmac-sha2-256";
      keys.mac_key = sha256_key(prefix, 'F', h, 32);
      // HMAC pads a key shorter than its block with zeros, so clearing all past the first
      // kCompatHmacKeySize bytes gives the same MAC as a key cut to that size.
      if (client_flags & kCompatHmacKey) std::fill(keys.mac_key.begin() + kCompatHmacKeySize, keys.mac_key.end(), 0);
      // The MAC counts the packets sent in the clear.
      test::Peer reader;
      reader.read(clear);
      reader.set_input(keys);
      const std::vector<test::Received> got = reader.read(test::after_version_line(transport).substr(taken));
      // With wrong keys the packet may decode to nothing or to garbage, so the count, the MAC and
      // the payload must all be right for it to count as read.
      const bool read = got.size() == 1 && got[0].mac_ok && got[0].payload == ignore;
      EXPECT_EQ(read, client_flags == server_flags);
    }
  }
  EVP_PKEY_free(rsa);
}

}  // namespace
}  // namespace ssh2
