// Key generation and random numbers: the library's generator seeded from the
// random service, and new RSA and DSA key pairs.
#pragma once

#include <cstdint>

#include "ose/ose.h"
#include "tessera/tessera_types.h"

namespace tessera {

// Generates a key pair of `alg` and `bits` into a fresh record (its blobs,
// onbox 1, a raw public half and the fingerprint): 0, 10, 17 (the operator
// interrupted the progress pushed to `appPid`), 18, 21, 200 or 201. On
// failure the record holds no blob.
tessera_rc tessera_genKeyPair(tessera_row_t* row, uint32_t alg, uint16_t bits, ose::PROCESS appPid, uint32_t emHandle);

// `count` bytes from the random service into `buffer`: 0, or 22 with
// `tessera_NoRngFailure` (no service known) or `tessera_BrokenRngFailure`.
tessera_rc tessera_getRandomBytes(uint8_t* buffer, uint32_t count);

// Seeds the library's generator once at start: in insecure mode with a
// fixed text only, else with 256 bytes of the random service. 0 or 22.
tessera_rc tessera_seedPrng(bool insecure);

}  // namespace tessera
