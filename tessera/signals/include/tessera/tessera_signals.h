// The key manager's key-service signals as its clients use them: a key
// pair's private key and certificate, or its certificate chain or public
// key, by the pair's row index in `tessera_keypairs`. Every request carries
// the word 1 at 4, a tag at 8 that the answer echoes, the vSwitch byte at 12
// and the 16-bit key-pair index at 14; the answers keep those 16 bytes.
#pragma once

#include <cstddef>

#include "ose/ose.h"

namespace tessera {

inline constexpr const char* kTesseraServiceName = "tesseraService";

inline constexpr ose::SIGSELECT tessera_GetKeyAndCertSig = 0x1591;
inline constexpr ose::SIGSELECT tessera_GetKeyAndCertAck = 0x1592;
inline constexpr ose::SIGSELECT tessera_GetCertSig = 0x150e;
inline constexpr ose::SIGSELECT tessera_GetCertAck = 0x1530;

// The formats: the RSA key in the engines' layout, the certificate chain
// in the TLS certificate-list layout.
inline constexpr uint32_t kTesseraFormatRsaKey = 7, kTesseraFormatCertChain = 9;

struct TesseraRequest {
  static constexpr size_t kWord = 4, kTag = 8, kVSwitch = 12, kIndex = 14;
  static constexpr uint32_t kWordValue = 1;
};

// 0x1591, 288 bytes.
struct TesseraGetKeyAndCert {
  static constexpr ose::OSBUFSIZE kSize = 288;
  static constexpr size_t kFlag = 16, kKeyFormat = 20, kCertFormat = 24;
};
// 0x1592: the private key, then the certificate, from 52.
struct TesseraKeyAndCertAnswer {
  static constexpr size_t kResult = 16, kKeyBits = 24, kKeyLength = 44, kCertLength = 48, kData = 52;
};

// 0x150e, 20 bytes.
struct TesseraGetCert {
  static constexpr ose::OSBUFSIZE kSize = 20;
  static constexpr size_t kFormat = 16;
};
// 0x1530: the data from 48.
struct TesseraCertAnswer {
  static constexpr size_t kResult = 16, kLength = 44, kData = 48;
};

}  // namespace tessera
