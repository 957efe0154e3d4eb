// A client's public key and its signatures in user authentication
// (RFC 4252 7, RFC 8332, RFC 8709): "ssh-rsa" keys signing with
// "rsa-sha2-512", "rsa-sha2-256" or, for older clients, "ssh-rsa" (SHA-1);
// "ssh-ed25519" keys; "ssh-dss" keys of older clients (DSA over SHA-1).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

typedef struct evp_pkey_st EVP_PKEY;

namespace ssh2 {

// The signature algorithms the server verifies, for EXT_INFO's
// "server-sig-algs".
inline constexpr std::string_view kUserSignatureAlgorithms = "ssh-ed25519,rsa-sha2-512,rsa-sha2-256,ssh-rsa,ssh-dss";

struct UserKeyFree {
  void operator()(EVP_PKEY* key) const;
};

// A public key read from its blob, with the blob's key type.
struct UserKey {
  std::string type;  // "ssh-rsa", "ssh-ed25519" or "ssh-dss"
  std::unique_ptr<EVP_PKEY, UserKeyFree> key;
  explicit operator bool() const { return bool(key); }
};

// The key of an SSH public-key blob; empty for another type, a malformed
// blob or one with bytes left over.
UserKey parse_user_key(std::span<const uint8_t> blob);

// Whether `algorithm` is a signature algorithm of keys of `key_type`.
bool signs_with(std::string_view key_type, std::string_view algorithm);

// Whether `signature` (an SSH signature: its algorithm's name, then the
// signature bytes; with kCompatSigBlob in `compat` the bytes alone) is
// `key`'s over `data` with `algorithm`, one of the key type's.
bool verify_user_signature(const UserKey& key, std::string_view algorithm, std::span<const uint8_t> signature,
                           std::span<const uint8_t> data, uint32_t compat = 0);

// Two keys are the same key.
bool same_user_key(const UserKey& a, const UserKey& b);

}  // namespace ssh2
