// Salted password hashes.

#include "utils/password_hash.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace utils {
namespace {

constexpr size_t kSaltBytes = 16, kHashBytes = 32;

std::string hex(const unsigned char* bytes, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (size_t i = 0; i < n; ++i) {
    text += digits[bytes[i] >> 4];
    text += digits[bytes[i] & 15];
  }
  return text;
}

bool unhex(const std::string& text, unsigned char* bytes, size_t n) {
  if (text.size() != 2 * n) return false;
  for (size_t i = 0; i < n; ++i) {
    char pair[3] = {text[2 * i], text[2 * i + 1], 0};
    if (!std::isxdigit(static_cast<unsigned char>(pair[0])) || !std::isxdigit(static_cast<unsigned char>(pair[1])))
      return false;
    bytes[i] = static_cast<unsigned char>(std::strtoul(pair, nullptr, 16));
  }
  return true;
}

bool derive(const char* password, const unsigned char* salt, int iterations, unsigned char* hash) {
  return PKCS5_PBKDF2_HMAC(password, int(std::strlen(password)), salt, int(kSaltBytes), iterations, EVP_sha256(),
                           int(kHashBytes), hash) == 1;
}

}  // namespace

std::string password_hash(const char* password) {
  unsigned char salt[kSaltBytes], hash[kHashBytes];
  if (RAND_bytes(salt, int(kSaltBytes)) != 1 || !derive(password, salt, kPasswordHashIterations, hash)) return {};
  return "pbkdf2-sha256$" + std::to_string(kPasswordHashIterations) + "$" + hex(salt, kSaltBytes) + "$" +
         hex(hash, kHashBytes);
}

// Whether `password` is the one the hash text "pbkdf2-sha256$<iterations>$
// <salt>$<hash>" was made from; *iterations gets the hash's cost.
bool password_matches(const std::string& stored, const char* password, int* iterations) {
  char scheme[16] = "", salt_text[2 * kSaltBytes + 1] = "", hash_text[2 * kHashBytes + 1] = "";
  if (std::sscanf(stored.c_str(), "%15[^$]$%d$%32[0-9a-f]$%64[0-9a-f]", scheme, iterations, salt_text, hash_text) !=
          4 ||
      std::strcmp(scheme, "pbkdf2-sha256") != 0 || *iterations < 1) {
    return false;
  }
  unsigned char salt[kSaltBytes], expected[kHashBytes], hash[kHashBytes];
  if (!unhex(salt_text, salt, kSaltBytes) || !unhex(hash_text, expected, kHashBytes)) return false;
  if (!derive(password, salt, *iterations, hash)) return false;
  return CRYPTO_memcmp(hash, expected, kHashBytes) == 0;
}

}  // namespace utils
