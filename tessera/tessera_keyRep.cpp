// Key formats and representations: blobs to objects, the fingerprint.

#include "tessera/tessera_keyRep.h"
#include "tessera_ossl.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/x509.h>

#include <initializer_list>
#include <memory>
#include <vector>

namespace tessera {
namespace {

using ossl::Bn;
using ossl::bnParam;
using ossl::Ctx;
using ossl::numbersOf;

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

// A blob encoded in two passes by `encode` (an i2d call: the length with a
// null output, else the bytes): 0, 201 (a length of 0 or less), 21 or 200.
// A private blob is wiped when the second pass fails.
template <class Encode>
tessera_rc encodeBlob(uint8_t** blob, uint32_t* length, bool secret, Encode encode) {
  *blob = nullptr;
  *length = 0;
  const int n = encode(nullptr);
  if (n <= 0) {
    ERR_clear_error();
    return TESSERA_STORED_CORRUPT;
  }
  auto* out = static_cast<uint8_t*>(OPENSSL_malloc(size_t(n)));
  if (!out) return TESSERA_NO_MEM;
  uint8_t* at = out;
  if (encode(&at) != n) {
    if (secret)
      OPENSSL_clear_free(out, size_t(n));
    else
      OPENSSL_free(out);
    return tessera_libFailure(TESSERA_LIB_FAILED);
  }
  *blob = out;
  *length = uint32_t(n);
  return TESSERA_OK;
}

// A DER writer of the few structures a key's blobs are: SEQUENCEs of
// non-negative INTEGERs, an algorithm identifier and a BIT STRING. The
// library's encoders give the same bytes, at ten times the cost of a DSA
// key's generation; they remain for keys whose numbers cannot all be had.
class Der {
 public:
  // Room for every byte written, so that no copy of a private key is left
  // behind by a growth; wiped when it goes.
  explicit Der(size_t most) { bytes_.reserve(most); }
  ~Der() { OPENSSL_cleanse(bytes_.data(), bytes_.capacity()); }
  Der(const Der&) = delete;
  Der& operator=(const Der&) = delete;

  size_t size() const { return bytes_.size(); }
  const uint8_t* data() const { return bytes_.data(); }

  void integer(const BIGNUM* value) {
    const size_t n = size_t(BN_num_bytes(value));
    const size_t at = bytes_.size();
    bytes_.resize(at + n + 1);
    bytes_[at] = 0;
    BN_bn2bin(value, bytes_.data() + at + 1);
    // A leading zero only where the top bit is set (and for zero itself).
    const bool pad = n == 0 || bytes_[at + 1] >= 0x80;
    std::vector<uint8_t> content(bytes_.begin() + long(at) + (pad ? 0 : 1), bytes_.end());
    bytes_.resize(at);
    element(0x02, content.data(), content.size());
    OPENSSL_cleanse(content.data(), content.size());
  }
  void raw(const uint8_t* data, size_t n) { bytes_.insert(bytes_.end(), data, data + n); }
  // Wraps what was written from `from` on into an element of `tag`.
  void wrap(uint8_t tag, size_t from, bool bitString = false) {
    std::vector<uint8_t> content(bytes_.begin() + long(from), bytes_.end());
    bytes_.resize(from);
    if (bitString) content.insert(content.begin(), 0);  // no unused bits
    element(tag, content.data(), content.size());
    OPENSSL_cleanse(content.data(), content.size());
  }

