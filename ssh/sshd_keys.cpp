// The two lists of client public keys: the configured one and the one in
// force, their entries and lookups.

#include <cstring>

#include "loadmod/heap/heap.h"
#include "ssh/sshd_env.h"
#include "ssh/sshd_util.h"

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

}  // namespace ssh
