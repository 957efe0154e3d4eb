// Key pairs of a client in tests: the public-key blob as a client sends it,
// its Base64 as a configured client key, and signatures in the SSH form,
// made straight over OpenSSL.
#pragma once

#include <openssl/bn.h>
#include <openssl/dsa.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kit/ssh2/kex.h"
#include "kit/ssh2/wire.h"

namespace ssh2::test {

// A 1024-bit DSA key with a 160-bit q, as "ssh-dss" has them.
inline EVP_PKEY* dsa_key() {
  EVP_PKEY* params = nullptr;
  EVP_PKEY* key = nullptr;
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "DSA", nullptr);
  if (ctx && EVP_PKEY_paramgen_init(ctx) == 1 && EVP_PKEY_CTX_set_dsa_paramgen_bits(ctx, 1024) == 1 &&
      EVP_PKEY_CTX_set_dsa_paramgen_q_bits(ctx, 160) == 1)
    EVP_PKEY_paramgen(ctx, &params);
  EVP_PKEY_CTX_free(ctx);
  ctx = params ? EVP_PKEY_CTX_new_from_pkey(nullptr, params, nullptr) : nullptr;
  if (ctx && EVP_PKEY_keygen_init(ctx) == 1) EVP_PKEY_keygen(ctx, &key);
  EVP_PKEY_CTX_free(ctx);
  EVP_PKEY_free(params);
  return key;
}

class UserKeyPair {
 public:
  // A pair of the key type `type`: "ssh-rsa" of `bits`, "ssh-ed25519" or
  // "ssh-dss".
  explicit UserKeyPair(std::string_view type, unsigned bits = 2048)
      : key_(type == "ssh-rsa"   ? EVP_RSA_gen(bits)
             : type == "ssh-dss" ? dsa_key()
                                 : EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519")) {}
  ~UserKeyPair() { EVP_PKEY_free(key_); }
  UserKeyPair(const UserKeyPair&) = delete;
  UserKeyPair& operator=(const UserKeyPair&) = delete;

  // "ssh-rsa" e n, "ssh-dss" p q g y, or "ssh-ed25519" and the point;
  // `tail` appended.
  std::vector<uint8_t> blob(const std::vector<uint8_t>& tail = {}) const {
    std::vector<uint8_t> out;
    const bool rsa = EVP_PKEY_is_a(key_, "RSA");
    if (rsa || EVP_PKEY_is_a(key_, "DSA")) {
      put_string(out, rsa ? "ssh-rsa" : "ssh-dss");
      const std::vector<const char*> numbers =
          rsa ? std::vector<const char*>{"e", "n"} : std::vector<const char*>{"p", "q", "g", "pub"};
      for (const char* name : numbers) {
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
    if (EVP_PKEY_is_a(key_, "DSA")) signature = dss_raw(signature);
    std::vector<uint8_t> out;
    put_string(out, name);
    put_string(out, signature);
    return out;
  }
  // The signature algorithm's own digest.
  std::vector<uint8_t> sign(std::string_view algorithm, const std::vector<uint8_t>& data) const {
    const char* digest = algorithm == "rsa-sha2-512"                        ? "SHA512"
                         : algorithm == "rsa-sha2-256"                      ? "SHA256"
                         : algorithm == "ssh-rsa" || algorithm == "ssh-dss" ? "SHA1"
                                                                            : nullptr;
    return sign(digest, algorithm, data);
  }

 private:
  // A DSA signature's DER as "ssh-dss" sends it: r and s of 20 bytes.
  static std::vector<uint8_t> dss_raw(const std::vector<uint8_t>& der) {
    const unsigned char* at = der.data();
    DSA_SIG* sig = d2i_DSA_SIG(nullptr, &at, long(der.size()));
    std::vector<uint8_t> rs(40);
    const BIGNUM *r = nullptr, *s = nullptr;
    if (sig) DSA_SIG_get0(sig, &r, &s);
    if (!sig || BN_bn2binpad(r, rs.data(), 20) != 20 || BN_bn2binpad(s, rs.data() + 20, 20) != 20) rs.clear();
    DSA_SIG_free(sig);
    return rs;
  }

  EVP_PKEY* key_;
};

}  // namespace ssh2::test
