// Key formats and representations: the stored blobs of a key-pair record
// as the library's objects and back, the fingerprint, and the hand-out of
// a private key or a public half in the formats of tessera_keyformat_t.
//
// Blobs are DER, in blocks of the library's allocator: a private key is
// PKCS#1 RSAPrivateKey or the traditional DSA SEQUENCE (version, p, q, g,
// y, x); a public half a SubjectPublicKeyInfo (type 1) or the key's
// certificate (type 2); CA certificates are certificates.
//
// The fingerprint is the MD5 digest of the key's public part in the SSH
// encoding (RFC 4253, 6.6): "ssh-rsa", e, n or "ssh-dss", p, q, g, y, each
// a 4-byte length and the bytes, the numbers as mpints.
//
// Every operation clears the library's error queue before it returns.
#pragma once

#include <cstdint>

#include "tessera/tessera_types.h"

struct evp_pkey_st;
struct x509_st;

namespace tessera {

// A stored private key of `alg` as a key object into *key: 0, or 201 (no
// blob, an unknown algorithm, bytes that do not decode as a key of that
// algorithm) or 21.
tessera_rc tessera_pkey2Evp(evp_pkey_st** key, uint32_t alg, const uint8_t* blob, uint32_t length);
// A stored public half of `alg` and `pktype` as a key object: 0, 201 or 21.
tessera_rc tessera_pubkey2Evp(evp_pkey_st** key, uint32_t alg, uint32_t pktype, const uint8_t* blob, uint32_t length);
// A stored certificate: 0, 201 or 21.
tessera_rc tessera_pubkey2X509(x509_st** cert, const uint8_t* blob, uint32_t length);

// A key object as a private-key blob (PKCS#1 RSAPrivateKey, or the DSA
// SEQUENCE) or as a SubjectPublicKeyInfo, a certificate as its blob, each
// encoded in two passes: 0, 201 (a key of another algorithm, or nothing to
// encode), 21 or 200. After a failure the blob is null and its length 0.
tessera_rc tessera_Rsa2Pkey(uint8_t** blob, uint32_t* length, evp_pkey_st* rsa);
tessera_rc tessera_Dsa2Pkey(uint8_t** blob, uint32_t* length, evp_pkey_st* dsa);
tessera_rc tessera_Rsa2Pubkey(uint8_t** blob, uint32_t* length, evp_pkey_st* rsa);
tessera_rc tessera_Dsa2Pubkey(uint8_t** blob, uint32_t* length, evp_pkey_st* dsa);
tessera_rc tessera_X5092Pubkey(uint8_t** blob, uint32_t* length, x509_st* cert);

// The blobs' release; the private key is overwritten first.
void tessera_freePkey(uint32_t alg, uint8_t* blob, uint32_t length);
void tessera_freePubkey(uint32_t alg, uint32_t pktype, uint8_t* blob);
void tessera_freeCaCert(uint8_t* blob);

// The 16-byte fingerprint of a key object: 0, 5 (a component longer than
// the modulus or p), 18 (neither RSA nor DSA) or 21.
tessera_rc tessera_hashEvp(uint8_t* digest, evp_pkey_st* key);
// Recomputes a record's fingerprint from its public half, or else its
// private key: 0, 201 (neither, or neither decodes) or 21.
tessera_rc tessera_hashRow(tessera_row_t* row);

// The library failure rule: whether a failure waiting in the library's
// error queue was a lack of memory. Leaves the queue empty.
bool tessera_errIsMallocRelated();
// 21 when the library ran out of memory, else `fallback`.
tessera_rc tessera_libFailure(tessera_rc fallback);

}  // namespace tessera
