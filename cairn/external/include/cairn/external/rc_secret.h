// Passwords in the running configuration, sealed under the export password.
//
// A sealed value is one word of the script: "encrypted:" and the base64 text
// of a version byte (1), the 16-byte salt, the 12-byte nonce, the
// AES-256-GCM ciphertext of the password and its 16-byte tag. The key is
// PBKDF2-HMAC-SHA256 of the export password and the salt, 600000 rounds.
// One run of the writer derives one key (one salt) and seals each value
// under a nonce of its own; loading the script derives the key once per
// salt. The derivations run on a worker thread (ose::blocking), so the
// other processes of the module keep running; call them from a process.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

namespace cairn {

// The prefix of a sealed value.
inline constexpr const char* kSealedPrefix = "encrypted:";

class rc_secret_key {
 public:
  static constexpr size_t kSaltBytes = 16;
  static constexpr size_t kKeyBytes = 32;
  using salt_t = std::array<uint8_t, kSaltBytes>;

  // The key of `password` under a fresh random salt; null when the random
  // generator or the derivation fails.
  static std::shared_ptr<const rc_secret_key> make(const std::string& password);
  // The key of `password` under `salt`; null when the derivation fails.
  static std::shared_ptr<const rc_secret_key> derive(const std::string& password, const salt_t& salt);

  // The sealed text of `secret`; "" when the encryption fails.
  std::string seal(const std::string& secret) const;
  // The secret of a text this key sealed: true; false when `sealed` is not
  // a sealed value, was sealed under another salt or password, or was
  // changed.
  bool open(const std::string& sealed, std::string& secret) const;

  const salt_t& salt() const { return salt_; }
  ~rc_secret_key();

 private:
  rc_secret_key() = default;

  salt_t salt_{};
  std::array<uint8_t, kKeyBytes> key_{};
};

// Opens the sealed values of one script with the password given to load
// it, deriving the key of each salt once.
class rc_secret_opener {
 public:
  explicit rc_secret_opener(std::string password) : password_(std::move(password)) {}

  // Whether `text` is a sealed value at all.
  static bool isSealed(const std::string& text);
  // The secret of a sealed value: true; false when it cannot be opened
  // with the password.
  bool open(const std::string& sealed, std::string& secret);

 private:
  std::string password_;
  std::shared_ptr<const rc_secret_key> key_;
};

}  // namespace cairn
