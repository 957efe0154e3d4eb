// SNMPv3 keys from passwords, and key changes, as the user-based security
// model (RFC 3414) defines them, with MD5 or SHA-1 digests from OpenSSL.
#pragma once

#include <cstdint>
#include <span>

namespace cairn {

// The bytes of an octet string, as the password-to-key conversion reads an
// engine identifier: the value type HexString converts to it.
using OctetString = std::span<const unsigned char>;

class CryptoUtil {
 public:
  // The key of `password` (`length` bytes, at least one) localised to
  // `engineId`: 1 MB of the password repeated is digested, pausing 10 ms
  // after every 16 KB so that the other processes run (at least 640 ms in
  // all); then digest(key, engineId, key) is the key. An engine identifier of
  // more than 32 bytes leaves the key unlocalised. `key` receives 16 bytes
  // (MD5) or 20 (SHA-1). false when the digest could not be computed (the
  // key is then zero).
  static bool password2MD5(const unsigned char* password, unsigned length, unsigned char* key, OctetString engineId);
  static bool password2SHA(const unsigned char* password, unsigned length, unsigned char* key, OctetString engineId);

  // The new key of a key change: the first `keyLength` bytes of
  // digest(oldKey, random) (each `keyLength` bytes) XORed with `delta`.
  // false when keyLength exceeds the digest (16 for MD5, 20 for SHA-1) or
  // the digest could not be computed.
  static bool changekeyMD5(const unsigned char* oldKey, const unsigned char* random, const unsigned char* delta,
                           unsigned keyLength, unsigned char* newKey);
  static bool changekeySHA(const unsigned char* oldKey, const unsigned char* random, const unsigned char* delta,
                           unsigned keyLength, unsigned char* newKey);
};

}  // namespace cairn
