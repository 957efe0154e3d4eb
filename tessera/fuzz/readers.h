// What the key manager's fuzzers feed: one input to one of the readers of
// outside or stored data, chosen by its first byte, the rest the data.
//   0  PEM_buf_read_bio, password "fuzz"
//   1  tessera_kestraneBio2EvpPrivate, password "fuzz"
//   2  tessera_kestraneBio2EvpPublic
//   3, 4  tessera_pkey2Evp as RSA, as DSA
//   5, 6  tessera_pubkey2Evp of a bare key, of a certificate (RSA)
// and the imports into a fresh record:
//   7, 8  tessera_setPkey of PEM (password "fuzz"), of DER
//   9, 10  tessera_setPubkey of PEM (a key or a chain), of DER
//   11, 12  tessera_setAll of PKCS#12, password "fuzz", without a password
//   13  tessera_setAll of IIS 4, password "fuzz"
//   14  tessera_setPubkey of IIS 4
//   15  tessera_setPkey of the internal format, password "fuzz"
// Each answers a code; what it makes is released.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tessera::fuzz {

inline constexpr int kReaders = 16;

// The reader's code (a tessera_rc).
uint32_t read_one(const uint8_t* data, size_t size);

}  // namespace tessera::fuzz
