// The internal private-key export format: a PEM block "INTERNAL TESSERA
// PRIVATE KEY" (Proc-Type 4,ENCRYPTED and DEK-Info DES-EDE3-CBC with the
// outer IV) holding the DES-EDE3-CBC encryption of a payload under a key
// derived from the operator's password and the IV by EVP_BytesToKey with
// SHA-1 and one round. The payload is 00 00 00 and the key blob (its
// algorithm byte, 1 DSA or 2 RSA, and its traditional DER), or, for a key
// generated on an appliance, 00 00 01, an inner IV and the blob's
// DES-EDE3-CBC encryption under the export key, which appliances that
// exchange keys share. A public half travels as PEM.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tessera/tessera_types.h"

struct bio_st;
struct evp_pkey_st;
struct x509_st;

namespace tessera {

// Loads the export key from its store (utils::kTesseraExportKeyFile, 48
// hexadecimal digits), making the store from 24 random bytes at the first
// start that finds none. 0, or 22 when the store cannot be read or made, or
// holds anything but 48 hexadecimal digits (it is then left as it is).
tessera_rc tessera_loadExportKey(bool insecure);
// Forgets the export key.
void tessera_eraseExportKey();

// The private key of `key` in the format, under `password`, with the inner
// layer when `onbox`: 0, 20 (no password), 21, 200 or 201 (no export key,
// or a key that cannot be encoded).
tessera_rc tessera_evpPrivate2KestraneBio(bio_st* out, evp_pkey_st* key, const char* password, bool onbox);
// Reads one block: the key, and whether it carried the inner layer. 0, 5
// (no such block, bad headers, a wrong password, a malformed payload or key),
// 20, 21 or 201.
tessera_rc tessera_kestraneBio2EvpPrivate(evp_pkey_st** key, bool* onbox, bio_st* in, const char* password);

// The encrypted block of `data` under the password: 0, 21 or 200.
tessera_rc PEM_buf_write_bio(bio_st* out, const uint8_t* data, size_t length, const char* password,
                             size_t passwordLength);
// The decrypted bytes of the next block of the stream, in a new buffer of
// the library's allocator that the caller wipes and frees: 0, 5 or 21.
tessera_rc PEM_buf_read_bio(uint8_t** data, size_t* length, bio_st* in, const char* password, size_t passwordLength);

// A bare public key as a PEM block "PUBLIC KEY" (201 for one neither RSA nor
// DSA), a certificate as a block "CERTIFICATE": 0, 21 or 201.
tessera_rc tessera_evpPublic2KestraneBio(bio_st* out, evp_pkey_st* key);
tessera_rc tessera_x5092KestraneBio(bio_st* out, x509_st* cert);
// Reads a PEM block "PUBLIC KEY": 0, 21 or 5.
tessera_rc tessera_kestraneBio2EvpPublic(evp_pkey_st** key, bio_st* in);

}  // namespace tessera
