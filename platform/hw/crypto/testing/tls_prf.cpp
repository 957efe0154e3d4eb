/*
 * Derives the reference bytes with OpenSSL's KDF, answering an empty vector on failure.
 */
#include "hw/crypto/tls_prf.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>

namespace hw::crypto::test {

std::vector<uint8_t> tls_prf(const std::vector<uint8_t>& secret, const std::string& label,
                             const std::vector<uint8_t>& seed, size_t n) {
  EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "TLS1-PRF", nullptr);
  EVP_KDF_CTX* ctx = kdf ? EVP_KDF_CTX_new(kdf) : nullptr;
  // The context keeps its own reference to the KDF, and freeing null does nothing.
  EVP_KDF_free(kdf);
  // The KDF takes label and seed as one string. The parameters only point at it, so it must live
  // until the derivation.
  std::vector<uint8_t> full(label.begin(), label.end());
  full.insert(full.end(), seed.begin(), seed.end());
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, const_cast<char*>("MD5-SHA1"), 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SECRET, const_cast<uint8_t*>(secret.data()), secret.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SEED, full.data(), full.size()), OSSL_PARAM_construct_end()};
  std::vector<uint8_t> out(n);
  if (!ctx || EVP_KDF_derive(ctx, out.data(), n, params) != 1) out.clear();
  EVP_KDF_CTX_free(ctx);
  return out;
}

}  // namespace hw::crypto::test
