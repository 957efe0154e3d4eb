// The library's objects held by the key manager's sources: owners that
// release them (a number wiped first, as it may be part of a private key),
// a key's number by its parameter name, a key of its numbers and the
// certificates of a row.
#pragma once

#include <openssl/bio.h>
#include <openssl/bn.h>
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

// The key of type `type` ("RSA", "DSA") made of its numbers, each by its
// parameter name, as `selection` (EVP_PKEY_KEYPAIR, ...) says; null when
// the library refuses them.
Key keyOfNumbers(const char* type, int selection, std::initializer_list<std::pair<const char*, const BIGNUM*>> numbers);

// The certificates of `row`: its own, then each filled CA slot up to the
// first empty one, each decoded from its blob. Fails on a blob that does not
// decode.
tessera_rc rowCertificates(const tessera_row_t& row, std::vector<Cert>* certs);

}  // namespace tessera::ossl
