// Import of keys and certificates.

#include "tessera/tessera_setKeys.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <climits>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "tessera/tessera_iis4.h"
#include "tessera/tessera_kestranePem.h"
#include "tessera/tessera_keyRep.h"
#include "tessera/tessera_pkcs12.h"
#include "tessera/tessera_sigHandlers.h"
#include "tessera/tessera_signals.h"
#include "tessera_der.h"
#include "tessera_ossl.h"

namespace tessera {
namespace {

using ossl::Bio;
using ossl::Bn;
using ossl::cleared;
using ossl::Ctx;
using ossl::Key;
using ossl::numbersOf;

struct Pkcs12Free {
  void operator()(PKCS12* p12) const { PKCS12_free(p12); }
};
using Pkcs12 = std::unique_ptr<PKCS12, Pkcs12Free>;

struct BnCtxFree {
  void operator()(BN_CTX* ctx) const { BN_CTX_free(ctx); }
};
using BnCtx = std::unique_ptr<BN_CTX, BnCtxFree>;

// The 19 bytes the DSA test signature is made over.
constexpr char kDsaTestVector[] = "TESSERA test vector";
constexpr size_t kDsaTestVectorBytes = sizeof kDsaTestVector - 1;

// A stream over the input: null when it cannot be made (or the input is
// too long for one).
Bio inputBio(const uint8_t* data, uint32_t length) {
  // The stream reads the caller's buffer in place, so data must outlive it. The bound keeps a
  // length above INT_MAX from turning negative, which the library would take as a request to
  // measure the input with strlen.
  return Bio(length <= INT_MAX ? BIO_new_mem_buf(data, int(length)) : nullptr);
}

// A decoding failure of the input: 21 or 5.
tessera_rc undecodable() { return tessera_libFailure(TESSERA_CORRUPT); }

// The record's algorithm of a key: 0, or 18.
tessera_rc algorithmOf(EVP_PKEY* key, uint32_t* alg) {
  switch (EVP_PKEY_get_base_id(key)) {
    case EVP_PKEY_DSA: *alg = TESSERA_ALG_DSA; return TESSERA_OK;
    case EVP_PKEY_RSA: *alg = TESSERA_ALG_RSA; return TESSERA_OK;
    default: return TESSERA_BAD_ALG;
  }
}

// The algorithm and the size (bits of p, or of n) a key is stored with:
// 0, 10 or 18.
tessera_rc shapeOf(EVP_PKEY* key, uint32_t* alg, uint32_t* bits) {
  if (const tessera_rc rc = algorithmOf(key, alg); rc != TESSERA_OK) return rc;
  *bits = uint32_t(EVP_PKEY_get_bits(key));
  // Both outputs are already set when the size is refused, so callers must go by the returned code
  // and not by the values.
  return tessera_validBitlength(*bits) ? TESSERA_OK : TESSERA_BAD_BITLENGTH;
}

// The key's fingerprint into the record, when no other pair of the
// subscriber has it: 0, 5, 9, 18 or 21.
tessera_rc claimFingerprint(uint8_t subscriber, tessera_row_t* row, EVP_PKEY* key) {
  uint8_t digest[kTesseraFingerprintBytes];
  if (const tessera_rc rc = tessera_hashEvp(digest, key); rc != TESSERA_OK) return rc;
  // The digest goes into the row only after this lookup, so a fingerprint that another pair holds
  // is not copied.
  if (tessera_keyPairExists(subscriber, digest)) return TESSERA_KEY_EXISTS;
  std::memcpy(row->fingerprint, digest, sizeof digest);
  return TESSERA_OK;
}

// Whether two keys have the same public part: 0, 8 (keys of two types, or
// other numbers) or 18 (neither RSA nor DSA).
tessera_rc samePublicPart(EVP_PKEY* key, EVP_PKEY* other) {
  const int type = EVP_PKEY_get_base_id(key);
  // The types are compared first: an RSA key against a DSA key is a mismatch (8), while two keys
  // of one unsupported type get past this line and end as 18.
  if (EVP_PKEY_get_base_id(other) != type) return TESSERA_MISMATCH;
  if (type != EVP_PKEY_DSA && type != EVP_PKEY_RSA) return TESSERA_BAD_ALG;
  const bool match = type == EVP_PKEY_DSA ? tessera_DsaKeysMatch(key, other) : tessera_RsaKeysMatch(key, other);
  return match ? TESSERA_OK : TESSERA_MISMATCH;
}

// A key against a half of the record, decoded as `decode` does it: a key
// matches only a record of its algorithm.
template <typename Decode>
tessera_rc matchRecordHalf(EVP_PKEY* key, const tessera_row_t& row, Decode decode) {
  EVP_PKEY* half = nullptr;
  if (const tessera_rc rc = decode(&half); rc != TESSERA_OK) return rc;
  // Owns the decoded half from here on, so each return below releases it.
  const Key held(half);
  uint32_t alg = 0;
  // Runs before the comparison with the row, so a key that is neither RSA nor DSA gives 18 and not
  // 8.
  if (const tessera_rc rc = algorithmOf(key, &alg); rc != TESSERA_OK) return rc;
  if (row.algo != alg) return TESSERA_MISMATCH;
  return samePublicPart(key, held.get());
}

bool equalNumbers(EVP_PKEY* a, EVP_PKEY* b, std::initializer_list<const char*> names) {
  const std::vector<Bn> ours = numbersOf(a, names), theirs = numbersOf(b, names);
  // An empty list means that a number is missing. Without this test two keys that both lack one
  // would compare as equal, as the loop would find nothing to differ. Past it the lists have the
  // same length, one entry per name.
  if (ours.empty() || theirs.empty()) return false;
  for (size_t i = 0; i < ours.size(); ++i)
    if (BN_cmp(ours[i].get(), theirs[i].get()) != 0) return false;
  return true;
}

// The checks of an RSA private key of two primes: p and q prime, n = pq,
// de = 1 mod lcm(p - 1, q - 1), and the CRT numbers those of d, p and q.
bool rsaNumbersHold(const std::vector<Bn>& k, BN_CTX* bn) {
  // The positions follow the list of names in tessera_RsaPkeyIsValid, so the two must be changed
  // together.
  const BIGNUM *n = k[0].get(), *e = k[1].get(), *d = k[2].get(), *p = k[3].get(), *q = k[4].get();
  const BIGNUM *dp = k[5].get(), *dq = k[6].get(), *qinv = k[7].get();
  // These hold values derived from the private key, hence the secure allocation; Bn wipes them
  // when they go out of scope.
  Bn t(BN_secure_new()), p1(BN_secure_new()), q1(BN_secure_new()), g(BN_secure_new()), lcm(BN_secure_new());
  if (!t || !p1 || !q1 || !g || !lcm) return false;
  // The steps share t, p1, q1 and lcm, so their order matters, and the first failure ends the
  // chain. Take p = 11, q = 17, n = 187, e = 3, d = 27: p - 1 = 10 and q - 1 = 16 have gcd 2, so
  // the lcm is 160 / 2 = 80, and 3 * 27 = 81 leaves 1. Then dp = 27 mod 10 = 7, dq = 27 mod 16 =
  // 11 and qinv = 2, as 2 * 17 = 34 leaves 1 mod 11. With the lcm, d = 107, made mod 160, passes
  // as well.
  const bool sound = BN_check_prime(p, bn, nullptr) == 1 && BN_check_prime(q, bn, nullptr) == 1 &&
                     BN_mul(t.get(), p, q, bn) && BN_cmp(t.get(), n) == 0 && BN_sub(p1.get(), p, BN_value_one()) &&
                     BN_sub(q1.get(), q, BN_value_one()) && BN_mul(lcm.get(), p1.get(), q1.get(), bn) &&
                     BN_gcd(g.get(), p1.get(), q1.get(), bn) && BN_div(lcm.get(), nullptr, lcm.get(), g.get(), bn) &&
                     BN_mod_mul(t.get(), d, e, lcm.get(), bn) && BN_is_one(t.get()) &&
                     BN_nnmod(t.get(), d, p1.get(), bn) && BN_cmp(t.get(), dp) == 0 &&
                     BN_nnmod(t.get(), d, q1.get(), bn) && BN_cmp(t.get(), dq) == 0 &&
                     BN_mod_mul(t.get(), qinv, q, p, bn) && BN_is_one(t.get());
  return sound;
}

// The SHA-1 of the test vector, signed with the key and verified with it.
bool dsaTestSignature(EVP_PKEY* key) {
  uint8_t digest[EVP_MAX_MD_SIZE];
  unsigned int digestBytes = 0;
  if (EVP_Digest(kDsaTestVector, kDsaTestVectorBytes, digest, &digestBytes, EVP_sha1(), nullptr) != 1) return false;
  const int most = EVP_PKEY_get_size(key);
  if (most <= 0) return false;
  // A DSA signature is DER encoded and varies in length. The buffer gets the maximum, signing sets
  // signatureBytes to the length really used, and verification must be given that length, not the
  // size of the buffer.
  std::vector<uint8_t> signature(size_t(most), 0);
  size_t signatureBytes = signature.size();
  const Ctx sign(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
  const Ctx verify(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
  return sign && verify && EVP_PKEY_sign_init(sign.get()) == 1 &&
         EVP_PKEY_sign(sign.get(), signature.data(), &signatureBytes, digest, digestBytes) == 1 &&
         EVP_PKEY_verify_init(verify.get()) == 1 &&
         EVP_PKEY_verify(verify.get(), signature.data(), signatureBytes, digest, digestBytes) == 1;
}

// The DSA checks in their order: 0 or 5.
tessera_rc dsaNumbersHold(const std::vector<Bn>& k, BN_CTX* bn) {
  // The order of the names in tessera_DsaPkeyIsValid: p, q, g, then the public y and the private
  // x.
  const BIGNUM *p = k[0].get(), *q = k[1].get(), *g = k[2].get(), *y = k[3].get(), *x = k[4].get();
  Bn t(BN_secure_new()), low(BN_new());
  // Sets low to 2^159, the bound below q: with the limit of 160 bits, q must lie strictly between
  // 2^159 and 2^160.
  if (!t || !low || !BN_set_bit(low.get(), 159)) return TESSERA_NO_MEM;
  if (BN_check_prime(p, bn, nullptr) != 1) return TESSERA_CORRUPT;
  if (BN_cmp(q, low.get()) <= 0 || BN_num_bits(q) > 160) return TESSERA_CORRUPT;
  // q must divide p - 1. The range check above has already ruled out a q of zero, by which no
  // remainder could be taken.
  if (!BN_sub(t.get(), p, BN_value_one()) || !BN_nnmod(t.get(), t.get(), q, bn) || !BN_is_zero(t.get()))
    return TESSERA_CORRUPT;
  if (BN_check_prime(q, bn, nullptr) != 1) return TESSERA_CORRUPT;
  // x must lie in 1 to q - 1; zero and q itself are both refused.
  if (BN_is_zero(x) || BN_is_negative(x) || BN_cmp(x, q) >= 0) return TESSERA_CORRUPT;
  // Recomputes the public number as g^x mod p. The exponent is the private key, hence the
  // constant-time routine, which needs an odd modulus; the checks above have ruled out an even p.
  if (!BN_mod_exp_mont_consttime(t.get(), g, x, p, bn, nullptr) || BN_cmp(t.get(), y) != 0) return TESSERA_CORRUPT;
  return TESSERA_OK;
}

// Blobs made for the record, released (a private key overwritten) unless
// they were given to it.
class NewBlobs {
 public:
  NewBlobs() = default;
  // Each blob has one owner. A copy would release the same pointers a second time.
  NewBlobs(const NewBlobs&) = delete;
  NewBlobs& operator=(const NewBlobs&) = delete;
  ~NewBlobs() {
    // Runs on each exit of the import functions. Blobs already handed over were replaced by null,
    // so what the row now holds is not released here.
    tessera_freePkey(0, priv_, privLen_);
    tessera_freePubkey(0, 0, pub_);
    for (uint8_t* blob : ca_) tessera_freeCaCert(blob);
  }

  // Slots 1 to 5 of the chain as the CA certificates.
  tessera_rc makeCaCerts(const tessera_X509s& certs) {
    // Slot 0 is the key's own certificate and is left to makePubkey, so slot 1 goes to ca_[0].
    // When one conversion fails, the blobs made before it stay in ca_ for the destructor.
    for (int slot = 1; slot < certs.count(); ++slot)
      if (const tessera_rc rc = tessera_X5092Pubkey(&ca_[slot - 1], &caLen_[slot - 1], certs.slot[slot]);
          rc != TESSERA_OK)
        return rc;
    return TESSERA_OK;
  }
  // The key's certificate, or a bare public key when there is none.
  tessera_rc makePubkey(EVP_PKEY* key, uint32_t alg, X509* cert) {
    // A certificate takes precedence over the key: its blob carries the public key, and alg is
    // then not looked at.
    if (cert) return tessera_X5092Pubkey(&pub_, &pubLen_, cert);
    return alg == TESSERA_ALG_DSA ? tessera_Dsa2Pubkey(&pub_, &pubLen_, key) : tessera_Rsa2Pubkey(&pub_, &pubLen_, key);
  }
  tessera_rc makePrivkey(EVP_PKEY* key, uint32_t alg) {
    return alg == TESSERA_ALG_DSA ? tessera_Dsa2Pkey(&priv_, &privLen_, key) : tessera_Rsa2Pkey(&priv_, &privLen_, key);
  }
  bool privkeyIs(const uint8_t* blob, uint32_t length) const {
    // The lengths are compared first, because CRYPTO_memcmp reads the full length from both sides.
    // It is used since its running time does not depend on where private key bytes differ.
    return privLen_ == length && CRYPTO_memcmp(priv_, blob, length) == 0;
  }

  // The public half and the CA certificates replace the record's references.
  void givePublicTo(tessera_row_t* row, uint32_t pktype) {
    // The exchange passes ownership to the row and leaves null behind for the destructor.
    row->pubkey = std::exchange(pub_, nullptr);
    row->pubkey_len = pubLen_;
    row->pubkey_type = pktype;
    for (int slot = 0; slot < kTesseraCaSlots; ++slot) {
      // Runs over all the slots, not just the filled ones: a shorter chain thus sets the remaining
      // entries to null and length 0, and no certificate of an earlier chain stays listed.
      row->ca_cert[slot] = std::exchange(ca_[slot], nullptr);
      row->ca_cert_len[slot] = row->ca_cert[slot] ? caLen_[slot] : 0;
    }
  }
  void givePrivateTo(tessera_row_t* row) {
    row->privkey = std::exchange(priv_, nullptr);
    row->privkey_len = privLen_;
  }

 private:
  uint8_t* priv_ = nullptr;
  uint8_t* pub_ = nullptr;
  uint8_t* ca_[kTesseraCaSlots] = {};
  uint32_t privLen_ = 0, pubLen_ = 0;
  uint32_t caLen_[kTesseraCaSlots] = {};
};

// The key of a traditional DER private key, DSA when its SEQUENCE has six
// elements: 0, 5 or 21.
tessera_rc derPrivateKey(Key* key, const uint8_t* data, uint32_t length) {
  DerReader whole{data, length}, elements;
  int count = 0;
  // Only counts the elements to pick the type; tessera_pkey2Evp does the decoding. A DSA key has
  // six (version, p, q, g, y, x) and a two-prime RSA key nine. Input that is no SEQUENCE counts
  // zero, is tried as RSA, and fails there.
  if (whole.take(kDerSequence, &elements))
    while (elements.take(0)) ++count;
  EVP_PKEY* decoded = nullptr;
  const tessera_rc rc = tessera_pkey2Evp(&decoded, count == 6 ? TESSERA_ALG_DSA : TESSERA_ALG_RSA, data, length);
  key->reset(decoded);
  // Keeps success and lack of memory and turns any other code of the decoder into 5.
  return rc == TESSERA_OK || rc == TESSERA_NO_MEM ? rc : TESSERA_CORRUPT;
}

tessera_rc parsePrivateKey(Key* key, bool* onbox, uint32_t format, const uint8_t* data, uint32_t length,
                           const char* password) {
  EVP_PKEY* parsed = nullptr;
  tessera_rc rc = TESSERA_OK;
  switch (format) {
    case TESSERA_KEYFORMAT_PEM: {
      const Bio in = inputBio(data, length);
      if (!in) return undecodable();
      // The const_cast only fits the library's signature, as tessera_pemCallback just reads the
      // password.
      parsed = PEM_read_bio_PrivateKey(in.get(), nullptr, tessera_pemCallback, const_cast<char*>(password));
      if (!parsed) rc = undecodable();
      break;
    }
    case TESSERA_KEYFORMAT_DER: return derPrivateKey(key, data, length);
    case TESSERA_KEYFORMAT_IIS4: rc = tessera_setEvpFromIis4(&parsed, data, length, password); break;
    case TESSERA_KEYFORMAT_PKCS12: {
      PKCS12* decoded = nullptr;
      rc = tessera_d2iPkcs12(&decoded, data, length);
      const Pkcs12 p12(decoded);
      if (rc == TESSERA_OK) rc = tessera_setEvpFromPkcs12(&parsed, p12.get(), password);
      break;
    }
    case TESSERA_KEYFORMAT_INTERNAL: {
      const Bio in = inputBio(data, length);
      if (!in) return undecodable();
      // The one format that can set onbox; for the others it keeps the false set by the caller.
      rc = tessera_kestraneBio2EvpPrivate(&parsed, onbox, in.get(), password);
      break;
    }
    default: return TESSERA_BAD_FORMAT;
  }
  // Takes over whatever the reader produced before the code is looked at, so a key handed back
  // along with a failure is released too.
  key->reset(parsed);
  return rc;
}

// The key of slot 0: 0, 5 or 21.
tessera_rc keyOfCertificate(Key* key, X509* cert) {
  key->reset(X509_get_pubkey(cert));
  return *key ? TESSERA_OK : undecodable();
}

// A PEM block "PUBLIC KEY", or else PEM certificates.
tessera_rc pemPublicHalf(Key* key, tessera_X509s* certs, const uint8_t* data, uint32_t length) {
  EVP_PKEY* bare = nullptr;
  {
    const Bio in = inputBio(data, length);
    if (!in) return undecodable();
    const tessera_rc rc = tessera_kestraneBio2EvpPublic(&bare, in.get());
    key->reset(bare);
    // Only 5 means that the input may hold certificates instead. Success and failures such as lack
    // of memory are final.
    if (rc != TESSERA_CORRUPT) return rc;
  }
  // The first attempt has consumed its stream, so the certificates are read from a new one that
  // starts at the beginning.
  const Bio again = inputBio(data, length);
  if (!again) return undecodable();
  if (const tessera_rc rc = tessera_pemBio2X509s(certs, again.get()); rc != TESSERA_OK) return rc;
  return keyOfCertificate(key, certs->slot[0]);
}

// A SubjectPublicKeyInfo, or else one certificate.
tessera_rc derPublicHalf(Key* key, tessera_X509s* certs, const uint8_t* data, uint32_t length) {
  const uint8_t* at = data;
  key->reset(d2i_PUBKEY(nullptr, &at, long(length)));
  if (*key) return TESSERA_OK;
  // Without this test a lack of memory would pass for "not a public key", and the input would be
  // tried as a certificate.
  if (tessera_errIsMallocRelated()) return TESSERA_NO_MEM;
  // The decoder may move this pointer, so it is set back to the start for the second attempt.
  at = data;
  certs->slot[0] = d2i_X509(nullptr, &at, long(length));
  if (!certs->slot[0]) return undecodable();
  return keyOfCertificate(key, certs->slot[0]);
}

tessera_rc parsePublicHalf(Key* key, tessera_X509s* certs, uint32_t format, const uint8_t* data, uint32_t length,
                           const char* password) {
  tessera_rc rc = TESSERA_OK;
  switch (format) {
    case TESSERA_KEYFORMAT_PEM:
    case TESSERA_KEYFORMAT_INTERNAL: return pemPublicHalf(key, certs, data, length);
    case TESSERA_KEYFORMAT_DER: return derPublicHalf(key, certs, data, length);
    case TESSERA_KEYFORMAT_IIS4: rc = tessera_setX509sFromIis4(certs, data, length); break;
    case TESSERA_KEYFORMAT_PKCS12: {
      PKCS12* decoded = nullptr;
      rc = tessera_d2iPkcs12(&decoded, data, length);
      const Pkcs12 p12(decoded);
      if (rc == TESSERA_OK) rc = tessera_setX509sFromPkcs12(certs, p12.get(), password);
      break;
    }
    default: return TESSERA_BAD_FORMAT;
  }
  // The certificate-only formats give no bare key, so the key is taken from the certificate in
  // slot 0.
  return rc == TESSERA_OK ? keyOfCertificate(key, certs->slot[0]) : rc;
}

tessera_rc setPrivate(uint8_t subscriber, tessera_row_t* row, uint32_t format, const uint8_t* data, uint32_t length,
                      const char* password) {
  Key key;
  bool onbox = false;
  if (const tessera_rc rc = parsePrivateKey(&key, &onbox, format, data, length, password); rc != TESSERA_OK) return rc;
  // Fixed before the row changes, as it steers both the check below and the decision whether to
  // store the blob.
  const bool keyOnly = !row->pubkey && row->privkey;
  tessera_rc rc = TESSERA_OK;
  // With a public half the new key must match it, and the fingerprint stays as it is. Without
  // either half the key claims a fingerprint. A row with only a private key does neither and is
  // compared by its blob further down.
  if (row->pubkey)
    rc = tessera_verifyMatch(key.get(), *row);
  else if (!keyOnly)
    rc = claimFingerprint(subscriber, row, key.get());
  if (rc == TESSERA_OK) rc = tessera_EvpPkeyIsValid(key.get());
  uint32_t alg = 0, bits = 0;
  if (rc == TESSERA_OK) rc = shapeOf(key.get(), &alg, &bits);
  NewBlobs blobs;
  if (rc == TESSERA_OK) rc = blobs.makePrivkey(key.get(), alg);
  if (rc != TESSERA_OK) return rc;
  // A record that holds only a private key takes that key again, and only it.
  if (keyOnly && !blobs.privkeyIs(row->privkey, row->privkey_len)) return TESSERA_NAME_EXISTS;
  // No step from here on can fail, so the algorithm, the size and the blob change together.
  row->algo = alg;
  row->key_len = bits;
  // When the row already holds this very key, its blob stays and the new one is released by
  // NewBlobs.
  if (!keyOnly) blobs.givePrivateTo(row);
  row->onbox = format == TESSERA_KEYFORMAT_INTERNAL && onbox ? 1 : 0;
  return TESSERA_OK;
}

// How the new public half relates to the record: its private key must
// match. A record with neither half takes the key's fingerprint, unless
// another pair has it. A record with only a public half takes the new one
// unchecked; when it is another key, the record's fingerprint becomes that
// key's, which no other pair may have.
tessera_rc relatePublicHalf(uint8_t subscriber, tessera_row_t* row, EVP_PKEY* key) {
  // The private half decides first, even when a public half is also present; the fingerprint is
  // not touched in that case.
  if (row->privkey) return tessera_verifyMatch(*row, key);
  if (!row->pubkey) return claimFingerprint(subscriber, row, key);
  uint8_t digest[kTesseraFingerprintBytes];
  if (const tessera_rc rc = tessera_hashEvp(digest, key); rc != TESSERA_OK) return rc;
  // Returns before the lookup, so renewing a certificate for the same key is not tested as a
  // duplicate of its own fingerprint.
  if (std::memcmp(digest, row->fingerprint, sizeof digest) == 0) return TESSERA_OK;
  return claimFingerprint(subscriber, row, key);
}

tessera_rc setPublic(uint8_t subscriber, tessera_row_t* row, uint32_t format, const uint8_t* data, uint32_t length,
                     const char* password) {
  Key key;
  tessera_X509s certs;
  tessera_rc rc = parsePublicHalf(&key, &certs, format, data, length, password);
  // A bare public key brings no certificates, so there is no chain to verify.
  if (rc == TESSERA_OK && certs.count() > 0) rc = tessera_verifyCertChain(certs, true);
  NewBlobs blobs;
  if (rc == TESSERA_OK) rc = blobs.makeCaCerts(certs);
  // Needs the parsed key only, but runs before makePubkey, so a key that does not belong to the
  // record is turned away before its blob is made.
  if (rc == TESSERA_OK) rc = relatePublicHalf(subscriber, row, key.get());
  uint32_t alg = 0, bits = 0;
  if (rc == TESSERA_OK) rc = shapeOf(key.get(), &alg, &bits);
  if (rc == TESSERA_OK) rc = blobs.makePubkey(key.get(), alg, certs.slot[0]);
  if (rc != TESSERA_OK) return rc;
  // Reached only when each step has succeeded; the assignments that follow cannot fail.
  row->algo = alg;
  row->key_len = bits;
  // The type must agree with the blob makePubkey chose: the same test of slot 0 decides between
  // certificate and bare key in both places.
  blobs.givePublicTo(row, certs.slot[0] ? TESSERA_PKTYPE_X509 : TESSERA_PKTYPE_RAW);
  return TESSERA_OK;
}

tessera_rc setBoth(uint8_t subscriber, tessera_row_t* row, uint32_t format, const uint8_t* data, uint32_t length,
                   const char* password) {
  EVP_PKEY* parsed = nullptr;
  tessera_X509s certs;
  tessera_rc rc = TESSERA_OK;
  if (format == TESSERA_KEYFORMAT_PKCS12) {
    PKCS12* decoded = nullptr;
    rc = tessera_d2iPkcs12(&decoded, data, length);
    const Pkcs12 p12(decoded);
    // Fills the key and the certificates in one pass over the container, so both come from the
    // same input under the same password.
    if (rc == TESSERA_OK) rc = tessera_setAllFromPkcs12(&parsed, &certs, p12.get(), password);
  } else if (format == TESSERA_KEYFORMAT_IIS4) {
    rc = tessera_setAllFromIis4(&parsed, &certs, data, length, password);
  } else {
    return TESSERA_BAD_FORMAT;
  }
  // Declared after the readers have run and before rc is tested: a container can yield its key and
  // then fail on its certificates, and that key must still be released.
  const Key key(parsed);
  if (rc == TESSERA_OK) rc = claimFingerprint(subscriber, row, key.get());
  // Compares with the certificate in slot 0, not with the row, since both halves are new here.
  if (rc == TESSERA_OK) rc = tessera_verifyMatch(key.get(), certs.slot[0]);
  if (rc == TESSERA_OK) rc = tessera_EvpPkeyIsValid(key.get());
  if (rc == TESSERA_OK) rc = tessera_verifyCertChain(certs, true);
  NewBlobs blobs;
  if (rc == TESSERA_OK) rc = blobs.makeCaCerts(certs);
  uint32_t alg = 0, bits = 0;
  if (rc == TESSERA_OK) rc = shapeOf(key.get(), &alg, &bits);
  if (rc == TESSERA_OK) rc = blobs.makePrivkey(key.get(), alg);
  if (rc == TESSERA_OK) rc = blobs.makePubkey(key.get(), alg, certs.slot[0]);
  if (rc != TESSERA_OK) return rc;
  // Both halves are made by now, so the row never receives a private key without its certificate
  // from this function.
  row->algo = alg;
  row->key_len = bits;
  blobs.givePrivateTo(row);
  blobs.givePublicTo(row, TESSERA_PKTYPE_X509);
  return TESSERA_OK;
}

}  // namespace

tessera_rc tessera_setPkey(uint8_t subscriber, tessera_row_t* row, uint32_t format, const uint8_t* data,
                           uint32_t length, const char* password) {
  // The inner function has many exits; wrapping it here empties the error queue on each of them.
  // The two entry points below do the same.
  return cleared(setPrivate(subscriber, row, format, data, length, password));
}

tessera_rc tessera_setPubkey(uint8_t subscriber, tessera_row_t* row, uint32_t format, const uint8_t* data,
                             uint32_t length, const char* password) {
  return cleared(setPublic(subscriber, row, format, data, length, password));
}

tessera_rc tessera_setAll(uint8_t subscriber, tessera_row_t* row, uint32_t format, const uint8_t* data, uint32_t length,
                          const char* password) {
  return cleared(setBoth(subscriber, row, format, data, length, password));
}

int tessera_pemCallback(char* buffer, int size, int, void* password) {
  // A negative result makes the library give up, so an encrypted block without a password fails.
  // Passing no callback at all would let the library prompt on the terminal.
  if (!password || size < 0) return -1;
  // The library takes the returned length and needs no terminating zero. strnlen stops at size, so
  // no more than the buffer holds is copied.
  const size_t n = strnlen(static_cast<const char*>(password), size_t(size));
  std::memcpy(buffer, password, n);
  return int(n);
}

tessera_rc tessera_pemBio2X509s(tessera_X509s* certs, BIO* in) {
  for (int slot = 0; slot < kTesseraChainSlots; ++slot) {
    // The null password makes the callback answer -1, so an encrypted block ends as a failure and
    // not as a prompt.
    certs->slot[slot] = PEM_read_bio_X509(in, nullptr, tessera_pemCallback, nullptr);
    if (certs->slot[slot]) continue;
    const unsigned long error = ERR_peek_last_error();
    // This error marks the end of the certificates, not damage. With three in the input, slots 0
    // to 2 are filled and the fourth read ends here with success; when the very first read ends
    // here, there was no certificate at all and the answer is 5.
    if (ERR_GET_LIB(error) == ERR_LIB_PEM && ERR_GET_REASON(error) == PEM_R_NO_START_LINE) {
      ERR_clear_error();
      if (slot > 0) return TESSERA_OK;
      return TESSERA_CORRUPT;
    }
    // A damaged certificate discards those read before it, so the caller gets no partial chain.
    certs->release();
    return cleared(undecodable());
  }
  return TESSERA_OK;
}

tessera_rc tessera_EvpPkeyIsValid(EVP_PKEY* key) {
  switch (EVP_PKEY_get_base_id(key)) {
    case EVP_PKEY_RSA: return tessera_RsaPkeyIsValid(key);
    case EVP_PKEY_DSA: return tessera_DsaPkeyIsValid(key);
    default: return TESSERA_BAD_ALG;
  }
}

tessera_rc tessera_RsaPkeyIsValid(EVP_PKEY* key) {
  const std::vector<Bn> numbers =
      numbersOf(key, {OSSL_PKEY_PARAM_RSA_N, OSSL_PKEY_PARAM_RSA_E, OSSL_PKEY_PARAM_RSA_D, OSSL_PKEY_PARAM_RSA_FACTOR1,
                      OSSL_PKEY_PARAM_RSA_FACTOR2, OSSL_PKEY_PARAM_RSA_EXPONENT1, OSSL_PKEY_PARAM_RSA_EXPONENT2,
                      OSSL_PKEY_PARAM_RSA_COEFFICIENT1});
  // A key without its private numbers, such as a public key, ends here, as numbersOf gives an
  // empty list when one is missing.
  if (numbers.empty()) return cleared(TESSERA_CORRUPT);
  const BnCtx bn(BN_CTX_secure_new());
  if (!bn) return cleared(TESSERA_NO_MEM);
  // The code is worked out before cleared runs, since cleared empties the library's error queue. A
  // key of more than two primes fails too, because p times q is then not n.
  return cleared(rsaNumbersHold(numbers, bn.get()) ? TESSERA_OK : tessera_libFailure(TESSERA_CORRUPT));
}

tessera_rc tessera_DsaPkeyIsValid(EVP_PKEY* key) {
  const std::vector<Bn> numbers = numbersOf(key, {OSSL_PKEY_PARAM_FFC_P, OSSL_PKEY_PARAM_FFC_Q, OSSL_PKEY_PARAM_FFC_G,
                                                  OSSL_PKEY_PARAM_PUB_KEY, OSSL_PKEY_PARAM_PRIV_KEY});
  if (numbers.empty()) return cleared(TESSERA_CORRUPT);
  const BnCtx bn(BN_CTX_secure_new());
  if (!bn) return cleared(TESSERA_NO_MEM);
  tessera_rc rc = dsaNumbersHold(numbers, bn.get());
  // The trial signature comes last, so the key is put to use only after its numbers have passed.
  if (rc == TESSERA_OK && !dsaTestSignature(key)) rc = TESSERA_CORRUPT;
  // Only a failed check goes through tessera_libFailure; success and lack of memory are returned
  // as they are.
  return cleared(rc == TESSERA_CORRUPT ? tessera_libFailure(rc) : rc);
}

bool tessera_RsaKeysMatch(EVP_PKEY* a, EVP_PKEY* b) {
  // n and e alone make up the public part, so a private key can be compared with a public one.
  const bool match = equalNumbers(a, b, {OSSL_PKEY_PARAM_RSA_N, OSSL_PKEY_PARAM_RSA_E});
  ERR_clear_error();
  return match;
}

bool tessera_DsaKeysMatch(EVP_PKEY* a, EVP_PKEY* b) {
  // The domain parameters count as well: the same y under another p, q or g is another key.
  const bool match = equalNumbers(
      a, b, {OSSL_PKEY_PARAM_FFC_P, OSSL_PKEY_PARAM_FFC_Q, OSSL_PKEY_PARAM_FFC_G, OSSL_PKEY_PARAM_PUB_KEY});
  ERR_clear_error();
  return match;
}

tessera_rc tessera_verifyMatch(EVP_PKEY* key, const tessera_row_t& row) {
  // Decodes the row's public half by its stored type, a certificate or a bare key; the row must
  // hold one.
  return cleared(matchRecordHalf(key, row, [&](EVP_PKEY** half) {
    return tessera_pubkey2Evp(half, row.algo, row.pubkey_type, row.pubkey, row.pubkey_len);
  }));
}

tessera_rc tessera_verifyMatch(const tessera_row_t& row, EVP_PKEY* key) {
  // The mirror case: decodes the row's private half and compares its public numbers with those of
  // the new key.
  return cleared(matchRecordHalf(
      key, row, [&](EVP_PKEY** half) { return tessera_pkey2Evp(half, row.algo, row.privkey, row.privkey_len); }));
}

tessera_rc tessera_verifyMatch(EVP_PKEY* key, X509* cert) {
  // X509_get_pubkey returns a reference of its own, which Key releases. A certificate whose key
  // cannot be decoded is reported as a library failure, not as a mismatch.
  const Key certified(X509_get_pubkey(cert));
  if (!certified) return cleared(tessera_libFailure(TESSERA_LIB_FAILED));
  return cleared(samePublicPart(key, certified.get()));
}

}  // namespace tessera
