// The certificate verifier "cv:<vSwitch>.<vRouter>" of a vRouter: it checks
// the certificate chains that the forwarding processes' TLS clients meet on
// their connections to real servers, against the trust data configured for
// the real service, and gives back the server's public key.
//
// Its contract (all fields big-endian):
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
// - Requests are taken only from the clients (by default the processes of
//   the forwarding module "conduit"), and only when both data parts lie
//   inside the signal; anything else is freed with a line of the log. A
//   pre-shutdown notice of its vSwitch (0x4405) is acknowledged to its
//   sender (0x4406).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "ose/ose.h"

namespace appmgr {

inline constexpr ose::SIGSELECT kCvVerifyRequest = 0x3605;
inline constexpr ose::SIGSELECT kCvVerifyAnswer = 0x3606;
inline constexpr uint32_t kCvResultOk = 0;
inline constexpr uint32_t kCvResultRefused = 1;
inline constexpr uint32_t kCvResultExpired = 108;
inline constexpr uint32_t kCvResultNotYetValid = 109;

struct CertVerifierConfig {
  uint8_t vSwitch = 0;
  uint8_t vRouter = 0;
  // Whose requests it answers (empty: the processes of the module "conduit").
  std::function<bool(ose::PROCESS sender)> client;
  // A line for the box's log (default: standard error).
  std::function<void(const std::string& line)> log;
};

// Creates and starts the verifier in the caller's block.
ose::PROCESS start_cert_verifier(CertVerifierConfig config);

}  // namespace appmgr
