// The certificate verifier "cv:<vSwitch>.<vRouter>" and its clients, the
// TLS clients of the forwarding processes: the request and its answer. The
// verifier publishes the name "cv.<vSwitch>" (with the system's namespace
// suffix) in the name server, where the forwarding processes find it.
//
// All fields big-endian:
// - A request 0x3605: +4 the word 1, +8 the asker's engine type, +16 and +20
//   its two stamps, +24 its context, +28 the word 7, +32 (8 bits) 0, +34 (16
//   bits) the number of certificates, +36 the length of the certificate
//   data, +40 the length of the trust data, from +44 the certificate data
//   (the body of a Certificate message: a 3-byte list length, then each
//   certificate, DER, behind its 3-byte length, the server's own first),
//   then the trust data (the same form: the certificates of the authorities
//   trusted). It is allocated as cv_request_bytes gives.
// - The answer 0x3606, to the asker: the request's +8, +16, +20 and +24, +28
//   the result, +32 the key's length, from +36 the key: the server's RSA
//   modulus and public exponent, each as wide as the modulus, at most
//   kCvMaxKeyBytes in all. Results: 0 the chain verified (OpenSSL,
//   X509_verify_cert, against the trust data alone, at the time of the
//   verifier's card calendar), 108 a certificate expired, 109 one not yet
//   valid, 1 any other refusal (a chain that does not verify, a certificate
//   its issuer kept from TLS servers, data that do not keep to the form, a
//   key that is not RSA or too wide); only result 0 carries a key.
#pragma once

#include <cstdint>

#include "ose/ose.h"

namespace appmgr {

inline constexpr ose::SIGSELECT kCvVerifyRequest = 0x3605;
inline constexpr ose::SIGSELECT kCvVerifyAnswer = 0x3606;

// Both signals: who asked.
inline constexpr uint32_t kCvOffEngineType = 8;
inline constexpr uint32_t kCvOffStamp1 = 16;
inline constexpr uint32_t kCvOffStamp2 = 20;
inline constexpr uint32_t kCvOffContext = 24;

// The request.
inline constexpr uint32_t kCvOffOne = 4;     // the word 1
inline constexpr uint32_t kCvOffSeven = 28;  // the word 7
inline constexpr uint32_t kCvOffZero = 32;   // the byte 0
inline constexpr uint32_t kCvOffCertCount = 34;
inline constexpr uint32_t kCvOffCertLength = 36;
inline constexpr uint32_t kCvOffTrustLength = 40;
inline constexpr uint32_t kCvOffData = 44;
inline constexpr ose::OSBUFSIZE cv_request_bytes(uint32_t certLength, uint32_t trustLength) {
  return 48 + certLength + trustLength;
}

// The answer.
inline constexpr uint32_t kCvOffResult = 28;
inline constexpr uint32_t kCvOffKeyLength = 32;
inline constexpr uint32_t kCvOffKey = 36;
inline constexpr uint32_t kCvMaxKeyBytes = 512;

inline constexpr uint32_t kCvResultOk = 0;
inline constexpr uint32_t kCvResultRefused = 1;
inline constexpr uint32_t kCvResultExpired = 108;
inline constexpr uint32_t kCvResultNotYetValid = 109;

}  // namespace appmgr
