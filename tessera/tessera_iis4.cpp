// The readers of IIS 4 key-pair files.

#include "tessera/tessera_iis4.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstring>

#include "tessera/tessera_keyRep.h"
#include "tessera_der.h"
#include "tessera_ossl.h"

namespace tessera {
namespace {

using ossl::cleared;

// Both tags below are exactly this long, which lets tessera_findIis4Object search for either with
// one fixed width.
constexpr size_t kTagBytes = 11;
constexpr char kPkeyTag[] = "private-key";
constexpr char kCertTag[] = "certificate";
constexpr char kSgcSalt[] = "SGCKEYSALT";
constexpr size_t kSgcSaltBytes = 10;
constexpr size_t kMostPassword = 255;
// rc4, 1.2.840.113549.3.4, as the contents of its OBJECT IDENTIFIER.
constexpr uint8_t kRc4Oid[] = {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x03, 0x04};
constexpr uint8_t kDerOid = 0x06;

// A buffer of the library's allocator that is wiped when it goes.
struct Wiped {
  // An empty size still allocates one byte, so a null `bytes` can only mean that the allocation
  // failed. The constructor does not report this; decrypt tests for it.
  explicit Wiped(size_t n) : bytes(static_cast<uint8_t*>(OPENSSL_malloc(n ? n : 1))), size(n) {}
  ~Wiped() { OPENSSL_clear_free(bytes, size); }
  Wiped(const Wiped&) = delete;
  Wiped& operator=(const Wiped&) = delete;
  uint8_t* bytes;
  size_t size;
};

// The length is compared first, so a mere prefix does not match and memcmp stays inside the
// element.
bool contentsAre(const DerReader& element, const void* bytes, size_t n) {
  return element.left == n && std::memcmp(element.at, bytes, n) == 0;
}

// The encrypted bytes of a private-key object, when its outside is sound.
bool encryptedPart(const uint8_t* object, uint32_t length, DerReader* encrypted) {
  // Expected shape: SEQUENCE { OCTET STRING "private-key", SEQUENCE { SEQUENCE { OID rc4, ... },
  // OCTET STRING encrypted } }. The chain stops at the first element that differs, and `encrypted`
  // points into the caller's object, without a copy.
  DerReader whole{object, length}, outer, tag, sealed, alg, oid;
  return whole.take(kDerSequence, &outer) && outer.take(kDerOctetString, &tag) &&
         contentsAre(tag, kPkeyTag, kTagBytes) && outer.take(kDerSequence, &sealed) &&
         sealed.take(kDerSequence, &alg) && alg.take(kDerOid, &oid) && contentsAre(oid, kRc4Oid, sizeof kRc4Oid) &&
         sealed.take(kDerOctetString, encrypted);
}

// RC4 under EVP_BytesToKey (MD5, no salt, one round) of `secret`.
tessera_rc decrypt(const DerReader& encrypted, const uint8_t* secret, size_t secretBytes, Wiped* plain) {
  // RC4 is fetched from the library context kept for legacy algorithms. If it cannot be had, the
  // result is a library failure and not a corrupt file, so keyOfObject does not try again.
  EVP_CIPHER* rc4 = ossl::legacyContext() ? EVP_CIPHER_fetch(ossl::legacyContext(), "RC4", nullptr) : nullptr;
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  uint8_t key[EVP_MAX_KEY_LENGTH];
  int written = 0, tail = 0;
  // RC4 is a stream cipher: the output is as long as the input, which is why a buffer of
  // `encrypted.left` bytes is enough. It also has no padding or checksum, so a wrong password
  // still succeeds here and is noticed only when keyOfPlain parses the result.
  const bool done = rc4 && ctx && plain->bytes &&
                    EVP_BytesToKey(rc4, EVP_md5(), nullptr, secret, int(secretBytes), 1, key, nullptr) > 0 &&
                    EVP_DecryptInit_ex2(ctx, rc4, key, nullptr, nullptr) == 1 &&
                    EVP_DecryptUpdate(ctx, plain->bytes, &written, encrypted.at, int(encrypted.left)) == 1 &&
                    EVP_DecryptFinal_ex(ctx, plain->bytes + written, &tail) == 1;
  OPENSSL_cleanse(key, sizeof key);
  EVP_CIPHER_CTX_free(ctx);
  EVP_CIPHER_free(rc4);
  if (!done) return rc4 ? tessera_libFailure(TESSERA_CORRUPT) : tessera_libFailure(TESSERA_LIB_FAILED);
  return TESSERA_OK;
}

// The RSA key of the decrypted bytes: SEQUENCE { version, algorithm,
// OCTET STRING RSAPrivateKey }. 0, 5 or 21.
tessera_rc keyOfPlain(EVP_PKEY** key, const Wiped& plain) {
  DerReader whole{plain.bytes, plain.size}, inner, pkcs1;
  // The version and the algorithm are stepped over without a look at their values;
  // tessera_pkey2Evp decides whether the inner bytes are an RSA key.
  if (!whole.take(kDerSequence, &inner) || !inner.take(kDerInteger) || !inner.take(kDerSequence) ||
      !inner.take(kDerOctetString, &pkcs1))
    return TESSERA_CORRUPT;
  const tessera_rc rc = tessera_pkey2Evp(key, TESSERA_ALG_RSA, pkcs1.at, uint32_t(pkcs1.left));
  // The decoder reports bad data as TESSERA_STORED_CORRUPT, which is meant for database rows. Here
  // it has to become TESSERA_CORRUPT, the one code that makes keyOfObject go on to the SGC
  // reading.
  return rc == TESSERA_OK || rc == TESSERA_NO_MEM ? rc : TESSERA_CORRUPT;
}

// The key of a private-key object in plain or in SGC mode: 0, 5 or 21.
tessera_rc readKey(EVP_PKEY** key, const uint8_t* object, uint32_t length, const char* password, bool sgc) {
  DerReader encrypted;
  if (!encryptedPart(object, length, &encrypted)) return TESSERA_CORRUPT;
  // A null password is treated as an empty one.
  const char* text = password ? password : "";
  const size_t textBytes = std::strlen(text);
  uint8_t secret[EVP_MAX_MD_SIZE + kSgcSaltBytes];
  size_t secretBytes = 0;
  // In SGC mode the secret is MD5(password) followed by the salt, 16 + 10 = 26 bytes, whatever the
  // password's length. The limit of 255 below therefore applies to the plain mode only: a password
  // of 300 characters fails there and is then tried as SGC.
  if (sgc) {
    unsigned int digestBytes = 0;
    if (EVP_Digest(text, textBytes, secret, &digestBytes, EVP_md5(), nullptr) != 1)
      return tessera_libFailure(TESSERA_LIB_FAILED);
    std::memcpy(secret + digestBytes, kSgcSalt, kSgcSaltBytes);
    secretBytes = digestBytes + kSgcSaltBytes;
  } else if (textBytes > kMostPassword) {
    return TESSERA_CORRUPT;
  }
  Wiped plain(encrypted.left);
  tessera_rc rc = sgc ? decrypt(encrypted, secret, secretBytes, &plain)
                      : decrypt(encrypted, reinterpret_cast<const uint8_t*>(text), textBytes, &plain);
  // `plain` wipes itself, but this array holds a digest of the password and must be cleared by
  // hand, whatever `rc` is.
  OPENSSL_cleanse(secret, sizeof secret);
  if (rc == TESSERA_OK) rc = keyOfPlain(key, plain);
  return rc;
}

// Plainly, then as SGC when the plain reading failed but not for memory.
tessera_rc keyOfObject(EVP_PKEY** key, const uint8_t* object, uint32_t length, const char* password) {
  const tessera_rc rc = readKey(key, object, length, password, false);
  return rc == TESSERA_CORRUPT ? readKey(key, object, length, password, true) : rc;
}

tessera_rc certificateInto(tessera_X509s* certs, const uint8_t* data, uint32_t length) {
  const uint8_t* object = nullptr;
  uint32_t objectLength = 0;
  if (const tessera_rc rc = tessera_findIis4Cert(&object, &objectLength, data, length); rc != TESSERA_OK) return rc;
  return d2i_IIS4_X509(&certs->slot[0], object, objectLength);
}

}  // namespace

tessera_rc tessera_findIis4Object(const uint8_t** object, uint32_t* length, const uint8_t* data, uint32_t dataLength,
                                  const char* tag) {
  if (dataLength < kTagBytes) return TESSERA_CORRUPT;
  uint32_t k = 0;
  while (k + kTagBytes <= dataLength && std::memcmp(data + k, tag, kTagBytes) != 0) ++k;
  if (k + kTagBytes > dataLength) return TESSERA_CORRUPT;
  // Walks back from the tag to the nearest 30 82, a SEQUENCE with a two-byte length. For 30 82 LL
  // LL 04 0b "private-key" at the start of the data, the tag is at 6 and the match comes at j = 1,
  // so the object starts at 0. With the tag at 0 or 1 there is no room for a header and the loop
  // does not run.
  for (uint32_t j = k; j-- > 1;) {
    if (data[j - 1] == kDerSequence && data[j] == 0x82) {
      *object = data + j - 1;
      *length = dataLength - (j - 1);
      return TESSERA_OK;
    }
  }
  return TESSERA_CORRUPT;
}

tessera_rc tessera_findIis4Pkey(const uint8_t** object, uint32_t* length, const uint8_t* data, uint32_t dataLength) {
  return tessera_findIis4Object(object, length, data, dataLength, kPkeyTag);
}

tessera_rc tessera_findIis4Cert(const uint8_t** object, uint32_t* length, const uint8_t* data, uint32_t dataLength) {
  return tessera_findIis4Object(object, length, data, dataLength, kCertTag);
}

tessera_rc d2i_IIS4_X509(X509** cert, const uint8_t* object, uint32_t length) {
  // Any non-empty beginning of "certificate" is accepted as the tag, so "cert" passes. What
  // remains in the wrapper after the tag is the X.509 encoding. `*cert` is overwritten without
  // being freed, so the slot must be empty on entry.
  DerReader whole{object, length}, wrapper, tag;
  if (!whole.take(kDerSequence, &wrapper) || !wrapper.take(kDerOctetString, &tag) || tag.left == 0 ||
      tag.left > kTagBytes || std::memcmp(tag.at, kCertTag, tag.left) != 0)
    return TESSERA_CORRUPT;
  const uint8_t* at = wrapper.at;
  *cert = d2i_X509(nullptr, &at, long(wrapper.left));
  return cleared(*cert ? TESSERA_OK : tessera_libFailure(TESSERA_CORRUPT));
}

tessera_rc tessera_setEvpFromIis4(EVP_PKEY** key, const uint8_t* data, uint32_t length, const char* password) {
  const uint8_t* object = nullptr;
  uint32_t objectLength = 0;
  // When no object is found, `*key` is not written, so callers should set it to null beforehand.
  if (const tessera_rc rc = tessera_findIis4Pkey(&object, &objectLength, data, length); rc != TESSERA_OK) return rc;
  return cleared(keyOfObject(key, object, objectLength, password));
}

tessera_rc tessera_setX509sFromIis4(tessera_X509s* certs, const uint8_t* data, uint32_t length) {
  return cleared(certificateInto(certs, data, length));
}

tessera_rc tessera_setAllFromIis4(EVP_PKEY** key, tessera_X509s* certs, const uint8_t* data, uint32_t length,
                                  const char* password) {
  const uint8_t* object = nullptr;
  uint32_t objectLength = 0;
  if (const tessera_rc rc = tessera_findIis4Pkey(&object, &objectLength, data, length); rc != TESSERA_OK) return rc;
  // From here on `*key` is set. If the certificate then fails, the error is returned with the key
  // still in place, and the caller has to release it.
  if (const tessera_rc rc = keyOfObject(key, object, objectLength, password); rc != TESSERA_OK) return cleared(rc);
  // The certificate is looked for only from the key onwards.
  return cleared(certificateInto(certs, object, objectLength));
}

}  // namespace tessera
