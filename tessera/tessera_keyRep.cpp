// Key formats and representations: blobs to objects, the fingerprint.

#include "tessera/tessera_keyRep.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>

namespace tessera {
namespace {

struct BnFree {
  void operator()(BIGNUM* bn) const { BN_free(bn); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;

// The library's type of a stored algorithm, or 0 for none.
int evpTypeOf(uint32_t alg) {
  return alg == TESSERA_ALG_RSA ? EVP_PKEY_RSA : alg == TESSERA_ALG_DSA ? EVP_PKEY_DSA : 0;
}

// A decoded key that is no key of `alg`, or bytes left after the encoding,
// are stored data that disagree with their record.
tessera_rc decodedKey(EVP_PKEY* decoded, const uint8_t* end, const uint8_t* expectedEnd, uint32_t alg, EVP_PKEY** key) {
  if (!decoded) return tessera_libFailure(TESSERA_STORED_CORRUPT);
  if (end != expectedEnd || EVP_PKEY_get_base_id(decoded) != evpTypeOf(alg)) {
    EVP_PKEY_free(decoded);
    ERR_clear_error();
    return TESSERA_STORED_CORRUPT;
  }
  *key = decoded;
  ERR_clear_error();
  return TESSERA_OK;
}

Bn bnParam(EVP_PKEY* key, const char* name) {
  BIGNUM* bn = nullptr;
  EVP_PKEY_get_bn_param(key, name, &bn);
  return Bn(bn);
}

// An SSH string or mpint: its 4-byte length, then its bytes.
bool digestLength(EVP_MD_CTX* md, uint32_t length) {
  const uint8_t be[4] = {uint8_t(length >> 24), uint8_t(length >> 16), uint8_t(length >> 8), uint8_t(length)};
  return EVP_DigestUpdate(md, be, 4) == 1;
}

bool digestString(EVP_MD_CTX* md, const char* text, uint32_t length) {
  return digestLength(md, length) && EVP_DigestUpdate(md, text, length) == 1;
}

// An mpint: the magnitude without leading zeros, a zero byte in front when
// its top bit is set. `scratch` holds one byte more than the longest number.
bool digestMpint(EVP_MD_CTX* md, const BIGNUM* value, uint8_t* scratch) {
  const int length = BN_num_bytes(value);
  scratch[0] = 0;
  BN_bn2bin(value, scratch + 1);
  const bool padded = length > 0 && scratch[1] >= 0x80;
  const uint8_t* from = padded ? scratch : scratch + 1;
  const uint32_t n = uint32_t(length) + (padded ? 1 : 0);
  return digestLength(md, n) && EVP_DigestUpdate(md, from, n) == 1;
}

// The digest of `prefix` and the numbers, each at most `longest` bytes.
tessera_rc digestKey(uint8_t* digest, const char* prefix, const Bn* numbers, int count, int longest) {
  uint8_t* scratch = static_cast<uint8_t*>(OPENSSL_malloc(size_t(longest) + 1));
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  tessera_rc rc = TESSERA_OK;
  if (!scratch || !md) {
    rc = TESSERA_NO_MEM;
  } else {
    bool ok = EVP_DigestInit_ex(md, EVP_md5(), nullptr) == 1 && digestString(md, prefix, 7);
    for (int i = 0; ok && i < count; ++i) ok = digestMpint(md, numbers[i].get(), scratch);
    unsigned int n = 0;
    if (!ok || EVP_DigestFinal_ex(md, digest, &n) != 1) rc = tessera_libFailure(TESSERA_LIB_FAILED);
  }
  EVP_MD_CTX_free(md);
  OPENSSL_free(scratch);
  return rc;
}

}  // namespace

bool tessera_errIsMallocRelated() {
  bool memory = false;
  for (unsigned long e; !memory && (e = ERR_get_error()) != 0;) memory = ERR_GET_REASON(e) == ERR_R_MALLOC_FAILURE;
  ERR_clear_error();
  return memory;
}

tessera_rc tessera_libFailure(tessera_rc fallback) { return tessera_errIsMallocRelated() ? TESSERA_NO_MEM : fallback; }

tessera_rc tessera_pkey2Evp(EVP_PKEY** key, uint32_t alg, const uint8_t* blob, uint32_t length) {
  *key = nullptr;
  const int type = evpTypeOf(alg);
  if (!blob || length == 0 || !type) return TESSERA_STORED_CORRUPT;
  const uint8_t* at = blob;
  EVP_PKEY* decoded = d2i_PrivateKey(type, nullptr, &at, long(length));
  return decodedKey(decoded, at, blob + length, alg, key);
}

tessera_rc tessera_pubkey2Evp(EVP_PKEY** key, uint32_t alg, uint32_t pktype, const uint8_t* blob, uint32_t length) {
  *key = nullptr;
  if (!blob || length == 0 || !evpTypeOf(alg)) return TESSERA_STORED_CORRUPT;
  const uint8_t* at = blob;
  if (pktype == TESSERA_PKTYPE_RAW) {
    EVP_PKEY* decoded = d2i_PUBKEY(nullptr, &at, long(length));
    return decodedKey(decoded, at, blob + length, alg, key);
  }
  if (pktype != TESSERA_PKTYPE_X509) return TESSERA_STORED_CORRUPT;
  X509* cert = nullptr;
  if (const tessera_rc rc = tessera_pubkey2X509(&cert, blob, length); rc != TESSERA_OK) return rc;
  EVP_PKEY* decoded = X509_get_pubkey(cert);
  X509_free(cert);
  return decodedKey(decoded, at, at, alg, key);
}

tessera_rc tessera_pubkey2X509(X509** cert, const uint8_t* blob, uint32_t length) {
  *cert = nullptr;
  if (!blob || length == 0) return TESSERA_STORED_CORRUPT;
  const uint8_t* at = blob;
  X509* decoded = d2i_X509(nullptr, &at, long(length));
  if (!decoded) return tessera_libFailure(TESSERA_STORED_CORRUPT);
  ERR_clear_error();
  if (at != blob + length) {
    X509_free(decoded);
    return TESSERA_STORED_CORRUPT;
  }
  *cert = decoded;
  return TESSERA_OK;
}

void tessera_freePkey(uint32_t, uint8_t* blob, uint32_t length) {
  if (blob) OPENSSL_clear_free(blob, length);
}

void tessera_freePubkey(uint32_t, uint32_t, uint8_t* blob) { OPENSSL_free(blob); }

void tessera_freeCaCert(uint8_t* blob) { OPENSSL_free(blob); }

tessera_rc tessera_hashEvp(uint8_t* digest, EVP_PKEY* key) {
  tessera_rc rc = TESSERA_BAD_ALG;
  const int type = key ? EVP_PKEY_get_base_id(key) : 0;
  if (type == EVP_PKEY_RSA) {
    const Bn numbers[] = {bnParam(key, OSSL_PKEY_PARAM_RSA_E), bnParam(key, OSSL_PKEY_PARAM_RSA_N)};
    if (!numbers[0] || !numbers[1])
      rc = tessera_libFailure(TESSERA_CORRUPT);
    else if (BN_num_bytes(numbers[0].get()) > BN_num_bytes(numbers[1].get()))
      rc = TESSERA_CORRUPT;
    else
      rc = digestKey(digest, "ssh-rsa", numbers, 2, BN_num_bytes(numbers[1].get()));
  } else if (type == EVP_PKEY_DSA) {
    const Bn numbers[] = {bnParam(key, OSSL_PKEY_PARAM_FFC_P), bnParam(key, OSSL_PKEY_PARAM_FFC_Q),
                          bnParam(key, OSSL_PKEY_PARAM_FFC_G), bnParam(key, OSSL_PKEY_PARAM_PUB_KEY)};
    const int lp = numbers[0] ? BN_num_bytes(numbers[0].get()) : 0;
    bool present = true, fits = true;
    for (const Bn& n : numbers) {
      present = present && n;
      fits = fits && n && BN_num_bytes(n.get()) <= lp;
    }
    if (!present)
      rc = tessera_libFailure(TESSERA_CORRUPT);
    else if (!fits)
      rc = TESSERA_CORRUPT;
    else
      rc = digestKey(digest, "ssh-dss", numbers, 4, lp);
  }
  ERR_clear_error();
  return rc;
}

tessera_rc tessera_hashRow(tessera_row_t* row) {
  EVP_PKEY* key = nullptr;
  tessera_rc rc = TESSERA_STORED_CORRUPT;
  if (row->pubkey)
    rc = tessera_pubkey2Evp(&key, row->algo, row->pubkey_type, row->pubkey, row->pubkey_len);
  else if (row->privkey)
    rc = tessera_pkey2Evp(&key, row->algo, row->privkey, row->privkey_len);
  if (rc == TESSERA_OK) {
    rc = tessera_hashEvp(row->fingerprint, key);
    if (rc == TESSERA_BAD_ALG || rc == TESSERA_CORRUPT) rc = TESSERA_STORED_CORRUPT;
  }
  EVP_PKEY_free(key);
  ERR_clear_error();
  return rc;
}

}  // namespace tessera
