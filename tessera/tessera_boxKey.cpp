// Private-key protection: the salt, the box key, and the encryption of the
// stored private keys.

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <cstdio>
#include <cstring>
#include <iterator>
#include <map>

#include "appmgr/signals/platproc_signals.h"
#include "loadmod/event.h"
#include "ose/ose.h"
#include "tessera/tessera.h"
#include "tessera/tessera_evt.h"
#include "tessera/tessera_keyRep.h"
#include "tessera/tessera_sigHandlers.h"
#include "utils/platinfo.h"
#include "utils/secret_stores.h"

namespace tessera {
namespace {

// The salt record in the platform's user-salt area: 0, 0, then 1 with the
// salt (SHA-1 of the passphrase) or 0 with 0xFF bytes when deleted.
constexpr uint32_t kSaltRecordBytes = 23;
constexpr uint32_t kSaltReadBytes = 128;
constexpr size_t kSaltSetAt = 2, kSaltAt = 3;

constexpr size_t kIvBytes = 8, kBlockBytes = 8;
constexpr size_t kSerialBytes = 11;
constexpr char kLabel[] = "key expansion";
constexpr char kDevelopmentSalt[] = "tessera_developmentSalt";

// The box secret as its store holds it, and the key derived from it. The
// secret is kept for the life of the process: a salt change derives anew.
uint8_t gBoxSecret[kTesseraBoxSecretBytes];
bool gBoxSecretLoaded = false;
uint8_t TESSERA_BOX_KEY[kTesseraBoxKeyBytes];
bool tesseraBoxKeyLoaded = false;

bool drawSecret(uint8_t* bytes, size_t size) { return RAND_priv_bytes(bytes, int(size)) == 1; }

// The serial number of the local board into `serial` (the seed): 0 or 22,
// with the platform's events.
tessera_rc readSerial(char* serial) {
  uint8_t hw[appmgr::kHwConfigBytes] = {};
  if (utils::platGetHwConfigInfo(utils::platGetLocalSlot(), hw) != utils::PLAT_OK) {
    loadmod::genevent(&tessera_PlatformFailure, "platGetHwConfigInfo()");
    return TESSERA_PLATFORM_ERROR;
  }
  const char* text = utils::platGetSerialNumber(hw);
  if (!text) {
    loadmod::genevent(&tessera_SerialNumberFailure, "null");
    return TESSERA_PLATFORM_ERROR;
  }
  // The field holds no NUL when its text fills it.
  const size_t length = strnlen(text, appmgr::hw_config::kSerialNumberBytes);
  if (length != kSerialBytes) {
    char why[32];
    std::snprintf(why, sizeof why, "length of %d", int(length));
    loadmod::genevent(&tessera_SerialNumberFailure, why);
    return TESSERA_PLATFORM_ERROR;
  }
  std::memcpy(serial, text, kSerialBytes);
  return TESSERA_OK;
}

// The TLS 1.0 PRF (P_MD5 over the secret's first half xor P_SHA-1 over its
// second) of `secret`, the label and `seed`, into `out`.
bool tls1Prf(const uint8_t* secret, size_t secretBytes, const uint8_t* seed, size_t seedBytes, uint8_t* out,
             size_t outBytes) {
  EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "TLS1-PRF", nullptr);
  EVP_KDF_CTX* ctx = kdf ? EVP_KDF_CTX_new(kdf) : nullptr;
  EVP_KDF_free(kdf);
  if (!ctx) return false;
  char digest[] = "MD5-SHA1";
  const OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SECRET, const_cast<uint8_t*>(secret), secretBytes),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SEED, const_cast<uint8_t*>(seed), seedBytes),
      OSSL_PARAM_construct_end()};
  const bool ok = EVP_KDF_derive(ctx, out, outBytes, params) == 1;
  EVP_KDF_CTX_free(ctx);
  return ok;
}

