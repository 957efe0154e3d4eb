// Key generation and random numbers: the library's generator seeded from the
// random service, and new RSA and DSA key pairs.
#pragma once

#include <cstdint>

#include "ose/ose.h"
#include "tessera/tessera_types.h"

struct evp_pkey_st;

namespace tessera {

// Generates a key pair of `alg` and `bits` into a fresh record (its blobs,
// onbox 1, a raw public half and the fingerprint): 0, 10, 17 (the operator
// interrupted the progress pushed to `appPid`), 18, 21, 200 or 201. On
// failure the record holds no blob.
tessera_rc tessera_genKeyPair(tessera_row_t* row, uint32_t alg, uint16_t bits, ose::PROCESS appPid, uint32_t emHandle);

// The progress of one RSA generation: the management application its steps
// are pushed to (0: none), the agent, and whether a push failed.
struct tessera_GenKeyProgress {
  uint32_t appPid;
  uint32_t emHandle;
  uint8_t aborted;
};

// The progress callback: the step of `phase` ('.', '+', '*', a line feed)
// pushed to the context's application, or written to the debug output
// (with a yield) without one. 1 to go on, 0 when the push failed.
int genkey_cb(int phase, int count, void* arg);

// A new RSA key of `bits` (exponent 65537), the priority lowered to 21 above
// 1024 bits, or null with 10, 17, 21 or 200 in *rc. A new DSA key on the
// built-in parameters of `bits`, or null with 10, 21 or 200.
evp_pkey_st* tessera_genRsaKeyPair(uint16_t bits, tessera_rc* rc, ose::PROCESS appPid, uint32_t emHandle);
evp_pkey_st* tessera_genDsaKeyPair(uint16_t bits, tessera_rc* rc);

// Up to `count` bytes from the random service into `buffer` (a short
// answer leaves the rest as it was): 0, or 22 with
// `tessera_NoRngFailure` (no service known) or `tessera_BrokenRngFailure`.
tessera_rc tessera_getRandomBytes(uint8_t* buffer, uint32_t count);

// Seeds the library's generator once at start: in insecure mode with a
// fixed text only, else with 256 bytes of the random service. 0 or 22.
tessera_rc tessera_seedPrng(bool insecure);

}  // namespace tessera