 private:
  void element(uint8_t tag, const uint8_t* content, size_t n) {
    bytes_.push_back(tag);
    if (n < 0x80) {
      bytes_.push_back(uint8_t(n));
    } else {
      uint8_t length[sizeof n];
      int k = 0;
      for (size_t v = n; v; v >>= 8) length[k++] = uint8_t(v);
      bytes_.push_back(uint8_t(0x80 | k));
      while (k) bytes_.push_back(length[--k]);
    }
    bytes_.insert(bytes_.end(), content, content + n);
  }
  std::vector<uint8_t> bytes_;
};

constexpr uint8_t kRsaAlgorithm[] = {0x30, 0x0d, 0x06, 0x09, 0x2a, 0x86, 0x48, 0x86,
                                     0xf7, 0x0d, 0x01, 0x01, 0x01, 0x05, 0x00};
constexpr uint8_t kDsaOid[] = {0x06, 0x07, 0x2a, 0x86, 0x48, 0xce, 0x38, 0x04, 0x01};

// The numbers of `key` named, or an empty list when one is missing.
size_t roomFor(const std::vector<Bn>& numbers) {
  size_t most = 64;
  for (const Bn& n : numbers) most += size_t(BN_num_bytes(n.get())) + 8;
  return 2 * most;
}

// The blob of `key` by the DER writer: false when its numbers cannot be had.
bool writeBlob(EVP_PKEY* key, int type, bool secret, Der** out) {
  const bool rsa = type == EVP_PKEY_RSA;
  std::vector<Bn> numbers =
      rsa ? (secret ? numbersOf(
                          key, {OSSL_PKEY_PARAM_RSA_N, OSSL_PKEY_PARAM_RSA_E, OSSL_PKEY_PARAM_RSA_D,
                                OSSL_PKEY_PARAM_RSA_FACTOR1, OSSL_PKEY_PARAM_RSA_FACTOR2, OSSL_PKEY_PARAM_RSA_EXPONENT1,
                                OSSL_PKEY_PARAM_RSA_EXPONENT2, OSSL_PKEY_PARAM_RSA_COEFFICIENT1})
                    : numbersOf(key, {OSSL_PKEY_PARAM_RSA_N, OSSL_PKEY_PARAM_RSA_E}))
          : numbersOf(key, secret ? std::initializer_list<const char*>{OSSL_PKEY_PARAM_FFC_P, OSSL_PKEY_PARAM_FFC_Q,
                                                                       OSSL_PKEY_PARAM_FFC_G, OSSL_PKEY_PARAM_PUB_KEY,
                                                                       OSSL_PKEY_PARAM_PRIV_KEY}
                                  : std::initializer_list<const char*>{OSSL_PKEY_PARAM_FFC_P, OSSL_PKEY_PARAM_FFC_Q,
                                                                       OSSL_PKEY_PARAM_FFC_G, OSSL_PKEY_PARAM_PUB_KEY});
  ERR_clear_error();
  if (numbers.empty()) return false;
  Der* der = new Der(roomFor(numbers));
  if (secret) {
    // RSAPrivateKey, or the DSA SEQUENCE: version 0 and the numbers.
    Bn zero(BN_new());
    BN_zero(zero.get());
    der->integer(zero.get());
    for (const Bn& n : numbers) der->integer(n.get());
    der->wrap(0x30, 0);
  } else if (rsa) {
    der->raw(kRsaAlgorithm, sizeof kRsaAlgorithm);
    const size_t key = der->size();
    der->integer(numbers[0].get());
    der->integer(numbers[1].get());
    der->wrap(0x30, key);
    der->wrap(0x03, key, true);
    der->wrap(0x30, 0);
  } else {
    der->raw(kDsaOid, sizeof kDsaOid);
    const size_t params = der->size();
    for (int i = 0; i < 3; ++i) der->integer(numbers[size_t(i)].get());
    der->wrap(0x30, params);
    der->wrap(0x30, 0);
    const size_t y = der->size();
    der->integer(numbers[3].get());
    der->wrap(0x03, y, true);
    der->wrap(0x30, 0);
  }
  *out = der;
  return true;
}

tessera_rc keyBlob(uint8_t** blob, uint32_t* length, EVP_PKEY* key, int type, bool secret) {
  *blob = nullptr;
  *length = 0;
  if (!key || EVP_PKEY_get_base_id(key) != type) return TESSERA_STORED_CORRUPT;
  Der* der = nullptr;
  if (writeBlob(key, type, secret, &der)) {
    std::unique_ptr<Der> written(der);
    *blob = static_cast<uint8_t*>(OPENSSL_memdup(der->data(), der->size()));
    if (!*blob) return TESSERA_NO_MEM;
    *length = uint32_t(der->size());
    return TESSERA_OK;
  }
  if (secret) return encodeBlob(blob, length, true, [&](uint8_t** out) { return i2d_PrivateKey(key, out); });
  return encodeBlob(blob, length, false, [&](uint8_t** out) { return i2d_PUBKEY(key, out); });
}

}  // namespace

tessera_rc tessera_Rsa2Pkey(uint8_t** blob, uint32_t* length, EVP_PKEY* rsa) {
  return keyBlob(blob, length, rsa, EVP_PKEY_RSA, true);
}

tessera_rc tessera_Dsa2Pkey(uint8_t** blob, uint32_t* length, EVP_PKEY* dsa) {
  return keyBlob(blob, length, dsa, EVP_PKEY_DSA, true);
}

tessera_rc tessera_Rsa2Pubkey(uint8_t** blob, uint32_t* length, EVP_PKEY* rsa) {
  return keyBlob(blob, length, rsa, EVP_PKEY_RSA, false);
}

tessera_rc tessera_Dsa2Pubkey(uint8_t** blob, uint32_t* length, EVP_PKEY* dsa) {
  return keyBlob(blob, length, dsa, EVP_PKEY_DSA, false);
}

tessera_rc tessera_X5092Pubkey(uint8_t** blob, uint32_t* length, X509* cert) {
  return encodeBlob(blob, length, false, [&](uint8_t** out) { return i2d_X509(cert, out); });
}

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

std::vector<Bn> ossl::numbersOf(EVP_PKEY* key, std::initializer_list<const char*> names) {
  std::vector<Bn> numbers;
  for (const char* name : names) {
    Bn bn = bnParam(key, name);
    if (!bn) return {};
    numbers.push_back(std::move(bn));
  }
  return numbers;
}

ossl::Key ossl::keyOfNumbers(const char* type, int selection,
                             std::initializer_list<std::pair<const char*, const BIGNUM*>> numbers) {
  OSSL_PARAM_BLD* build = OSSL_PARAM_BLD_new();
  bool ok = build != nullptr;
  for (const auto& [name, number] : numbers) ok = ok && OSSL_PARAM_BLD_push_BN(build, name, number) == 1;
  OSSL_PARAM* fields = ok ? OSSL_PARAM_BLD_to_param(build) : nullptr;
  Ctx ctx(EVP_PKEY_CTX_new_from_name(nullptr, type, nullptr));
  EVP_PKEY* key = nullptr;
  if (!fields || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
      EVP_PKEY_fromdata(ctx.get(), &key, selection, fields) != 1)
    key = nullptr;
  // A private number held in secure memory is in the fields' secure block,
  // which this wipes.
  OSSL_PARAM_free(fields);
  OSSL_PARAM_BLD_free(build);
  return Key(key);
}

tessera_rc ossl::rowCertificates(const tessera_row_t& row, std::vector<Cert>* certs) {
  const uint8_t* blobs[1 + kTesseraCaSlots] = {row.pubkey};
  uint32_t lengths[1 + kTesseraCaSlots] = {row.pubkey_len};
  for (int slot = 0; slot < kTesseraCaSlots; ++slot) {
    blobs[slot + 1] = row.ca_cert[slot];
    lengths[slot + 1] = row.ca_cert_len[slot];
  }
  for (int i = 0; i < 1 + kTesseraCaSlots && blobs[i]; ++i) {
    X509* cert = nullptr;
    if (const tessera_rc rc = tessera_pubkey2X509(&cert, blobs[i], lengths[i]); rc != TESSERA_OK) return rc;
    certs->emplace_back(cert);
  }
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
