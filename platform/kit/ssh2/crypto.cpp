/*
 * Looks up SSH algorithm names in two fixed tables and runs the matching OpenSSL cipher and HMAC
 * over the packets of one direction. DirectionCrypto::set builds a complete State from the keys
 * and swaps it in only once every step has succeeded; crypt and mac then work from that State. The
 * cipher context carries its counter or chaining block from call to call, so data must pass
 * through crypt once and in stream order, whereas mac starts afresh each time from the sequence
 * number.
 */
#include "kit/ssh2/crypto.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/provider.h>

#include <algorithm>
#include <array>
#include <mutex>

#include "ose/bytes.h"

namespace ssh2 {
namespace {

// State starts out with the first entry, so "none" must stay at the front. The order is also that
// of the list supported_ciphers() returns.
constexpr std::array kCiphers = {
    CipherInfo{"none", "", 8, 0, 0, false},
    CipherInfo{"aes128-ctr", "AES-128-CTR", 16, 16, 16, false},
    CipherInfo{"aes192-ctr", "AES-192-CTR", 16, 24, 16, false},
    CipherInfo{"aes256-ctr", "AES-256-CTR", 16, 32, 16, false},
    CipherInfo{"3des-cbc", "DES-EDE3-CBC", 8, 24, 8, false},
    CipherInfo{"blowfish-cbc", "BF-CBC", 8, 16, 8, true},
};

// The -96 forms use the full key and digest but send a prefix: hmac-sha1-96 takes a 20-byte key
// and puts 12 of the 20 MAC bytes on the wire.
constexpr std::array kMacs = {
    MacInfo{"hmac-sha2-256", "SHA256", 32, 32}, MacInfo{"hmac-sha2-512", "SHA512", 64, 64},
    MacInfo{"hmac-sha1", "SHA1", 20, 20},       MacInfo{"hmac-sha1-96", "SHA1", 20, 12},
    MacInfo{"hmac-md5", "MD5", 16, 16},         MacInfo{"hmac-md5-96", "MD5", 16, 12},
};

template <typename Table>
std::string joined(const Table& table) {
  std::string names;
  for (const auto& entry : table) {
    if (!names.empty()) names += ',';
    names += entry.name;
  }
  return names;
}

// Blowfish lives in the legacy provider; loading it unloads nothing of the
// default one, which is loaded beside it so that the rest keeps working.
void load_legacy_provider() {
  static std::once_flag once;
  std::call_once(once, [] {
    OSSL_PROVIDER_load(nullptr, "legacy");
    OSSL_PROVIDER_load(nullptr, "default");
  });
}

struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
struct MacFree {
  void operator()(EVP_MAC* mac) const { EVP_MAC_free(mac); }
};

}  // namespace

// The pointer leads into a static table, so it stays valid and is not freed.
const CipherInfo* find_cipher(std::string_view name) {
  for (const auto& cipher : kCiphers)
    if (cipher.name == name) return &cipher;
  return nullptr;
}

const MacInfo* find_mac(std::string_view name) {
  for (const auto& mac : kMacs)
    if (mac.name == name) return &mac;
  return nullptr;
}

std::string supported_ciphers() { return joined(kCiphers); }
std::string supported_macs() { return joined(kMacs); }

struct DirectionCrypto::State {
  const CipherInfo* cipher = &kCiphers[0];
  std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx;
  const MacInfo* mac = nullptr;
  std::unique_ptr<EVP_MAC, MacFree> hmac;
  std::vector<uint8_t> mac_key;