// The salt record of a passphrase (set) or of none (deleted), 128 bytes of
// which 23 are stored.
void makeSaltRecord(const char* passphrase, uint8_t* record) {
  std::memset(record, 0xFF, kSaltReadBytes);
  record[0] = record[1] = 0;
  record[kSaltSetAt] = *passphrase ? 1 : 0;
  if (*passphrase) SHA1(reinterpret_cast<const uint8_t*>(passphrase), std::strlen(passphrase), record + kSaltAt);
}

// Turns the unusable records whose stored key decrypts under the new box
// key into usable ones, their keys in clear.
void restoreUnusable(std::map<uint32_t, tessera_row_t*>& store) {
  for (auto& [key, row] : store)
    if (row->unusable && row->privkey && tessera_decryptRowKey(row) == TESSERA_OK) row->unusable = 0;
}

}  // namespace

// Defined by the store: every record, in key order.
std::map<uint32_t, tessera_row_t*>& tessera_kpmap();

tessera_rc tessera_loadBoxSecret() {
  if (gBoxSecretLoaded) return TESSERA_OK;
  // No built-in secret: each box draws its own at its first start.
  if (utils::load_secret_store(utils::kTesseraBoxSecretFile, gBoxSecret, sizeof gBoxSecret, drawSecret) !=
      utils::SECRET_STORE_OK) {
    OPENSSL_cleanse(gBoxSecret, sizeof gBoxSecret);
    return TESSERA_PLATFORM_ERROR;
  }
  gBoxSecretLoaded = true;
  return TESSERA_OK;
}

tessera_rc tessera_getSalt(bool insecure, uint8_t* salt) {
  if (insecure) {
    // The development platform's salt is a setting of the module.
    char* text = ose::get_env(ose::current_process(), kDevelopmentSalt);
    const bool valid = text && std::strlen(text) == kTesseraSaltBytes;
    if (valid) std::memcpy(salt, text, kTesseraSaltBytes);
    if (text) ose::free_buf(&text);
    return valid ? TESSERA_OK : TESSERA_NO_USER_SALT;
  }
  uint8_t record[kSaltReadBytes];
  std::memset(record, 0xFF, sizeof record);
  uint32_t length = kSaltReadBytes;
  if (utils::platReadUserSalt(record, &length) != utils::PLAT_OK) {
    loadmod::genevent(&tessera_PlatformFailure, "platReadUserSalt()");
    return TESSERA_PLATFORM_ERROR;
  }
  const bool set = length >= kSaltRecordBytes && record[0] == 0 && record[1] == 0 && record[kSaltSetAt] != 0;
  if (set) std::memcpy(salt, record + kSaltAt, kTesseraSaltBytes);
  OPENSSL_cleanse(record, sizeof record);
  return set ? TESSERA_OK : TESSERA_NO_USER_SALT;
}

tessera_rc tessera_loadBoxKey(bool insecure, const uint8_t* salt) {
  if (!gBoxSecretLoaded) return TESSERA_PLATFORM_ERROR;
  char serial[kSerialBytes];
  size_t serialBytes = 0;
  if (!insecure) {
    if (const tessera_rc rc = readSerial(serial); rc != TESSERA_OK) return rc;
    serialBytes = kSerialBytes;
  }
  uint8_t secret[kTesseraBoxSecretBytes];
  for (size_t i = 0; i < sizeof secret; ++i) secret[i] = gBoxSecret[i] ^ salt[i % kTesseraSaltBytes];
  uint8_t seed[sizeof kLabel - 1 + kSerialBytes];
  std::memcpy(seed, kLabel, sizeof kLabel - 1);
  std::memcpy(seed + sizeof kLabel - 1, serial, serialBytes);
  uint8_t key[kTesseraBoxKeyBytes];
  const bool derived = tls1Prf(secret, sizeof secret, seed, sizeof kLabel - 1 + serialBytes, key, sizeof key);
  tessera_rc rc = derived ? TESSERA_OK : tessera_libFailure(TESSERA_PLATFORM_ERROR);
  if (derived) {
    std::memcpy(TESSERA_BOX_KEY, key, sizeof key);
    tesseraBoxKeyLoaded = true;
  }
  OPENSSL_cleanse(secret, sizeof secret);
  OPENSSL_cleanse(key, sizeof key);
  ERR_clear_error();
  return rc;
}

