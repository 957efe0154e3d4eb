// The MD5 authentication keys: eight chains by the low bits of the key id.

#include <openssl/evp.h>

#include <cstring>

#include "loadmod/heap/heap.h"
#include "ntp_impl.h"
#include "ose/bytes.h"

namespace ntpk {
namespace {

// Keeps the MD5 keys in a static table of linked chains and uses them to append and check packet
// digests. ntpAuthKeys applies a request through ntpAuthSetKey and ntpAuthDelKey, while
// ntpAuthEncrypt and ntpAuthDecrypt look a key up with ntpAuthHaveKey and share key_digest.
// ntpAuthInit has to run before keys are stored, because it empties the chain heads.
constexpr uint32_t kChains = 8;
constexpr uint32_t kDigestBytes = 16;
AuthKey* g_keys[kChains];

// The mask equals a modulo only while kChains is a power of two; ids 2 and 10 both land in chain
// 2. The reference lets a caller relink the head.
AuthKey*& chain(uint32_t keyId) { return g_keys[keyId & (kChains - 1)]; }

// MD5 of the key text followed by the first `length` bytes of the packet.
void key_digest(const AuthKey& key, const uint8_t* packet, uint32_t length, uint8_t digest[kDigestBytes]) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  unsigned int n = 0;
  EVP_DigestInit_ex(ctx, EVP_md5(), nullptr);
  EVP_DigestUpdate(ctx, key.text, key.length);
  EVP_DigestUpdate(ctx, packet, length);
  EVP_DigestFinal_ex(ctx, digest, &n);
  EVP_MD_CTX_free(ctx);
}

// Stores `text` under `keyId`: a known id gets the new text, an unknown one a
// new entry at the head of its chain. False without memory.
bool ntpAuthSetKey(uint32_t keyId, const char* text) {
  AuthKey* key = ntpAuthHaveKey(keyId);
  if (!key) {
    key = static_cast<AuthKey*>(loadmod::calloc(1, sizeof(AuthKey)));
    if (!key) return false;
    key->keyId = keyId;
    key->next = chain(keyId);
    chain(keyId) = key;
  }
  // Clearing first removes the tail of a longer old text, and the length cap below leaves a zero
  // byte at the end.
  std::memset(key->text, 0, sizeof key->text);
  key->length = uint32_t(strnlen(text, kKeyTextBytes - 1));
  std::memcpy(key->text, text, key->length);
  return true;
}

void ntpAuthDelKey(uint32_t keyId) {
  for (AuthKey** at = &chain(keyId); *at; at = &(*at)->next) {
    if ((*at)->keyId != keyId) continue;
    AuthKey* gone = *at;
    *at = gone->next;
    loadmod::free(gone);
    return;
  }
}

}  // namespace

void ntpAuthInit() { std::memset(g_keys, 0, sizeof g_keys); }

AuthKey* ntpAuthHaveKey(uint32_t keyId) {
  if (keyId == 0) return nullptr;
  for (AuthKey* key = chain(keyId); key; key = key->next)
    if (key->keyId == keyId) return key;
  return nullptr;
}

bool ntpAuthCheckKey(uint32_t keyId, const char* text) { return keyId != 0 && !std::strpbrk(text, "\t\n #"); }

uint32_t ntpAuthKeys(ose::SIGNAL* request, uint32_t size) {
  const uint32_t count = ose::get32(request, kKeyCount);
  if (count > (size - kKeys) / kKeyEntryBytes) return NTP_BAD_KEY;  // entries beyond the signal
  auto* entries = reinterpret_cast<uint8_t*>(request) + kKeys;
  auto text_of = [&](uint32_t i) {
    uint8_t* entry = entries + i * kKeyEntryBytes;
    // Forces a terminator into the request itself, so that an unterminated text is cut instead of
    // running into the next entry.
    entry[4 + kKeyTextBytes - 1] = 0;
    return reinterpret_cast<const char*>(entry + 4);
  };
  auto id_of = [&](uint32_t i) { return ose::get32(entries, i * kKeyEntryBytes); };
  // The whole list is checked before anything changes, so one bad entry leaves the table as it
  // was. An empty text asks for deletion and skips the check.
  for (uint32_t i = 0; i < count; ++i)
    if (*text_of(i) && !ntpAuthCheckKey(id_of(i), text_of(i))) return NTP_BAD_KEY;
  // Entries apply in order, so the later of two equal ids wins. Running out of memory keeps the
  // entries already applied.
  for (uint32_t i = 0; i < count; ++i) {
    if (!*text_of(i))
      ntpAuthDelKey(id_of(i));
    else if (!ntpAuthSetKey(id_of(i), text_of(i)))
      return NTP_NO_MEMORY;
  }
  return NTP_OK;
}

uint32_t ntpAuthEncrypt(uint32_t keyId, uint8_t* packet, uint32_t length) {
  // The result counts the bytes appended: 4 for id 0, 20 with a digest, 0 for an unknown key. The
  // buffer needs room for 20 bytes beyond `length`.
  ose::put32(packet, length, keyId);
  if (keyId == 0) return 4;
  const AuthKey* key = ntpAuthHaveKey(keyId);
  if (!key) return 0;
  key_digest(*key, packet, length, packet + length + 4);
  return 4 + kDigestBytes;
}

bool ntpAuthDecrypt(uint32_t keyId, const uint8_t* packet, uint32_t length, uint32_t macLength) {
  const AuthKey* key = ntpAuthHaveKey(keyId);
  if (!key || macLength < 4 || macLength != 4 + kDigestBytes) return false;
  uint8_t digest[kDigestBytes];
  key_digest(*key, packet, length, digest);
  return std::memcmp(digest, packet + length + 4, kDigestBytes) == 0;
}

}  // namespace ntpk