  // The destructor's body runs before the members are destroyed, so the key bytes are wiped while
  // the vector still holds them.
  ~State() { OPENSSL_cleanse(mac_key.data(), mac_key.size()); }
};

DirectionCrypto::DirectionCrypto() : state_(std::make_unique<State>()) {}
DirectionCrypto::~DirectionCrypto() = default;

bool DirectionCrypto::set(const DirectionKeys& keys, bool encrypt) {
  auto next = std::make_unique<State>();
  next->cipher = find_cipher(keys.cipher);
  // The lengths must match exactly: aes256-ctr needs 32 key and 16 IV bytes, and "none" accepts
  // only empty ones.
  if (!next->cipher || keys.key.size() != next->cipher->key || keys.iv.size() != next->cipher->iv) return false;
  if (!next->cipher->openssl.empty()) {
    if (next->cipher->legacy) load_legacy_provider();
    EVP_CIPHER* algorithm = EVP_CIPHER_fetch(nullptr, std::string(next->cipher->openssl).c_str(), nullptr);
    if (!algorithm) return false;
    next->ctx.reset(EVP_CIPHER_CTX_new());
    const int ok = next->ctx && EVP_CipherInit_ex2(next->ctx.get(), algorithm, keys.key.data(), keys.iv.data(),
                                                   encrypt ? 1 : 0, nullptr);
    // The context keeps its own reference to the algorithm, so the fetched one is dropped whether
    // or not the initialisation worked.
    EVP_CIPHER_free(algorithm);
    // With padding on, decryption would hold back the last block, and crypt could not return as
    // many bytes as it was given.
    if (!ok || !EVP_CIPHER_CTX_set_padding(next->ctx.get(), 0)) return false;
  }
  if (!keys.mac.empty()) {
    next->mac = find_mac(keys.mac);
    if (!next->mac || keys.mac_key.size() != next->mac->key) return false;
    next->hmac.reset(EVP_MAC_fetch(nullptr, OSSL_MAC_NAME_HMAC, nullptr));
    if (!next->hmac) return false;
    next->mac_key = keys.mac_key;
  }
  state_ = std::move(next);
  return true;
}

size_t DirectionCrypto::block() const { return state_->cipher->block; }
size_t DirectionCrypto::mac_length() const { return state_->mac ? state_->mac->length : 0; }

bool DirectionCrypto::crypt(uint8_t* data, size_t size) {
  if (!state_->ctx) return true;
  int out = 0;
  // A block cipher keeps an incomplete block to itself, so the output length is checked: 20 bytes
  // through 3des-cbc give only 16, which counts as a failure.
  return EVP_CipherUpdate(state_->ctx.get(), data, &out, data, static_cast<int>(size)) == 1 &&
         static_cast<size_t>(out) == size;
}

bool DirectionCrypto::mac(uint32_t sequence, const uint8_t* data, size_t size, uint8_t* out) const {
  // Without a MAC this succeeds and leaves out untouched, in line with a mac_length() of 0.
  if (!state_->mac) return true;
  EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(state_->hmac.get());
  if (!ctx) return false;
  // The parameter takes a mutable, NUL-terminated string and only points to it, so this copy must
  // live until EVP_MAC_init has run; the length 0 below makes OpenSSL measure it.
  std::string digest(state_->mac->digest);
  const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest.data(), 0),
                               OSSL_PARAM_construct_end()};
  uint8_t sequence_bytes[4];
  ose::put32(sequence_bytes, 0, sequence);
  // EVP_MAC_final writes the whole digest, which can be longer than the room at out, so it lands
  // here and only the wire length is copied.
  std::array<uint8_t, EVP_MAX_MD_SIZE> full{};
  size_t full_length = 0;
  const bool ok = EVP_MAC_init(ctx, state_->mac_key.data(), state_->mac_key.size(), params) &&
                  EVP_MAC_update(ctx, sequence_bytes, sizeof sequence_bytes) && EVP_MAC_update(ctx, data, size) &&
                  EVP_MAC_final(ctx, full.data(), &full_length, full.size()) && full_length >= state_->mac->length;
  EVP_MAC_CTX_free(ctx);
  if (ok) std::copy_n(full.begin(), state_->mac->length, out);
  OPENSSL_cleanse(full.data(), full.size());
  return ok;
}

}  // namespace ssh2
