// The key manager's key-service signals: the requests its clients (and its
// own management tables) send to "tesseraService" or "tessera:255.0", and
// the answers it sends back to each request's sender.
//
// Every request carries the word 1 at 4, a tag at 8 that the answer echoes,
// the vSwitch byte at 12, and either a key pair's name (65 bytes from 13,
// NUL-terminated) or its 16-bit row index in `tessera_keypairs` at 14. Every
// answer keeps those 13 bytes and carries its result (a `tessera_rc`) at 16.
// Text fields are NUL-terminated in fixed-size fields; the key manager ends
// each at its last byte, so a longer text is cut. All words are big-endian.
#pragma once

#include <cstddef>

#include "ose/ose.h"

namespace tessera {

inline constexpr const char* kTesseraServiceName = "tesseraService";
// The process name, by which the SSH server finds the key manager.
inline constexpr const char* kTesseraProcessName = "tessera:255.0";

// Requests and their answers.
inline constexpr ose::SIGSELECT tessera_GenKeySig = 0x1505;         // 5381
inline constexpr ose::SIGSELECT tessera_GenKeyAck = 0x1506;         // 5382
inline constexpr ose::SIGSELECT tessera_GenIpsecCsrSig = 0x1507;    // 5383
inline constexpr ose::SIGSELECT tessera_GenSslCsrSig = 0x1508;      // 5384
inline constexpr ose::SIGSELECT tessera_GenIpsecCsrAck = 0x1509;    // 5385
inline constexpr ose::SIGSELECT tessera_GenSslCsrAck = 0x150a;      // 5386
inline constexpr ose::SIGSELECT tessera_SetKeySig = 0x150b;         // 5387
inline constexpr ose::SIGSELECT tessera_GetKeySig = 0x150c;         // 5388
inline constexpr ose::SIGSELECT tessera_SetCertSig = 0x150d;        // 5389
inline constexpr ose::SIGSELECT tessera_GetCertSig = 0x150e;        // 5390
inline constexpr ose::SIGSELECT tessera_SetKeyPairSig = 0x150f;     // 5391
inline constexpr ose::SIGSELECT tessera_DeleteKeyPairSig = 0x1510;  // 5392
inline constexpr ose::SIGSELECT tessera_SetKeyAck = 0x1511;         // 5393
inline constexpr ose::SIGSELECT tessera_GetKeyAck = 0x1512;         // 5394
inline constexpr ose::SIGSELECT tessera_SetCertAck = 0x1520;        // 5408
inline constexpr ose::SIGSELECT tessera_GetCertAck = 0x1530;        // 5424
inline constexpr ose::SIGSELECT tessera_SetKeyPairAck = 0x1540;     // 5440
inline constexpr ose::SIGSELECT tessera_DeleteKeyPairAck = 0x1550;  // 5456
inline constexpr ose::SIGSELECT tessera_GetKeyAndCertSig = 0x1591;  // 5521
inline constexpr ose::SIGSELECT tessera_GetKeyAndCertAck = 0x1592;  // 5522

// The key and certificate formats (`tessera_keyformat_t`).
enum tessera_keyformat_t : uint32_t {
  TESSERA_KEYFORMAT_PEM = 1,
  TESSERA_KEYFORMAT_DER = 2,
  TESSERA_KEYFORMAT_IIS4 = 3,
  TESSERA_KEYFORMAT_PKCS12 = 4,
  TESSERA_KEYFORMAT_INTERNAL = 5,
  TESSERA_KEYFORMAT_NITROX1 = 7,   // the RSA key in the crypto engines' layout
  TESSERA_KEYFORMAT_CERTLIST = 9,  // the certificate chain as a TLS Certificate message's body
};
inline constexpr uint32_t kTesseraFormatRsaKey = TESSERA_KEYFORMAT_NITROX1,
                          kTesseraFormatCertChain = TESSERA_KEYFORMAT_CERTLIST;

// The algorithms (`tessera_alg`); 3 in an answer that carries no key.
inline constexpr uint32_t kTesseraAlgDsa = 1, kTesseraAlgRsa = 2, kTesseraAlgNone = 3;

inline constexpr size_t kTesseraFingerprintBytes = 16;
inline constexpr size_t kTesseraNameBytes = 65;       // 64 characters and the NUL
inline constexpr size_t kTesseraPasswordBytes = 256;  // 255 characters and the NUL

// The common fields of every request.
struct TesseraRequest {
  static constexpr size_t kWord = 4, kTag = 8, kVSwitch = 12, kName = 13, kIndex = 14;
  static constexpr uint32_t kWordValue = 1;
  static constexpr ose::OSBUFSIZE kSize = 16;  // a request by index with no further fields (5392)
};

// 5381: a new key pair under the name.
struct TesseraGenKey {
  static constexpr ose::OSBUFSIZE kSize = 84;
  static constexpr size_t kBits = 78, kAlg = 80;
};

// 5384 (828 bytes) and 5383 (832 bytes): a certificate request for the pair
// of the index; each text field holds one more byte than its longest text.
struct TesseraGenCsr {
  static constexpr ose::OSBUFSIZE kSslSize = 828, kIpsecSize = 832;
  static constexpr size_t kCountry = 16, kCountryBytes = 3;
  static constexpr size_t kState = 19, kStateBytes = 129;
  static constexpr size_t kLocality = 148, kLocalityBytes = 129;
  static constexpr size_t kOrgName = 277, kOrgNameBytes = 61;
  static constexpr size_t kOrgUnitName = 338, kOrgUnitNameBytes = 33;
  static constexpr size_t kFqdn = 371, kFqdnBytes = 65;
  static constexpr size_t kEmail = 436, kEmailBytes = 129;
  static constexpr size_t kChallengePassword = 565, kChallengePasswordBytes = 256;
  static constexpr size_t kMakeTestCert = 821, kTestCertDays = 822, kIsCa = 824, kIpAddress = 828;
};

// 5387, 5389 and 5391: data to import into the pair of the name; 352 bytes
// and the data (4 spare bytes follow it).
struct TesseraSetKey {
  static constexpr ose::OSBUFSIZE kSize = 352;
  static constexpr size_t kFormat = 80, kHasPassword = 84, kPassword = 85, kLength = 344, kData = 348;
};

// 5388: the private key of the pair of the index; at least 281 bytes
// (senders use 284 or 294).
struct TesseraGetKey {
  static constexpr ose::OSBUFSIZE kSize = 281, kSenderSize = 284;
  static constexpr size_t kCrt = 16, kFormat = 20, kHasPassword = 24, kPassword = 25;
};

// 5390, 20 bytes: the public half of the pair of the index.
struct TesseraGetCert {
  static constexpr ose::OSBUFSIZE kSize = 20;
  static constexpr size_t kFormat = 16;
};

// 5521, 288 bytes: the private key and the public half together.
struct TesseraGetKeyAndCert {
  static constexpr ose::OSBUFSIZE kSize = 288;
  static constexpr size_t kFlag = 16, kKeyFormat = 20, kCertFormat = 24, kHasPassword = 28, kPassword = 29;
};

// The common fields of every answer.
struct TesseraAnswer {
  static constexpr size_t kResult = 16;
};

// 5382, 5393, 5408, 5440: 40 bytes.
struct TesseraIndexAnswer {
  static constexpr ose::OSBUFSIZE kSize = 40;
  static constexpr size_t kResult = 16, kFingerprint = 20, kIndex = 36;
};

// 5385, 5386: 44 + n bytes, the request as PEM text and a NUL after it.
struct TesseraCsrAnswer {
  static constexpr ose::OSBUFSIZE kHeader = 44;
  static constexpr size_t kResult = 16, kFingerprint = 20, kLength = 36, kData = 40;
};

// 5394, 5424: 52 + n bytes, the data from 48 and a NUL after it.
struct TesseraKeyAnswer {
  static constexpr ose::OSBUFSIZE kHeader = 52;
  static constexpr size_t kResult = 16, kAlg = 20, kBits = 24, kFingerprint = 26, kLength = 44, kData = 48;
};
using TesseraCertAnswer = TesseraKeyAnswer;

// 5522: 56 + m + n bytes, the private key, then the public half, from 52.
struct TesseraKeyAndCertAnswer {
  static constexpr ose::OSBUFSIZE kHeader = 56;
  static constexpr size_t kResult = 16, kAlg = 20, kKeyBits = 24, kFingerprint = 26, kKeyLength = 44, kCertLength = 48,
                          kData = 52;
};

// 5456, 36 bytes.
struct TesseraDeleteAnswer {
  static constexpr ose::OSBUFSIZE kSize = 36;
  static constexpr size_t kResult = 16, kFingerprint = 20;
};

}  // namespace tessera
