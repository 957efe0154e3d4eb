// The user-based security model's cryptography: HMAC-MD5-96 and HMAC-SHA-96
// on the RFC 2202 vectors and on a whole message under the RFC 3414 A.3
// localized keys (OpenSSL's HMAC as the oracle), the key lengths refused,
// DES-CBC on the FIPS 81 example, its padding and its salts.

#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <string>
#include <vector>

#include "cairn/snmp/security/usm.h"
#include "ose/bytes.h"
#include "snmp_test_text.h"

namespace cairn {
namespace {

using snmp_test::Bytes;
using snmp_test::bytesOf;
using snmp_test::hex;

using Authenticate = bool (*)(const unsigned char*, unsigned, unsigned, unsigned char*, const HexString&, bool);

HexString keyOf(const Bytes& bytes) { return HexString(bytes.data(), unsigned(bytes.size())); }

Bytes repeated(unsigned char byte, size_t n) { return Bytes(n, byte); }

Bytes text(const std::string& t) { return Bytes(t.begin(), t.end()); }

// Pairs the function under test with OpenSSL's digest for the same hash and with the only key
// length it accepts, so one test body can run for both algorithms.
struct Algorithm {
  const char* name;
  Authenticate authenticate;
  const EVP_MD* (*md)();
  size_t keyLength;
};
const Algorithm kMD5{"MD5", snmpV3SecModel::MD5AuthenticateMessage, EVP_md5, 16};
const Algorithm kSHA{"SHA", snmpV3SecModel::SHAAuthenticateMessage, EVP_sha1, 20};

// Runs the outgoing direction, where the digest goes to a buffer of its own and the message is
// digested as it stands. A message with an authentication field must therefore hold zeros there
// beforehand. The offset has no bearing in this direction: 0 also serves for the message whose
// field lies at 41.
Bytes outgoingDigest(const Algorithm& a, const Bytes& message, const Bytes& key) {
  Bytes digest(snmpV3SecModel::authParamsLength);
  EXPECT_TRUE(a.authenticate(message.data(), unsigned(message.size()), 0, digest.data(), keyOf(key), false));
  return digest;
}

// The expected digests are 24 hex digits, the first 12 bytes of the HMAC, of 16 for MD5 and of 20
// for SHA-1. Each key has exactly its algorithm's length, since other lengths are refused.
TEST(SnmpUsm, HmacKnownAnswers) {
  struct Case {
    const Algorithm& algorithm;
    Bytes key, data;
    const char* digest;
  };
  const Case cases[] = {
      {kMD5, repeated(0x0B, 16), text("Hi There"), "9294727a3638bb1c13f48ef8"},
      {kSHA, repeated(0x0B, 20), text("Hi There"), "b617318655057264e28bc0b6"},
      {kMD5, repeated(0xAA, 16), repeated(0xDD, 50), "56be34521d144c88dbb8c733"},
      {kSHA, repeated(0xAA, 20), repeated(0xDD, 50), "125d7342b9ac11cd91a39af4"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(outgoingDigest(c.algorithm, c.data, c.key), bytesOf(c.digest)) << c.algorithm.name;
}

// A message of a v3 request's shape: its authentication parameters (an
// OCTET STRING of twelve zeros) at kAuthParams.
constexpr unsigned kAuthParams = 41;
// The tag and length take bytes 41 and 42, the zeros 43 to 54, and 60 more bytes follow, 115 in
// all. Bytes on both sides of the field show that the digest covers the whole message.
Bytes messageWithPlaceholder() {
  Bytes m;
  for (unsigned i = 0; i < kAuthParams; ++i) m.push_back(uint8_t(0x30 + i * 7));
  m.push_back(0x04);
  m.push_back(0x0C);
  m.insert(m.end(), snmpV3SecModel::authParamsLength, 0);
  for (unsigned i = 0; i < 60; ++i) m.push_back(uint8_t(0xA0 ^ i));
  return m;
}

TEST(SnmpUsm, AWholeMessageUnderLocalizedKeysAndEveryByteChanged) {
  // RFC 3414 A.3: "maplesyrup" localized to 000000000000000000000002.
  const struct {
    const Algorithm& algorithm;
    Bytes key;
  } users[] = {{kMD5, bytesOf("526f5eed9fcce26f8964c2930787d82b")},
               {kSHA, bytesOf("6695febc9288e36282235fc7151f128497b38f3f")}};
  for (const auto& u : users) {
    SCOPED_TRACE(u.algorithm.name);
    const Algorithm& a = u.algorithm;
    Bytes message = messageWithPlaceholder();
    // Taken while the field still holds zeros, and so is OpenSSL's HMAC below; both must come
    // before the digest is copied into the message.
    const Bytes digest = outgoingDigest(a, message, u.key);
    unsigned char oracle[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    HMAC(a.md(), u.key.data(), int(u.key.size()), message.data(), message.size(), oracle, &length);
    EXPECT_EQ(hex(digest), hex(Bytes(oracle, oracle + snmpV3SecModel::authParamsLength)));

    std::copy(digest.begin(), digest.end(), message.begin() + kAuthParams + 2);
    unsigned char* received = message.data() + kAuthParams + 2;
    // Captures by reference, so each call sees the message as it is at that moment. The received
    // digest points into that same buffer, which must not be resized from here on. Verification
    // has to count the twelve digest bytes as zeros, or it could not match the digest made above.
    const auto incoming = [&](const Bytes& key, unsigned at = kAuthParams) {
      return a.authenticate(message.data(), unsigned(message.size()), at, received, keyOf(key), true);
    };
    EXPECT_TRUE(incoming(u.key));
    // Covers the field's tag and length and the digest itself as well as the rest. The second XOR
    // restores the byte, so exactly one bit is wrong in each round.
    for (size_t i = 0; i < message.size(); ++i) {
      message[i] ^= 0x01;
      EXPECT_FALSE(incoming(u.key)) << "byte " << i;
      message[i] ^= 0x01;
    }
    Bytes otherKey = u.key;
    otherKey.back() ^= 0x80;
    EXPECT_FALSE(incoming(otherKey));
    // Authentication parameters that end past the message.
    EXPECT_FALSE(incoming(u.key, unsigned(message.size()) - 13));
    // The field needs 14 bytes with its tag and length, so in 115 bytes the last offset that fits
    // is 101 and the case above tries 102. Here offset plus 14 wraps in 32 bits to 13, which a
    // bound check on the sum would let through.
    EXPECT_FALSE(incoming(u.key, 0xFFFFFFFFu));

    // The other algorithm's key length among them.
    for (size_t length : {a.keyLength - 1, a.keyLength + 1, size_t(0), 36 - a.keyLength}) {
      // Shorter lengths cut the right key and longer ones extend it with 0x11, so the length alone
      // is at fault. For MD5 the lengths are 15, 17, 0 and 20, for SHA 19, 21, 0 and 16.
      Bytes padded = u.key;
      padded.resize(length, 0x11);
      Bytes out(snmpV3SecModel::authParamsLength, 0xEE);
      EXPECT_FALSE(
          a.authenticate(message.data(), unsigned(message.size()), kAuthParams, out.data(), keyOf(padded), false))
          << length;
      EXPECT_EQ(out, Bytes(snmpV3SecModel::authParamsLength, 0xEE)) << "nothing written";
      EXPECT_FALSE(incoming(padded)) << length;
    }
  }
}

TEST(SnmpUsm, DesCbcKnownAnswerPaddingAndRefusals) {
  // FIPS 81's CBC example: the salt XOR the pre-IV is the IV.
  const Bytes desKey = bytesOf("0123456789abcdef"), iv = bytesOf("1234567890abcdef");
  const Bytes salt = bytesOf("00000005fffffffe");
  Bytes preIv(8);
  // XOR undoes itself, so salt XOR pre-IV gives back the example's IV: the last byte is 0xef ^
  // 0xfe = 0x11, and 0x11 ^ 0xfe = 0xef. The privacy key is then the 8 DES key bytes followed by
  // these 8.
  for (size_t i = 0; i < 8; ++i) preIv[i] = iv[i] ^ salt[i];
  Bytes privKey = desKey;
  privKey.insert(privKey.end(), preIv.begin(), preIv.end());
  const HexString key = keyOf(privKey);

  const Bytes plain = text("Now is the time for all ");
  std::vector<unsigned char> cipher, back;
  ASSERT_TRUE(snmpV3SecModel::desEncrypt(key, salt.data(), plain.data(), unsigned(plain.size()), cipher));
  ASSERT_EQ(cipher.size(), 32u) << "a whole block of padding after 24 bytes";
  // Only the first 24 bytes belong to the published example; the fourth block is the encrypted
  // padding.
  EXPECT_EQ(hex(Bytes(cipher.begin(), cipher.begin() + 24)),
            hex(bytesOf("e5c7cdde872bf27c 43e934008c389c0f 683788499a7c05f6")));
  // Decryption leaves the padding in place, so the result is as long as the ciphertext and a
  // caller must find the end of the data by other means.
  ASSERT_TRUE(snmpV3SecModel::desDecrypt(key, salt.data(), cipher.data(), unsigned(cipher.size()), back));
  Bytes expected = plain;
  expected.insert(expected.end(), 8, 0x08);
  EXPECT_EQ(hex(back), hex(expected));

  // Plaintexts of other lengths: the padding p times p, and back again.
  const struct { unsigned length, sent; } lengths[] = {{16, 24}, {21, 24}, {1, 8}, {0, 8}, {7, 8}};
  for (const auto& l : lengths) {
    SCOPED_TRACE(l.length);
    const Bytes p = repeated(0x5A, l.length);
    ASSERT_TRUE(snmpV3SecModel::desEncrypt(key, salt.data(), p.data(), l.length, cipher));
    ASSERT_EQ(cipher.size(), l.sent);
    ASSERT_TRUE(snmpV3SecModel::desDecrypt(key, salt.data(), cipher.data(), unsigned(cipher.size()), back));
    Bytes padded = p;
    // Padding is never empty: 21 bytes get three of 0x03, while 16 bytes get a whole block of
    // eight 0x08.
    padded.insert(padded.end(), l.sent - l.length, uint8_t(l.sent - l.length));
    EXPECT_EQ(hex(back), hex(padded));
  }

  // Another salt, another ciphertext of the same plaintext.
  std::vector<unsigned char> other;
  const Bytes nextSalt = bytesOf("00000005ffffffff");
  ASSERT_TRUE(snmpV3SecModel::desEncrypt(key, nextSalt.data(), plain.data(), unsigned(plain.size()), other));
  EXPECT_NE(hex(Bytes(other.begin(), other.end())), hex(Bytes(cipher.begin(), cipher.end())));

  const HexString shortKey = keyOf(Bytes(privKey.begin(), privKey.begin() + 15));
  EXPECT_FALSE(snmpV3SecModel::desEncrypt(shortKey, salt.data(), plain.data(), unsigned(plain.size()), other));
  // Eight bytes are a whole block, so only the 15-byte key can be the reason for the refusal.
  EXPECT_FALSE(snmpV3SecModel::desDecrypt(shortKey, salt.data(), cipher.data(), 8, back));
  // None of these is a multiple of the 8-byte block, and the key is the good one again.
  for (unsigned length : {12u, 7u, 1u})
    EXPECT_FALSE(snmpV3SecModel::desDecrypt(key, salt.data(), cipher.data(), length, back)) << length;
}

TEST(SnmpUsm, SaltsCarryTheBootsAndACounter) {
  unsigned char first[snmpV3SecModel::saltLength], second[snmpV3SecModel::saltLength];
  snmpV3SecModel::nextSalt(7, first);
  snmpV3SecModel::nextSalt(0x01020304, second);
  EXPECT_EQ(ose::get32(first, 0), 7u);
  EXPECT_EQ(ose::get32(second, 0), 0x01020304u);
  // Only the step is compared, because the counter's starting value is not fixed. It moves by one
  // although the boots differ between the two calls.
  EXPECT_EQ(ose::get32(second, 4), ose::get32(first, 4) + 1);
}

}  // namespace
}  // namespace cairn
