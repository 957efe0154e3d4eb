// Import of keys and certificates into a record (a fresh one, or a working
// copy of a stored one whose blobs it shares: an import replaces blob
// references, never releasing the ones it replaces), the soundness checks of
// a private key, and whether two halves belong to one pair.
//
// Every operation clears the library's error queue before it returns.
#pragma once

#include <cstdint>

#include "tessera/tessera_types.h"
#include "tessera/tessera_x509.h"

struct bio_st;
struct evp_pkey_st;

namespace tessera {

// The private key from `data` in `format` (1 PEM, 2 DER, 3 IIS 4,
// 4 PKCS#12, 5 internal), under `password` (none: null): 0, 1 (another
// private key is in the record), 5, 6, 8, 9, 10, 11, 12, 18, 20, 21 or 201.
tessera_rc tessera_setPkey(uint8_t subscriber, tessera_row_t* row, uint32_t format, const uint8_t* data,
                           uint32_t length, const char* password);
// The public half, a bare key or a certificate chain, in the same formats;
// it replaces the record's CA certificates. 0, 5, 6, 8, 9, 10, 11, 12, 18,
// 21, 100 to 112 or 201.
tessera_rc tessera_setPubkey(uint8_t subscriber, tessera_row_t* row, uint32_t format, const uint8_t* data,
                             uint32_t length, const char* password);
// Both from one container (3 IIS 4, 4 PKCS#12) into a fresh record.
tessera_rc tessera_setAll(uint8_t subscriber, tessera_row_t* row, uint32_t format, const uint8_t* data, uint32_t length,
                          const char* password);

// The library's PEM password callback: the password of `password` (a text,
// or null for none) into `buffer`, at most `size` characters and no
// terminator; their count, or -1 without a password.
int tessera_pemCallback(char* buffer, int size, int rwflag, void* password);
// Up to six PEM certificates of the stream into the slots: 0 once one was
// read and no further block starts, else 5 or 21 with the slots released.
tessera_rc tessera_pemBio2X509s(tessera_X509s* certs, bio_st* in);

// A private key is sound: 0, 5, 18 (neither RSA nor DSA) or 21. RSA: all
// eight numbers and the library's key check. DSA: p and q prime,
// 2^159 < q < 2^160, q divides p - 1, 0 < x < q, y = g^x mod p, and a test
// signature that verifies.
tessera_rc tessera_EvpPkeyIsValid(evp_pkey_st* key);
tessera_rc tessera_RsaPkeyIsValid(evp_pkey_st* key);
tessera_rc tessera_DsaPkeyIsValid(evp_pkey_st* key);

// The public parts are equal (n and e; p, q, g and y); a missing number is
// no match.
bool tessera_RsaKeysMatch(evp_pkey_st* a, evp_pkey_st* b);
bool tessera_DsaKeysMatch(evp_pkey_st* a, evp_pkey_st* b);
// A key against the record's public half, the record's private key against
// a key, a key against a certificate's: 0, 8 (no match), 18, or the code of
// a half that does not decode (201, 200, 21).
tessera_rc tessera_verifyMatch(evp_pkey_st* key, const tessera_row_t& row);
tessera_rc tessera_verifyMatch(const tessera_row_t& row, evp_pkey_st* key);
tessera_rc tessera_verifyMatch(evp_pkey_st* key, x509_st* cert);

}  // namespace tessera
