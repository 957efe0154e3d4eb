// HMAC-MD5-96 and HMAC-SHA-96 (RFC 3414 sections 6 and 7: RFC 2104 with a
// 64-byte block, the digest cut to 12 bytes), built on OpenSSL's digests.

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "cairn/snmp/security/usm.h"

namespace cairn {

namespace {

constexpr size_t kBlock = 64;
constexpr unsigned char kInnerPad = 0x36;
constexpr unsigned char kOuterPad = 0x5C;

// The output buffer needs room for the whole digest, not just the 12 bytes that are used in the
// end.
bool digestOf(const EVP_MD* md, const unsigned char* data, size_t length, unsigned char* out) {
  unsigned int written = 0;
  return EVP_Digest(data, length, out, &written, md, nullptr) == 1;
}

// The HMAC of the message under `key`, of `keyLength` bytes for `md`; the
// value of the received authentication parameters counts as zeros when
// `incoming`.
bool authenticate(const EVP_MD* md, size_t keyLength, const unsigned char* message, unsigned length,
                  unsigned authParams, unsigned char* digest, const HexString& key, bool incoming) {
  // authParams is the offset of the tag octet; 2 skips the tag and the one-octet length, which is
  // enough for a 12-byte value.
  const size_t value = size_t(authParams) + 2;
  if (key.size() != keyLength || !message || !digest) return false;
  // The first test keeps length - value from wrapping. In a 100-byte message a value at 88 just
  // fits its 12 bytes; at 89 it is refused.
  if (incoming && (value > length || length - value < snmpV3SecModel::authParamsLength)) return false;
  const size_t hashLength = size_t(EVP_MD_get_size(md));

  // The message is copied behind the pad, so zeroing the received value leaves the caller's buffer
  // alone.
  std::vector<unsigned char> inner(kBlock + length);
  unsigned char outer[kBlock + EVP_MAX_MD_SIZE];
  unsigned char innerDigest[EVP_MAX_MD_SIZE], full[EVP_MAX_MD_SIZE];
  // Beyond the key's 16 or 20 bytes k is 0, so the rest of each block is the bare pad byte.
  for (size_t i = 0; i < kBlock; ++i) {
    const unsigned char k = i < keyLength ? key[i] : 0;
    inner[i] = k ^ kInnerPad;
    outer[i] = k ^ kOuterPad;
  }
  std::copy(message, message + length, inner.begin() + kBlock);
  // The sender computed its digest over zeros in this field. An outgoing message must already hold
  // them, as ProcessMsg writes them before signing.
  if (incoming) std::fill_n(inner.begin() + long(kBlock + value), snmpV3SecModel::authParamsLength, 0);

  // No return may be added between here and the wipes at the end, or key material would stay in
  // memory.
  bool done = digestOf(md, inner.data(), inner.size(), innerDigest);
  if (done) {
    std::memcpy(outer + kBlock, innerDigest, hashLength);
    done = digestOf(md, outer, kBlock + hashLength, full);
  }
  bool answer = false;
  if (done && incoming) {
    // For incoming messages digest is an input. The comparison takes the same time wherever the
    // bytes differ, so timing does not reveal how much of a guess was right.
    answer = CRYPTO_memcmp(full, digest, snmpV3SecModel::authParamsLength) == 0;
  } else if (done) {
    // For outgoing messages digest is the result, and is left unwritten if hashing failed.
    std::memcpy(digest, full, snmpV3SecModel::authParamsLength);
    answer = true;
  }
  // The pads hold the key.
  OPENSSL_cleanse(inner.data(), kBlock);
  OPENSSL_cleanse(outer, sizeof outer);
  OPENSSL_cleanse(innerDigest, sizeof innerDigest);
  OPENSSL_cleanse(full, sizeof full);
  return answer;
}

}  // namespace

// The key must be exactly 16 bytes, already localized; any other size returns false.
bool snmpV3SecModel::MD5AuthenticateMessage(const unsigned char* message, unsigned length, unsigned authParams,
                                            unsigned char* digest, const HexString& key, bool incoming) {
  return authenticate(EVP_md5(), 16, message, length, authParams, digest, key, incoming);
}

// Same contract with a 20-byte key; the digest is still cut to 12 bytes.
bool snmpV3SecModel::SHAAuthenticateMessage(const unsigned char* message, unsigned length, unsigned authParams,
                                            unsigned char* digest, const HexString& key, bool incoming) {
  return authenticate(EVP_sha1(), 20, message, length, authParams, digest, key, incoming);
}

}  // namespace cairn
