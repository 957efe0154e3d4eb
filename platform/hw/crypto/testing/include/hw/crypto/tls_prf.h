// Test support: OpenSSL's own TLS 1.0 PRF, the reference the handshake
// opcodes are held against.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace hw::crypto::test {

// `n` bytes of PRF(secret, label, seed) by OpenSSL's "TLS1-PRF" KDF; empty
// when the KDF refuses.
std::vector<uint8_t> tls_prf(const std::vector<uint8_t>& secret, const std::string& label,
                             const std::vector<uint8_t>& seed, size_t n);

}  // namespace hw::crypto::test