void tessera_eraseBoxKey() {
  OPENSSL_cleanse(TESSERA_BOX_KEY, sizeof TESSERA_BOX_KEY);
  tesseraBoxKeyLoaded = false;
}

bool tessera_saltIsSet() { return tesseraBoxKeyLoaded; }

void tessera_resetProtection() {
  tessera_eraseBoxKey();
  OPENSSL_cleanse(gBoxSecret, sizeof gBoxSecret);
  gBoxSecretLoaded = false;
}

tessera_rc tessera_encryptPkey(const uint8_t* key, uint32_t length, uint8_t** out, uint32_t* outLength) {
  *out = nullptr;
  *outLength = 0;
  if (!tesseraBoxKeyLoaded) return TESSERA_NO_USER_SALT;
  uint8_t iv[kIvBytes];
  if (RAND_bytes(iv, sizeof iv) != 1) return tessera_libFailure(TESSERA_LIB_FAILED);
  const uint32_t most = uint32_t(kIvBytes) + length + uint32_t(kBlockBytes);
  auto* stored = static_cast<uint8_t*>(OPENSSL_malloc(most));
  EVP_CIPHER_CTX* ctx = stored ? EVP_CIPHER_CTX_new() : nullptr;
  tessera_rc rc = TESSERA_NO_MEM;
  if (ctx) {
    int n = 0, last = 0;
    std::memcpy(stored, iv, kIvBytes);
    const bool ok = EVP_EncryptInit_ex(ctx, EVP_des_ede3_cbc(), nullptr, TESSERA_BOX_KEY, iv) == 1 &&
                    EVP_EncryptUpdate(ctx, stored + kIvBytes, &n, key, int(length)) == 1 &&
                    EVP_EncryptFinal_ex(ctx, stored + kIvBytes + n, &last) == 1;
    rc = ok ? TESSERA_OK : tessera_libFailure(TESSERA_LIB_FAILED);
    if (ok) {
      *out = stored;
      *outLength = uint32_t(kIvBytes) + uint32_t(n + last);
    }
  }
  if (rc != TESSERA_OK) OPENSSL_clear_free(stored, most);
  EVP_CIPHER_CTX_free(ctx);  // cleanses the cipher state
  OPENSSL_cleanse(iv, sizeof iv);
  ERR_clear_error();
  return rc;
}

tessera_rc tessera_decryptPkey(uint8_t* blob, uint32_t* length) {
  if (!tesseraBoxKeyLoaded) return TESSERA_NO_USER_SALT;
  if (*length < kIvBytes + kBlockBytes || (*length - kIvBytes) % kBlockBytes != 0) return TESSERA_CORRUPT;
  const uint32_t cipherBytes = *length - uint32_t(kIvBytes);
  uint8_t iv[kIvBytes];
  std::memcpy(iv, blob, kIvBytes);
  auto* clear = static_cast<uint8_t*>(OPENSSL_malloc(cipherBytes + kBlockBytes));
  EVP_CIPHER_CTX* ctx = clear ? EVP_CIPHER_CTX_new() : nullptr;
  tessera_rc rc = TESSERA_NO_MEM;
  int n = 0, last = 0;
  if (ctx) {
    const bool ok = EVP_DecryptInit_ex(ctx, EVP_des_ede3_cbc(), nullptr, TESSERA_BOX_KEY, iv) == 1 &&
                    EVP_DecryptUpdate(ctx, clear, &n, blob + kIvBytes, int(cipherBytes)) == 1 &&
                    EVP_DecryptFinal_ex(ctx, clear + n, &last) == 1;
    rc = ok ? TESSERA_OK : TESSERA_CORRUPT;
  }
  if (rc == TESSERA_OK) {
    *length = uint32_t(n) + uint32_t(last);
    std::memcpy(blob, clear, *length);
  }
  if (clear) OPENSSL_clear_free(clear, cipherBytes + kBlockBytes);
  EVP_CIPHER_CTX_free(ctx);
  OPENSSL_cleanse(iv, sizeof iv);
  ERR_clear_error();
  return rc;
}

