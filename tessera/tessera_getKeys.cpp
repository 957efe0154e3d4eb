// The hand-out of keys and certificates.

#include "tessera/tessera_getKeys.h"

#include <openssl/bio.h>
#include <openssl/buffer.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstring>
#include <memory>
#include <vector>

#include "tessera/tessera_kestranePem.h"
#include "tessera/tessera_keyRep.h"
#include "tessera/tessera_nitrox1.h"
#include "tessera/tessera_signals.h"
#include "tessera_ossl.h"

namespace tessera {
namespace {

using ossl::Bio;
using ossl::Cert;
using ossl::Key;

// An output stream whose buffer is wiped as it grows and when it goes:
// it may hold a private key.
Bio newStream(tessera_rc* rc) {
  Bio out(BIO_new(BIO_s_secmem()));
  // tessera_libFailure drains the library's error queue and answers TESSERA_NO_MEM when it finds
  // an allocation failure there, otherwise the code given here. On success `rc` is left untouched.
  if (!out) *rc = tessera_libFailure(TESSERA_LIB_FAILED);
  return out;
}

// The stream's buffer, taken from it, or null with `rc` when the write
// failed.
BUF_MEM* takeBuffer(Bio& out, tessera_rc rc, tessera_rc* result) {
  *result = rc;
  // The write ran while the arguments were evaluated, so its outcome is already known. On failure
  // the stream keeps its buffer and releases it together with anything half written.
  if (rc != TESSERA_OK) return nullptr;
  BUF_MEM* buffer = nullptr;
  BIO_get_mem_ptr(out.get(), &buffer);
  // Without this the stream's destructor would free the buffer being returned; from here on the
  // caller owns it.
  BIO_set_close(out.get(), BIO_NOCLOSE);
  return buffer;
}

// The body of a TLS 1.0 Certificate message: the total length and each
// certificate behind its length, all 3-byte big-endian.
tessera_rc writeCertificateList(BIO* out, const std::vector<Cert>& certs) {
  // The total precedes the first certificate, so all of them are encoded before anything is
  // written.
  std::vector<std::vector<uint8_t>> ders;
  size_t total = 0;
  for (const Cert& cert : certs) {
    const int n = i2d_X509(cert.get(), nullptr);
    if (n <= 0) return TESSERA_STORED_CORRUPT;
    std::vector<uint8_t> der(static_cast<size_t>(n));
    uint8_t* at = der.data();
    if (i2d_X509(cert.get(), &at) != n) return tessera_libFailure(TESSERA_LIB_FAILED);
    // The total counts each entry's own 3-byte length: certificates of 500 and 700 bytes give 503
    // + 703 = 1206, written as 00 04 b6.
    total += 3 + der.size();
    ders.push_back(std::move(der));
  }
  const auto put24 = [&](size_t n) {
    const uint8_t be[3] = {uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)};
    return BIO_write(out, be, 3) == 3;
  };
  bool ok = put24(total);
  for (const std::vector<uint8_t>& der : ders)
    ok = ok && put24(der.size()) && BIO_write(out, der.data(), int(der.size())) == int(der.size());
  return ok ? TESSERA_OK : tessera_libFailure(TESSERA_LIB_FAILED);
}

// `crt` matters only for NITROX1, and `password` only for the internal format and PEM.
tessera_rc writePrivate(BIO* out, EVP_PKEY* key, const tessera_row_t& row, uint32_t format, bool crt,
                        const char* password) {
  switch (format) {
    case TESSERA_KEYFORMAT_DER:
      return i2d_PrivateKey_bio(out, key) == 1 ? TESSERA_OK : tessera_libFailure(TESSERA_STORED_CORRUPT);
    case TESSERA_KEYFORMAT_INTERNAL: return tessera_evpPrivate2KestraneBio(out, key, password, row.onbox != 0);
    case TESSERA_KEYFORMAT_NITROX1:
      return row.algo == TESSERA_ALG_RSA ? tessera_rsa2Nitrox1(out, key, crt, true) : TESSERA_NOT_RSA;
    // PEM is what remains, because tessera_getPkey turns away every format but the four handled
    // here.
    default: {
      // Traditional PEM ("RSA PRIVATE KEY", "DSA PRIVATE KEY"), under the
      // library's PEM encryption when a password is given.
      const int length = password ? int(std::strlen(password)) : 0;
      // A null cipher makes the library write the PEM unencrypted, so a null password must never
      // come with a cipher.
      const EVP_CIPHER* cipher = password ? EVP_des_ede3_cbc() : nullptr;
      const auto* pass = reinterpret_cast<const unsigned char*>(password);
      return PEM_write_bio_PrivateKey_traditional(out, key, cipher, pass, length, nullptr, nullptr) == 1
                 ? TESSERA_OK
                 : tessera_libFailure(TESSERA_STORED_CORRUPT);
    }
  }
}

// The stored public half: the bare key, or the certificates.
struct PublicHalf {
  // Set by loadPublic for a bare key and left null for a certified one; the writers test it to
  // tell the two cases apart.
  Key key;
  std::vector<Cert> certs;
};

tessera_rc loadPublic(const tessera_row_t& row, PublicHalf* half) {
  if (row.pubkey_type == TESSERA_PKTYPE_X509) return ossl::rowCertificates(row, &half->certs);
  EVP_PKEY* bare = nullptr;
  const tessera_rc rc = tessera_pubkey2Evp(&bare, row.algo, row.pubkey_type, row.pubkey, row.pubkey_len);
  // On failure `bare` is still null, so the reset is harmless and can precede the check of `rc`.
  half->key.reset(bare);
  return rc;
}

tessera_rc writeDer(BIO* out, const PublicHalf& half) {
  // DER carries a single object, so a certified row gives only its own certificate here, while
  // writePem writes the CA certificates after it.
  const bool written =
      half.key ? i2d_PUBKEY_bio(out, half.key.get()) == 1 : i2d_X509_bio(out, half.certs[0].get()) == 1;
  return written ? TESSERA_OK : tessera_libFailure(TESSERA_STORED_CORRUPT);
}

// PEM and the internal format give the same bytes.
tessera_rc writePem(BIO* out, const PublicHalf& half) {
  if (half.key) return tessera_evpPublic2KestraneBio(out, half.key.get());
  for (const Cert& cert : half.certs)
    if (const tessera_rc rc = tessera_x5092KestraneBio(out, cert.get()); rc != TESSERA_OK) return rc;
  return TESSERA_OK;
}

tessera_rc writeNitrox1(BIO* out, PublicHalf& half) {
  // X509_get_pubkey returns a reference of its own, which `half` then releases; this is why `half`
  // is not const here.
  if (!half.key) half.key.reset(X509_get_pubkey(half.certs[0].get()));
  if (!half.key) return tessera_libFailure(TESSERA_LIB_FAILED);
  return tessera_rsa2Nitrox1(out, half.key.get(), false, false);
}

tessera_rc writePublic(BIO* out, const tessera_row_t& row, uint32_t format) {
  // Both refusals come before the stored data are decoded, so a wrong request gets its specific
  // code even when the row is corrupt.
  if (format == TESSERA_KEYFORMAT_CERTLIST && row.pubkey_type != TESSERA_PKTYPE_X509) return TESSERA_NOT_CERTIFIED;
  if (format == TESSERA_KEYFORMAT_NITROX1 && row.algo != TESSERA_ALG_RSA) return TESSERA_NOT_RSA;
  PublicHalf half;
  if (const tessera_rc rc = loadPublic(row, &half); rc != TESSERA_OK) return rc;
  switch (format) {
    case TESSERA_KEYFORMAT_DER: return writeDer(out, half);
    case TESSERA_KEYFORMAT_NITROX1: return writeNitrox1(out, half);
    case TESSERA_KEYFORMAT_CERTLIST: return writeCertificateList(out, half.certs);
    default: return writePem(out, half);
  }
}

}  // namespace

