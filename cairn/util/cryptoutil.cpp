// Password to key and key change of the user-based security model, over
// OpenSSL's digest interface.

#include "cairn/util/cryptoutil.h"

#include <openssl/evp.h>

#include <cstring>
#include <initializer_list>
#include <memory>

#include "ose/ose.h"

namespace cairn {

namespace {

constexpr unsigned kPasswordBytes = 1048576;  // digested per conversion
constexpr unsigned kChunk = 64;
constexpr unsigned kPauseEvery = 16384;
constexpr ose::OSTIME kPauseMs = 10;
constexpr size_t kMaxLocalisedEngineId = 32;

struct CtxFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
using Ctx = std::unique_ptr<EVP_MD_CTX, CtxFree>;

// One digest over `pieces` into `out`; false when OpenSSL fails.
struct Piece {
  const unsigned char* bytes;
  size_t length;
};
bool digest_of(const EVP_MD* md, std::initializer_list<Piece> pieces, unsigned char* out) {
  Ctx ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1) return false;
  for (const Piece& p : pieces)
    if (EVP_DigestUpdate(ctx.get(), p.bytes, p.length) != 1) return false;
  return EVP_DigestFinal_ex(ctx.get(), out, nullptr) == 1;
}

// The chunk buffer is the call's own, so conversions in several processes
// (which pass the processor at every pause) never share one.
bool password_digest(const EVP_MD* md, const unsigned char* password, unsigned length, unsigned char* key) {
  Ctx ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1) return false;
  unsigned char chunk[kChunk];
  unsigned index = 0;
  for (unsigned fed = 0; fed < kPasswordBytes;) {
    for (unsigned i = 0; i < kChunk; ++i) chunk[i] = password[index++ % length];
    if (EVP_DigestUpdate(ctx.get(), chunk, kChunk) != 1) return false;
    fed += kChunk;
    if (fed % kPauseEvery == 0) ose::delay(kPauseMs);
  }
  return EVP_DigestFinal_ex(ctx.get(), key, nullptr) == 1;
}

bool password_to_key(const EVP_MD* md, const unsigned char* password, unsigned length, unsigned char* key,
                     OctetString engineId) {
  const size_t keyLength = size_t(EVP_MD_get_size(md));
  bool ok = length > 0 && password_digest(md, password, length, key);
  if (ok && engineId.size() <= kMaxLocalisedEngineId) {
    unsigned char ku[EVP_MAX_MD_SIZE];
    std::memcpy(ku, key, keyLength);
    ok = digest_of(md, {{ku, keyLength}, {engineId.data(), engineId.size()}, {ku, keyLength}}, key);
  }
  if (!ok) std::memset(key, 0, keyLength);
  return ok;
}

bool change_key(const EVP_MD* md, const unsigned char* oldKey, const unsigned char* random, const unsigned char* delta,
                unsigned keyLength, unsigned char* newKey) {
  if (keyLength > unsigned(EVP_MD_get_size(md))) return false;
  unsigned char d[EVP_MAX_MD_SIZE];
  if (!digest_of(md, {{oldKey, keyLength}, {random, keyLength}}, d)) return false;
  for (unsigned i = 0; i < keyLength; ++i) newKey[i] = d[i] ^ delta[i];
  return true;
}

}  // namespace

bool CryptoUtil::password2MD5(const unsigned char* password, unsigned length, unsigned char* key,
                              OctetString engineId) {
  return password_to_key(EVP_md5(), password, length, key, engineId);
}

bool CryptoUtil::password2SHA(const unsigned char* password, unsigned length, unsigned char* key,
                              OctetString engineId) {
  return password_to_key(EVP_sha1(), password, length, key, engineId);
}

bool CryptoUtil::changekeyMD5(const unsigned char* oldKey, const unsigned char* random, const unsigned char* delta,
                              unsigned keyLength, unsigned char* newKey) {
  return change_key(EVP_md5(), oldKey, random, delta, keyLength, newKey);
}

bool CryptoUtil::changekeySHA(const unsigned char* oldKey, const unsigned char* random, const unsigned char* delta,
                              unsigned keyLength, unsigned char* newKey) {
  return change_key(EVP_sha1(), oldKey, random, delta, keyLength, newKey);
}

}  // namespace cairn
