// The certificate verifier "cv:<vSwitch>.<vRouter>" and its clients, the
// TLS clients of the forwarding processes: the request and its answer.
//
// All fields big-endian:
// - A request 0x3605: +8 the asker's engine type, +16 and +20 its two
//   stamps, +24 its context, +34 (16 bits) the number of certificates, +36
//   the length of the certificate data, +40 the length of the trust data,
//   from +44 the certificate data (the body of a Certificate message: a
//   3-byte list length, then each certificate, DER, behind its 3-byte
//   length, the server's own first), then the trust data (the same form: the
//   certificates of the authorities trusted).
// - The answer 0x3606, to the asker: the request's +8, +16, +20 and +24, +28
//   the result, +32 the key's length, from +36 the key: the server's RSA
//   modulus and public exponent, each as wide as the modulus. Results: 0 the
//   chain verified (OpenSSL, X509_verify_cert, against the trust data alone,
//   at the current time), 108 a certificate expired, 109 one not yet valid,
//   1 any other refusal (a chain that does not verify, data that do not
//   keep to the form, a key that is not RSA); only result 0 carries a key.
#pragma once

#include <cstdint>

#include "ose/ose.h"

namespace appmgr {

inline constexpr ose::SIGSELECT kCvVerifyRequest = 0x3605;
inline constexpr ose::SIGSELECT kCvVerifyAnswer = 0x3606;
inline constexpr uint32_t kCvResultOk = 0;
inline constexpr uint32_t kCvResultRefused = 1;
inline constexpr uint32_t kCvResultExpired = 108;
inline constexpr uint32_t kCvResultNotYetValid = 109;

}  // namespace appmgr
