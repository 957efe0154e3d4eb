// Test support: an RSA key made by OpenSSL and the key manager's layouts of
// it for the Nitrox, and OpenSSL's own PKCS #1 v1.5 operations with it.
#pragma once

#include <openssl/evp.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace hw::crypto::test {

struct TestKey {
  EVP_PKEY* pkey;
  size_t m;  // modulus bytes
  // The private key in CRT form and plain (each behind its 8-byte header),
  // and the public key.
  std::vector<uint8_t> crt, plain, pub;

  explicit TestKey(unsigned bits);
  // An RSA key of the test's own (read from a file), owned from here on.
  explicit TestKey(EVP_PKEY* key);
  ~TestKey();
  TestKey(const TestKey&) = delete;
  TestKey& operator=(const TestKey&) = delete;

  // A number field: 8-byte words from the least significant, each
  // big-endian.
  static void append(std::vector<uint8_t>& to, const BIGNUM* v, size_t length);

  // OpenSSL's PKCS #1 v1.5 operation: encrypt, decrypt, sign or recover.
  std::vector<uint8_t> openssl(int (*init)(EVP_PKEY_CTX*),
                               int (*op)(EVP_PKEY_CTX*, unsigned char*, size_t*, const unsigned char*, size_t),
                               const std::vector<uint8_t>& in) const;
};

}  // namespace hw::crypto::test
