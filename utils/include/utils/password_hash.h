// Salted password hashes, as the box keeps them: the text
// "pbkdf2-sha256$<iterations>$<salt, 32 hex digits>$<hash, 64 hex digits>"
// of PBKDF2-HMAC-SHA256. Never the password itself.
#pragma once

#include <string>

namespace utils {

// The cost of a new hash; a stored hash of a lower cost still verifies.
inline constexpr int kPasswordHashIterations = 600000;

// A new hash of `password` with a fresh salt at today's cost; "" when none
// could be made.
std::string password_hash(const char* password);

// Whether `stored` was made from `password`; *iterations gets its cost (a
// caller makes it again at today's when it is lower).
bool password_matches(const std::string& stored, const char* password, int* iterations);

}  // namespace utils
