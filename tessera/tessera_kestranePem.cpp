// The internal private-key export format.

#include "tessera/tessera_kestranePem.h"

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include <cstring>

#include "tessera/tessera_keyRep.h"
#include "utils/secret_stores.h"

namespace tessera {
namespace {

// PEM_buf_read_bio compares the label exactly, so changing it makes files exported earlier
// unreadable.
constexpr char kLabel[] = "INTERNAL TESSERA PRIVATE KEY";
constexpr size_t kExportKeyBytes = 24, kExportKeyDigits = 2 * kExportKeyBytes;
constexpr size_t kIvBytes = 8, kBlockBytes = 8;
// Two zero bytes and a flag that tells whether the inner layer is present.
constexpr size_t kPayloadHeader = 3;
constexpr uint8_t kInnerLayer = 0x01;

// The export key, `tessera_exportKey`, once it is loaded.
uint8_t gExportKey[kExportKeyBytes];
// Both private-key conversions refuse to run while this is false, so a wiped or half-read export
// key is never used. Key and flag have no lock: loading and erasing must not overlap a conversion.
bool tessera_export_key_loaded = false;

// Releases a buffer that held key material.
struct Wiped {
  // Must come from the library's allocator, since the destructor returns it there. `size` is also
  // the number of bytes wiped.
  uint8_t* data = nullptr;
  size_t size = 0;
  ~Wiped() {
    if (data) OPENSSL_clear_free(data, size);
  }
  // Does not release an earlier buffer, so call it at most once per object.
  bool allocate(size_t n) {
    size = n;
    data = static_cast<uint8_t*>(OPENSSL_malloc(n ? n : 1));
    return data != nullptr;
  }
};

// 24 random bytes as 48 hexadecimal digits, the export key's store.
bool drawExportKey(uint8_t* text, size_t size) {
  uint8_t key[kExportKeyBytes];
  // Refuses a size other than 48, because the loop below fills exactly that many digits without a
  // terminator.
  if (size != kExportKeyDigits || RAND_priv_bytes(key, sizeof key) != 1) return false;
  static const char kDigits[] = "0123456789abcdef";
  for (size_t i = 0; i < sizeof key; ++i) {
    // High digit first: the byte 0xa7 becomes 'a', '7'. tessera_loadExportKey reads the pairs in
    // the same order.
    text[2 * i] = uint8_t(kDigits[key[i] >> 4]);
    text[2 * i + 1] = uint8_t(kDigits[key[i] & 15]);
  }
  OPENSSL_cleanse(key, sizeof key);
  return true;
}

// Upper case is accepted too, although drawExportKey writes only lower case; -1 marks any other
// character.
int hexValue(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// DES-EDE3-CBC of `in` under `key` and `iv` into `out` (room for `n` + 8
// bytes), with or without padding checks on decryption: the bytes written,
// or -1.
int desEde3(bool encrypt, const uint8_t* key, const uint8_t* iv, const uint8_t* in, size_t n, uint8_t* out,
            const EVP_CIPHER* cipher = EVP_des_ede3_cbc()) {
  // Padding is left on, the library's default. Encryption therefore always adds 1 to 8 bytes: 16
  // bytes give 24, and 609 give 616. On decryption, padding that does not fit gives -1, which is
  // how a wrong key usually shows.
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int written = -1, part = 0, last = 0;
  if (ctx && EVP_CipherInit_ex(ctx, cipher, nullptr, key, iv, encrypt ? 1 : 0) == 1 &&
      EVP_CipherUpdate(ctx, out, &part, in, int(n)) == 1 && EVP_CipherFinal_ex(ctx, out + part, &last) == 1)
    written = part + last;
  EVP_CIPHER_CTX_free(ctx);
  return written;
}

// The key blob: the algorithm byte and the traditional DER.
tessera_rc keyBlob(EVP_PKEY* key, Wiped* blob) {
  const int type = EVP_PKEY_get_base_id(key);
  if (type != EVP_PKEY_RSA && type != EVP_PKEY_DSA) return TESSERA_STORED_CORRUPT;
  const int n = i2d_PrivateKey(key, nullptr);
  if (n <= 0) return TESSERA_STORED_CORRUPT;
  // One byte more than the DER, for the algorithm byte in front. The second pass must give the
  // same length, as the buffer was sized by the first.
  if (!blob->allocate(size_t(n) + 1)) return TESSERA_NO_MEM;
  blob->data[0] = type == EVP_PKEY_RSA ? TESSERA_ALG_RSA : TESSERA_ALG_DSA;
  uint8_t* at = blob->data + 1;
  return i2d_PrivateKey(key, &at) == n ? TESSERA_OK : tessera_libFailure(TESSERA_LIB_FAILED);
}

// The payload of a key blob: in clear behind 00 00 00, or behind 00 00 01
// and an inner IV, encrypted under the export key.
tessera_rc payloadOf(const Wiped& blob, bool onbox, Wiped* payload) {
  // Example: a blob of 609 bytes gives a clear payload of 3 + 609 = 612 bytes.
  if (!onbox) {
    if (!payload->allocate(kPayloadHeader + blob.size)) return TESSERA_NO_MEM;
    std::memset(payload->data, 0, kPayloadHeader);
    std::memcpy(payload->data + kPayloadHeader, blob.data, blob.size);
    return TESSERA_OK;
  }
  // Stirs the blob into the random generator before the IV is drawn, credited with no entropy.
  RAND_add(blob.data, int(blob.size), 0);
  uint8_t iv[kIvBytes];
  if (RAND_bytes(iv, sizeof iv) != 1) return tessera_libFailure(TESSERA_LIB_FAILED);
  // Stands when the allocation below fails; otherwise it is replaced by the cipher's outcome.
  tessera_rc rc = TESSERA_NO_MEM;
  if (payload->allocate(kPayloadHeader + kIvBytes + blob.size + kBlockBytes)) {
    payload->data[0] = payload->data[1] = 0;
    payload->data[2] = kInnerLayer;
    std::memcpy(payload->data + kPayloadHeader, iv, kIvBytes);
    const int n = desEde3(true, gExportKey, iv, blob.data, blob.size, payload->data + kPayloadHeader + kIvBytes);
    rc = n > 0 ? TESSERA_OK : tessera_libFailure(TESSERA_LIB_FAILED);
    // The room allowed for a full block of padding, but only the bytes written may count. For a
    // 609-byte blob 628 bytes are allocated and 616 encrypted, so the size becomes 627. With 628,
    // blobOf would see 617 inner bytes, no multiple of 8, and refuse the payload.
    payload->size = kPayloadHeader + kIvBytes + size_t(n > 0 ? n : 0);
  }
  OPENSSL_cleanse(iv, sizeof iv);
  return rc;
}

// The key blob inside a payload: the payload's own bytes, or the inner
// layer decrypted into `clear`. 0 or 5.
tessera_rc blobOf(const uint8_t* payload, size_t n, Wiped* clear, const uint8_t** blob, size_t* blobBytes,
                  bool* onbox) {
  // Any non-zero third byte counts as the inner layer. The returned `blob` points into `payload`
  // or `clear`, so both must outlive its use.
  if (n < kPayloadHeader || payload[0] != 0 || payload[1] != 0) return TESSERA_CORRUPT;
  *onbox = payload[2] != 0;
  if (!*onbox) {
    // At least the algorithm byte and one byte of DER, since the caller skips the first and
    // decodes the rest.
    if (n < kPayloadHeader + 2) return TESSERA_CORRUPT;
    *blob = payload + kPayloadHeader;
    *blobBytes = n - kPayloadHeader;
    return TESSERA_OK;
  }
  // For a short payload this subtraction wraps around, but the length test on the next line comes
  // first and rejects anything under 3 + 8 + 8 = 19 bytes before `inner` is used.
  const size_t inner = n - kPayloadHeader - kIvBytes;
  if (n < kPayloadHeader + kIvBytes + kBlockBytes || inner % kBlockBytes != 0) return TESSERA_CORRUPT;
  if (!clear->allocate(inner + kBlockBytes)) return TESSERA_NO_MEM;
  const int got =
      desEde3(false, gExportKey, payload + kPayloadHeader, payload + kPayloadHeader + kIvBytes, inner, clear->data);
  // Covers the -1 of a failed decryption as well as a result too short to hold the algorithm byte
  // and some DER.
  if (got < 2) return TESSERA_CORRUPT;
  *blob = clear->data;
  *blobBytes = size_t(got);
  return TESSERA_OK;
}

}  // namespace

tessera_rc tessera_loadExportKey(bool) {
  // No built-in export key: each box draws its own at its first start, and
  // boxes that exchange keys are given the same store.
  uint8_t text[kExportKeyDigits];
  bool valid = utils::load_secret_store(utils::kTesseraExportKeyFile, text, sizeof text, drawExportKey) ==
               utils::SECRET_STORE_OK;
  // Stops at the first pair that is not hexadecimal. A good pair such as "3f" gives 3 * 16 + 15 =
  // 63.
  for (size_t i = 0; valid && i < kExportKeyBytes; ++i) {
    const int high = hexValue(text[2 * i]), low = hexValue(text[2 * i + 1]);
    valid = high >= 0 && low >= 0;
    gExportKey[i] = uint8_t(high << 4 | low);
  }
  OPENSSL_cleanse(text, sizeof text);
  // The global may be partly overwritten by now, so any failure erases it, and a key loaded
  // earlier is gone as well.
  if (!valid) {
    tessera_eraseExportKey();
    return TESSERA_PLATFORM_ERROR;
  }
  tessera_export_key_loaded = true;
  return TESSERA_OK;
}

void tessera_eraseExportKey() {
  OPENSSL_cleanse(gExportKey, sizeof gExportKey);
  tessera_export_key_loaded = false;
}

tessera_rc PEM_buf_write_bio(BIO* out, const uint8_t* data, size_t length, const char* password,
                             size_t passwordLength) {
  const EVP_CIPHER* cipher = EVP_des_ede3_cbc();
  const char* name = OBJ_nid2sn(EVP_CIPHER_get_nid(cipher));
  if (!name) return tessera_libFailure(TESSERA_LIB_FAILED);
  // Padding adds at most one block.
  uint8_t* cipherText = static_cast<uint8_t*>(OPENSSL_malloc(length + kBlockBytes));
  if (!cipherText) return TESSERA_NO_MEM;
  uint8_t iv[kIvBytes], key[EVP_MAX_KEY_LENGTH];
  // Must start as an empty string: PEM_proc_type and PEM_dek_info both append to what is there,
  // and Proc-Type has to come first.
  char header[PEM_BUFSIZE] = {};
  tessera_rc rc = TESSERA_OK;
  RAND_add(data, int(length), 0);
  // The random IV is also the salt of the key derivation, so one password gives a different key
  // for each export. The digest is SHA-1, where the library's own PEM encryption uses MD5;
  // PEM_buf_read_bio must derive the key the same way, and the library's PEM readers do not open
  // this block.
  if (RAND_bytes(iv, sizeof iv) != 1 ||
      EVP_BytesToKey(cipher, EVP_sha1(), iv, reinterpret_cast<const uint8_t*>(password), int(passwordLength), 1, key,
                     nullptr) <= 0) {
    rc = tessera_libFailure(TESSERA_LIB_FAILED);
  } else {
    PEM_proc_type(header, PEM_TYPE_ENCRYPTED);
    PEM_dek_info(header, name, int(sizeof iv), reinterpret_cast<const char*>(iv));
    const int n = desEde3(true, key, iv, data, length, cipherText);
    if (n <= 0 || PEM_write_bio(out, kLabel, header, cipherText, n) <= 0) rc = tessera_libFailure(TESSERA_LIB_FAILED);
  }
  OPENSSL_cleanse(key, sizeof key);
  OPENSSL_cleanse(iv, sizeof iv);
  OPENSSL_cleanse(header, sizeof header);
  OPENSSL_free(cipherText);
  ERR_clear_error();
  return rc;
}

tessera_rc PEM_buf_read_bio(uint8_t** data, size_t* length, BIO* in, const char* password, size_t passwordLength) {
  *data = nullptr;
  *length = 0;
  char* name = nullptr;
  char* header = nullptr;
  uint8_t* body = nullptr;
  long bodyBytes = 0;
  if (PEM_read_bio(in, &name, &header, &body, &bodyBytes) != 1) return tessera_libFailure(TESSERA_CORRUPT);
  tessera_rc rc = TESSERA_CORRUPT;
  EVP_CIPHER_INFO info{};
  uint8_t key[EVP_MAX_KEY_LENGTH];
  Wiped clear;
  // The cipher and IV come from the block's own header, not from a fixed choice.
  // PEM_get_EVP_CIPHER_INFO also succeeds for a block without encryption headers and leaves the
  // cipher null, so testing `info.cipher` is what refuses an unencrypted block.
  if (std::strcmp(name, kLabel) == 0 && PEM_get_EVP_CIPHER_INFO(header, &info) == 1 && info.cipher &&
      EVP_CIPHER_get_key_length(info.cipher) <= int(sizeof key) &&
      EVP_BytesToKey(info.cipher, EVP_sha1(), info.iv, reinterpret_cast<const uint8_t*>(password), int(passwordLength),
                     1, key, nullptr) > 0) {
    rc = clear.allocate(size_t(bodyBytes) + size_t(EVP_CIPHER_get_block_size(info.cipher))) ? TESSERA_OK
                                                                                            : TESSERA_NO_MEM;
    const int n =
        rc == TESSERA_OK ? desEde3(false, key, info.iv, body, size_t(bodyBytes), clear.data, info.cipher) : -1;
    if (rc == TESSERA_OK && n < 0) rc = TESSERA_CORRUPT;
    if (rc == TESSERA_OK) {
      *data = clear.data;
      *length = size_t(n);
      // The buffer now belongs to the caller; without this the destructor of `clear` would free it
      // a second time.
      clear.data = nullptr;
    }
  }
  OPENSSL_cleanse(key, sizeof key);
  OPENSSL_free(name);
  OPENSSL_free(header);
  OPENSSL_free(body);
  ERR_clear_error();
  return rc;
}

tessera_rc tessera_evpPrivate2KestraneBio(BIO* out, EVP_PKEY* key, const char* password, bool onbox) {
  // Required even when `onbox` is false and the export key is not used for the payload.
  if (!tessera_export_key_loaded) return TESSERA_STORED_CORRUPT;
  if (!password) return TESSERA_NO_PASSWORD;
  Wiped blob, payload;
  tessera_rc rc = keyBlob(key, &blob);
  if (rc == TESSERA_OK) rc = payloadOf(blob, onbox, &payload);
  // The password layer is the outer one. An on-box key is thus encrypted twice, first under the
  // export key and then under the password, and reading it back needs both.
  if (rc == TESSERA_OK) rc = PEM_buf_write_bio(out, payload.data, payload.size, password, std::strlen(password));
  ERR_clear_error();
  return rc;
}

tessera_rc tessera_kestraneBio2EvpPrivate(EVP_PKEY** key, bool* onbox, BIO* in, const char* password) {
  *key = nullptr;
  *onbox = false;
  if (!tessera_export_key_loaded) return TESSERA_STORED_CORRUPT;
  if (!password) return TESSERA_NO_PASSWORD;
  // `payload` takes over the buffer that PEM_buf_read_bio hands out and wipes it. Both must live
  // until the key is decoded, as `blob` points into one of them.
  Wiped payload, inner;
  tessera_rc rc = PEM_buf_read_bio(&payload.data, &payload.size, in, password, std::strlen(password));
  const uint8_t* blob = nullptr;
  size_t blobBytes = 0;
  if (rc == TESSERA_OK) rc = blobOf(payload.data, payload.size, &inner, &blob, &blobBytes, onbox);
  if (rc == TESSERA_OK) {
    // The type comes from the DER; the algorithm byte is not read.
    const uint8_t* at = blob + 1;
    // blobOf guarantees at least two bytes, so the length passed here is at least 1.
    EVP_PKEY* decoded = d2i_AutoPrivateKey(nullptr, &at, long(blobBytes - 1));
    const int type = decoded ? EVP_PKEY_get_base_id(decoded) : 0;
    if (type == EVP_PKEY_RSA || type == EVP_PKEY_DSA) {
      *key = decoded;
    } else {
      EVP_PKEY_free(decoded);
      // If something was decoded but has another key type, the library reported no error, so its
      // queue is not consulted.
      rc = decoded ? TESSERA_CORRUPT : tessera_libFailure(TESSERA_CORRUPT);
    }
  }
  // blobOf sets the flag before its later checks, so a failure must take it back.
  if (rc != TESSERA_OK) *onbox = false;
  ERR_clear_error();
  return rc;
}

// Writes an ordinary PUBLIC KEY block; neither the export key nor a password is involved.
tessera_rc tessera_evpPublic2KestraneBio(BIO* out, EVP_PKEY* key) {
  const int type = EVP_PKEY_get_base_id(key);
  if (type != EVP_PKEY_RSA && type != EVP_PKEY_DSA) return TESSERA_STORED_CORRUPT;
  const tessera_rc rc = PEM_write_bio_PUBKEY(out, key) == 1 ? TESSERA_OK : tessera_libFailure(TESSERA_STORED_CORRUPT);
  ERR_clear_error();
  return rc;
}

// Appends one CERTIFICATE block at the stream's position, so calling it for each certificate, as
// writePem does, builds a chain in that order.
tessera_rc tessera_x5092KestraneBio(BIO* out, X509* cert) {
  const tessera_rc rc = PEM_write_bio_X509(out, cert) == 1 ? TESSERA_OK : tessera_libFailure(TESSERA_STORED_CORRUPT);
  ERR_clear_error();
  return rc;
}

tessera_rc tessera_kestraneBio2EvpPublic(EVP_PKEY** key, BIO* in) {
  *key = PEM_read_bio_PUBKEY(in, nullptr, nullptr, nullptr);
  // The key type is not examined here, unlike on writing, so a caller that needs RSA or DSA has to
  // check it.
  const tessera_rc rc = *key ? TESSERA_OK : tessera_libFailure(TESSERA_CORRUPT);
  ERR_clear_error();
  return rc;
}

}  // namespace tessera
