// The library's objects held by the key manager's sources: owners that
// release them (a number wiped first, as it may be part of a private key),
// a key's numbers by their parameter names, a key of its numbers, the
// certificates of a row, and the library context of the legacy readers.
#pragma once

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <initializer_list>
#include <memory>
#include <utility>
#include <vector>

#include "tessera/tessera_types.h"

namespace tessera::ossl {

struct BnFree {
  void operator()(BIGNUM* bn) const { BN_clear_free(bn); }
};
struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CtxFree {
  void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};
struct CertFree {
  void operator()(X509* cert) const { X509_free(cert); }
};
struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Ctx = std::unique_ptr<EVP_PKEY_CTX, CtxFree>;
using Cert = std::unique_ptr<X509, CertFree>;
using Bio = std::unique_ptr<BIO, BioFree>;

// The number `name` of a key (OSSL_PKEY_PARAM_...), or null.
inline Bn bnParam(EVP_PKEY* key, const char* name) {
  BIGNUM* bn = nullptr;
  EVP_PKEY_get_bn_param(key, name, &bn);
  return Bn(bn);
}

// `rc`, the library's error queue emptied: what every operation of the
// key manager leaves behind.
inline tessera_rc cleared(tessera_rc rc) {
  ERR_clear_error();
  return rc;
}

// The numbers of `key` by their parameter names, in their order: empty when
// one is missing.
std::vector<Bn> numbersOf(EVP_PKEY* key, std::initializer_list<const char*> names);

// The library context of the readers of PKCS#12 and IIS 4 data, which
// alone may use the legacy algorithms (RC2, RC4) those formats are made
// with: the default and the legacy providers. Null when the legacy one
// cannot be loaded.
OSSL_LIB_CTX* legacyContext();

// The key of type `type` ("RSA", "DSA") made of its numbers, each by its
// parameter name, as `selection` (EVP_PKEY_KEYPAIR, ...) says; null when
// the library refuses them.
Key keyOfNumbers(const char* type, int selection, std::initializer_list<std::pair<const char*, const BIGNUM*>> numbers);

// The certificates of `row`: its own, then each filled CA slot up to the
// first empty one, each decoded from its blob. Fails on a blob that does not
// decode.
tessera_rc rowCertificates(const tessera_row_t& row, std::vector<Cert>* certs);

}  // namespace tessera::ossl