tessera_rc tessera_decryptRowKey(tessera_row_t* row) {
  auto* clear = static_cast<uint8_t*>(OPENSSL_memdup(row->privkey, row->privkey_len));
  if (!clear) return TESSERA_NO_MEM;
  uint32_t length = row->privkey_len;
  tessera_rc rc = tessera_decryptPkey(clear, &length);
  // A wrong key passes the padding check one time in 256: only a private
  // key of the record's algorithm counts as decrypted, so that such a pair
  // stays unusable rather than being stored again as garbage.
  EVP_PKEY* key = nullptr;
  if (rc == TESSERA_OK && tessera_pkey2Evp(&key, row->algo, clear, length) != TESSERA_OK) rc = TESSERA_CORRUPT;
  EVP_PKEY_free(key);
  if (rc != TESSERA_OK) {
    OPENSSL_clear_free(clear, row->privkey_len);
    return rc;
  }
  OPENSSL_clear_free(row->privkey, row->privkey_len);
  row->privkey = clear;
  row->privkey_len = length;
  return TESSERA_OK;
}

tessera_rc tessera_handleSalt(const char* passphrase, const char** advice) {
  *advice = nullptr;
  const bool loadedBefore = tesseraBoxKeyLoaded;
  uint8_t record[kSaltReadBytes];
  makeSaltRecord(passphrase, record);
  const bool setting = *passphrase != 0;
  if (setting) {
    if (tessera_loadBoxKey(false, record + kSaltAt) != TESSERA_OK) {
      OPENSSL_cleanse(record, sizeof record);
      return TESSERA_SALT_UNCHANGED;
    }
  } else {
    tessera_eraseBoxKey();
  }
  uint32_t length = kSaltRecordBytes;
  const int stored = utils::platStoreUserSalt(record, &length);
  OPENSSL_cleanse(record, sizeof record);
  if (stored != utils::PLAT_OK || length < kSaltRecordBytes) {
    loadmod::genevent(&tessera_PlatformFailure, "platStoreUserSalt()");
    loadmod::genevent(&tessera_SaltError);
    return TESSERA_SALT_MIDWAY;
  }
  if (!setting) {
    // The rows keep their encryption under the old key; the records in
    // memory their clear keys, which nothing hands out without a box key.
    loadmod::genevent(&tessera_SaltDeletedEvt);
    *advice = "Restart the KX10 to completely disable access to all private keys.\n";
    return TESSERA_OK;
  }
  std::map<uint32_t, tessera_row_t*>& store = tessera_kpmap();
  // The passphrase a box had before its salt was deleted brings back the
  // pairs written under it.
  if (!loadedBefore) restoreUnusable(store);
  bool wrote = false;
  for (auto it = store.begin(); it != store.end(); ++it) {
    tessera_row_t* row = it->second;
    if (row->unusable) continue;
    if (tessera_cairnWrite(uint8_t(it->first >> 16), nullptr, row) != TESSERA_OK) {
      loadmod::genevent(&tessera_SaltError);
      return TESSERA_SALT_MIDWAY;
    }
    wrote = true;
  }
  loadmod::genevent(loadedBefore ? &tessera_SaltModifiedEvt : &tessera_SaltCreatedEvt);
  if (wrote) *advice = "You should savecfg as soon as possible to avoid potential key loss.\n";
  return TESSERA_OK;
}

}  // namespace tessera