BUF_MEM* tessera_getPkey(const tessera_row_t& row, uint32_t format, bool crt, const char* password, tessera_rc* rc) {
  if (format != TESSERA_KEYFORMAT_PEM && format != TESSERA_KEYFORMAT_DER && format != TESSERA_KEYFORMAT_INTERNAL &&
      format != TESSERA_KEYFORMAT_NITROX1) {
    *rc = TESSERA_BAD_FORMAT;
    return nullptr;
  }
  EVP_PKEY* decoded = nullptr;
  // A row without a private half ends here too: tessera_pkey2Evp answers TESSERA_STORED_CORRUPT
  // for a null or empty blob.
  if ((*rc = tessera_pkey2Evp(&decoded, row.algo, row.privkey, row.privkey_len)) != TESSERA_OK) return nullptr;
  Key key(decoded);
  Bio out = newStream(rc);
  if (!out) return nullptr;
  BUF_MEM* buffer = takeBuffer(out, writePrivate(out.get(), key.get(), row, format, crt, password), rc);
  // Entries left in the queue could make a later tessera_libFailure report an old allocation
  // failure as its own.
  ERR_clear_error();
  return buffer;
}

BUF_MEM* tessera_getPubkey(const tessera_row_t& row, uint32_t format, tessera_rc* rc) {
  // Unlike for private keys, CERTLIST is accepted; writePublic then requires the row to be
  // certified.
  if (format != TESSERA_KEYFORMAT_PEM && format != TESSERA_KEYFORMAT_DER && format != TESSERA_KEYFORMAT_INTERNAL &&
      format != TESSERA_KEYFORMAT_NITROX1 && format != TESSERA_KEYFORMAT_CERTLIST) {
    *rc = TESSERA_BAD_FORMAT;
    return nullptr;
  }
  Bio out = newStream(rc);
  if (!out) return nullptr;
  BUF_MEM* buffer = takeBuffer(out, writePublic(out.get(), row, format), rc);
  ERR_clear_error();
  return buffer;
}

}  // namespace tessera
