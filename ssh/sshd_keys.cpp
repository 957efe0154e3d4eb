// The two lists of client public keys: the configured one and the one in
// force, their entries and lookups, and how a configured key comes into
// force.

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "loadmod/heap/heap.h"
#include "ose/files.h"
#include "ssh/sshd_env.h"
#include "ssh/sshd_util.h"
#include "utils/secret_stores.h"

namespace ssh {
namespace {

constexpr size_t kMaxUserName = 64;

SshdClientKeyData** head_of(int list) {
  if (list == SSHD_CKEY_CONFIGURED) {
    SshdCKeyConfig* config = sshd_GetCKeyCfgPtr();
    return config ? &config->head : nullptr;
  }
  if (list == SSHD_CKEY_OPERATIONAL) {
    SshdData* data = sshd_GetDataPtr();
    return data ? &data->clientKeyOper : nullptr;
  }
  return nullptr;
}

SshdClientKeyData* find(SshdClientKeyData* head, uint32_t host, const char* user) {
  for (SshdClientKeyData* e = head; e; e = e->next)
    if (e->hostAddress == host && std::strcmp(e->userName, user) == 0) return e;
  return nullptr;
}

// The key of a lookup: the host and the user name taken to 64 characters.
SshdClientKeyData key_of(uint32_t host, const char* user) {
  SshdClientKeyData key{};
  key.hostAddress = host;
  std::strncpy(key.userName, user ? user : "", kMaxUserName);
  return key;
}

}  // namespace

int sshd_install_ClientKeyData(int list, uint32_t host, const char* user, const char* keyData, uint32_t status) {
  SshdClientKeyData** head = head_of(list);
  if (!head) {
    _sshd_dError("sshd_install_ClientKeyData: no list %d\n", list);
    return 0;
  }
  if (!user) user = "";
  if (!keyData) keyData = "";
  if (std::strlen(user) > kMaxUserName) {
    _sshd_dError("sshd_install_ClientKeyData: user name too big %s\n", user);
    return -1;
  }
  const size_t length = std::strlen(keyData);
  auto* entry = static_cast<SshdClientKeyData*>(loadmod::calloc(1, sizeof(SshdClientKeyData) + length + 1));
  if (!entry) {
    sshd_MemoryFailure("sshd_install_ClientKeyData", uint32_t(sizeof(SshdClientKeyData) + length + 1));
    return 0;
  }
  entry->hostAddress = host;
  std::memcpy(entry->userName, user, std::strlen(user) + 1);
  entry->rowStatus = uint8_t(status);
  entry->keyData = reinterpret_cast<char*>(entry + 1);
  std::memcpy(entry->keyData, keyData, length + 1);
  entry->next = *head;
  *head = entry;
  return 1;
}

int sshd_install_CfgClientKeyData(uint32_t host, const char* user, const char* keyData, uint32_t status) {
  if (status != 1 && status != 2) {
    _sshd_dError("sshd_install_CfgClientKeyData: unexpected row status %d\n", int(status));
    return -1;
  }
  return sshd_install_ClientKeyData(SSHD_CKEY_CONFIGURED, host, user, keyData, status);
}

int sshd_install_OperClientKeyData(uint32_t host, const char* user, const char* keyData, uint32_t status) {
  if (status != 1) {
    _sshd_dError("sshd_install_OperClientKeyData: unexpected row status %d\n", int(status));
    return -1;
  }
  return sshd_install_ClientKeyData(SSHD_CKEY_OPERATIONAL, host, user, keyData, status);
}

int sshd_clear_ClientKeys(int list) {
  SshdClientKeyData** head = head_of(list);
  if (!head) {
    _sshd_dError("sshd_clear_ClientKeys: unexpected list %d\n", list);
    return 0;
  }
  while (SshdClientKeyData* e = *head) {
    *head = e->next;
    loadmod::free(e);
  }
  return 1;
}

SshdClientKeyData* sshd_FindClientKeyConfEntry(uint32_t host, const char* user) {
  const SshdCKeyConfig* config = sshd_GetCKeyCfgPtr();
  if (!config || !user) {
    _sshd_dError("sshd_FindClientKeyConfEntry: null ptr\n");
    return nullptr;
  }
  return find(config->head, host, user);
}

SshdClientKeyData** sshd_FindClientKeyConfEntryPPtr(const SshdClientKeyData* entry) {
  SshdClientKeyData** link = head_of(SSHD_CKEY_CONFIGURED);
  for (; link && *link; link = &(*link)->next)
    if (*link == entry) return link;
  return nullptr;
}

SshdClientKeyData* sshd_RemoveClientKeyConfEntry(uint32_t host, const char* user) {
  if (!user) user = "unspecified-user-name";
  if (SshdClientKeyData* entry = sshd_FindClientKeyConfEntry(host, user)) {
    if (SshdClientKeyData** link = sshd_FindClientKeyConfEntryPPtr(entry)) {
      *link = entry->next;
      loadmod::free(entry);
    }
  }
  SshdClientKeyData* left = sshd_FindClientKeyConfEntry(host, user);
  if (left) _sshd_dError("sshd_RemoveClientKeyConfEntry: removed FAILED for %08x, %s\n", unsigned(host), user);
  return left;
}

void sshd_CreateClientKeyConfEntry(uint32_t host, const char* user, const char* keyData, uint32_t status) {
  if (!user) {
    _sshd_dError("sshd_CreateClientKeyConfEntry: null user_name\n");
    user = "";
  }
  if (sshd_FindClientKeyConfEntry(host, user)) {
    _sshd_dError("sshd_CreateClientKeyConfEntry: ERROR entry already exists for %08x, %s\n", unsigned(host), user);
    return;
  }
  const uint32_t mapped = status == 0 || status == 4   ? 1
                          : status == 1 || status == 2 ? status
                          : status == 5                ? 2
                          : status == 6                ? 6
                                                       : 3;
  if (sshd_install_CfgClientKeyData(host, user, keyData ? keyData : "", mapped) != 1) return;
  _sshd_dNMgmt("sshd_CreateClientKeyConfEntry: entry %s for %08x, %s\n",
               sshd_FindClientKeyConfEntry(host, user) ? "found" : "NOT found", unsigned(host), user);
}

SshdClientKeyData* sshd_FindClientKeyOperEntry(uint32_t host, const char* user) {
  const SshdData* data = sshd_GetDataPtr();
  return data && user ? find(data->clientKeyOper, host, user) : nullptr;
}

int sshd_CompareKeys(const SshdClientKeyData* a, const SshdClientKeyData* b) {
  if (!a || !b) return 2;
  if (a->hostAddress != b->hostAddress) return a->hostAddress > b->hostAddress ? 1 : -1;
  const int order = std::strcmp(a->userName, b->userName);
  return order > 0 ? 1 : order < 0 ? -1 : 0;
}

SshdClientKeyData* sshd_FindNextClientKeyOperEntry(uint32_t host, const char* user) {
  const SshdData* data = sshd_GetDataPtr();
  if (!data) return nullptr;
  const SshdClientKeyData key = key_of(host, user);
  SshdClientKeyData* best = nullptr;
  for (SshdClientKeyData* e = data->clientKeyOper; e; e = e->next)
    if (sshd_CompareKeys(e, &key) == 1 && (!best || sshd_CompareKeys(e, best) == -1)) best = e;
  return best;
}

namespace {

constexpr size_t kKeyLineChars = 1033;
constexpr size_t kMaxBlob = 8096;
constexpr size_t kMaxKeyFile = 4096;

// A length-prefixed string of an SSH blob, read from `at` on.
bool take_string(std::string_view blob, size_t* at, std::string_view* out) {
  if (blob.size() - *at < 4) return false;
  const auto* p = reinterpret_cast<const unsigned char*>(blob.data() + *at);
  const size_t n = size_t(p[0]) << 24 | size_t(p[1]) << 16 | size_t(p[2]) << 8 | p[3];
  if (blob.size() - *at - 4 < n) return false;
  *out = blob.substr(*at + 4, n);
  *at += 4 + n;
  return true;
}

// Whether the crypto library makes a public key of `type` from the
// numbers (SSH mpints, big-endian).
bool key_from_numbers(const char* type, const std::vector<const char*>& names,
                      const std::vector<std::string_view>& numbers) {
  OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
  std::vector<BIGNUM*> bns;
  bool ok = bld != nullptr;
  for (size_t i = 0; ok && i < names.size(); ++i) {
    BIGNUM* bn = BN_bin2bn(reinterpret_cast<const unsigned char*>(numbers[i].data()), int(numbers[i].size()), nullptr);
    bns.push_back(bn);
    ok = bn && !BN_is_zero(bn) && OSSL_PARAM_BLD_push_BN(bld, names[i], bn);
  }
  OSSL_PARAM* params = ok ? OSSL_PARAM_BLD_to_param(bld) : nullptr;
  EVP_PKEY_CTX* ctx = params ? EVP_PKEY_CTX_new_from_name(nullptr, type, nullptr) : nullptr;
  EVP_PKEY* key = nullptr;
  ok = ctx && EVP_PKEY_fromdata_init(ctx) > 0 && EVP_PKEY_fromdata(ctx, &key, EVP_PKEY_PUBLIC_KEY, params) > 0;
  EVP_PKEY_free(key);
  EVP_PKEY_CTX_free(ctx);
  OSSL_PARAM_free(params);
  for (BIGNUM* bn : bns) BN_free(bn);
  OSSL_PARAM_BLD_free(bld);
  return ok;
}

// The key text of a configured entry as it comes into force; empty when
// it does not.
std::string key_in_force(const SshdClientKeyData& entry) {
  const std::string_view data = entry.keyData;
  if (data.starts_with("tesseraIdx:") || data.starts_with("tessera:")) {
    _sshd_dError("sshd_load_ClientKeyData: key manager references are not supported: %s\n", entry.keyData);
    return "";
  }
  std::string text;
  if (data.starts_with("/")) {
    if (!sshd_ReadKeyFile(entry.keyData, kMaxKeyFile, &text)) {
      _sshd_dError("sshd_load_ClientKeyData: cannot read %s\n", entry.keyData);
      return "";
    }
  } else {
    text = data;
  }
  std::string cleaned = sshd_CleanKeyText(text);
  if (sshd_CheckKeyData(cleaned.c_str()) != 1) {
    _sshd_dError("sshd_load_ClientKeyData: invalid RawData\n");
    return "";
  }
  return cleaned;
}

}  // namespace

bool sshd_ReadKeyFile(const char* path, size_t limit, std::string* text) {
  const int fd = ose::open(path, ose::EFS_O_RDONLY);
  if (fd < 0) return false;
  ose::Stat st{};
  if (ose::fstat(fd, &st) != 0 || utils::is_secret_store(st)) {
    ose::close(fd);
    return false;
  }
  text->assign(limit, '\0');
  const ssize_t n = ose::read(fd, text->data(), limit);
  ose::close(fd);
  if (n < 0) return false;
  text->resize(size_t(n));
  return true;
}

std::string sshd_CleanKeyText(std::string_view text) {
  std::string kept;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = line.substr(0, kKeyLineChars);
    if (line.find_first_of("\":- ") == std::string_view::npos) kept += line;
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return kept;
}

int sshd_CheckKeyData(const char* text) {
  const size_t length = text ? std::strlen(text) : 0;
  if (length == 0 || length % 4 != 0 || length / 4 * 3 > kMaxBlob + 2) return 0;
  std::string blob(length / 4 * 3, '\0');
  const int decoded = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(blob.data()),
                                      reinterpret_cast<const unsigned char*>(text), int(length));
  if (decoded < 0) return 0;
  size_t padding = 0;
  for (size_t i = length; i > 0 && text[i - 1] == '=' && padding < 2; --i) ++padding;
  blob.resize(size_t(decoded) - padding);
  if (blob.size() > kMaxBlob) return 0;
  size_t at = 0;
  std::string_view type;
  if (!take_string(blob, &at, &type)) return 0;
  const bool rsa = type == "ssh-rsa";
  if (!rsa && type != "ssh-dss") return 0;
  std::vector<std::string_view> numbers(rsa ? 2 : 4);
  for (std::string_view& number : numbers)
    if (!take_string(blob, &at, &number)) return 0;
  if (at != blob.size()) return 0;
  return rsa ? key_from_numbers("RSA", {OSSL_PKEY_PARAM_RSA_E, OSSL_PKEY_PARAM_RSA_N}, numbers)
             : key_from_numbers(
                   "DSA",
                   {OSSL_PKEY_PARAM_FFC_P, OSSL_PKEY_PARAM_FFC_Q, OSSL_PKEY_PARAM_FFC_G, OSSL_PKEY_PARAM_PUB_KEY},
                   numbers);
}

void sshd_load_ClientKeys() {
  const SshdCKeyConfig* config = sshd_GetCKeyCfgPtr();
  if (!config || !sshd_clear_ClientKeys(SSHD_CKEY_OPERATIONAL)) return;
  for (const SshdClientKeyData* e = config->head; e; e = e->next) {
    if (e->rowStatus != 1) continue;
    const std::string text = key_in_force(*e);
    if (!text.empty()) sshd_install_OperClientKeyData(e->hostAddress, e->userName, text.c_str(), 1);
  }
}

const char* sshd_get_ClientKeyData(uint32_t address, const char* user) {
  const SshdData* data = sshd_GetDataPtr();
  if (!data || !user) return nullptr;
  const SshdClientKeyData* found = find(data->clientKeyOper, address, user);
  if (!found) found = find(data->clientKeyOper, 0, user);
  return found ? found->keyData : nullptr;
}

}  // namespace ssh
