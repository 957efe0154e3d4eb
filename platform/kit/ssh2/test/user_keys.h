// Key pairs of a client in tests: the public-key blob as a client sends it,
// its Base64 as a configured client key, and signatures in the SSH form,
// made straight over OpenSSL.
#pragma once

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kit/ssh2/kex.h"
#include "kit/ssh2/wire.h"

namespace ssh2::test {

class UserKeyPair {
 public:
  // An RSA pair of `bits`, or an Ed25519 one for 0.
  explicit UserKeyPair(int bits)
      : key_(bits ? EVP_RSA_gen(unsigned(bits)) : EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519")) {}
  ~UserKeyPair() { EVP_PKEY_free(key_); }
  UserKeyPair(const UserKeyPair&) = delete;
  UserKeyPair& operator=(const UserKeyPair&) = delete;

  // "ssh-rsa" e n, or "ssh-ed25519" and the point; `tail` appended.
  std::vector<uint8_t> blob(const std::vector<uint8_t>& tail = {}) const {
    std::vector<uint8_t> out;
    if (EVP_PKEY_is_a(key_, "RSA")) {
      put_string(out, "ssh-rsa");
      for (const char* name : {"e", "n"}) {
        BIGNUM* n = nullptr;
        EVP_PKEY_get_bn_param(key_, name, &n);
        std::vector<uint8_t> magnitude(size_t(BN_num_bytes(n)));
        BN_bn2bin(n, magnitude.data());
        BN_free(n);
        const std::vector<uint8_t> mpint = encode_mpint(magnitude);
        out.insert(out.end(), mpint.begin(), mpint.end());
      }
    } else {
      std::vector<uint8_t> point(32);
      size_t size = point.size();
      EVP_PKEY_get_raw_public_key(key_, point.data(), &size);
      put_string(out, "ssh-ed25519");
      put_string(out, point);
    }
    out.insert(out.end(), tail.begin(), tail.end());
    return out;
  }

  std::string base64() const {
    const std::vector<uint8_t> b = blob();
    std::string text(4 * ((b.size() + 2) / 3) + 1, '\0');
    text.resize(size_t(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), b.data(), int(b.size()))));
    return text;
  }

  // An SSH signature named `name` over `data` with `digest` (null for
  // Ed25519).
  std::vector<uint8_t> sign(const char* digest, std::string_view name, const std::vector<uint8_t>& data) const {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    size_t size = 0;
    EVP_DigestSignInit_ex(ctx, nullptr, digest, nullptr, nullptr, key_, nullptr);
    EVP_DigestSign(ctx, nullptr, &size, data.data(), data.size());
    std::vector<uint8_t> signature(size);
    EVP_DigestSign(ctx, signature.data(), &size, data.data(), data.size());
    EVP_MD_CTX_free(ctx);
    signature.resize(size);
    std::vector<uint8_t> out;
    put_string(out, name);
    put_string(out, signature);
    return out;
  }
  // The signature algorithm's own digest.
  std::vector<uint8_t> sign(std::string_view algorithm, const std::vector<uint8_t>& data) const {
    const char* digest = algorithm == "rsa-sha2-512"   ? "SHA512"
                         : algorithm == "rsa-sha2-256" ? "SHA256"
                         : algorithm == "ssh-rsa"      ? "SHA1"
                                                       : nullptr;
    return sign(digest, algorithm, data);
  }

 private:
  EVP_PKEY* key_;
};

}  // namespace ssh2::test
