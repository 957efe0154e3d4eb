// The Nitrox1 RSA key layout.

#include "tessera/tessera_nitrox1.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <memory>
#include <vector>

#include "tessera/tessera_keyRep.h"
#include "tessera_ossl.h"

namespace tessera {
namespace {

// The longest field: n and d of a 2048-bit key take 256 bytes each, the largest L that fieldsOf
// accepts. Allowing a longer one there means raising this bound too, as it sizes the stack buffers
// of tessera_rsa2Nitrox1.
constexpr size_t kScratchBytes = 256;
constexpr uint8_t kCrtHeader[] = {0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
constexpr uint8_t kPrivateHeader[] = {0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};

using ossl::Bn;
using ossl::bnParam;

size_t bytesOf(const Bn& bn) { return bn ? size_t(BN_num_bytes(bn.get())) : 0; }

// One value of a form and the field it goes into.
struct Field {
  Bn value;
  size_t most;  // the longest the value may be
};

// The fields of the form and its field length L, or an empty list when a
// length rule is broken.
std::vector<Field> fieldsOf(EVP_PKEY* rsa, bool crt, bool isPrivate, size_t* fieldBytes) {
  std::vector<Field> fields;
  Bn n = bnParam(rsa, OSSL_PKEY_PARAM_RSA_N);
  if (isPrivate && crt) {
    Bn p = bnParam(rsa, OSSL_PKEY_PARAM_RSA_FACTOR1), q = bnParam(rsa, OSSL_PKEY_PARAM_RSA_FACTOR2);
    const size_t l = bytesOf(q), lp = bytesOf(p);
    // A 1024-bit key has two 64-byte primes, so l is 64 and five fields of 64 bytes follow, 320
    // bytes in all.
    if (!p || !q || lp != l || (l != 32 && l != 64 && l != 128)) return {};
    fields.push_back({std::move(q), l});
    fields.push_back({bnParam(rsa, OSSL_PKEY_PARAM_RSA_EXPONENT2), l});
    fields.push_back({std::move(p), l});
    fields.push_back({bnParam(rsa, OSSL_PKEY_PARAM_RSA_EXPONENT1), lp});
    fields.push_back({bnParam(rsa, OSSL_PKEY_PARAM_RSA_COEFFICIENT1), lp});
    *fieldBytes = l;
  } else {
    const size_t l = bytesOf(n);
    if (!n || (l != 64 && l != 128 && l != 256)) return {};
    Bn second = bnParam(rsa, isPrivate ? OSSL_PKEY_PARAM_RSA_D : OSSL_PKEY_PARAM_RSA_E);
    fields.push_back({std::move(n), l});
    fields.push_back({std::move(second), l});
    *fieldBytes = l;
  }
  // A missing or overlong number empties the whole list before anything is written. A short one is
  // fine, since it is padded to L later.
  for (const Field& f : fields)
    if (!f.value || bytesOf(f.value) > f.most) return {};
  return fields;
}

bool written(BIO* out, const uint8_t* bytes, size_t n) { return BIO_write(out, bytes, int(n)) == int(n); }

}  // namespace

// Reverses the order of the words but keeps the bytes inside each: of 16 bytes, 8 to 15 come
// first, then 0 to 7. The length must be a multiple of 8, and the buffers must not overlap, or
// words would be overwritten before they are read.
void tessera_swapEightByteWords(uint8_t* destination, const uint8_t* source, size_t length) {
  for (size_t i = 0; i < length; i += 8)
    for (size_t b = 0; b < 8; ++b) destination[i + b] = source[length - 8 - i + b];
}

tessera_rc tessera_rsa2Nitrox1(BIO* out, EVP_PKEY* rsa, bool crt, bool isPrivate) {
  size_t l = 0;
  const std::vector<Field> fields =
      rsa && EVP_PKEY_get_base_id(rsa) == EVP_PKEY_RSA ? fieldsOf(rsa, crt, isPrivate, &l) : std::vector<Field>();
  ERR_clear_error();
  if (fields.empty()) return TESSERA_STORED_CORRUPT;
  uint8_t value[kScratchBytes], field[kScratchBytes];
  tessera_rc rc = TESSERA_OK;
  // Both headers are 8 bytes long, so one sizeof serves either. A public form has no header, and
  // crt does not affect it.
  if (isPrivate && !written(out, crt ? kCrtHeader : kPrivateHeader, sizeof kCrtHeader))
    rc = tessera_libFailure(TESSERA_LIB_FAILED);
  for (const Field& f : fields) {
    if (rc != TESSERA_OK) break;
    // Pads with leading zeros to exactly l bytes. With e = 65537 and l = 128, the last word is 00
    // 00 00 00 00 01 00 01, and the swap moves it to the front.
    BN_bn2binpad(f.value.get(), value, int(l));
    tessera_swapEightByteWords(field, value, l);
    if (!written(out, field, l)) rc = tessera_libFailure(TESSERA_LIB_FAILED);
  }
  // The buffers may hold d or a prime. A failed write leaves the loop by break, not by return, so
  // the wipe still happens.
  OPENSSL_cleanse(value, sizeof value);
  OPENSSL_cleanse(field, sizeof field);
  ERR_clear_error();
  return rc;
}

}  // namespace tessera
