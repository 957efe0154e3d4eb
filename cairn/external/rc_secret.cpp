// Sealed passwords: PBKDF2-HMAC-SHA256 and AES-256-GCM from OpenSSL.

#include "cairn/external/rc_secret.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstring>
#include <vector>

#include "ose/ose.h"

namespace cairn {

namespace {

// Turns a password into one printable word and back. A key is made once by make or derive and then
// only read: seal lays version, salt, nonce, ciphertext and tag into one buffer and encodes it,
// and both open methods take that layout apart through split. The salt travels in the value, so
// the password alone is enough to rebuild the key. The opener keeps its latest key, and
// neighbouring values under one salt share the slow derivation.
constexpr uint8_t kVersion = 1;
constexpr int kRounds = 600000;
constexpr size_t kNonceBytes = 12;
constexpr size_t kTagBytes = 16;
constexpr size_t kHead = 1 + rc_secret_key::kSaltBytes + kNonceBytes;

using bytes = std::vector<uint8_t>;

std::string base64(const bytes& data) {
  // Three bytes become four characters, rounded up: 53 bytes give 72. EVP_EncodeBlock also writes
  // a closing NUL, which lands on the string's own terminator.
  std::string out(4 * ((data.size() + 2) / 3), '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data.data(), int(data.size()));
  out.resize(size_t(n));
  return out;
}

// The bytes of a base64 text; false when it is not one.
bool unbase64(const std::string& text, bytes& out) {
  if (text.empty() || text.size() % 4) return false;
  out.assign(text.size() / 4 * 3, 0);
  const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()), int(text.size()));
  if (n < 0) return false;
  // The decoder counts the padding as bytes.
  size_t pad = 0;
  for (size_t i = text.size(); i > 0 && text[i - 1] == '='; --i) ++pad;
  out.resize(size_t(n) - pad);
  return true;
}

// The sealed value's parts.
struct sealed_parts {
  rc_secret_key::salt_t salt;
  // The pointers lead into the `raw` buffer filled by split, which must outlive them and keep its
  // size.
  const uint8_t* nonce;
  const uint8_t* ciphertext;
  size_t length;
  const uint8_t* tag;
};

bool split(const std::string& text, bytes& raw, sealed_parts& parts) {
  const size_t prefix = std::strlen(kSealedPrefix);
  if (text.compare(0, prefix, kSealedPrefix) != 0 || !unbase64(text.substr(prefix), raw)) return false;
  // The least size is 45 bytes (1 + 16 + 12 + 16), an empty password; anything shorter would make
  // the length below wrap around.
  if (raw.size() < kHead + kTagBytes || raw[0] != kVersion) return false;
  std::memcpy(parts.salt.data(), raw.data() + 1, parts.salt.size());
  parts.nonce = raw.data() + 1 + parts.salt.size();
  parts.ciphertext = raw.data() + kHead;
  parts.length = raw.size() - kHead - kTagBytes;
  parts.tag = raw.data() + raw.size() - kTagBytes;
  return true;
}

struct cipher_context {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  // Runs on the early returns too, and OpenSSL accepts null here.
  ~cipher_context() { EVP_CIPHER_CTX_free(ctx); }
};

}  // namespace

// A plain memset before the object dies could be optimised away; this call is not.
rc_secret_key::~rc_secret_key() { OPENSSL_cleanse(key_.data(), key_.size()); }

std::shared_ptr<const rc_secret_key> rc_secret_key::make(const std::string& password) {
  salt_t salt;
  if (RAND_bytes(salt.data(), int(salt.size())) != 1) return nullptr;
  return derive(password, salt);
}

std::shared_ptr<const rc_secret_key> rc_secret_key::derive(const std::string& password, const salt_t& salt) {
  // The constructor is private, so std::make_shared could not reach it.
  std::shared_ptr<rc_secret_key> key(new rc_secret_key);
  key->salt_ = salt;
  const bool derived = ose::blocking([&] {
    return PKCS5_PBKDF2_HMAC(password.data(), int(password.size()), salt.data(), int(salt.size()), kRounds,
                             EVP_sha256(), int(key->key_.size()), key->key_.data()) == 1;
  });
  if (!derived) return nullptr;
  return key;
}

std::string rc_secret_key::seal(const std::string& secret) const {
  // GCM ciphertext is as long as its plaintext, so the size is known beforehand: 8 characters need
  // 29 + 8 + 16 = 53 bytes.
  bytes raw(kHead + secret.size() + kTagBytes);
  raw[0] = kVersion;
  std::memcpy(raw.data() + 1, salt_.data(), salt_.size());
  uint8_t* nonce = raw.data() + 1 + salt_.size();
  uint8_t* ciphertext = raw.data() + kHead;
  // GCM loses its protection when a nonce repeats under one key, hence a new one per call.
  if (RAND_bytes(nonce, int(kNonceBytes)) != 1) return "";
  cipher_context c;
  int n = 0, last = 0;
  // The tag exists only after the final step, so it is fetched last.
  if (!c.ctx || EVP_EncryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, key_.data(), nonce) != 1 ||
      EVP_EncryptUpdate(c.ctx, ciphertext, &n, reinterpret_cast<const uint8_t*>(secret.data()), int(secret.size())) !=
          1 ||
      EVP_EncryptFinal_ex(c.ctx, ciphertext + n, &last) != 1 ||
      EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_GET_TAG, int(kTagBytes), raw.data() + kHead + secret.size()) != 1)
    return "";
  return kSealedPrefix + base64(raw);
}

bool rc_secret_key::open(const std::string& sealed, std::string& secret) const {
  bytes raw;
  sealed_parts p;
  if (!split(sealed, raw, p) || p.salt != salt_) return false;
  std::string plain(p.length, '\0');
  cipher_context c;
  int n = 0, last = 0;
  if (!c.ctx || EVP_DecryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, key_.data(), p.nonce) != 1 ||
      EVP_DecryptUpdate(c.ctx, reinterpret_cast<uint8_t*>(plain.data()), &n, p.ciphertext, int(p.length)) != 1 ||
      EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_TAG, int(kTagBytes), const_cast<uint8_t*>(p.tag)) != 1 ||
      EVP_DecryptFinal_ex(c.ctx, reinterpret_cast<uint8_t*>(plain.data()) + n, &last) != 1) {
    // Decryption yields text before the tag is verified by the final step; on failure that text is
    // wiped and `secret` stays untouched.
    OPENSSL_cleanse(plain.data(), plain.size());
    return false;
  }
  secret = std::move(plain);
  return true;
}

// Checks the form alone, without deriving a key, so a true answer does not promise that open
// succeeds.
bool rc_secret_opener::isSealed(const std::string& text) {
  bytes raw;
  sealed_parts p;
  return split(text, raw, p);
}

bool rc_secret_opener::open(const std::string& sealed, std::string& secret) {
  bytes raw;
  sealed_parts p;
  if (!split(sealed, raw, p)) return false;
  // A failed derivation leaves key_ null, so the next call tries again.
  if (!key_ || key_->salt() != p.salt) key_ = rc_secret_key::derive(password_, p.salt);
  return key_ && key_->open(sealed, secret);
}

}  // namespace cairn
