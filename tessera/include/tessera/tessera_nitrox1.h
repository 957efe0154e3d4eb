// The Nitrox1 RSA key layout: the keys of the crypto engines' public-key
// device, number fields of L bytes (L a multiple of 8) whose 8-byte words
// run from the least significant, each word big-endian.
//
//   CRT form:     00 03 00 00, 00 00 00 00, q, d mod (q-1), p, d mod (p-1),
//                 q^-1 mod p; L the length of q (32, 64 or 128): 8 + 5L bytes
//   private form: 00 02 00 00, 00 00 00 00, n, d; L the length of n (64, 128
//                 or 256): 8 + 2L bytes
//   public form:  n, e; L the length of n: 2L bytes
#pragma once

#include <cstddef>
#include <cstdint>

#include "tessera/tessera_types.h"

struct bio_st;
struct evp_pkey_st;

namespace tessera {

// Appends one form of an RSA key to `out`: the CRT form (`isPrivate` and
// `crt`), the plain private form (`isPrivate`), or the public form. 0; 201
// when a length rule of the form is broken (nothing is written then); 21 or
// 200 when a write fails (the caller discards the stream).
tessera_rc tessera_rsa2Nitrox1(bio_st* out, evp_pkey_st* rsa, bool crt, bool isPrivate);

// Reverses the order of the 8-byte words of `length` bytes (a multiple of 8)
// from `source` into `destination`.
void tessera_swapEightByteWords(uint8_t* destination, const uint8_t* source, size_t length);

}  // namespace tessera
