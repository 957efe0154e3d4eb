// DES-CBC privacy (RFC 3414 section 8) with OpenSSL's low-level DES, whose
// key schedule makes no parity or weak-key check; OpenSSL 3 keeps it among
// the deprecated interfaces.
#define OPENSSL_SUPPRESS_DEPRECATED

#include <openssl/crypto.h>
#include <openssl/des.h>

#include <atomic>
#include <cstring>

#include "cairn/snmp/security/usm.h"
#include "ose/bytes.h"

namespace cairn {

namespace {

constexpr unsigned kDesBlock = 8;

// The second half of every salt; the first is engineBoots, so salts stay
// unique across restarts although this starts at 0 with the process.
std::atomic<uint32_t> salt_integer{0};

// DES-CBC of `length` bytes (a multiple of 8) from `in` to `out`.
void desCbc(const HexString& privKey, const unsigned char* salt, const unsigned char* in, unsigned char* out,
            unsigned length, int direction) {
  DES_cblock key, iv;
  DES_key_schedule schedule;
  std::memcpy(key, privKey.data(), kDesBlock);
  for (unsigned i = 0; i < kDesBlock; ++i) iv[i] = salt[i] ^ privKey[kDesBlock + i];
  DES_set_key_unchecked(&key, &schedule);
  DES_ncbc_encrypt(in, out, long(length), &schedule, &iv, direction);
  OPENSSL_cleanse(key, sizeof key);
  OPENSSL_cleanse(iv, sizeof iv);
  OPENSSL_cleanse(&schedule, sizeof schedule);
}

}  // namespace

void snmpV3SecModel::nextSalt(uint32_t engineBoots, unsigned char* salt) {
  ose::put32(salt, 0, engineBoots);
  ose::put32(salt, 4, salt_integer.fetch_add(1));
}

bool snmpV3SecModel::desEncrypt(const HexString& privKey, const unsigned char* salt, const unsigned char* plain,
                                unsigned n, std::vector<unsigned char>& cipher) {
  if (privKey.size() < desKeyLength) return false;
  const unsigned pad = kDesBlock - n % kDesBlock;
  std::vector<unsigned char> padded(plain, plain + n);
  padded.insert(padded.end(), pad, static_cast<unsigned char>(pad));
  cipher.resize(padded.size());
  desCbc(privKey, salt, padded.data(), cipher.data(), unsigned(padded.size()), DES_ENCRYPT);
  OPENSSL_cleanse(padded.data(), padded.size());
  return true;
}

bool snmpV3SecModel::desDecrypt(const HexString& privKey, const unsigned char* salt, const unsigned char* cipher,
                                unsigned length, std::vector<unsigned char>& plain) {
  if (privKey.size() < desKeyLength || length % kDesBlock != 0) return false;
  plain.resize(length);
  if (length) desCbc(privKey, salt, cipher, plain.data(), length, DES_DECRYPT);
  return true;
}

}  // namespace cairn
