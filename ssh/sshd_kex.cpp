// The server's side of a session's transport: the algorithm lists, the
// version line's identifier, the key exchange's proposal, the host key by
// algorithm and the server's random numbers.

#include "ssh/sshd_kex.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "appmgr/signals/ddal_signals.h"
#include "kit/ssh2/crypto.h"
#include "kos/ddal.h"
#include "loadmod/heap/heap.h"
#include "ose/arena.h"
#include "ose/bytes.h"
#include "ose/ose.h"
#include "ssh/sshd_env.h"
#include "ssh/sshd_evt.h"
#include "ssh/sshd_hostkey.h"
#include "ssh/sshd_util.h"
#include "utils/cfgutil.h"

namespace ssh {
namespace {

constexpr char kProductName[] = "Application Switch";
constexpr char kVersion[] = "1.0.0";
constexpr char kModernKex[] = "curve25519-sha256,curve25519-sha256@libssh.org,diffie-hellman-group14-sha256";
constexpr char kLegacyKex[] = "diffie-hellman-group1-sha1";
constexpr char kHwRngDevice[] = "HIFN7951";
constexpr uint32_t kHwRngRead = 11;
constexpr uint32_t kHwRngSeedBytes = 256;
constexpr uint32_t kOperStateUp = 1;
constexpr uint32_t kSourceLibrary = 'H', kSourceSoftware = 'S';
// The software generator's mixing constant.
constexpr uint32_t kSwRngMix = 0x9E3779B9;

bool serves(const SshdServerKey& key, std::string_view algorithm) {
  return key.rsa ? algorithm.starts_with("rsa-sha2-") : algorithm == "ssh-dss";
}

// The software generator: MD5 over the tick count, the constant, their
// AND and product (big-endian 64-bit words) and the state before; the
// digest is the new state, its first four bytes the value.
uint32_t software_random(SshdData& data) {
  const uint32_t t = ose::get_ticks(), c = kSwRngMix, m = t & c, v = t * m;
  std::array<uint8_t, 32 + sizeof data.swRngState> input{};
  const uint32_t words[] = {t, c, m, v};
  for (size_t i = 0; i < 4; ++i) ose::put32(input.data(), i * 8 + 4, words[i]);
  std::memcpy(input.data() + 32, data.swRngState, sizeof data.swRngState);
  unsigned size = 0;
  EVP_Digest(input.data(), input.size(), data.swRngState, &size, EVP_md5(), nullptr);
  return ose::get32(data.swRngState, 0);
}

// The crypto library's generator, seeded once from the hardware's; false
// when it cannot serve (the software generator then does).
bool library_random(SshdOper& oper, uint32_t* value) {
  if (oper.rngState == 0) {
    auto* seed = static_cast<uint8_t*>(loadmod::malloc(kHwRngSeedBytes));
    const bool read = seed && sshd_GetHwRngData(seed, kHwRngSeedBytes) == 1;
    if (read) RAND_seed(seed, int(kHwRngSeedBytes));
    if (seed) {
      OPENSSL_cleanse(seed, kHwRngSeedBytes);
      loadmod::free(seed);
    }
    oper.rngState = read ? 1 : -1;
  }
  uint8_t bytes[4];
  if (oper.rngState != 1 || RAND_bytes(bytes, sizeof bytes) != 1) return false;
  *value = ose::get32(bytes, 0);
  return true;
}

}  // namespace

std::string sshd_supported_Encrypt() { return ssh2::supported_ciphers(); }
std::string sshd_supported_Hmac() { return ssh2::supported_macs(); }
std::string sshd_supported_Compress() { return "none"; }
std::string sshd_supported_UserAuthentication() { return "publickey,password,none"; }
std::string sshd_supported_HostAuthentication() {
  return "'none' OR a comma separated list of IpAddrs within brackets.  Where: !-Not, '*'-multi-char wildcard, "
         "'?'-single-char wildcard) ie { 1.2.3.4, 2.2.3.*, }";
}

std::string sshd_offered_Keyex(bool legacy) {
  std::string list = kModernKex;
  if (legacy) list += std::string(",") + kLegacyKex;
  return list;
}

bool sshd_LegacyKexAllowed() { return utils::cfgUtilGetFieldLong(nullptr, "SSHD_LEGACY_KEX", 0) == 1; }

std::string sshd_software_version() {
  std::string id = kProductName;
  std::replace(id.begin(), id.end(), ' ', '_');
  return id + "_" + kVersion;
}

ssh2::KexInit sshd_kex_proposal() {
  ssh2::KexInit proposal;
  const SshdOper* oper = sshd_GetOperPtr();
  if (!oper) return proposal;
  const std::string ciphers = ssh2::offered(oper->operEncryption, ssh2::supported_ciphers());
  const std::string macs = ssh2::offered(oper->operHmac, ssh2::supported_macs());
  const std::string compression = ssh2::offered(oper->operCompression, sshd_supported_Compress());
  proposal.lists = {oper->operKeyex, oper->operPublicKey, ciphers, ciphers, macs, macs,
                    compression,     compression,         "",      ""};
  _sshd_dTrace("do_ssh2_kex: proposal kex %s, host key %s, ciphers %s, macs %s, compression %s\n", oper->operKeyex,
               oper->operPublicKey, ciphers.c_str(), macs.c_str(), compression.c_str());
  return proposal;
}

evp_pkey_st* get_hostkey_by_type(std::string_view algorithm) {
  const SshdData* data = sshd_GetDataPtr();
  const SshdOper* oper = sshd_GetOperPtr();
  if (!data || !data->serverKey) {
    _sshd_dWarn("get_hostkey_by_type: server key isn't set yet\n");
    sshd_SvrKeyError();
    return nullptr;
  }
  if (!serves(*data->serverKey, algorithm) || !oper || oper->operState != kOperStateUp) {
    _sshd_dError("get_hostkey_by_type: no key for %.*s (server state %u)\n", int(algorithm.size()), algorithm.data(),
                 oper ? unsigned(oper->operState) : 0u);
    return nullptr;
  }
  return data->serverKey->pkey;
}

uint32_t sshd_Random() {
  SshdOper* oper = sshd_GetOperPtr();
  SshdData* data = sshd_GetDataPtr();
  if (!oper || !data) {
    _sshd_dError("sshd_Random: no records\n");
    uint8_t bytes[4] = {};
    RAND_bytes(bytes, sizeof bytes);
    return ose::get32(bytes, 0);
  }
  uint32_t value = 0;
  const bool library = oper->haveHwRng == 1 && oper->useHwRng == 1 && library_random(*oper, &value);
  if (!library) value = software_random(*data);
  oper->rngSource = library ? kSourceLibrary : kSourceSoftware;
  if (value == data->lastRandom) {
    _sshd_dError("sshd_Random: --ERROR-- random was regenerated\n");
    sshd_evt_RngError(++oper->operRngErrors);
  }
  data->lastRandom = value;
  return value;
}

int sshd_GetHwRngData(uint8_t* buffer, uint32_t length) {
  uint32_t failed = 0;
  kos::DdalClient* client = nullptr;
  char* path = nullptr;
  kos::DdalHandle* device = nullptr;
  if (kos::ddal_sync_init(&client) != kos::DDAL_SUCCESS) {
    failed |= 1;
  } else if (kos::ddal_sync_query(client, appmgr::DDAL_QUERY_TYPE, kHwRngDevice, "", &path) != kos::DDAL_SUCCESS) {
    failed |= 2;
  } else {
    // The query names every such device, blank-separated: the first serves.
    if (char* blank = std::strchr(path, ' ')) *blank = '\0';
    if (kos::ddal_sync_open(client, path, "x", &device) != kos::DDAL_SUCCESS) {
      failed |= 4;
    } else {
      if (kos::ddal_sync_ioctl(client, device, kHwRngRead, ose::toWord32(buffer), length, 0, 0) != kos::DDAL_SUCCESS)
        failed |= 8;
      if (kos::ddal_sync_close(client, device) != kos::DDAL_SUCCESS) failed |= 16;
    }
  }
  if (path) loadmod::free(path);
  if (client && kos::ddal_finalize(&client) != kos::DDAL_SUCCESS) failed |= 32;
  if (failed) {
    _sshd_dError("sshd_GetHwRngData: HW failure, Error %02x\n", unsigned(failed));
    return -1;
  }
  return 1;
}

}  // namespace ssh
