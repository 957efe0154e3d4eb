// The server's key exchange refusing what a client may send out of turn or
// malformed: each a disconnect with its reason, before any key is used.

#include "kit/ssh2/kex.h"

#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kit/ssh2/transport.h"
#include "peer.h"

namespace ssh2 {
namespace {

KexInit modern(const std::string& ciphers = "aes128-ctr") {
  KexInit message;
  message.lists = {"curve25519-sha256", "rsa-sha2-512", ciphers, ciphers, "hmac-sha2-256",
                   "hmac-sha2-256",     "none",         "none",  "",      ""};
  return message;
}

KexInit dh14() {
  KexInit message = modern();
  message.lists[kKex] = "diffie-hellman-group14-sha256";
  return message;
}

std::vector<uint8_t> ecdh_init(std::vector<uint8_t> value) {
  std::vector<uint8_t> payload(5);
  payload[0] = kMsgKexEcdhInit;
  payload[4] = uint8_t(value.size());
  payload.insert(payload.end(), value.begin(), value.end());
  return payload;
}

// An mpint of `size` bytes, 0x01 then zeros: 2^(8*(size-1)).
std::vector<uint8_t> ecdh_init_long(size_t size) {
  std::vector<uint8_t> payload{kMsgKexEcdhInit, 0, 0, uint8_t(size >> 8), uint8_t(size), 1};
  payload.resize(5 + size, 0);
  return payload;
}

TEST(Ssh2Kex, WhatAClientSendsOutOfTurnOrMalformedDisconnects) {
  EVP_PKEY* rsa = EVP_RSA_gen(2048);
  ASSERT_TRUE(rsa);
  // X25519's base point: a valid public value.
  std::vector<uint8_t> good_public(32, 0);
  good_public[0] = 9;
  struct Case {
    std::string name;
    std::vector<std::vector<uint8_t>> payloads;
    bool host_key;
    uint32_t reason;
    std::string text;
  };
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
    transport.consume_output(transport.pending_output().size());
    const bool host_key = c.host_key;
    KexInit offer = modern();
    offer.lists[kKex] = "curve25519-sha256,diffie-hellman-group14-sha256";
    ServerKex kex(transport, offer, [&](std::string_view) { return host_key ? rsa : nullptr; });
    ASSERT_TRUE(kex.start());
    test::Peer peer;
    for (const auto& payload : c.payloads) {
      const std::vector<uint8_t> packet = peer.packet(payload);
      transport.feed(packet.data(), packet.size());
    }
    EXPECT_TRUE(transport.closed());
    EXPECT_EQ(transport.close_reason(), c.text);
    EXPECT_EQ(kex.completed(), 0u);
    const auto sent = peer.read(transport.pending_output());
    ASSERT_GE(sent.size(), 2u);
    EXPECT_EQ(sent.front().payload[0], kMsgKexInit);
    EXPECT_EQ(sent.back().payload[0], kMsgDisconnect);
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
  ServerKex kex(transport, modern(), [](std::string_view) { return nullptr; });
  test::Peer peer;
  std::string bytes = "SSH-2.0-peer\r\n";
  const std::vector<uint8_t> kexinit = peer.packet(encode_kexinit(modern()));
  bytes.append(kexinit.begin(), kexinit.end());
  transport.feed(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  ASSERT_TRUE(kex.start());
  ASSERT_FALSE(transport.closed()) << transport.close_reason();
  const auto sent = peer.read(test::after_version_line(transport));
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
    EXPECT_EQ(replies, 1u);
  }
  EVP_PKEY_free(rsa);
}

// RFC 4251's examples of mpints.
TEST(Ssh2Kex, MpintsAreWrittenAsTheRfcShowsThem) {
  struct Case {
    std::vector<uint8_t> magnitude, mpint;
  };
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
  const std::vector<uint8_t> k = encode_mpint(std::vector<uint8_t>(32, 0x42));
  const std::vector<uint8_t> h(32, 0x17), session(32, 0x23);
  const std::vector<uint8_t> first = derive_key("SHA256", k, h, 'C', session, 32);
  const std::vector<uint8_t> longer = derive_key("SHA256", k, h, 'C', session, 48);
  ASSERT_EQ(first.size(), 32u);
  ASSERT_EQ(longer.size(), 48u);
  EXPECT_TRUE(std::equal(first.begin(), first.end(), longer.begin()));
  std::vector<uint8_t> input = k;
  input.insert(input.end(), h.begin(), h.end());
  input.insert(input.end(), first.begin(), first.end());
  uint8_t second[32];
  unsigned size = 0;
  EVP_Digest(input.data(), input.size(), second, &size, EVP_sha256(), nullptr);
  EXPECT_TRUE(std::equal(longer.begin() + 32, longer.end(), second));
  EXPECT_NE(derive_key("SHA256", k, h, 'D', session, 32), first);
}

}  // namespace
}  // namespace ssh2
