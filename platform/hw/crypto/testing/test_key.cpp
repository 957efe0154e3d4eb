/*
 * Takes an RSA key apart into its numbers and lays them out as the byte strings the Nitrox model
 * reads, while keeping the OpenSSL key for reference operations. Both constructors end in the one
 * that owns the key, and the destructor frees it.
 */
#include "hw/crypto/test_key.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/rsa.h>

#include <utility>

namespace hw::crypto::test {

TestKey::TestKey(unsigned bits) : TestKey(EVP_RSA_gen(bits)) {}

TestKey::TestKey(EVP_PKEY* key) : pkey(key), m(size_t(EVP_PKEY_get_size(key))) {
  auto param = [&](const char* name) {
    BIGNUM* v = nullptr;
    EVP_PKEY_get_bn_param(pkey, name, &v);
    return v;
  };
  BIGNUM *n = param(OSSL_PKEY_PARAM_RSA_N), *e = param(OSSL_PKEY_PARAM_RSA_E), *d = param(OSSL_PKEY_PARAM_RSA_D);
  BIGNUM *p = param(OSSL_PKEY_PARAM_RSA_FACTOR1), *q = param(OSSL_PKEY_PARAM_RSA_FACTOR2);
  BIGNUM *dp = param(OSSL_PKEY_PARAM_RSA_EXPONENT1), *dq = param(OSSL_PKEY_PARAM_RSA_EXPONENT2);
  BIGNUM* qinv = param(OSSL_PKEY_PARAM_RSA_COEFFICIENT1);
  // The exponents must move with their primes, and the coefficient must be computed anew because
  // it is the inverse of q modulo p.
  if (BN_cmp(p, q) < 0) {  // the layout wants p the larger prime
    std::swap(p, q);
    std::swap(dp, dq);
    BN_CTX* ctx = BN_CTX_new();
    BN_mod_inverse(qinv, q, p, ctx);
    BN_CTX_free(ctx);
  }
  crt = {0, 3, 0, 0, 0, 0, 0, 0};
  for (const BIGNUM* v : {q, dq, p, dp, qinv}) append(crt, v, m / 2);
  plain = {0, 2, 0, 0, 0, 0, 0, 0};
  for (const BIGNUM* v : {n, d}) append(plain, v, m);
  for (const BIGNUM* v : {n, e}) append(pub, v, m);
  for (BIGNUM* v : {n, e, d, p, q, dp, dq, qinv}) BN_clear_free(v);
}

TestKey::~TestKey() { EVP_PKEY_free(pkey); }

void TestKey::append(std::vector<uint8_t>& to, const BIGNUM* v, size_t length) {
  std::vector<uint8_t> big(length);
  BN_bn2binpad(v, big.data(), int(length));
  // Words are taken from the end, so bytes 00..0F become 08..0F, 00..07. The length must be a
  // multiple of 8.
  for (size_t i = 0; i < length; i += 8) to.insert(to.end(), big.end() - i - 8, big.end() - i);
}

std::vector<uint8_t> TestKey::openssl(int (*init)(EVP_PKEY_CTX*),
                                      int (*op)(EVP_PKEY_CTX*, unsigned char*, size_t*, const unsigned char*, size_t),
                                      const std::vector<uint8_t>& in) const {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(pkey, nullptr);
  std::vector<uint8_t> out(m);
  // Passed in as the room available, and set by the operation to the bytes written.
  size_t length = m;
  const bool ok = init(ctx) == 1 && EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1 &&
                  op(ctx, out.data(), &length, in.data(), in.size()) == 1;
  EVP_PKEY_CTX_free(ctx);
  out.resize(ok ? length : 0);
  return out;
}

}  // namespace hw::crypto::test
